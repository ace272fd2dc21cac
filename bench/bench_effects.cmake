mb_add_bench(bench_effects SOURCES bench_effects.cpp LIBS mb_dsp mb_juce JUCE_MAIN)
