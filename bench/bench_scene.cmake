mb_add_bench(bench_scene SOURCES bench_scene.cpp LIBS mb_underwater mb_juce JUCE_MAIN)
