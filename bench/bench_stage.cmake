mb_add_bench(bench_stage SOURCES bench_stage.cpp LIBS mb_stage)
