mb_add_bench(bench_amp SOURCES bench_amp.cpp LIBS mb_rig)
