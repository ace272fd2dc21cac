#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "NamFixtures.h"
#include "Run.h"
#include "nam/container/container.h"
#include "nam/get_dsp.h"
#include "testkit/AllocationGuard.h"

using namespace namtest;
using nlohmann::json;

namespace
{
// A one-tap Linear model: y = gain x.
json gainModel(float gain, std::optional<double> rate = 48000.0)
{
  return describe("Linear", linearConfig(1, false), {gain}, rate);
}

// Entries are written in the order given and without any check, so that a test can also describe
// an unsorted or incomplete container. The rate belongs to the container alone; each submodel
// keeps the one in its own description.
json containerOf(const std::vector<std::pair<double, json>>& entries, std::optional<double> rate = 48000.0)
{
  json subs = json::array();
  for (const auto& [maxValue, model] : entries)
    subs.push_back({{"max_value", maxValue}, {"model", model}});
  return describe("SlimmableContainer", {{"submodels", subs}}, {}, rate);
}

// Which gain model a container runs, read from its output.
float gainOf(nam::DSP& model)
{
  // An input of 1.0 makes the output equal to the gain. One frame is enough because a one-tap
  // model has no past samples that could mix in.
  float in = 1.0f, out = 0.0f;
  float* ip = &in;
  float* op = &out;
  model.process(&ip, &op, 1);
  return out;
}

// Counts the calls a container makes on its submodels.
class CountingDsp : public nam::DSP
{
public:
  CountingDsp(int prewarm_samples, double rate = 48000.0) : nam::DSP(1, 1, rate), samples(prewarm_samples) {}
  void Reset(double sample_rate, int block) override
  {
    ++resets;
    last_rate = sample_rate;
    last_block = block;
    // The base Reset is still called because it decides, from the prewarm flag, whether prewarm()
    // runs; without it the prewarms counter would stay at 0.
    nam::DSP::Reset(sample_rate, block);
  }
  // Counts without running any samples, so the count reflects the caller's decision and nothing
  // else.
  void prewarm() override { ++prewarms; }
  int GetPrewarmSamples() override { return samples; }
  int samples;
  int resets = 0;
  int prewarms = 0;
  double last_rate = 0;
  int last_block = 0;
};

// Fills `seen` with non-owning pointers taken before ownership moves into the entries. They stay
// valid only as long as whoever holds the entries, here the container, is alive. Prewarm lengths
// of 100, 200, 300 and so on identify the active submodel.
std::vector<nam::container::Submodel> counting(const std::vector<double>& maxValues, std::vector<CountingDsp*>& seen)
{
  std::vector<nam::container::Submodel> entries;
  for (size_t i = 0; i < maxValues.size(); ++i)
  {
    auto m = std::make_unique<CountingDsp>(100 * int(i + 1));
    seen.push_back(m.get());
    entries.push_back({maxValues[i], std::move(m)});
  }
  return entries;
}
} // namespace

TEST(NamContainer, SizeChoosesTheSubmodel)
{
  auto model = nam::get_dsp(containerOf({{0.5, gainModel(0.5f)}, {1.0, gainModel(2.0f)}}));
  model->Reset(48000, 16);
  auto& container = dynamic_cast<nam::container::ContainerModel&>(*model);
  EXPECT_EQ(gainOf(container), 2.0f); // a new container runs its last submodel
  // A submodel covers sizes strictly below its max_value, so 0.5 already belongs to the second
  // one. Sizes past the last maximum fall to the last submodel, and so does NaN, for which every
  // "less than" comparison is false.
  const std::pair<double, float> cases[] = {{0.49, 0.5f}, {-1.0, 0.5f}, {0.5, 2.0f}, {0.0, 0.5f},
                                            {0.99, 2.0f}, {1.0, 2.0f},  {2.0, 2.0f},
                                            {std::numeric_limits<double>::quiet_NaN(), 2.0f}};
  for (const auto& [size, gain] : cases)
  {
    container.SetSlimmableSize(size);
    EXPECT_EQ(gainOf(container), gain) << "size " << size;
  }
}

