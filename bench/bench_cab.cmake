mb_add_bench(bench_cab SOURCES bench_cab.cpp LIBS mb_synth mb_juce)
