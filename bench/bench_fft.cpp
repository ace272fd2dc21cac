// Real FFT forward + inverse: ours against FFTW (single precision, r2c/c2r, FFTW_MEASURE) and
// juce::dsp::FFT, N = 256 .. 4096, all in one run, repeated (see configure).

#include <benchmark/benchmark.h>

#include <fftw3.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/RealFft.h"

namespace
{
std::vector<float> signal (int n)
{
    std::vector<float> x (static_cast<std::size_t> (n));
    for (int i = 0; i < n; ++i)
        x[static_cast<std::size_t> (i)] = std::sin (0.37f * static_cast<float> (i)) + 0.25f * std::cos (1.91f * static_cast<float> (i));
    return x;
}

void ours (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    zephyramp::dsp::RealFft fft;
    fft.setup (n);
    const auto x = signal (n);
    zephyramp::dsp::AlignedFloatBuffer spectrum, out;
    spectrum.allocateZeroed (static_cast<std::size_t> (n));
    out.allocateZeroed (static_cast<std::size_t> (n));
    for (auto _ : state)
    {
        fft.forward (x.data(), spectrum.data());
        fft.inverse (spectrum.data(), out.data());
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
}

void fftw (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    float* in = fftwf_alloc_real (static_cast<std::size_t> (n));
    float* out = fftwf_alloc_real (static_cast<std::size_t> (n));
    fftwf_complex* spectrum = fftwf_alloc_complex (static_cast<std::size_t> (n / 2 + 1));
    const fftwf_plan fwd = fftwf_plan_dft_r2c_1d (n, in, spectrum, FFTW_MEASURE);
    const fftwf_plan inv = fftwf_plan_dft_c2r_1d (n, spectrum, out, FFTW_MEASURE);
    const auto x = signal (n);
    std::copy (x.begin(), x.end(), in);
    for (auto _ : state)
    {
        fftwf_execute (fwd);
        fftwf_execute (inv);
        benchmark::DoNotOptimize (out);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan (fwd);
    fftwf_destroy_plan (inv);
    fftwf_free (in);
    fftwf_free (out);
    fftwf_free (spectrum);
}

void juceFft (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    juce::dsp::FFT fft (static_cast<int> (std::lround (std::log2 (n))));
    const auto x = signal (n);
    std::vector<float> data (static_cast<std::size_t> (2 * n), 0.0f);
    for (auto _ : state)
    {
        std::copy (x.begin(), x.end(), data.begin());
        fft.performRealOnlyForwardTransform (data.data(), true);
        fft.performRealOnlyInverseTransform (data.data());
        benchmark::DoNotOptimize (data.data());
        benchmark::ClobberMemory();
    }
}

// A shared machine makes single runs of a sub-microsecond case wander: every case repeats and reports
// its median, its spread (cv, and the fastest and slowest repetition against the median) only.
// Run with --benchmark_enable_random_interleaving=true so that the three implementations share the
// same stretches of machine load.
double fastest (const std::vector<double>& v) { return *std::min_element (v.begin(), v.end()); }
double slowest (const std::vector<double>& v) { return *std::max_element (v.begin(), v.end()); }

void configure (benchmark::internal::Benchmark* b, int n)
{
    b->Arg (n)
        ->Repetitions (15)
        ->MinTime (0.05)
        ->ReportAggregatesOnly (true)
        ->ComputeStatistics ("min", fastest)
        ->ComputeStatistics ("max", slowest);
}

int registerAll()
{
    for (int n = 256; n <= 4096; n *= 2)
    {
        configure (benchmark::RegisterBenchmark ("ours/fft", ours), n);
        configure (benchmark::RegisterBenchmark ("fftw/fft", fftw), n);
        configure (benchmark::RegisterBenchmark ("juce/fft", juceFft), n);
    }
    return 0;
}
const int registered = registerAll();
} // namespace
