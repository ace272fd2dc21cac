#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "NamFixtures.h"
#include "Run.h"
#include "nam/container/container.h"
#include "nam/get_dsp.h"
#include "nam/slimmable_wavenet/slimmable_wavenet.h"
#include "testkit/AllocationGuard.h"

using namespace namtest;
using nlohmann::json;
using nam::slimmable_wavenet::SlimmableWavenet;

namespace
{
json slimmable(const std::vector<int>& allowed)
{
  return {{"method", "slice_channels_uniform"}, {"kwargs", {{"allowed_channels", allowed}}}};
}

// Two arrays: a gated one with a bottleneck, a head 1x1 and FiLMs (slimmable to 4 of 8 channels),
// then an ungated one (slimmable to 2 of 4).
WaveNetSpec twoArrays()
{
  ArraySpec a1;
  a1.channels = 8;
  a1.bottleneck = 4;
  a1.gating = "gated";
  a1.head1x1_out = 3;
  a1.head_size = 4;
  a1.dilations = {1, 3};
  a1.films[0] = {true, true};  // conv pre, with shift
  a1.films[5] = {true, false}; // activation post
  a1.films[7] = {true, true};  // head 1x1 post
  ArraySpec a2;
  a2.input_size = 8;
  a2.channels = 4;
  a2.bottleneck = 4;
  a2.head_size = 1;
  a2.head_bias = true;
  a2.dilations = {2, 1};
  WaveNetSpec s;
  s.arrays = {a1, a2};
  s.weight_scale = 0.5f;
  return s;
}

json slimmableDescription(const WaveNetSpec& s, const std::vector<json>& perArray)
{
  json d = waveNetDescription(s);
  for (size_t m = 0; m < perArray.size(); ++m)
    if (!perArray[m].is_null())
      d["config"]["layers"][m]["slimmable"] = perArray[m];
  return d;
}

// The test's own slicing: every module is R x K entries of `taps` values (row after row), then R
// biases; the small model keeps the leading R2 rows and K2 columns.
struct Slice
{
  const std::vector<float>& full;
  size_t at = 0;
  std::vector<float> small;
  void module(int R, int K, int taps, bool bias, int R2, int K2)
  {
    for (int r = 0; r < R; ++r)
      for (int k = 0; k < K; ++k)
        for (int t = 0; t < taps; ++t)
        {
          const float v = full.at(at++);
          if (r < R2 && k < K2)
            small.push_back(v);
        }
    for (int r = 0; bias && r < R; ++r)
    {
      const float v = full.at(at++);
      if (r < R2)
        small.push_back(v);
    }
  }
};

// The spec of the smaller model and its weights, sliced from the full ones.
std::pair<WaveNetSpec, std::vector<float>> sliced(const WaveNetSpec& s, const std::vector<int>& channels)
{
  const auto full = makeWeights(waveNetWeightCount(s), s.seed, s.weight_scale);
  Slice cut{full};
  WaveNetSpec out = s;
  for (size_t m = 0; m < s.arrays.size(); ++m)
  {
    const ArraySpec& a = s.arrays[m];
    ArraySpec& b = out.arrays[m];
    const int C = a.channels, C2 = channels[m], B = a.bottleneck, cs = a.condition_size;
    const int B2 = a.layer1x1 ? std::max(1, C2 * B / C) : C2, G = a.gating == "none" ? 1 : 2;
    b.channels = C2;
    b.bottleneck = B2;
    b.input_size = m == 0 ? a.input_size : channels[m - 1];
    b.head_size = m + 1 < s.arrays.size() ? channels[m + 1] : a.head_size;
    cut.module(C, a.input_size, 1, false, C2, b.input_size);
    for (size_t l = 0; l < a.dilations.size(); ++l)
    {
      cut.module(G * B, C, a.kernel_size, true, G * B2, C2);
      cut.module(G * B, cs, 1, false, G * B2, cs);
      if (a.layer1x1)
        cut.module(C, B, 1, true, C2, B2);
      if (a.head1x1_out > 0)
        cut.module(a.head1x1_out, B, 1, true, a.head1x1_out, B2);
      const int target[8] = {C, G * B, cs, G * B, G * B, B, C, a.head1x1_out};
      const int target2[8] = {C2, G * B2, cs, G * B2, G * B2, B2, C2, a.head1x1_out};
      for (int f = 0; f < 8; ++f)
        if (a.films[f].active)
        {
          const int S = a.films[f].shift ? 2 : 1;
          cut.module(target[f] * S, cs, 1, true, target2[f] * S, cs);
        }
    }
    const int HI = a.head1x1_out > 0 ? a.head1x1_out : B, HI2 = a.head1x1_out > 0 ? a.head1x1_out : B2;
    cut.module(a.head_size, HI, a.head_kernel_size, a.head_bias, b.head_size, HI2);
  }
  cut.small.push_back(full.at(cut.at++));
  EXPECT_EQ(cut.at, full.size());
  return {out, cut.small};
}

SlimmableWavenet& slim(nam::DSP& model) { return dynamic_cast<SlimmableWavenet&>(model); }

// An identity condition model that records the threads its instances are destroyed on.
struct DestroyLog
{
  std::mutex mutex;
  std::vector<std::thread::id> threads;
};
DestroyLog& destroyLog()
{
  static DestroyLog log;
  return log;
}

class IdentityCondition : public nam::DSP
{
public:
  explicit IdentityCondition(double rate) : nam::DSP(1, 1, rate) {}
  ~IdentityCondition() override
  {
    std::lock_guard<std::mutex> lock(destroyLog().mutex);
    destroyLog().threads.push_back(std::this_thread::get_id());
  }
};

json identityCondition()
{
  static std::once_flag once;
  std::call_once(once, [] {
    struct Config : nam::ModelConfig
    {
      std::unique_ptr<nam::DSP> create(std::vector<float>, double rate) override
      {
        return std::make_unique<IdentityCondition>(rate);
      }
    };
    nam::register_config_parser("SlimTestIdentity", [](const json&, double) {
      return std::unique_ptr<nam::ModelConfig>(std::make_unique<Config>());
    });
  });
  return describe("SlimTestIdentity", json::object(), {});
}
} // namespace

