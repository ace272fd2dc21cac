// Capture fitting time per file: a short Linear capture with the rig's lag at 0 and at the largest
// lag a rig may state (48000 samples, which widens the lag search to 48060), and the common WaveNet
// capture. Each fit runs the fifteen-tone probe through the capture and searches lag x allpass corners.

#include <benchmark/benchmark.h>

#include "rig/CaptureFit.h"
#include "../tests/nam/NamFixtures.h"

#include <string>
#include <vector>

namespace
{
using namespace brightloom::rigplayer;

std::vector<std::byte> bytesOf (const std::string& text)
{
    const auto* p = reinterpret_cast<const std::byte*> (text.data());
    return { p, p + text.size() };
}

std::string linearCapture()
{
    std::vector<float> taps (64, 0.0f);
    taps[30] = -0.8f;
    taps[31] = 0.1f;
    return namtest::describe ("Linear", namtest::linearConfig (64, false), taps).dump();
}

void runFit (benchmark::State& state, const std::string& text, int rigLag)
{
    const auto bytes = bytesOf (text);
    RigSpec::File file;
    file.file = "capture.nam";
    file.lagSamples = rigLag;
    RigSpec::Capture capture;
    capture.files = { file };
    const Measures guess = measuresOf (capture);
    for (auto _ : state)
    {
        auto m = fitCapture (bytes, file, 0.0, guess);
        benchmark::DoNotOptimize (m);
    }
    // Seconds of model pool time per fitted file.
    state.counters["s_per_fit"] = benchmark::Counter (double (state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FitLinear (benchmark::State& state)
{
    runFit (state, linearCapture(), int (state.range (0)));
}

void BM_FitWaveNet (benchmark::State& state)
{
    runFit (state, namtest::waveNetDescription (namtest::standardWaveNet()).dump(), int (state.range (0)));
}
} // namespace

BENCHMARK (BM_FitLinear)->Name ("ours/fit_linear/lag")->Arg (0)->Arg (48000)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_FitWaveNet)->Name ("ours/fit_wavenet_std/lag")->Arg (0)->Unit (benchmark::kMillisecond)->UseRealTime();