// The active submodel runs unchanged inside the container, at every block size.
TEST(NamContainer, RunsTheChosenWaveNetLikeTheWaveNetItself)
{
  WaveNetSpec small;
  ArraySpec a;
  a.channels = 2;
  a.bottleneck = 2;
  small.arrays = {a};
  WaveNetSpec large = small;
  // The two networks differ in width, gating and seed, so running the wrong one could not pass for
  // the right one.
  large.arrays[0].channels = large.arrays[0].bottleneck = 5;
  large.arrays[0].gating = "gated";
  large.seed = 8;
  const json description =
    containerOf({{0.3, waveNetDescription(small)}, {1.0, waveNetDescription(large)}});
  const Signal x = makeInput(1, 3000);
  const Signal expected[2] = {refWaveNetOutput(small, x), refWaveNetOutput(large, x)};
  for (int which : {0, 1})
    for (int block : {1, 7, 64, 4096})
    {
      auto model = nam::get_dsp(description);
      auto& container = dynamic_cast<nam::container::ContainerModel&>(*model);
      // The flag has to be cleared before Reset and before the switch, as both can prewarm.
      // Choosing the size after Reset means the small network is reached through a live switch,
      // which must hand it the rate and block size.
      container.SetPrewarmOnReset(false);
      container.Reset(48000, block);
      container.SetSlimmableSize(which == 0 ? 0.1 : 0.9);
      EXPECT_LT(maxAbsDiff(runBlocks(container, x, block, false), expected[which]), 1e-5)
        << "submodel " << which << ", block " << block;
    }
}

TEST(NamContainer, Breakpoints)
{
  auto three = nam::get_dsp(containerOf({{0.25, gainModel(1)}, {0.5, gainModel(2)}, {1.0, gainModel(3)}}));
  auto& c3 = dynamic_cast<nam::container::ContainerModel&>(*three);
  EXPECT_EQ(c3.GetActiveIndex(), 2u);
  // Breakpoints are the sizes at which the choice changes. The last max_value is no such point,
  // since nothing follows it, so three submodels give two breakpoints and one gives none.
  EXPECT_EQ(c3.GetSlimmableSizeBreakpoints(), (std::vector<double>{0.25, 0.5}));
  auto one = nam::get_dsp(containerOf({{1.0, gainModel(1)}}));
  EXPECT_TRUE(dynamic_cast<nam::SlimmableModel&>(*one).GetSlimmableSizeBreakpoints().empty());
}

TEST(NamContainer, RefusesBadDescriptions)
{
  // With no layers and a hidden size of 0, two weights fill this two-output model, so it is
  // refused for its channel count and not for its weight list.
  json lstm2 = describe("LSTM", {{"num_layers", 0}, {"input_size", 1}, {"hidden_size", 0}, {"out_channels", 2}},
                        {0.0f, 0.0f});
  json deep = gainModel(1.0f);
  for (int i = 0; i < 10; ++i)
    deep = containerOf({{1.0, deep}});
  json noSubmodels = describe("SlimmableContainer", json::object(), {});
  json objectSubmodels = describe("SlimmableContainer", {{"submodels", json::object()}}, {});
  json emptySubmodels = describe("SlimmableContainer", {{"submodels", json::array()}}, {});
  // Starts from a valid container and removes one key, so nothing else can cause the exception.
  json missingMax = containerOf({{1.0, gainModel(1)}});
  missingMax["config"]["submodels"][0].erase("max_value");
  const std::pair<json, std::string> cases[] = {
    {containerOf({{0.3, gainModel(1)}, {0.3, gainModel(2)}, {1.0, gainModel(3)}}),
     "ContainerModel: submodels must be sorted by ascending max_value"},
    {containerOf({{0.5, gainModel(1)}, {0.9, gainModel(2)}}), "ContainerModel: last submodel max_value must be >= 1.0"},
    {containerOf({{0.5, gainModel(1)}, {1.0, gainModel(2, 44100.0)}}),
     "ContainerModel: submodel sample rate mismatch (expected 48000, got 44100)"},
    {noSubmodels, "SlimmableContainer: 'submodels' must be a non-empty array"},
    {objectSubmodels, "SlimmableContainer: 'submodels' must be a non-empty array"},
    {emptySubmodels, "SlimmableContainer: 'submodels' must be a non-empty array"},
    {containerOf({{1.0, lstm2}}), "ContainerModel: submodel 0 must have one input and one output channel"},
    {deep, "nests models more than"},
  };
  for (const auto& [description, message] : cases)
  {
    // Messages are matched by fragment, because the full text may carry details such as the
    // nesting limit.
    const std::string text = errorOf([&] { nam::get_dsp(description); });
    EXPECT_NE(text.find(message), std::string::npos) << text;
  }
  EXPECT_THROW(nam::get_dsp(missingMax), json::exception);

  // Accepted: a single submodel at 1.0, submodels without a rate, and any rates in a container
  // without one.
  EXPECT_NO_THROW(nam::get_dsp(containerOf({{0.5, gainModel(1)}, {1.0, gainModel(2, std::nullopt)}})));
  EXPECT_NO_THROW(
    nam::get_dsp(containerOf({{0.5, gainModel(1, 44100.0)}, {1.0, gainModel(2, 48000.0)}}, std::nullopt)));
  EXPECT_THROW(nam::container::ContainerModel({}, 48000), std::runtime_error);
}

