mb_add_bench(bench_fft SOURCES bench_fft.cpp LIBS mb_dsp mb_juce)
# FFTW single precision is a benchmark peer only.
find_path(MB_FFTW3_INCLUDE fftw3.h)
find_library(MB_FFTW3F_LIB fftw3f)
target_include_directories(bench_fft SYSTEM PRIVATE ${MB_FFTW3_INCLUDE})
target_link_libraries(bench_fft PRIVATE ${MB_FFTW3F_LIB})
