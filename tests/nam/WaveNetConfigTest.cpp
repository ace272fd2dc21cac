/*
 * Checks how a WaveNet configuration in JSON is read: which defaults are filled in, how one value
 * is spread over the layers, and which exact text a broken configuration raises. The tests start
 * from one small valid configuration and edit a fresh copy, so that the edit alone accounts for
 * the outcome. Two tests stay with the configuration functions; the last goes on to build a whole
 * model, with weights, and expects errors about how its parts fit together.
 */
#include <gtest/gtest.h>

#include "NamFixtures.h"
#include "Run.h"
#include "nam/get_dsp.h"
#include "nam/wavenet/wavenet.h"

using namespace namtest;
using nlohmann::json;

namespace
{
// One valid layer array of three layers.
json layerArray()
{
  // The three dilations set the layer count, so a per-layer list elsewhere needs three entries;
  // the "(3)" in the error texts below comes from here. The head is given by the legacy keys and
  // the kernel by a single number.
  return {{"input_size", 1}, {"condition_size", 1}, {"head_size", 1}, {"head_bias", false}, {"channels", 2},
          {"kernel_size", 3}, {"dilations", {1, 2, 4}}, {"activation", "Tanh"}};
}

// json::array spells out the one-element list, so the layer object stays wrapped in an array.
json config(json la) { return {{"layers", json::array({std::move(la)})}, {"head_scale", 0.5}}; }

nam::wavenet::WaveNetConfig parse(const json& c, double rate = 48000.0)
{
  return nam::wavenet::parse_config_json(c, rate);
}

using Mutation = void (*)(json&);
} // namespace

TEST(NamWaveNetConfig, DefaultsAndSpreading)
{
  json la = layerArray();
  // A fourth dilation makes four layers, so the single kernel_size of 3 must come out as {3, 3, 3,
  // 3}.
  la["dilations"] = {1, 2, 4, 8};
  // The boolean form gates every layer and names no secondary activation, which then defaults to
  // Sigmoid.
  la["gated"] = true;
  auto c = parse(config(la));
  ASSERT_EQ(c.layer_array_params.size(), 1u);
  const auto& p = c.layer_array_params[0];
  EXPECT_EQ(p.kernel_sizes, (std::vector<int>{3, 3, 3, 3}));
  EXPECT_EQ(p.activation_configs.size(), 4u);
  for (size_t i = 0; i < 4; ++i)
  {
    EXPECT_EQ(p.gating_modes[i], nam::wavenet::GatingMode::gated);
    EXPECT_EQ(p.secondary_activation_configs[i].type, nam::activations::ActivationType::Sigmoid);
  }
  EXPECT_TRUE(p.layer1x1_params.active);
  EXPECT_EQ(p.layer1x1_params.groups, 1);
  EXPECT_FALSE(p.head1x1_params.active);
  // Although inactive, the head 1x1 still reports a width: 2, the same as channels. The bottleneck
  // takes that default too.
  EXPECT_EQ(p.head1x1_params.out_channels, 2);
  EXPECT_EQ(p.bottleneck, 2);
  EXPECT_EQ(p.head_kernel_size, 1);
  EXPECT_FALSE(c.with_head);
  EXPECT_EQ(c.in_channels, 1);

  la = layerArray();
  la["gating_mode"] = {"gated", "none", "blended"};
  la["secondary_activation"] = {"ReLU", "Bogus", "Softsign"}; // the middle entry is never read
  // A FiLM given as an empty object is switched on with its defaults, shift on and one group,
  // whereas a plain false leaves it off.
  la["conv_post_film"] = json::object();
  la["activation_pre_film"] = false;
  auto c2 = parse(config(la));
  const auto& q = c2.layer_array_params[0];
  EXPECT_EQ(q.secondary_activation_configs[0].type, nam::activations::ActivationType::ReLU);
  EXPECT_EQ(q.secondary_activation_configs[2].type, nam::activations::ActivationType::Softsign);
  EXPECT_TRUE(q.conv_post_film.active && q.conv_post_film.shift);
  EXPECT_EQ(q.conv_post_film.groups, 1);
  EXPECT_FALSE(q.activation_pre_film.active);

  la = layerArray();
  la["gated"] = false;
  // With head_size gone, the 3 can only come from the head object. The legacy head_bias of false
  // is still present, so the last check also shows that the object's bias wins.
  la.erase("head_size");
  la["head"] = {{"out_channels", 3}, {"kernel_size", 2}, {"bias", true}};
  const auto c3 = parse(config(la));
  const auto& r = c3.layer_array_params[0];
  EXPECT_EQ(r.gating_modes[1], nam::wavenet::GatingMode::none);
  EXPECT_EQ(r.head_size, 3);
  EXPECT_EQ(r.head_kernel_size, 2);
  EXPECT_TRUE(r.head_bias);
}

