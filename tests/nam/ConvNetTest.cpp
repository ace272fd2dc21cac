/*
 * Tests the ConvNet model against a plain double-precision reference. A ConvNetSpec describes one
 * network; convNetConfig turns it into JSON, convNetWeights into a flat weight list, and
 * refConvNet computes the expected output from the same spec and list. The weight writer, the
 * reference reader and the loaded model must agree on one order of weights, so a change to the
 * layout has to be made in all of them together. The remaining tests cover weight counts, the
 * folded batch normalisation, refused configs and processing without allocation.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "NamFixtures.h"
#include "Run.h"
#include "nam/convnet/convnet.h"
#include "nam/get_dsp.h"
#include "testkit/AllocationGuard.h"

using namespace namtest;
using nlohmann::json;

namespace
{
// The defaults describe a small mono network that other tests rely on: with a kernel of 2 and
// dilations 1, 2 and 4 its output depends on 1 + 1 + 2 + 4 = 8 samples.
struct ConvNetSpec
{
  int in_channels = 1;
  int out_channels = 1;
  int channels = 3;
  std::vector<int> dilations{1, 2, 4};
  bool batchnorm = false;
  std::string activation = "Tanh";
  int groups = 1;
};

json convNetConfig(const ConvNetSpec& s)
{
  return {{"channels", s.channels},       {"dilations", s.dilations},       {"batchnorm", s.batchnorm},
          {"activation", s.activation},   {"groups", s.groups},             {"in_channels", s.in_channels},
          {"out_channels", s.out_channels}};
}

// Weights in file order; batch-norm variances are kept positive so the fold is defined.
std::vector<float> convNetWeights(const ConvNetSpec& s, uint32_t seed = 4)
{
  std::vector<float> w;
  auto random = [&](size_t n) {
    // The seed advances with every draw; with a fixed one, equally long pieces would hold
    // identical numbers and a mix-up between them could go unnoticed.
    const auto v = makeWeights(n, seed++, 0.6f);
    w.insert(w.end(), v.begin(), v.end());
  };
  for (size_t k = 0; k < s.dilations.size(); ++k)
  {
    const int in = k == 0 ? s.in_channels : s.channels;
    // Each output channel sees in / groups inputs through two taps. In the default network the
    // first block takes 3 * 1 * 2 = 6 weights and each later one 3 * 3 * 2 = 18.
    random(size_t(s.channels) * (in / s.groups) * 2);
    // The convolution has a bias only without batch normalisation, which brings its own;
    // refConvNet passes the same condition to refConv.
    if (!s.batchnorm)
      random(s.channels);
    else
    {
      random(s.channels); // means
      for (int c = 0; c < s.channels; ++c)
        w.push_back(0.5f + 0.25f * c); // variances
      random(2 * s.channels);          // weights, biases
      w.push_back(1e-3f);              // eps
    }
  }
  // The head is a 1x1 convolution with bias and without groups, whatever the spec's groups say.
  random(size_t(s.out_channels) * s.channels + s.out_channels);
  return w;
}

Signal refConvNet(const ConvNetSpec& s, const std::vector<float>& w, const Signal& x)
{
  // A single reader moves through the list for the whole network, so every value must be taken in
  // file order, even where the arithmetic would allow another.
  Reader r{&w, 0};
  Signal h = x;
  for (int d : s.dilations)
  {
    h = refConv(r, h, s.channels, 2, d, !s.batchnorm, s.groups);
    if (s.batchnorm)
    {
      std::vector<double> mean(s.channels), var(s.channels), weight(s.channels), bias(s.channels);
      // All four vectors are read in full, one after another, before eps; reading channel by
      // channel would pair the wrong numbers.
      for (auto* v : {&mean, &var, &weight, &bias})
        for (auto& e : *v)
          e = r.next();
      const double eps = r.next();
      for (int c = 0; c < s.channels; ++c)
        for (auto& v : h[c])
          v = (v - mean[c]) * weight[c] / std::sqrt(var[c] + eps) + bias[c];
    }
    // The activation comes after the normalisation and is not applied to the head.
    refApply(s.activation, h);
  }
  return refConv(r, h, s.out_channels, 1, 1, true, 1);
}
} // namespace

TEST(NamConvNet, MatchesReferenceAtEveryBlockSize)
{
  std::vector<std::pair<const char*, ConvNetSpec>> cases;
  cases.push_back({"plain", {}});
  {
    ConvNetSpec s;
    s.batchnorm = true;
    s.activation = "ReLU";
    cases.push_back({"batchnorm", s});
  }
  {
    ConvNetSpec s;
    s.in_channels = 2;
    s.out_channels = 2;
    s.channels = 4;
    s.groups = 2;
    // Dilations out of ascending order catch code that takes the last one for the largest when it
    // sizes the history.
    s.dilations = {3, 1, 16};
    s.activation = "Hardtanh";
    cases.push_back({"grouped, two channels", s});
  }
  for (const auto& [name, s] : cases)
  {
    SCOPED_TRACE(name);
    const auto w = convNetWeights(s);
    auto description = describe("ConvNet", convNetConfig(s), w);
    const Signal x = makeInput(s.in_channels, 5000);
    const Signal expected = refConvNet(s, w, x);
    // Guards against a vacuous pass: a nearly silent reference would match a model that outputs
    // zeros.
    ASSERT_GT(peak(expected), 0.05);
    // 5000 is a multiple of neither 7, 64 nor 4096, so those sizes end on a shorter block. Each
    // size loads a fresh model, and no history carries over.
    for (int block : {1, 7, 64, 4096})
    {
      auto model = nam::get_dsp(description);
      EXPECT_LT(maxAbsDiff(runBlocks(*model, x, block), expected), 2e-5) << "block " << block;
    }
  }
}

TEST(NamConvNet, ShapeAndWeightCount)
{
  ConvNetSpec s;
  s.channels = 2;
  s.dilations = {1};
  const auto w = convNetWeights(s);
  EXPECT_EQ(w.size(), 9u); // 2 x 1 x 2 taps, 2 biases, 2 head weights, 1 head bias
  auto extra = w;
  // One weight too many is an error as well, since it means that the config and the list describe
  // different networks.
  extra.push_back(0.1f);
  EXPECT_EQ(errorOf([&] { nam::get_dsp(describe("ConvNet", convNetConfig(s), extra)); }),
            "Didn't touch all the weights when initializing ConvNet");
  const std::vector<float> shortList(w.begin(), w.end() - 1);
  EXPECT_NE(errorOf([&] { nam::get_dsp(describe("ConvNet", convNetConfig(s), shortList)); }).find("expects more"),
            std::string::npos);

  // Absent groups and channel counts are 1; the prewarm covers the stack, the base history the
  // largest dilation.
  json bare = {{"channels", 3}, {"dilations", {1, 2, 4}}, {"batchnorm", false}, {"activation", "Tanh"}};
  auto model = nam::get_dsp(describe("ConvNet", bare, convNetWeights(ConvNetSpec{})));
  auto& convnet = dynamic_cast<nam::convnet::ConvNet&>(*model);
  EXPECT_EQ(convnet.NumInputChannels(), 1);
  EXPECT_EQ(convnet.NumOutputChannels(), 1);
  EXPECT_EQ(convnet.NumBlocks(), 3u);
  EXPECT_EQ(convnet.GetPrewarmSamples(), 8);
  EXPECT_EQ(convnet.GetReceptiveField(), 4);
}

TEST(NamConvNet, BatchNormFolds)
{
  const std::vector<float> w = {1, 3, 2, 0.5f, 1}; // mean, variance, weight, bias, eps
  nam::WeightCursor cursor(w);
  nam::convnet::BatchNorm norm(1, cursor);
  // The fold turns the four values into y = scale * x + offset: scale = 2 / sqrt(3 + 1) = 1 and
  // offset = 0.5 - 1 * 1 = -0.5.
  EXPECT_FLOAT_EQ(norm.scale()(0), 1.0f);
  EXPECT_FLOAT_EQ(norm.offset()(0), -0.5f);
  Eigen::MatrixXf x(1, 3);
  x << 4, 4, 4;
  // The arguments are a first column and an end column that is not included: only column 1
  // changes, from 4 to 3.5.
  norm.process_(x, 1, 2);
  EXPECT_FLOAT_EQ(x(0, 0), 4.0f);
  EXPECT_FLOAT_EQ(x(0, 1), 3.5f);
  EXPECT_FLOAT_EQ(x(0, 2), 4.0f);
}

TEST(NamConvNet, RefusesBadConfigs)
{
  // The weights stay those of the valid config in every row, so each refusal must name the altered
  // key and not a weight count.
  const auto w = convNetWeights(ConvNetSpec{});
  const json good = convNetConfig(ConvNetSpec{});
  struct Row
  {
    const char* name;
    // A plain function pointer suffices because the lambdas capture nothing; each one gets a fresh
    // copy of the good config, so changes do not add up.
    void (*mutate)(json&);
    const char* fragment;
  };
  const Row rows[] = {
    {"batchnorm as a number", [](json& c) { c["batchnorm"] = 1; }, "type must be boolean, but is number"},
    {"channels as a string", [](json& c) { c["channels"] = "3"; }, "type must be number, but is string"},
    {"dilations not an array", [](json& c) { c["dilations"] = 2; }, "type must be array, but is number"},
    {"missing channels", [](json& c) { c.erase("channels"); }, "missing \"channels\""},
    {"missing activation", [](json& c) { c.erase("activation"); }, "missing \"activation\""},
    {"empty dilations", [](json& c) { c["dilations"] = json::array(); }, "dilations must not be empty"},
    {"dilation 0", [](json& c) { c["dilations"] = {1, 0}; }, "dilation must be between 1 and"},
    {"huge dilation", [](json& c) { c["dilations"] = {1 << 30}; }, "dilation must be between 1 and"},
    {"huge channels", [](json& c) { c["channels"] = 100000; }, "channels must be between 1 and"},
    {"groups not dividing", [](json& c) { c["groups"] = 2; }, "must be divisible by numGroups"},
    {"zero outputs", [](json& c) { c["out_channels"] = 0; }, "Channel counts must be positive"},
    {"unknown activation", [](json& c) { c["activation"] = "Cosine"; }, "Unknown activation type"},
  };
  for (const auto& row : rows)
  {
    json c = good;
    row.mutate(c);
    const std::string text = errorOf([&] { nam::get_dsp(describe("ConvNet", c, w)); });
    EXPECT_NE(text.find(row.fragment), std::string::npos) << row.name << ": " << text;
  }
  EXPECT_THROW(nam::get_dsp(describe("ConvNet", json::array(), w)), std::exception);
}

TEST(NamConvNet, EmptyBlockAndNoAllocation)
{
  auto model = nam::get_dsp(describe("ConvNet", convNetConfig(ConvNetSpec{}), convNetWeights(ConvNetSpec{})));
  model->SetPrewarmOnReset(false);
  model->Reset(48000, 128);
  // The output starts at 7, a value that a block of zero frames has to leave in place.
  std::vector<float> in(128, 0.2f), out(128, 7.0f);
  float* ip = in.data();
  float* op = out.data();
  model->process(&ip, &op, 0);
  EXPECT_EQ(out[0], 7.0f);
  // Placed after Reset has sized the buffers for 128 frames; from here on, processing has to
  // manage with that memory.
  mbtest::AllocationGuard guard;
  for (int i = 0; i < 200; ++i) // enough blocks to rewind the histories several times
    model->process(&ip, &op, 128);
  EXPECT_EQ(guard.count(), 0);
}