// The model at every width equals the WaveNet built from the sliced weights; the first block after
// a staged rebuild already runs the smaller model.
TEST(NamSlimmable, SlimmedEqualsTheWaveNetOfTheSlicedWeights)
{
  const WaveNetSpec s = twoArrays();
  const json d = slimmableDescription(s, {slimmable({4, 8}), slimmable({2, 4})});
  const Signal x = makeInput(1, 3000);
  const struct
  {
    double size;
    std::vector<int> channels;
  } cases[] = {{1.0, {8, 4}}, {0.2, {4, 2}}};
  for (const auto& c : cases)
  {
    const auto [smallSpec, smallWeights] = sliced(s, c.channels);
    const Signal expected = refWaveNet(smallSpec, &smallWeights, x, nullptr);
    ASSERT_GT(peak(expected), 0.02);
    for (int block : {1, 7, 64, 4096})
    {
      auto model = nam::get_dsp(d);
      model->SetPrewarmOnReset(false);
      model->Reset(48000, block);
      slim(*model).SetSlimmableSize(c.size);
      EXPECT_EQ(slim(*model).HasStagedModel(), c.size < 1.0);
      EXPECT_LT(maxAbsDiff(runBlocks(*model, x, block, false), expected), 1e-5)
        << "size " << c.size << ", block " << block;
      EXPECT_EQ(slim(*model).GetCurrentChannels(), c.channels);
    }
  }
}

TEST(NamSlimmable, ChoosesCountsAndBreakpoints)
{
  WaveNetSpec s;
  ArraySpec a1;
  a1.channels = a1.bottleneck = 16;
  a1.head_size = 32;
  a1.dilations = {1};
  ArraySpec a2 = a1;
  a2.input_size = 16;
  a2.channels = a2.bottleneck = 32;
  a2.head_size = 1;
  s.arrays = {a1, a2};
  auto model = nam::get_dsp(slimmableDescription(s, {slimmable({8, 16}), slimmable({4, 8, 16, 32})}));
  auto& m = slim(*model);
  EXPECT_EQ(m.GetSlimmableSizeBreakpoints(), (std::vector<double>{0.25, 0.5, 0.75}));
  const std::pair<double, std::vector<int>> cases[] = {{0.5, {16, 16}}, {1.0, {16, 32}}, {0.0, {8, 4}},
                                                       {0.3, {8, 8}},   {-2.0, {8, 4}},  {std::nan(""), {16, 32}}};
  for (const auto& [size, channels] : cases)
    EXPECT_EQ(m.ChannelsForSize(size), channels) << "size " << size;

  // An array without a list keeps its width; a list of one entry adds no breakpoint.
  auto fixed = nam::get_dsp(slimmableDescription(s, {json(), slimmable({32})}));
  EXPECT_TRUE(slim(*fixed).GetSlimmableSizeBreakpoints().empty());
  EXPECT_EQ(slim(*fixed).ChannelsForSize(0.0), (std::vector<int>{16, 32}));

  // "slimmable" without "kwargs" allows every count from 1 to the array's channels.
  auto every = nam::get_dsp(slimmableDescription(s, {json{{"method", "slice_channels_uniform"}}}));
  EXPECT_EQ(slim(*every).GetSlimmableSizeBreakpoints().size(), 15u);
  EXPECT_EQ(slim(*every).ChannelsForSize(0.0), (std::vector<int>{1, 32}));
}

