#pragma once

// Signals and counters shared by the chain and effect benchmarks.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace benchutil
{
constexpr double fs = 48000.0;

/** A 55 Hz tone with a slow swell, `n` samples at `fs`. */
inline std::vector<float> bassLine (int n)
{
    std::vector<float> v (static_cast<size_t> (n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t> (i)] = 0.3f * static_cast<float> (std::sin (6.283185307179586 * 55.0 * i / fs) * (1.0 + 0.5 * std::sin (0.0003 * i)));
    return v;
}

/** Sets ns_per_sample and rtf for a run that handled one `block` of samples per iteration. */
inline void counters (benchmark::State& state, int block)
{
    const auto samples = static_cast<double> (state.iterations()) * block;
    state.counters["ns_per_sample"] = benchmark::Counter (samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["rtf"] = benchmark::Counter (block / fs, benchmark::Counter::kIsIterationInvariantRate);
}

/** Runs fn (channels, n) over consecutive blocks of a long bass line copied into every channel,
    refilling the channels from the source when they run out. */
template <size_t Channels, typename Fn>
void runChannelBlocks (benchmark::State& state, int block, Fn&& fn)
{
    const auto source = bassLine (48000);
    std::array<std::vector<float>, Channels> work;
    work.fill (source);
    size_t pos = 0;
    for (auto _ : state)
    {
        if (pos + static_cast<size_t> (block) > source.size())
        {
            work.fill (source);
            pos = 0;
        }
        float* ch[Channels];
        for (size_t c = 0; c < Channels; ++c)
            ch[c] = work[c].data() + pos;
        fn (ch, block);
        benchmark::ClobberMemory();
        pos += static_cast<size_t> (block);
    }
    counters (state, block);
}
} // namespace benchutil