// A switch resets the incoming submodel once, with the container's rate and block size, before it
// runs; a size within the active range touches nothing. Reset reaches only the active submodel.
TEST(NamContainer, SwitchResetsTheIncomingSubmodelOnce)
{
  std::vector<CountingDsp*> subs;
  nam::container::ContainerModel container(counting({0.25, 0.5, 1.0}, subs), 48000);
  container.Reset(44100, 96);
  EXPECT_EQ(subs[2]->resets, 1);
  EXPECT_EQ(subs[0]->resets + subs[1]->resets, 0);
  // The container reports the active submodel's prewarm: index 2 gives 100 * 3 = 300, and after
  // the switch below index 1 gives 200.
  EXPECT_EQ(container.GetPrewarmSamples(), 300);

  container.SetSlimmableSize(0.75);
  EXPECT_EQ(subs[2]->resets, 1);
  // Both sizes lie in [0.25, 0.5), so the first call switches to index 1 and the second finds it
  // already active.
  container.SetSlimmableSize(0.3);
  container.SetSlimmableSize(0.4);
  EXPECT_EQ(subs[1]->resets, 1);
  EXPECT_EQ(subs[1]->prewarms, 1); // its own flag is on
  EXPECT_EQ(subs[1]->last_rate, 44100);
  EXPECT_EQ(subs[1]->last_block, 96);
  EXPECT_EQ(container.GetPrewarmSamples(), 200);

  container.SetPrewarmOnReset(false);
  // The test never touches the submodel's own flag, so a prewarm count of 0 shows that the
  // container passes its setting on.
  container.SetSlimmableSize(0.0);
  EXPECT_EQ(subs[0]->resets, 1);
  EXPECT_EQ(subs[0]->prewarms, 0);
  EXPECT_EQ(subs[0]->last_rate, 44100);
}

TEST(NamContainer, ProcessAllocatesNothing)
{
  auto model = nam::get_dsp(containerOf({{0.5, gainModel(0.5f)}, {1.0, gainModel(2.0f)}}));
  model->SetMaxBufferSize(64); // sizes the active submodel too
  std::vector<float> in(64, 0.25f), out(64);
  float* ip = in.data();
  float* op = out.data();
  // Created after loading, sizing and the vectors, all of which allocate, so that it counts the
  // processing loop alone.
  mbtest::AllocationGuard guard;
  for (int i = 0; i < 100; ++i)
    model->process(&ip, &op, 64);
  EXPECT_EQ(guard.count(), 0);
  // 0.25 times the last submodel's gain of 2 is 0.5, proof that the loop ran a real model.
  EXPECT_EQ(out[63], 0.5f);
}
