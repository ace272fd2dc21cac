// The cost of a model estimated from its description: real capture shapes stay far inside the
// bounds, shapes whose files are small but whose work is not (a thousand LSTM layers, two thousand
// one-channel WaveNet layers, a huge hidden state or receptive field) are past them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "NamFixtures.h"
#include "nam/cost.h"

using nlohmann::json;
namespace cost = nam::cost;

namespace
{
json model(const char* architecture, const json& config, double rate = 48000.0)
{
  return {{"version", "0.5.4"}, {"architecture", architecture}, {"config", config}, {"sample_rate", rate}};
}

json lstm(int layers, int hidden, double rate = 48000.0)
{
  return model("LSTM", {{"num_layers", layers}, {"input_size", 1}, {"hidden_size", hidden}}, rate);
}

// The two layer arrays of the common capture shape at c1 and c2 channels, with `layers` layers of
// kernel k each (dilations 1 to 512, repeating).
json wavenet(int c1, int c2, double rate = 48000.0, int layers = 10, int kernel = 3, int dilation = 0)
{
  namtest::WaveNetSpec s = namtest::standardWaveNet();
  std::vector<int> d;
  for (int i = 0; i < layers; ++i)
    d.push_back(dilation > 0 ? dilation : 1 << (i % 10));
  for (auto& a : s.arrays)
  {
    a.dilations = d;
    a.kernel_size = kernel;
  }
  s.arrays[0].channels = s.arrays[0].bottleneck = c1;
  s.arrays[0].head_size = c2;
  s.arrays[1].channels = s.arrays[1].bottleneck = c2;
  s.arrays[1].input_size = c1;
  return model("WaveNet", namtest::waveNetConfig(s), rate);
}

json convnet(int channels, int blocks)
{
  std::vector<int> d;
  for (int i = 0; i < blocks; ++i)
    d.push_back(1 << (i % 8));
  return model("ConvNet", {{"channels", channels}, {"dilations", d}, {"batchnorm", true}, {"activation", "Tanh"}});
}

json linear(int receptive_field, const char* implementation)
{
  return model("Linear", namtest::linearConfig(receptive_field, true, implementation));
}

double ofBound(const json& description) { return cost::estimate(description).per_second() / cost::kMaxPerSecond; }
double warmOfBound(const json& description) { return cost::estimate(description).warmup() / cost::kMaxWarmup; }
} // namespace

TEST(NamCost, RealCaptureShapesStayFarInsideTheBounds)
{
  // Largest share of each bound a shape may take: the common ones at least five times inside.
  const struct
  {
    const char* name;
    json description;
    double most;
  } rows[] = {
    {"WaveNet 16/8 at 48 kHz", wavenet(16, 8), 0.08},
    {"WaveNet 16/8 at 96 kHz", wavenet(16, 8, 96000.0), 0.15},
    {"WaveNet 8/8 at 96 kHz", wavenet(8, 8, 96000.0), 0.1},
    {"WaveNet 32/16 at 48 kHz", wavenet(32, 16), 0.3},
    {"LSTM 1x16", lstm(1, 16), 0.02},
    {"LSTM 2x24", lstm(2, 24), 0.08},
    {"LSTM 3x32", lstm(3, 32), 0.2},
    {"LSTM 1x24 at 96 kHz", lstm(1, 24, 96000.0), 0.05},
    {"ConvNet 16 channels, 16 blocks", convnet(16, 16), 0.15},
    {"Linear 2048 taps", linear(2048, "auto"), 0.01},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    EXPECT_GT(ofBound(row.description), 0.0);
    EXPECT_LT(ofBound(row.description), row.most);
    EXPECT_LT(warmOfBound(row.description), row.most);
    EXPECT_EQ(cost::too_heavy(cost::estimate(row.description)), "");
  }
}

