// The cabinet case: a 5 s IR of decaying noise at 48 kHz, stereo, blocks of 64 and 512 samples.
// Ours against juce::dsp::Convolution (zero-latency uniform mode, and non-uniform mode with a
// 4096-sample head), fed the same IR in both channels.
//
// Counters: cpu_per_s = processing time per second of audio (mean), rtf = audio seconds per
// processing second, worst_over_mean = the slowest block position against the mean block, where
// each position's time is its median over the repeated passes (the stream is a whole number of
// every partition period long, so a position recurs at the same phase; the median keeps scheduler
// hiccups of a shared machine out), raw_worst_over_mean = the single slowest block seen.

#include <benchmark/benchmark.h>

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "dsp/PartitionedConvolver.h"

namespace
{
constexpr double kRate = 48000.0;
constexpr int kIrLength = 240000;
constexpr int kPassSamples = 65536; // a multiple of every partition size involved
constexpr int kPasses = 8;

std::vector<float> decayingNoise (int n, uint32_t seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::vector<float> v (static_cast<std::size_t> (n));
    for (int i = 0; i < n; ++i)
        v[static_cast<std::size_t> (i)] = u (rng) * static_cast<float> (std::exp (-static_cast<double> (i) / (0.8 * kRate)));
    return v;
}

// Times every block of kPasses passes of kPassSamples through `processBlock` (l, r, n).
void measure (benchmark::State& state, int block, const std::function<void (float*, float*, int)>& processBlock)
{
    std::mt19937 rng (99);
    std::uniform_real_distribution<float> u (-0.25f, 0.25f);
    std::vector<float> l (static_cast<std::size_t> (block)), r (static_cast<std::size_t> (block));
    const int blocksPerPass = kPassSamples / block;
    std::vector<double> times (static_cast<std::size_t> (kPasses * blocksPerPass));

    for (auto _ : state)
    {
        double total = 0.0;
        for (int p = 0; p < kPasses; ++p)
            for (int b = 0; b < blocksPerPass; ++b)
            {
                for (int i = 0; i < block; ++i)
                {
                    l[static_cast<std::size_t> (i)] = u (rng);
                    r[static_cast<std::size_t> (i)] = u (rng);
                }
                const auto t0 = std::chrono::steady_clock::now();
                processBlock (l.data(), r.data(), block);
                const auto t1 = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize (l.data());
                const double t = std::chrono::duration<double> (t1 - t0).count();
                times[static_cast<std::size_t> (p * blocksPerPass + b)] = t;
                total += t;
            }
        state.SetIterationTime (total);

        const double audioSeconds = static_cast<double> (kPasses) * kPassSamples / kRate;
        const double mean = total / static_cast<double> (times.size());
        double worstMedian = 0.0;
        std::vector<double> column (kPasses);
        for (int b = 0; b < blocksPerPass; ++b)
        {
            for (int p = 0; p < kPasses; ++p)
                column[static_cast<std::size_t> (p)] = times[static_cast<std::size_t> (p * blocksPerPass + b)];
            std::nth_element (column.begin(), column.begin() + kPasses / 2, column.end());
            worstMedian = std::max (worstMedian, column[kPasses / 2]);
        }
        state.counters["cpu_per_s"] = total / audioSeconds;
        state.counters["rtf"] = audioSeconds / total;
        state.counters["worst_over_mean"] = worstMedian / mean;
        state.counters["raw_worst_over_mean"] = *std::max_element (times.begin(), times.end()) / mean;
    }
}

void ours (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    zephyramp::dsp::PartitionedConvolver conv;
    conv.prepare (zephyramp::dsp::ChainSpec().withChannels (2), kIrLength, 2400);
    conv.stageImpulse (decayingNoise (kIrLength, 7));
    conv.commitImpulse();
    // Finish the fade-in and fill the delay lines before timing.
    std::vector<float> l (static_cast<std::size_t> (block), 0.1f), r (static_cast<std::size_t> (block), -0.1f);
    for (int done = 0; done < kIrLength + 8192; done += block)
    {
        float* p[2] = { l.data(), r.data() };
        conv.process (p, p, 2, block);
    }
    measure (state, block, [&] (float* a, float* b, int n) {
        float* p[2] = { a, b };
        conv.process (p, p, 2, n);
    });
}

void juceCase (benchmark::State& state, bool nonUniform)
{
    const int block = static_cast<int> (state.range (0));
    auto conv = nonUniform ? std::make_unique<juce::dsp::Convolution> (juce::dsp::Convolution::NonUniform { 4096 })
                           : std::make_unique<juce::dsp::Convolution>();
    conv->prepare ({ kRate, static_cast<juce::uint32> (block), 2 });
    const auto ir = decayingNoise (kIrLength, 7);
    juce::AudioBuffer<float> buffer (2, kIrLength);
    for (int c = 0; c < 2; ++c)
        buffer.copyFrom (c, 0, ir.data(), kIrLength);
    conv->loadImpulseResponse (std::move (buffer), kRate, juce::dsp::Convolution::Stereo::yes, juce::dsp::Convolution::Trim::no,
                               juce::dsp::Convolution::Normalise::no);

    juce::AudioBuffer<float> io (2, block);
    auto run = [&] (float* a, float* b, int n) {
        float* chans[2] = { a, b };
        juce::dsp::AudioBlock<float> audio (chans, 2, static_cast<std::size_t> (n));
        conv->process (juce::dsp::ProcessContextReplacing<float> (audio));
    };
    // The IR is prepared on JUCE's background thread and swapped in by process; wait for it, then
    // let its cross-fade and the delay lines settle.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (conv->getCurrentIRSize() < kIrLength && std::chrono::steady_clock::now() < until)
    {
        io.clear();
        run (io.getWritePointer (0), io.getWritePointer (1), block);
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    if (conv->getCurrentIRSize() < kIrLength)
    {
        state.SkipWithError ("JUCE convolution did not take the IR");
        return;
    }
    for (int done = 0; done < kIrLength + 8192; done += block)
    {
        io.clear();
        run (io.getWritePointer (0), io.getWritePointer (1), block);
    }
    measure (state, block, run);
}

void juceUniform (benchmark::State& state) { juceCase (state, false); }
void juceNonUniform (benchmark::State& state) { juceCase (state, true); }

int registerAll()
{
    for (int block : { 64, 512 })
    {
        benchmark::RegisterBenchmark ("ours/conv_5s_stereo", ours)->Arg (block)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark ("juce_uniform/conv_5s_stereo", juceUniform)->Arg (block)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark ("juce_nonuniform/conv_5s_stereo", juceNonUniform)->Arg (block)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
    }
    return 0;
}
const int registered = registerAll();
} // namespace