TEST(NamWaveNetConfig, ErrorTexts)
{
  struct Row
  {
    const char* name;
    // Edits the whole configuration in place, not just the layer. Being a plain function pointer,
    // it takes only lambdas without captures.
    Mutation mutate;
    const char* message;
  };
  // Texts are compared whole, including a trailing newline. Some name a derived value: with empty
  // dilations the single kernel_size is spread over no layers, so the complaint is about empty
  // kernel_sizes.
  const Row rows[] = {
    {"no head", [](json& c) { c["layers"][0].erase("head_size"); },
     "Layer array 0: expected 'head' object with out_channels, kernel_size, and bias, or legacy 'head_size' and "
     "'head_bias'"},
    {"null head is legacy", [](json& c) { c["layers"][0]["head"] = nullptr; c["layers"][0].erase("head_size"); },
     "Layer array 0: expected 'head' object with out_channels, kernel_size, and bias, or legacy 'head_size' and "
     "'head_bias'"},
    {"head not an object", [](json& c) { c["layers"][0]["head"] = 3; }, "Layer array 0: 'head' must be a JSON object"},
    {"head kernel 0",
     [](json& c) { c["layers"][0]["head"] = {{"out_channels", 1}, {"kernel_size", 0}, {"bias", true}}; },
     "Layer array 0: head.kernel_size must be >= 1"},
    {"both kernel keys", [](json& c) { c["layers"][0]["kernel_sizes"] = {3, 3, 3}; },
     "Layer array 0: only one of kernel_size (int) or kernel_sizes (array) may be provided"},
    {"no kernel key", [](json& c) { c["layers"][0].erase("kernel_size"); },
     "Layer array 0: either kernel_size (int) or kernel_sizes (array) must be provided"},
    {"kernel_sizes not array",
     [](json& c) {
       // The single kernel_size has to go first, or the row would stop at the "only one of" error
       // instead.
       c["layers"][0].erase("kernel_size");
       c["layers"][0]["kernel_sizes"] = 3;
     },
     "Layer array 0: kernel_sizes must be an array"},
    {"kernel_sizes count",
     [](json& c) {
       c["layers"][0].erase("kernel_size");
       c["layers"][0]["kernel_sizes"] = {3, 3};
     },
     "Layer array 0: kernel_sizes array size (2) must match dilations size (3)"},
    {"activation count", [](json& c) { c["layers"][0]["activation"] = {"Tanh", "Tanh"}; },
     "Layer array 0: activation array size (2) must match dilations size (3)"},
    {"no activation", [](json& c) { c["layers"][0].erase("activation"); },
     "Invalid activation config: expected string or object"},
    {"gating case", [](json& c) { c["layers"][0]["gating_mode"] = "Gated"; }, "Invalid gating_mode: Gated"},
    {"secondary too short",
     [](json& c) {
       // The blended layer sits at index 2 and needs a secondary entry there, hence "at least 3";
       // the one entry given reaches index 0 only.
       c["layers"][0]["gating_mode"] = {"gated", "none", "blended"};
       c["layers"][0]["secondary_activation"] = {"Sigmoid"};
     },
     "Layer array 0: secondary_activation array size must be at least 3"},
    {"gating count", [](json& c) { c["layers"][0]["gating_mode"] = {"none", "none"}; },
     "Layer array 0: gating_mode array size (2) must match dilations size (3)"},
    {"secondary count",
     [](json& c) {
       // No layer here uses a secondary activation, yet the list's length is still held against
       // the dilations: 1 against 3.
       c["layers"][0]["gating_mode"] = {"none", "none", "none"};
       c["layers"][0]["secondary_activation"] = {"Sigmoid"};
     },
     "Layer array 0: secondary_activation array size (1) must match dilations size (3)"},
    {"layer1x1 film without layer1x1",
     [](json& c) {
       c["layers"][0]["layer1x1"] = {{"active", false}, {"groups", 1}};
       c["layers"][0]["layer1x1_post_film"] = {{"active", true}};
     },
     "Layer array 0: layer1x1_post_film cannot be active when layer1x1.active is false"},
    {"second array prefix", [](json& c) { c["layers"][1] = c["layers"][0]; c["layers"][1].erase("kernel_size"); },
     "Layer array 1: either kernel_size (int) or kernel_sizes (array) must be provided"},
    {"empty dilations", [](json& c) { c["layers"][0]["dilations"] = json::array(); },
     "LayerArrayParams: kernel_sizes must not be empty"},
    {"no layers", [](json& c) { c["layers"] = json::array(); }, "WaveNet config requires at least one layer array"},
    {"null layers", [](json& c) { c["layers"] = nullptr; }, "WaveNet config requires at least one layer array"},
    {"head in_channels",
     [](json& c) {
       // The layer array puts out head_size 1, so a head asking for 4 inputs cannot follow it.
       c["head"] = {{"in_channels", 4}, {"channels", 2}, {"out_channels", 1}, {"kernel_sizes", {1}},
                    {"activation", "ReLU"}};
     },
     "WaveNet config: head.in_channels (4) must equal last layer's head_size (1)"},
    {"head kernel_sizes empty",
     [](json& c) {
       // in_channels is left out here, so the row gets past the check of the row above and reaches
       // the empty kernel list.
       c["head"] = {{"channels", 2}, {"out_channels", 1}, {"kernel_sizes", json::array()}, {"activation", "ReLU"}};
     },
     "WaveNet config: head.kernel_sizes must be non-empty"},
    {"slimmable method",
     [](json& c) { c["layers"][0]["slimmable"] = {{"method", "prune"}}; },
     "SlimmableWavenet: unsupported slimmable method 'prune'"},
    {"condition rate",
     [](json& c) {
       // The condition model is described without a sample rate; the text reports that as -1
       // against the 48000 passed to create_config.
       json cond = describe("Linear", linearConfig(1, false), {1.0f}, std::nullopt);
       c["condition_dsp"] = cond;
     },
     "Condition DSP expected sample rate (-1) doesn't match WaveNet expected sample rate (48000!\n"},
  };
  for (const auto& r : rows)
  {
    SCOPED_TRACE(r.name);
    // Built anew for each row, so no mutation leaks into the next.
    json c = config(layerArray());
    r.mutate(c);
    EXPECT_EQ(errorOf([&] { nam::wavenet::create_config(c, 48000.0); }), r.message);
  }
  // A FiLM set to true is the library's value() error; a missing "layers" its key error.
  json c = config(layerArray());
  c["layers"][0]["conv_pre_film"] = true;
  EXPECT_THROW(parse(c), json::type_error);
  c = config(layerArray());
  c.erase("layers");
  EXPECT_THROW(parse(c), json::out_of_range);
  // An empty slimming method is not slimming.
  c = config(layerArray());
  // Compare the "prune" row above: a method that is named but unsupported is refused, an empty one
  // passes.
  c["layers"][0]["slimmable"] = {{"method", ""}};
  EXPECT_NO_THROW(parse(c));
}

