mb_add_bench(bench_nam SOURCES bench_nam.cpp LIBS mb_nam mb_stage mb_juce)
target_compile_definitions(bench_nam PRIVATE MB_FACTORY_DIR="${PROJECT_SOURCE_DIR}/data/factory")
