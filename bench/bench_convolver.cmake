mb_add_bench(bench_convolver SOURCES bench_convolver.cpp LIBS mb_dsp mb_juce)