TEST(NamSlimmable, StagingKeepsOnlyWhatIsWanted)
{
  const WaveNetSpec s = twoArrays();
  auto model = nam::get_dsp(slimmableDescription(s, {slimmable({4, 8}), slimmable({2, 4})}));
  auto& m = slim(*model);
  m.SetPrewarmOnReset(false);
  m.Reset(48000, 32);
  const Signal x = makeInput(1, 32);

  m.SetSlimmableSize(1.0); // the counts in use: nothing built
  EXPECT_FALSE(m.HasStagedModel());
  m.SetSlimmableSize(0.0);
  EXPECT_TRUE(m.HasStagedModel());
  {
    // The same new counts again: no second build (a build allocates thousands of times).
    mbtest::AllocationGuard guard;
    m.SetSlimmableSize(0.1);
    EXPECT_LT(guard.count(), 10);
  }
  m.SetSlimmableSize(0.9); // back to the counts in use: the staged model is dropped
  EXPECT_FALSE(m.HasStagedModel());
  runBlocks(m, x, 32, false);
  EXPECT_EQ(m.GetCurrentChannels(), (std::vector<int>{8, 4}));

  m.SetSlimmableSize(0.0);
  runBlocks(m, x, 32, false);
  EXPECT_EQ(m.GetCurrentChannels(), (std::vector<int>{4, 2}));
  m.SetSlimmableSize(0.3); // in use now (known although the audio side made the swap)
  EXPECT_FALSE(m.HasStagedModel());
  m.SetSlimmableSize(1.0);
  runBlocks(m, x, 32, false);
  EXPECT_EQ(m.GetCurrentChannels(), (std::vector<int>{8, 4}));
}

TEST(NamSlimmable, RefusesWhatItCannotSlice)
{
  const WaveNetSpec s = twoArrays();
  struct Row
  {
    const char* name;
    std::vector<json> perArray;
    const char* message;
  };
  const Row rows[] = {
    {"unsorted", {slimmable({8, 4})}, "SlimmableWavenet: allowed_channels must be sorted ascending"},
    {"repeated", {slimmable({4, 4, 8})}, "SlimmableWavenet: allowed_channels must be sorted ascending"},
    {"last not full",
     {slimmable({2, 4})},
     "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array"},
    {"unknown method", {json{{"method", "prune"}}}, "SlimmableWavenet: unsupported slimmable method 'prune'"},
    {"null list",
     {json{{"method", "slice_channels_uniform"}, {"kwargs", {{"allowed_channels", nullptr}}}}},
     "SlimmableWavenet: at least one layer array must have allowed_channels"},
    {"string entry",
     {json{{"method", "slice_channels_uniform"}, {"kwargs", {{"allowed_channels", {"4", 8}}}}}},
     "type must be number, but is string"},
  };
  for (const auto& row : rows)
  {
    const std::string text = errorOf([&] { nam::get_dsp(slimmableDescription(s, row.perArray)); });
    EXPECT_NE(text.find(row.message), std::string::npos) << row.name << ": " << text;
  }

  WaveNetSpec headed = s;
  headed.head = HeadSpec{};
  EXPECT_EQ(errorOf([&] { nam::get_dsp(slimmableDescription(headed, {slimmable({4, 8})})); }),
            "SlimmableWavenet: post-stack head is not supported");

  // A head kernel above 1 loads and plays at full width; a smaller width is refused and leaves the
  // model in use (and a model staged before) as they were.
  WaveNetSpec wide = s;
  wide.arrays[1].head_kernel_size = 2;
  const json d = slimmableDescription(wide, {slimmable({4, 8}), slimmable({2, 4})});
  const Signal x = makeInput(1, 500);
  auto model = nam::get_dsp(d);
  model->SetPrewarmOnReset(false);
  model->Reset(48000, 64);
  EXPECT_EQ(errorOf([&] { slim(*model).SetSlimmableSize(0.0); }),
            "SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head kernel_size > 1 is not "
            "implemented)");
  EXPECT_FALSE(slim(*model).HasStagedModel());
  EXPECT_LT(maxAbsDiff(runBlocks(*model, x, 64, false), refWaveNetOutput(wide, x)), 1e-5);
}