TEST(NamCost, ShapesTooHeavyToPlayAreOverTheBoundsWhateverTheirFileSize)
{
  const char* const perSecond = "times the computation a capture may take to play in real time";
  const char* const warm = "times the computation a capture may take to start";
  const struct
  {
    const char* name;
    json description;
    const char* why;
  } rows[] = {
    // Each file is a few tens of kilobytes.
    {"LSTM of 1024 layers of hidden size 1", lstm(1024, 1), perSecond},
    {"WaveNet of 2000 one-channel layers", wavenet(1, 1, 48000.0, 1000, 1), perSecond},
    {"ConvNet of 400 two-channel blocks", convnet(2, 400), perSecond},
    // Files of megabytes: the work grows with the square of the size.
    {"LSTM of hidden size 1024", lstm(1, 1024), perSecond},
    {"LSTM of hidden size 256 at 96 kHz", lstm(1, 256, 96000.0), perSecond},
    {"WaveNet 128/64", wavenet(128, 64), perSecond},
    // Channel counts off the vector width run at half the speed: this one took a whole core.
    {"WaveNet 12/12 of 30 layers at 96 kHz", wavenet(12, 12, 96000.0, 30), perSecond},
    {"Linear of 262144 taps, direct", linear(262144, "direct"), perSecond},
    // Light enough to play, but its receptive field of 245761 samples takes seconds to warm.
    {"WaveNet 16/16 of 60 layers at dilation 2048", wavenet(16, 16, 48000.0, 60, 2, 2048), warm},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    const auto why = cost::too_heavy(cost::estimate(row.description));
    EXPECT_NE(why.find(row.why), std::string::npos) << why;
  }
  // The partitioned Linear of the same taps is cheap.
  EXPECT_LT(ofBound(linear(262144, "auto")), 0.05);
}

TEST(NamCost, RateNestingAndSizeChoicesCountAsTheyRun)
{
  // A 96 kHz model costs twice per second, the same per sample.
  const auto at48 = cost::estimate(wavenet(16, 8)), at96 = cost::estimate(wavenet(16, 8, 96000.0));
  EXPECT_EQ(at96.per_sample, at48.per_sample);
  EXPECT_DOUBLE_EQ(at96.per_second(), 2.0 * at48.per_second());
  // Half a second of an LSTM's own rate warms it.
  EXPECT_EQ(cost::estimate(lstm(1, 16)).warmup_samples, 24000.0);
  EXPECT_EQ(cost::estimate(lstm(1, 16, 96000.0)).warmup_samples, 48000.0);
  // A description without a rate runs at 48 kHz.
  json unstated = lstm(1, 16);
  unstated.erase("sample_rate");
  EXPECT_EQ(cost::estimate(unstated).sample_rate, 48000.0);

  // A container plays one submodel at a time: it costs its heaviest.
  const json small = wavenet(8, 8), large = wavenet(32, 16);
  const json container = model("SlimmableContainer",
                               {{"submodels", json::array({{{"max_value", 0.5}, {"model", small}},
                                                           {{"max_value", 1.0}, {"model", large}}})}});
  EXPECT_EQ(cost::estimate(container).per_sample, cost::estimate(large).per_sample);

  // A condition model runs beside the WaveNet at every sample.
  json conditioned = wavenet(16, 8);
  conditioned["config"]["condition_dsp"] = lstm(1024, 1);
  EXPECT_GT(cost::estimate(conditioned).per_sample,
            cost::estimate(wavenet(16, 8)).per_sample + cost::estimate(lstm(1024, 1)).per_sample * 0.99);
  EXPECT_NE(cost::too_heavy(cost::estimate(conditioned)), "");

  // Gating doubles a layer's convolution: a gated WaveNet costs more than a plain one.
  json gated = wavenet(16, 8);
  for (auto& la : gated["config"]["layers"])
    la["gating_mode"] = "gated";
  EXPECT_GT(cost::estimate(gated).per_sample, 1.5 * cost::estimate(wavenet(16, 8)).per_sample);
}

TEST(NamCost, AnyDescriptionGivesAnEstimateWithoutThrowing)
{
  const json odd[] = {
    json(),
    json(3),
    json::array(),
    json{{"architecture", "LSTM"}},
    json{{"architecture", "Nope"}, {"config", json::object()}},
    model("LSTM", {{"num_layers", "many"}, {"hidden_size", 1e300}}),
    model("WaveNet", {{"layers", {{{"channels", -4}, {"dilations", "x"}, {"kernel_sizes", {1e57}}}}}}),
    model("LSTM", {{"num_layers", 2}, {"hidden_size", 8}}, -5.0),
  };
  for (const auto& d : odd)
  {
    SCOPED_TRACE(d.dump());
    cost::Estimate e;
    EXPECT_NO_THROW(e = cost::estimate(d));
    EXPECT_GE(e.per_sample, 0.0);
    EXPECT_GT(e.sample_rate, 0.0);
    EXPECT_EQ(cost::too_heavy(e), "");
  }
  // A layer count the build refuses is counted, not walked.
  EXPECT_NE(cost::too_heavy(cost::estimate(model("LSTM", {{"num_layers", 2147483647}, {"hidden_size", 0}}))), "");
}
