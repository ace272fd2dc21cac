// A model file is outside input: every malformed, truncated or hostile description must end in an
// exception with a message, never a crash, an out-of-bounds access or a huge allocation.

#include <gtest/gtest.h>

#include "NamFixtures.h"
#include "Run.h"
#include "nam/get_dsp.h"

using namespace namtest;
using nlohmann::json;

namespace
{
// Baseline that the WaveNet rows damage. It has to load on its own, as the sample rate and shallow
// nesting tests check; otherwise a row could fail for a reason its mutation did not introduce.
json validWaveNet()
{
  WaveNetSpec s;
  ArraySpec a;
  // The count is relied on below: the PReLU row expects the message to name 3 slopes for 2
  // channels.
  a.channels = 2;
  a.bottleneck = 2;
  s.arrays = {a};
  return waveNetDescription(s);
}

// Returns a reference into j, so assigning through it edits the description in place. The
// non-const operator[] inserts a missing key instead of throwing, so a misspelt field becomes a
// new key and the baseline stays unharmed.
json& layer0(json& j) { return j["config"]["layers"][0]; }

using Mutation = void (*)(json&);
} // namespace

// The fragment pins which check refuses the input, not just that something threw. The rows also
// fix an order: 1000 channels with few weights must run out of weights, while 5000 channels with
// the same weights must already fail the range check.
TEST(NamMalformedInput, RefusedWithAMessage)
{
  struct Row
  {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    Mutation mutate;
    // Matched with find, so an empty fragment would match any text and the row would prove
    // nothing.
    const char* fragment; // part of the message
  };
  const Row rows[] = {
    {"weights truncated", [](json& j) {
       // The config stays whole while half of the weights go, so the layers ask for more than the
       // list holds.
       auto w = j["weights"].get<std::vector<float>>();
       w.resize(w.size() / 2);
       j["weights"] = w;
     },
     "but the model expects more."},
    {"no weights at all", [](json& j) { j["weights"] = json::array(); }, "but the model expects more."},
    {"one weight too many", [](json& j) { j["weights"].push_back(0.5); }, "Weight mismatch: assigned"},
    // Claims a huge model but carries few weights: refused before any matrix is sized for it.
    {"huge channels, few weights", [](json& j) { layer0(j)["channels"] = 1000; layer0(j)["bottleneck"] = 1000; },
     "but the model expects more."},
    {"channels 0", [](json& j) { layer0(j)["channels"] = 0; layer0(j)["bottleneck"] = 0; }, "must be between 1 and"},
    {"channels negative", [](json& j) { layer0(j)["channels"] = -4; layer0(j)["bottleneck"] = -4; },
     "must be between 1 and"},
    {"channels beyond bound", [](json& j) { layer0(j)["channels"] = 5000; layer0(j)["bottleneck"] = 5000; },
     "must be between 1 and"},
    {"bottleneck 0", [](json& j) { layer0(j)["bottleneck"] = 0; }, "bottleneck must be positive"},
    {"groups 0", [](json& j) { layer0(j)["groups_input"] = 0; }, "groups must be at least 1"},
    {"groups negative", [](json& j) { layer0(j)["groups_input_mixin"] = -2; }, "groups must be at least 1"},
    {"kernel 0", [](json& j) { layer0(j)["kernel_size"] = 0; }, "kernel_size must be between 1 and"},
    {"kernel huge", [](json& j) { layer0(j)["kernel_size"] = 1 << 30; }, "kernel_size must be between 1 and"},
    {"dilation 0", [](json& j) { layer0(j)["dilations"] = {1, 0}; }, "dilation must be between 1 and"},
    {"dilation huge", [](json& j) { layer0(j)["dilations"] = {1, 1 << 28}; }, "dilation must be between 1 and"},
    {"receptive field too long", [](json& j) { layer0(j)["dilations"] = {131072, 131072}; }, "exceeds the limit"},
    {"head size 0", [](json& j) { layer0(j)["head"]["out_channels"] = 0; }, "Channel counts must be positive"},
    {"head size negative", [](json& j) { layer0(j)["head"]["out_channels"] = -1; }, "Channel counts must be positive"},
    {"head1x1 out 0", [](json& j) { layer0(j)["head1x1"] = {{"active", true}, {"out_channels", 0}, {"groups", 1}}; },
     "must be between 1 and"},
    {"head1x1 groups 0", [](json& j) { layer0(j)["head1x1"] = {{"active", true}, {"out_channels", 2}, {"groups", 0}}; },
     "groups must be at least 1"},
    {"film groups 0", [](json& j) { layer0(j)["conv_post_film"] = {{"groups", 0}}; }, "groups must be at least 1"},
    {"input size mismatch", [](json& j) { layer0(j)["input_size"] = 3; }, "input_size of layer array 0 (3)"},
    {"condition size mismatch", [](json& j) { layer0(j)["condition_size"] = 2; },
     "condition_size of layer array 0 (2)"},
    {"model in_channels 0", [](json& j) { j["config"]["in_channels"] = 0; }, "Channel counts must be positive"},
    {"model in_channels huge", [](json& j) { j["config"]["in_channels"] = 100000; layer0(j)["input_size"] = 100000; },
     "must be between 1 and"},
    {"empty PReLU slopes", [](json& j) { layer0(j)["activation"] = {{"type", "PReLU"}, {"negative_slopes", json::array()}}; },
     "negative_slopes must not be empty"},
    {"PReLU slopes per channel mismatch",
     [](json& j) { layer0(j)["activation"] = {{"type", "PReLU"}, {"negative_slopes", {0.1, 0.2, 0.3}}}; },
     "PReLU has 3 slopes for 2 channels"},
    {"activation object without type", [](json& j) { layer0(j)["activation"] = {{"negative_slope", 0.1}}; },
     "has no \"type\""},
    {"post head kernel 0",
     [](json& j) {
       // The other head fields hold usable values, which leaves the single kernel entry of 0 as
       // the one at fault.
       j["config"]["head"] = {{"channels", 2}, {"out_channels", 1}, {"kernel_sizes", {0}}, {"activation", "Tanh"}};
     },
     "WaveNet Head: kernel_sizes entries must be >= 1"},
    {"post head channels 0",
     [](json& j) {
       // Both kernels are 1 here, so the kernel check passes and the channel range check has to
       // refuse the head.
       j["config"]["head"] = {{"channels", 0}, {"out_channels", 1}, {"kernel_sizes", {1, 1}}, {"activation", "Tanh"}};
     },
     "must be between 1 and"},
    {"layers is an object", [](json& j) { j["config"]["layers"] = {{"a", 1}}; }, "cannot use operator[]"},
    {"layer array is a number", [](json& j) { j["config"]["layers"] = {3}; }, "cannot use value()"},
    {"linear receptive field huge",
     [](json& j) { j = describe("Linear", linearConfig(1 << 30, false), {1.0f}); }, "receptive_field must be between"},
    {"linear receptive field 0", [](json& j) { j = describe("Linear", linearConfig(0, false), {}); },
     "receptive_field must be positive"},
    {"linear receptive field negative", [](json& j) { j = describe("Linear", linearConfig(-5, true), {1.0f}); },
     "receptive_field must be positive"},
    {"linear channels huge",
     [](json& j) { j = describe("Linear", linearConfig(4, false, "auto", 1 << 20, 1), makeWeights(4)); },
     "in_channels must be between"},
    {"linear no bias key", [](json& j) { j = describe("Linear", {{"receptive_field", 2}}, makeWeights(2)); },
     "requires \"receptive_field\" and \"bias\""},
    // Integer fields are integers in the int range before anything converts them.
    {"convnet dilation 1e57",
     [](json& j) {
       // The first dilation is valid, so the check has to look past the first entry. Converting a
       // double of 1e57 to int is undefined behaviour in C++, hence the test of the value before
       // any conversion.
       j = describe("ConvNet", {{"channels", 2}, {"dilations", {1, 1e57}}, {"batchnorm", false}, {"activation", "Tanh"}},
                    makeWeights(8));
     },
     "ConvNet dilation must be an integer (got 1e+57)"},
    {"convnet channels fractional",
     [](json& j) {
       // 2.5 lies inside the int range but is not whole; plain truncation would quietly build a
       // model with 2 channels.
       j = describe("ConvNet", {{"channels", 2.5}, {"dilations", {1}}, {"batchnorm", false}, {"activation", "Tanh"}},
                    makeWeights(8));
     },
     "ConvNet channels must be an integer"},
    {"convnet groups NaN-like", [](json& j) {
       // A finite double, since JSON has no way to write NaN; it fails by magnitude and its sign.
       j = describe("ConvNet", {{"channels", 2}, {"dilations", {1}}, {"batchnorm", false}, {"activation", "Tanh"},
                                {"groups", -1e300}}, makeWeights(8));
     },
     "groups must be an integer"},
    {"linear receptive field -1e57",
     [](json& j) { j = describe("Linear", {{"receptive_field", -1e57}, {"bias", false}}, makeWeights(2)); },
     "receptive_field must be an integer"},
    {"linear in_channels beyond int", [](json& j) {
       // The u suffix makes the library store an unsigned integer, a different number type from
       // the floats above. Narrowed to a 32-bit int, 3000000000 would wrap to -1294967296.
       j = describe("Linear", {{"receptive_field", 2}, {"bias", false}, {"in_channels", 3000000000u}}, makeWeights(2));
     },
     "in_channels must be an integer (got 3000000000)"},
    {"lstm hidden size 4e19",
     [](json& j) { j = describe("LSTM", {{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 4e19}}, makeWeights(2)); },
     "hidden_size must be an integer"},
    {"wavenet channels 1e300", [](json& j) { layer0(j)["channels"] = 1e300; }, "channels must be an integer"},
    {"wavenet kernel fractional", [](json& j) { layer0(j)["kernel_size"] = 2.5; }, "kernel_size must be an integer"},
    {"wavenet dilation beyond int", [](json& j) { layer0(j)["dilations"] = {1, -4294967296ll}; },
     "dilation must be an integer"},
    {"wavenet groups beyond int", [](json& j) { layer0(j)["groups_input"] = 1e10; }, "groups_input must be an integer"},
    {"wavenet bottleneck 8.9e56", [](json& j) { layer0(j)["bottleneck"] = 8.9e56; }, "bottleneck must be an integer"},
    {"wavenet gated bottleneck past the bound", [](json& j) { layer0(j)["bottleneck"] = 1500000000; layer0(j)["gating_mode"] = "gated"; },
     "bottleneck must be between 1 and 1024 (got 1500000000)"},
    // The LSTM warms up for half a second at the description's rate.
    {"sample rate 1e30", [](json& j) { j["sample_rate"] = 1e30; }, "sample_rate must be at most 768000 (got 1e+30)"},
    {"sample rate just above", [](json& j) { j["sample_rate"] = 768001; }, "sample_rate must be at most 768000"},
    {"lstm in a container without a rate, at 5.5e27", [](json& j) {
       json lstm = describe("LSTM", {{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 1}}, makeWeights(12));
       // The rate sits on the submodel and the container has none, so the bound must be applied to
       // nested descriptions too. Half a second at 5.5e27 would be 2.75e27 samples of warm-up.
       lstm["sample_rate"] = 5.5e27;
       // The extra pair of braces around the entry makes submodels an array holding one object;
       // without it the entry would become the object itself.
       j = {{"version", "0.5.4"}, {"architecture", "SlimmableContainer"},
            {"config", {{"submodels", {{{"max_value", 1.0}, {"model", lstm}}}}}}, {"weights", json::array()}};
     },
     "sample_rate must be at most 768000"},
  };
  for (const auto& r : rows)
  {
    SCOPED_TRACE(r.name);
    // A fresh baseline per row keeps one mutation from leaking into the next.
    json j = validWaveNet();
    r.mutate(j);
    const std::string error = errorOf([&] { nam::get_dsp(j); });
    // EXPECT lets the remaining rows run after a failure, and the streamed error shows which
    // message came instead.
    EXPECT_NE(error.find(r.fragment), std::string::npos) << error;
  }
}

