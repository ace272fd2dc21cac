if(TARGET mb_offline)
  mb_add_bench(bench_processor SOURCES bench_processor.cpp LIBS mb_offline mb_processor_engine mb_product mb_synth mb_nam mb_appkit mb_juce JUCE_MAIN)
  target_compile_definitions(bench_processor PRIVATE MB_FACTORY_DIR="${PROJECT_SOURCE_DIR}/data/factory")
  # The tests' header-only probe of the processor's engine members (no test kit linked: its
  # allocation hooks would be timed too).
  target_include_directories(bench_processor PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
endif()
