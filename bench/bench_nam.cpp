// Model engine throughput: the common WaveNet capture (with made-up weights) and lighter shapes of
// it at 48 and 96 kHz, a long Linear model and a small LSTM, as real-time factors at 48 kHz on one
// thread, and the WaveNet's multiply-add rate against this core's measured fused multiply-add peak;
// and for each factory device the capture its default gain plays first (trained weights) as the
// product plays it: through a model stage at 48 kHz, with the rate converters of a capture made for
// another rate.

#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "nam/get_dsp.h"
#include "stage/NamStage.h"
#include "stage/RateMatch.h"
#include "../tests/nam/NamFixtures.h"

#include <juce_core/juce_core.h>

namespace
{
constexpr double kRate = 48000.0;

// Multiply-adds per sample of a WaveNet spec (biases excluded).
double macsPerSample(const namtest::WaveNetSpec& s)
{
  double macs = 0;
  for (const auto& a : s.arrays)
  {
    const int G = a.gating == "none" ? 1 : 2;
    macs += double(a.input_size) * a.channels;
    for (size_t i = 0; i < a.dilations.size(); ++i)
    {
      macs += double(a.channels) * G * a.bottleneck * a.kernel_size / a.groups_input; // dilated conv
      macs += double(a.condition_size) * G * a.bottleneck;                            // input mixin
      if (a.layer1x1)
        macs += double(a.bottleneck) * a.channels;
    }
    macs += double(a.bottleneck) * a.head_size * a.head_kernel_size;
  }
  return macs;
}

// Eight-lane FMAs on twelve independent accumulators: the core's multiply-add limit.
__attribute__((noinline, noipa)) float fmaKernel(long iterations)
{
  __m256 acc[12];
  for (int i = 0; i < 12; ++i)
    acc[i] = _mm256_set1_ps(0.001f * i);
  const __m256 a = _mm256_set1_ps(0.999f), b = _mm256_set1_ps(0.0001f);
  for (long it = 0; it < iterations; ++it)
    for (int i = 0; i < 12; ++i)
      acc[i] = _mm256_fmadd_ps(acc[i], a, b);
  __m256 sum = acc[0];
  for (int i = 1; i < 12; ++i)
    sum = _mm256_add_ps(sum, acc[i]);
  float out[8];
  _mm256_storeu_ps(out, sum);
  return out[0];
}

constexpr double kMacsPerIteration = 12.0 * 8.0;

double measuredPeak()
{
  static const double peak = [] {
    double best = 0;
    for (int rep = 0; rep < 5; ++rep)
    {
      // Read through a volatile, opaque to the optimiser: DoNotOptimize's constraints on a plain
      // local are miscompiled by some GCC versions, which then pass an unset value.
      const volatile long count = 20'000'000;
      const long iterations = count;
      const auto t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(fmaKernel(iterations));
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      best = std::max(best, iterations * kMacsPerIteration / s);
    }
    return best;
  }();
  return peak;
}

void runModel(benchmark::State& state, nam::DSP& model, int block, double macs)
{
  model.SetPrewarmOnReset(false);
  model.Reset(kRate, block);
  std::vector<float> in(block), out(block);
  for (int i = 0; i < block; ++i)
    in[i] = 0.3f * float(std::sin(0.05 * i));
  float* ip = in.data();
  float* op = out.data();
  for (int i = 0; i < 50; ++i)
    model.process(&ip, &op, block);
  for (auto _ : state)
  {
    model.process(&ip, &op, block);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  const double frames = double(state.iterations()) * block;
  state.counters["rtf"] = benchmark::Counter(frames / kRate, benchmark::Counter::kIsRate);
  if (macs > 0)
  {
    state.counters["mac_per_s"] = benchmark::Counter(frames * macs, benchmark::Counter::kIsRate);
    // Rate counters are divided by the elapsed time when reported; so is this one.
    state.counters["peak_fraction"] = benchmark::Counter(frames * macs / measuredPeak(), benchmark::Counter::kIsRate);
  }
}

void BM_WaveNetStd(benchmark::State& state)
{
  const auto spec = namtest::standardWaveNet();
  auto model = nam::get_dsp(namtest::waveNetDescription(spec));
  runModel(state, *model, int(state.range(0)), macsPerSample(spec));
}

// The capture each shipped device's default gain plays first (DIRT has one at its default, the others
// blend gains 4 and 6 there), read from the factory packages in the source tree, through
// a model stage at the product's rate: what one playing capture costs the product.
void BM_FactoryCapture(benchmark::State& state)
{
  const char* packages[] = {"Revolt Clean", "Revolt Dirt", "Revolt Drive"};
  const char* files[] = {"clean-g4.namz", "dirt-g5.namz", "drive-g4.namz"};
  const auto device = size_t(state.range(0));
  const juce::File package(juce::String(MB_FACTORY_DIR) + "/" + packages[device] + ".zephyrrig.zip");
  juce::ZipFile zip(package);
  const auto* entry = zip.getEntry(files[device], true);
  std::unique_ptr<juce::InputStream> in(entry != nullptr ? zip.createStreamForEntry(*entry) : nullptr);
  juce::MemoryBlock bytes;
  if (in != nullptr)
    in->readIntoMemoryBlock(bytes);
  const int block = 64;
  brightloom::nam::NamStage stage;
  stage.prepare(zephyramp::dsp::ChainSpec::of(kRate, block, 1));
  if (bytes.getSize() == 0 || !stage.loadModelFromMemory(bytes.getData(), bytes.getSize(), 0.0f))
  {
    state.SkipWithError("no factory capture");
    return;
  }
  std::vector<float> buffer(block);
  float* channel = buffer.data();
  long n = 0;
  const auto fill = [&] {
    for (int i = 0; i < block; ++i, ++n)
      buffer[size_t(i)] = 0.3f * float(std::sin(0.05 * double(n)));
  };
  for (int i = 0; i < 200; ++i)
  {
    fill();
    stage.process(&channel, 1, block, true);
  }
  for (auto _ : state)
  {
    fill();
    stage.process(&channel, 1, block, true);
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.counters["rtf"] = benchmark::Counter(double(state.iterations()) * block / kRate, benchmark::Counter::kIsRate);
}

// The common capture shape and lighter ones (channels of its two layer arrays, host block of 64 at
// 48 kHz, the model's rate in kHz): made-up weights. At 96 kHz the model runs twice the frames of
// each host block; the rate converters a model stage adds are left out (factory_capture_in_stage
// has them).
void BM_Shape(benchmark::State& state)
{
  auto s = namtest::standardWaveNet();
  const int c1 = int(state.range(0)), c2 = int(state.range(1));
  s.arrays[0].channels = s.arrays[0].bottleneck = c1;
  s.arrays[0].head_size = c2;
  s.arrays[1].input_size = c1;
  s.arrays[1].channels = s.arrays[1].bottleneck = c2;
  auto model = nam::get_dsp(namtest::waveNetDescription(s));
  const double rate = 1000.0 * double(state.range(3));
  const int block = int(state.range(2)), frames = int(std::lround(block * rate / kRate));
  model->SetPrewarmOnReset(false);
  model->Reset(rate, frames);
  std::vector<float> in(static_cast<size_t>(frames)), out(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i)
    in[size_t(i)] = 0.3f * float(std::sin(0.05 * i));
  float* ip = in.data();
  float* op = out.data();
  for (int i = 0; i < 50; ++i)
    model->process(&ip, &op, frames);
  for (auto _ : state)
  {
    model->process(&ip, &op, frames);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["rtf"] = benchmark::Counter(double(state.iterations()) * block / kRate, benchmark::Counter::kIsRate);
}

void BM_Linear2048(benchmark::State& state)
{
  auto model = nam::get_dsp(namtest::describe("Linear", namtest::linearConfig(2048, true), namtest::makeWeights(2049)));
  runModel(state, *model, int(state.range(0)), 0);
}

// One LSTM layer of hidden size 24: 4 x 24 x 25 + 6 x 24 layer weights, 24 + 1 head weights.
void BM_Lstm1x24(benchmark::State& state)
{
  const nlohmann::json config = {{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 24}};
  auto model = nam::get_dsp(namtest::describe("LSTM", config, namtest::makeWeights(2569)));
  runModel(state, *model, int(state.range(0)), 4.0 * 24 * 25 + 24);
}

void BM_FmaPeak(benchmark::State& state)
{
  const volatile long count = 1'000'000;
  const long iterations = count;
  for (auto _ : state)
    benchmark::DoNotOptimize(fmaKernel(iterations)); // the kernel is opaque: it runs in every iteration
  state.counters["mac_per_s"] =
    benchmark::Counter(double(state.iterations()) * iterations * kMacsPerIteration, benchmark::Counter::kIsRate);
}
} // namespace

// The model stage's rate converters for a host block of 64 at 48 kHz: up to the model's rate and
// back down, as a capture made at that rate runs.
static void BM_RateConverter(benchmark::State& state)
{
  const double modelRate = double(state.range(0));
  brightloom::nam::Resampler up, down;
  up.design(4096, 48000.0, modelRate);
  down.design(8192, modelRate, 48000.0);
  std::vector<float> in(64), mid(512), out(256);
  for (int i = 0; i < 64; ++i)
    in[size_t(i)] = std::sin(0.05f * float(i));
  for (auto _ : state)
  {
    up.push(in.data(), 64);
    const int m = up.pull(mid.data(), int(mid.size()));
    down.push(mid.data(), m);
    benchmark::DoNotOptimize(down.pull(out.data(), int(out.size())));
  }
  state.counters["rtf"] = benchmark::Counter(64 / 48000.0, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_FmaPeak)->Name("ours/fma_peak")->Arg(0);
BENCHMARK(BM_WaveNetStd)->Name("ours/wavenet_std")->Arg(16)->Arg(64)->Arg(512);
BENCHMARK(BM_FactoryCapture)->Name("ours/factory_capture_in_stage")->DenseRange(0, 2);
BENCHMARK(BM_Shape)->Name("ours/wavenet_shape")->Args({16, 8, 64, 48})->Args({16, 8, 64, 96})->Args({8, 8, 64, 48})->Args({8, 8, 64, 96});
BENCHMARK(BM_Linear2048)->Name("ours/linear_2048")->Arg(16)->Arg(64)->Arg(512);
BENCHMARK(BM_Lstm1x24)->Name("ours/lstm_1x24")->Arg(16)->Arg(64)->Arg(512);
BENCHMARK(BM_RateConverter)->Name("ours/rate_converter")->Arg(96000)->Arg(44100);
