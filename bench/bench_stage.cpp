// Model stage overhead and resampler throughput.
//   ours/process_empty/<block>        NamStage::process with no model installed
//   ours/process_linear1/<block>      with a 1-tap Linear model at 48 kHz (no resampling)
//   ours/process_linear1_44k1/<block> the same model on a 44.1 kHz host (resampled both ways)
//   ours/resample_44100_48000/<block> one Resampler, push + pull
//   ours/resample_96000_48000/<block>
// Counters: s_per_sample (wall time per host sample, shown with an SI prefix: 45n = 45 ns) and rtf
// (audio seconds processed per second).

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "stage/NamStage.h"
#include "stage/RateMatch.h"

namespace
{
using brightloom::nam::NamStage;

// The two adjacent raw literals join into one JSON text. A receptive field of 1 without bias
// leaves the single weight 0.8, which keeps the model's own arithmetic small.
const std::string kLinear1 = R"({"version":"0.5.4","architecture":"Linear","config":{"receptive_field":1,"bias":false},)"
                             R"("weights":[0.8],"sample_rate":48000})";

// Call after the timed loop, when iterations() holds the full count. kIsRate divides by the
// measured time and kInvert flips the result: 64 samples over 1000 iterations in 0.064 s give 1 us
// per sample, and at 48 kHz an rtf of 1.333 / 0.064, about 20.8.
void setCounters (benchmark::State& state, double samplesPerIteration, double rate)
{
    const double samples = samplesPerIteration * double (state.iterations());
    state.counters["s_per_sample"] = benchmark::Counter (samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["rtf"] = benchmark::Counter (samples / rate, benchmark::Counter::kIsRate);
}

// The caller must have prepared the stage for the same block size. The buffer is filled once,
// outside the timed loop, so whatever process writes into it becomes the next iteration's input.
void runStage (benchmark::State& state, NamStage& stage, double rate)
{
    const int block = int (state.range (0));
    std::vector<float> buffer (static_cast<size_t> (block));
    for (size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = 0.25f * float (std::sin (0.01 * double (i)));
    float* channels[] = { buffer.data() };
    for (auto _ : state)
    {
        stage.process (channels, 1, block, true);
        // Letting the pointer escape and then clobbering memory makes the compiler treat the
        // samples as read, so it cannot drop the writes.
        benchmark::DoNotOptimize (buffer.data());
        benchmark::ClobberMemory();
    }
    setCounters (state, block, rate);
}

void processEmpty (benchmark::State& state)
{
    NamStage stage;
    stage.prepare (zephyramp::dsp::ChainSpec::of (48000, int (state.range (0)), 1));
    runStage (state, stage, 48000);
}

void processLinear (benchmark::State& state, double rate)
{
    NamStage stage;
    const int block = int (state.range (0));
    stage.prepare (zephyramp::dsp::ChainSpec::of (rate, block, 1));
    const auto* p = reinterpret_cast<const std::byte*> (kLinear1.data());
    auto bytes = std::make_shared<const std::vector<std::byte>> (p, p + kLinear1.size());
    if (! stage.install (NamStage::prepareModel (bytes, rate, block, 0.0f, 1, NamStage::Warm::Full)))
    {
        // SkipWithError does not leave the function; without the return the loop would be entered
        // with no model installed.
        state.SkipWithError ("model did not load");
        return;
    }
    runStage (state, stage, rate);
}

void processLinear48 (benchmark::State& state) { processLinear (state, 48000); }
void processLinear441 (benchmark::State& state) { processLinear (state, 44100); }

void resample (benchmark::State& state, double inRate, double outRate)
{
    const int block = int (state.range (0));
    brightloom::nam::Resampler r;
    // Room for twice the input plus 16 covers both ratios: 512 samples at 44.1 kHz become about
    // 557 at 48 kHz, and at 96 kHz about 256.
    r.design (2 * block + 16, inRate, outRate);
    std::vector<float> in (static_cast<size_t> (block)), out (static_cast<size_t> (2 * block + 16));
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = float (std::sin (0.013 * double (i)));
    for (auto _ : state)
    {
        r.push (in.data(), block);
        benchmark::DoNotOptimize (r.pull (out.data(), int (out.size())));
        benchmark::ClobberMemory();
    }
    // Counted in input samples at the input rate, so both counters refer to the side that is
    // pushed.
    setCounters (state, block, inRate);
}

void resample441To48 (benchmark::State& state) { resample (state, 44100, 48000); }
void resample96To48 (benchmark::State& state) { resample (state, 96000, 48000); }
} // namespace

// Arg arrives as state.range (0), the block size, and is appended to the name, as in
// ours/process_empty/64.
BENCHMARK (processEmpty)->Name ("ours/process_empty")->Arg (64)->Arg (512);
BENCHMARK (processLinear48)->Name ("ours/process_linear1")->Arg (64)->Arg (512);
BENCHMARK (processLinear441)->Name ("ours/process_linear1_44k1")->Arg (64)->Arg (512);
BENCHMARK (resample441To48)->Name ("ours/resample_44100_48000")->Arg (64)->Arg (512);
BENCHMARK (resample96To48)->Name ("ours/resample_96000_48000")->Arg (64)->Arg (512);
