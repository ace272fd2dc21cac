mb_add_bench(bench_devices SOURCES bench_devices.cpp LIBS mb_stage)