// The audio thread takes the staged model without allocating and without freeing the one it
// replaces: that is freed by the next call on the staging side.
TEST(NamSlimmable, ReplacedModelIsFreedOffTheAudioThread)
{
  WaveNetSpec s = twoArrays();
  for (auto& a : s.arrays)
    a.condition_size = 1;
  json d = slimmableDescription(s, {slimmable({4, 8}), slimmable({2, 4})});
  d["config"]["condition_dsp"] = identityCondition();
  auto model = nam::get_dsp(d);
  auto& m = slim(*model);
  m.SetPrewarmOnReset(false);
  m.Reset(48000, 64);

  std::thread::id audio;
  size_t allocations = 1;
  auto audioBlock = [&] {
    std::thread t([&] {
      audio = std::this_thread::get_id();
      std::vector<float> in(64, 0.1f), out(64);
      float* ip = in.data();
      float* op = out.data();
      mbtest::AllocationGuard guard;
      m.process(&ip, &op, 64);
      m.process(&ip, &op, 64);
      allocations = guard.count();
    });
    t.join();
  };
  for (double size : {0.0, 1.0, 0.3})
  {
    m.SetSlimmableSize(size);
    audioBlock();
    EXPECT_EQ(allocations, 0u);
    std::lock_guard<std::mutex> lock(destroyLog().mutex);
    for (auto id : destroyLog().threads)
      EXPECT_NE(id, audio);
  }
  const size_t before = destroyLog().threads.size();
  m.CollectRetired();
  EXPECT_EQ(destroyLog().threads.size(), before + 1);
}

// Stress: the audio thread runs blocks while another thread stages new widths and collects.
TEST(NamSlimmableConcurrency, StageWhilePlaying)
{
  const WaveNetSpec s = twoArrays();
  auto model = nam::get_dsp(slimmableDescription(s, {slimmable({4, 8}), slimmable({2, 4})}));
  auto& m = slim(*model);
  m.SetPrewarmOnReset(false);
  m.Reset(48000, 64);

  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  bool finite = true;
  std::thread audio([&] {
    std::vector<float> in(64), out(64);
    float* ip = in.data();
    float* op = out.data();
    for (int i = 0; !stop.load(); ++i)
    {
      for (int t = 0; t < 64; ++t)
        in[t] = 0.3f * std::sin(0.05f * float(i * 64 + t));
      m.process(&ip, &op, 64);
      for (float v : out)
        finite = finite && std::isfinite(v);
      blocks.fetch_add(1);
    }
  });
  const double sizes[] = {0.0, 0.6, 0.3, 1.0, 0.0, 0.0, 0.9};
  for (int round = 0; round < 40; ++round)
  {
    m.SetSlimmableSize(sizes[round % 7]);
    if (round % 3 == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stop.store(true);
  audio.join();
  EXPECT_TRUE(finite);
  EXPECT_GT(blocks.load(), 0);
}

// A container switching to another submodel while its current one plays.
TEST(NamSlimmableConcurrency, ContainerSwitchWhilePlaying)
{
  json subs = json::array();
  subs.push_back({{"max_value", 0.5}, {"model", describe("Linear", linearConfig(3, true), {0.5f, 0.2f, 0.1f, 0.0f})}});
  subs.push_back({{"max_value", 1.0}, {"model", describe("Linear", linearConfig(2, false), {1.0f, -0.5f})}});
  auto model = nam::get_dsp(describe("SlimmableContainer", {{"submodels", subs}}, {}));
  model->SetPrewarmOnReset(false);
  model->Reset(48000, 64);
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    std::vector<float> in(64, 0.25f), out(64);
    float* ip = in.data();
    float* op = out.data();
    while (!stop.load())
      model->process(&ip, &op, 64);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  dynamic_cast<nam::SlimmableModel&>(*model).SetSlimmableSize(0.2);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop.store(true);
  audio.join();
  EXPECT_EQ(dynamic_cast<nam::container::ContainerModel&>(*model).GetActiveIndex(), 0u);
}