TEST(NamMalformedInput, NestingIsBounded)
{
  // A chain of condition models, each one level deeper, built from the inside out.
  json inner = describe("Linear", linearConfig(1, false), {1.0f});
  // Each pass wraps the previous description as the condition model of a new WaveNet, so 40 passes
  // leave the Linear 40 levels down.
  for (int depth = 0; depth < 40; ++depth)
  {
    WaveNetSpec s;
    ArraySpec a;
    a.channels = 2;
    a.bottleneck = 2;
    s.arrays = {a};
    // Every level has its own arrays and weights, so depth is what the loader has to object to.
    json outer = waveNetDescription(s);
    outer["config"]["condition_dsp"] = inner;
    inner = outer;
  }
  const std::string error = errorOf([&] { nam::get_dsp(inner); });
  EXPECT_NE(error.find("nests models more than"), std::string::npos) << error;

  // A few levels are fine.
  json shallow = validWaveNet();
  // One nested level: guards against a limit so tight that it refuses ordinary condition models.
  shallow["config"]["condition_dsp"] = validWaveNet();
  EXPECT_NO_THROW(nam::get_dsp(shallow));
}

TEST(NamMalformedInput, IntegerFieldsWrittenAsWholeFloatsStillLoad)
{
  const auto linear = describe("Linear", {{"receptive_field", 4.0}, {"bias", false}, {"in_channels", 1.0}}, makeWeights(4));
  EXPECT_NE(nam::get_dsp(linear), nullptr);
  json wavenet = validWaveNet();
  // Rewrites the same value as a double, so the kernel, and with it the number of weights needed,
  // does not change.
  layer0(wavenet)["kernel_size"] = layer0(wavenet)["kernel_size"].get<double>();
  EXPECT_NE(nam::get_dsp(wavenet), nullptr);
}

TEST(NamMalformedInput, SampleRatesUpToTheBoundLoad)
{
  // 768000 loads here and 768001 is refused above, so the bound is inclusive. The -1 checks that
  // there is no matching lower bound at zero.
  for (const double rate : {-1.0, 3.0, 44100.0, 48000.0, 768000.0})
  {
    SCOPED_TRACE(rate);
    json j = validWaveNet();
    j["sample_rate"] = rate;
    const auto model = nam::get_dsp(j);
    // ASSERT stops here on null, because the next line dereferences the model.
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetExpectedSampleRate(), rate);
  }
}