TEST(NamWaveNetConfig, ModelConstructionErrors)
{
  struct Row
  {
    const char* name;
    Mutation mutate;
    const char* message;
  };
  // In the last row three groups are asked of two channels, and 2 is not divisible by 3.
  const Row rows[] = {
    {"bottleneck without layer1x1",
     [](json& c) {
       // Without the layer 1x1 nothing maps the bottleneck's width back to the channels, so 3
       // against 2 cannot work.
       c["layers"][0]["layer1x1"] = {{"active", false}, {"groups", 1}};
       c["layers"][0]["bottleneck"] = 3;
     },
     "When layer1x1.active is false, bottleneck (3) must equal channels (2)"},
    {"head1x1 film without head1x1", [](json& c) { c["layers"][0]["head1x1_post_film"] = json::object(); },
     "Do not use post-head 1x1 FiLM if there is no head 1x1"},
    {"chained channels",
     [](json& c) {
       // Indexing one past the end makes the JSON array grow, which appends a copy of the first
       // layer array.
       c["layers"][1] = c["layers"][0];
       // Matches the first array's 2 channels, leaving channels 3 against head_size 1 as the
       // mismatch to report.
       c["layers"][1]["input_size"] = 2;
       c["layers"][1]["channels"] = 3;
     },
     "channels of layer 1 (3) doesn't match head_size of preceding layer (1)!\n"},
    {"groups do not divide", [](json& c) { c["layers"][0]["groups_input"] = 3; },
     "in_channels (2) must be divisible by numGroups (3)"},
  };
  for (const auto& r : rows)
  {
    SCOPED_TRACE(r.name);
    json c = config(layerArray());
    r.mutate(c);
    // The 1000 weights are not counted to fit these models, so the structural error has to be
    // raised before any complaint about the number of weights.
    EXPECT_EQ(errorOf([&] { nam::get_dsp(describe("WaveNet", c, makeWeights(1000))); }), r.message);
  }
}
