mb_add_bench(bench_nam SOURCES bench_nam.cpp LIBS mb_nam)
