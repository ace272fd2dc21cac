mb_add_bench(bench_chain SOURCES bench_chain.cpp LIBS mb_dsp mb_juce JUCE_MAIN)
