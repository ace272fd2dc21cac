mb_add_bench(bench_fit SOURCES bench_fit.cpp LIBS mb_rig)
