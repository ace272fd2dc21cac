// The facts read from a model description without building it: receptive length, extra warm-up and
// statefulness. The tables pin the answers for malformed and unusual descriptions as well as for
// real ones.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/model_info.h"

using nam::ModelInfo;
using nlohmann::json;

namespace
{
// Added to the receptive length, and the extra warm-up, when the scan met a part it does not read.
constexpr int kUnread = 48000;
// Not tied to the penalty alone: a Linear expects this warm-up even when its config is read in
// full, as in the row that gives 127 and kWarm.
constexpr int kWarm = 2048;
// The largest estimate: the engine's receptive limit plus the penalty.
constexpr int kMax = 262144 + kUnread;

// Leaves out the weights, because the facts under test come from the architecture name and the
// config.
json describe(const char* architecture, const json& config)
{
  return {{"version", "0.5.4"}, {"architecture", architecture}, {"config", config}};
}

// Takes the config as JSON text, so each number keeps the type it is written with: 4 is an
// integer, 4.0 a float. A string literal picks this overload; as a json value it would turn into a
// JSON string instead of an object.
json describe(const char* architecture, const char* config)
{
  return describe(architecture, json::parse(config));
}

// One layer array, kernel 3, dilation 1: a receptive length of 3.
const char* const kLayer3 = R"({"dilations":[1],"kernel_size":3,"channels":4,"activation":"Tanh"})";

// Adds the standard layer array to the caller's config and replaces any layers key already there.
// A row built on it starts from 3, so whatever goes beyond 3 comes from the extra keys.
json layers3(json config = json::object())
{
  config["layers"] = json::array({json::parse(kLayer3)});
  return config;
}

// Expected to give a length of 0 and the stateful flag, which makes it a marker for how far the
// search reaches.
json lstm()
{
  return describe("LSTM", R"({"num_layers":1,"input_size":1,"hidden_size":8})");
}

// With kernel 3 a dilation d spans 2 * d samples: 2 * (1 + 2 + 4 + 8) = 30, plus the current
// sample gives 31.
json wavenet31()
{
  return describe("WaveNet", R"({"layers":[{"dilations":[1,2,4,8],"kernel_size":3}]})");
}

json submodels(const std::vector<json>& models)
{
  json list = json::array();
  // Spreads the max_value thresholds evenly up to 1, so two models get 0.5 and 1.0.
  const double step = 1.0 / double(models.size());
  for (size_t i = 0; i < models.size(); ++i)
    list.push_back({{"max_value", step * double(i + 1)}, {"model", models[i]}});
  return describe("SlimmableContainer", json{{"submodels", list}});
}

json wavenet(const std::vector<json>& layers, const json& extra = json::object())
{
  json m = describe("WaveNet", json{{"layers", json(layers)}});
  // Keys in extra win over those already present, so passing layers here would replace the ones
  // from the first argument.
  m["config"].update(extra);
  return m;
}

json layer(const json& dilations, const json& kernel)
{
  json l{{"dilations", dilations}, {"channels", 4}, {"activation", "Tanh"}};
  // An array goes under kernel_sizes, one kernel per dilation, and a single value under
  // kernel_size, shared by all of them.
  l[kernel.is_array() ? "kernel_sizes" : "kernel_size"] = kernel;
  return l;
}

struct Row
{
  const char* name;
  json model;
  // Span plus one for convolution stacks, but 0 when the span is 0. A Linear with n taps counts as
  // n - 1 instead.
  int receptive;
  // Expected as 0 or kWarm in the tables; it does not grow with the number of unread parts.
  int extra;
  // True where the search finds an LSTM, whose state has no fixed length; the receptive length
  // does not reflect it.
  bool stateful;
};

void expectRows(const std::vector<Row>& rows)
{
  for (const auto& row : rows)
  {
    // The rows share the three checks below, so the name is what identifies the failing one.
    SCOPED_TRACE(row.name);
    const ModelInfo info = nam::model_info(row.model);
    EXPECT_EQ(info.receptiveSamples, row.receptive);
    EXPECT_EQ(info.extraPrewarm, row.extra);
    EXPECT_EQ(info.stateful, row.stateful);
  }
}

// An LSTM wrapped n times in a part the scan does not read.
json lstmNestedUnread(int n)
{
  // An object holding a config object looks like a model to the scan, so each pass adds one more
  // unread level around the LSTM. With n = 0 the LSTM itself is the extra part.
  json part = lstm();
  for (int i = 0; i < n; ++i)
    part = json{{"config", part}};
  return describe("WaveNet", layers3({{"extra", part}}));
}
} // namespace

TEST(NamModelInfo, ReceptiveScan)
{
  const json linear128 = describe("Linear", R"({"receptive_field":128,"bias":false})");
  // A ConvNet dilation counts as itself, as with kernel 2: 1 + 2 + 4 + 1 = 8.
  const json convnet{{"architecture", "ConvNet"}, {"config", {{"dilations", {1, 2, 4}}}}};
  const json lstmModel{{"architecture", "LSTM"}, {"config", {{"num_layers", 1}, {"hidden_size", 8}}}};
  const json wn = wavenet({layer({1, 2, 4, 8}, 3)});

  // A dilation d with kernel k adds d * (k - 1). Two kernels for four dilations cover the first
  // two: 2 + 4 + 1 = 7. The string "4" is skipped and penalised: 2 * (1 + 2 + 8) + 1 = 23, plus
  // kUnread. A container takes its longest submodel, 63 over 31, because one runs at a time as far
  // as the length is concerned, while a condition model feeds the stack and adds its length: 31 +
  // 5.
  expectRows({
    {"WaveNet kernel 3", wn, 31, 0, false},
    {"kernel_sizes shorter than dilations", wavenet({layer({1, 2, 4, 8}, json{3, 3})}), 7, 0, false},
    {"dilation as a string", wavenet({layer({1, 2, "4", 8}, 3)}), 23 + kUnread, kWarm, false},
    {"two layer arrays with a head", wavenet({layer({1, 2}, 3), layer({4}, 2)}, {{"head", {{"kernel_sizes", {3, 1}}}}}), 2 * 3 + 4 + 2 + 1, 0, false},
    {"Linear 128", linear128, 127, kWarm, false},
    {"ConvNet", convnet, 8, 0, false},
    {"layers and receptive_field", wavenet({layer({1, 2, 4, 8}, 3)}, {{"receptive_field", 500}}), 31 + kUnread, kWarm, false},
    {"LSTM", lstmModel, 0, 0, true},
    {"container 31 and 63", submodels({wn, wavenet({layer({1, 2, 4, 8, 16}, 3)})}), 63, 0, false},
    {"container holding a Linear", submodels({wn, linear128}), 127, kWarm, false},
    {"condition model adds", wavenet({layer({1, 2, 4, 8}, 3)}, {{"condition_dsp", wavenet({layer({1}, 5)})}}), 31 + 5, 0, false},
    {"LSTM as condition model", wavenet({layer({1}, 3)}, {{"condition_dsp", lstmModel}}), 3, 0, true},
    {"unknown model-like part", wavenet({layer({1}, 3)}, {{"extra", {{"config", json::object()}}}}), 3 + kUnread, kWarm, false},
    {"LSTM in an unknown part", wavenet({layer({1}, 3)}, {{"pre", json::array({lstmModel})}}), 3 + kUnread, kWarm, true},
    {"no config", json{{"architecture", "WaveNet"}}, 0, 0, false},
    {"not an object", json::array(), 0, 0, false},
  });
}

TEST(NamModelInfo, ScanSurvivesHostileNumbers)
{
  // One product of the largest dilation and kernel is about 4.6e18, far past 32 bits, so the sum
  // must be kept from overflowing. The -5 counts as 0 and raises no penalty.
  const json huge = wavenet({layer({2147483647, 2147483647, 1e300, -5, nullptr}, 2147483647)});
  const ModelInfo info = nam::model_info(huge);
  // 262144 + 48000 = 310144. The cap applies after the penalty, so the unread entries do not push
  // the result beyond it.
  EXPECT_EQ(info.receptiveSamples, kMax);
  EXPECT_EQ(info.extraPrewarm, kWarm); // 1e300 and null do not read as integers
}

// Values read as integers: booleans count as 0 and 1, fractions truncate, negatives count as 0, and
// anything outside the 32-bit range or not a number is a part not understood.
TEST(NamModelInfo, NumberReading)
{
  // Parses the layer from text so that 2147483647.5, 2147483648 and true reach the scan with their
  // own JSON types.
  const auto wn = [](const char* layer) { return describe("WaveNet", json{{"layers", json::array({json::parse(layer)})}}); };
  // Kernel 2 makes a dilation count as itself: 1 + 0 + 2 + 0 + 4, plus 1, is 8. The range test
  // comes before truncation: 2147483647.5 would truncate to a valid int, yet it is unread.
  // -2147483648.0 is just in range and then counts as 0, leaving 1 + 1 = 2. A kernel of 3.7 reads
  // as 3, so 2 * (1 + 2) + 1 = 7. Kernels of 0 or below add nothing; k - 1 taken literally would
  // subtract from the span.
  expectRows({
    {"bools, fractions and negatives", wn(R"({"dilations":[true,false,2.9,-3,4],"kernel_size":2})"), 8, 0, false},
    {"unsigned above the range", wn(R"({"dilations":[2147483648,1],"kernel_size":2})"), 2 + kUnread, kWarm, false},
    {"integer below the range", wn(R"({"dilations":[-2147483649,3],"kernel_size":2})"), 4 + kUnread, kWarm, false},
    {"fraction above the range", wn(R"({"dilations":[2147483647.5,1],"kernel_size":2})"), 2 + kUnread, kWarm, false},
    {"fraction below the range", wn(R"({"dilations":[-2147483648.5,1],"kernel_size":2})"), 2 + kUnread, kWarm, false},
    {"lowest value as a fraction", wn(R"({"dilations":[-2147483648.0,1],"kernel_size":2})"), 2, 0, false},
    {"string, null, object and array", wn(R"({"dilations":["4",null,{},[],2],"kernel_size":2})"), 3 + kUnread, kWarm, false},
    {"fractional kernel", wn(R"({"dilations":[1,2],"kernel_size":3.7})"), 7, 0, false},
    {"kernel true", wn(R"({"dilations":[1,2],"kernel_size":true})"), 0, 0, false},
    {"kernel as a string", wn(R"({"dilations":[1,2],"kernel_size":"3"})"), kUnread, kWarm, false},
    {"kernel null", wn(R"({"dilations":[1,2],"kernel_size":null})"), kUnread, kWarm, false},
    {"kernels zero and negative", wn(R"({"dilations":[5,6],"kernel_sizes":[0,-4]})"), 0, 0, false},
  });
}

TEST(NamModelInfo, WaveNetShapes)
{
  // Takes the whole config, because the post-stack head sits beside the layers and not inside
  // them.
  const auto wn = [](const char* config) { return describe("WaveNet", config); };
  // A container of the wrong type, such as dilations given as 4, is passed over without a penalty;
  // an unreadable number where one is expected costs kUnread. With kernel_sizes ["x",3] the first
  // dilation drops out and the second keeps its own kernel: 2 * 2 + 1 = 5. A layer head adds its
  // kernel minus one, 1 + 3 + 1 = 5. The post-stack head sums the same way, 1 + 2 + 1 = 4 for
  // [3,true,0,-2], but counts for nothing when the config has no layers.
  expectRows({
    {"no kernel at all", wn(R"({"layers":[{"dilations":[1,2]}]})"), 0, 0, false},
    {"kernel_sizes not an array falls back to kernel_size", wn(R"({"layers":[{"dilations":[1,2],"kernel_sizes":3,"kernel_size":2}]})"), 4, 0, false},
    {"kernel_sizes not an array alone", wn(R"({"layers":[{"dilations":[1,2],"kernel_sizes":3}]})"), 0, 0, false},
    {"kernel_sizes wins over kernel_size", wn(R"({"layers":[{"dilations":[1,2],"kernel_sizes":[3,3],"kernel_size":5}]})"), 7, 0, false},
    {"kernel_sizes longer than dilations", wn(R"({"layers":[{"dilations":[1,2],"kernel_sizes":[3,3,3]}]})"), 7, 0, false},
    {"unreadable kernel skips its dilation", wn(R"({"layers":[{"dilations":[1,2],"kernel_sizes":["x",3]}]})"), 5 + kUnread, kWarm, false},
    {"dilations not an array", wn(R"({"layers":[{"dilations":4,"kernel_size":3}]})"), 0, 0, false},
    {"layer entries not objects", wn(R"({"layers":[5,"x",{"dilations":[1],"kernel_size":3}]})"), 3, 0, false},
    {"layers not an array", wn(R"({"layers":{"dilations":[1,2],"kernel_size":3}})"), 0, 0, false},
    {"no layer arrays", wn(R"({"layers":[]})"), 0, 0, false},
    {"layer head", wn(R"({"layers":[{"dilations":[1],"kernel_size":2,"head":{"kernel_size":4}}]})"), 5, 0, false},
    {"layer head without dilations", wn(R"({"layers":[{"head":{"kernel_size":5}}]})"), 5, 0, false},
    {"layer head kernel true", wn(R"({"layers":[{"dilations":[1],"kernel_size":2,"head":{"kernel_size":true}}]})"), 2, 0, false},
    {"layer head kernel 1", wn(R"({"layers":[{"dilations":[1],"kernel_size":2,"head":{"kernel_size":1}}]})"), 2, 0, false},
    {"layer head kernel as a string", wn(R"({"layers":[{"dilations":[1],"kernel_size":2,"head":{"kernel_size":"4"}}]})"), 2 + kUnread, kWarm, false},
    {"layer head not an object", wn(R"({"layers":[{"dilations":[1],"kernel_size":2,"head":4}]})"), 2, 0, false},
    {"post-stack head", wn(R"({"layers":[{"dilations":[1],"kernel_size":2}],"head":{"kernel_sizes":[3,true,0,-2]}})"), 4, 0, false},
    {"post-stack head unreadable kernel", wn(R"({"layers":[{"dilations":[1],"kernel_size":2}],"head":{"kernel_sizes":[3,"x"]}})"), 4 + kUnread, kWarm, false},
    {"post-stack head without layers", wn(R"({"head":{"kernel_sizes":[5]}})"), 0, 0, false},
    {"post-stack head kernel_sizes not an array", wn(R"({"layers":[{"dilations":[1],"kernel_size":2}],"head":{"kernel_sizes":5}})"), 2, 0, false},
    {"only the post-stack head spans", wn(R"({"layers":[{"dilations":[1],"kernel_size":1}],"head":{"kernel_sizes":[3]}})"), 3, 0, false},
  });
}

// The ConvNet's dilations and the Linear receptive field, and how they combine with layer arrays.
TEST(NamModelInfo, DilationsAndReceptiveField)
{
  // The field is spliced in as raw JSON, so a caller can pass null or true, and a string needs its
  // own escaped quotes.
  const auto linear = [](const char* field) {
    return describe("Linear", json::parse(std::string(R"({"bias":false,"receptive_field":)") + field + "}"));
  };
  // The ConvNet list reads as 1 + 2 + 0 + 3, plus 1, giving 7, with the penalty for "2". A
  // receptive_field of n gives n - 1 and stops at 0, so -5 does not go negative; 128.9 truncates
  // first and gives 127. Dilations and receptive_field together take the larger, 9 over 4, without
  // a penalty. Next to layers that already span something, either key counts as unread; if the
  // layers span nothing, the dilations are used: 1 + 2 + 1 = 4.
  expectRows({
    {"ConvNet readings", describe("ConvNet", R"({"dilations":[true,2.5,-1,"2",3]})"), 7 + kUnread, kWarm, false},
    {"ConvNet zero dilations", describe("ConvNet", R"({"dilations":[0,0]})"), 0, 0, false},
    {"ConvNet dilations not an array", describe("ConvNet", R"({"dilations":4})"), 0, 0, false},
    {"receptive_field 1", linear("1"), 0, kWarm, false},
    {"receptive_field 0", linear("0"), 0, kWarm, false},
    {"receptive_field negative", linear("-5"), 0, kWarm, false},
    {"receptive_field true", linear("true"), 0, kWarm, false},
    {"receptive_field fraction", linear("128.9"), 127, kWarm, false},
    {"receptive_field as a string", linear("\"128\""), kUnread, kWarm, false},
    {"receptive_field null", linear("null"), kUnread, kWarm, false},
    {"receptive_field largest", linear("2147483647"), kMax, kWarm, false},
    {"receptive_field above the range", linear("4294967296"), kUnread, kWarm, false},
    {"dilations and receptive_field: the larger", describe("ConvNet", R"({"dilations":[1,2],"receptive_field":10})"), 9, 0, false},
    {"layers and dilations", describe("WaveNet", layers3({{"dilations", {1, 2}}})), 3 + kUnread, kWarm, false},
    {"layers without a span and dilations", describe("WaveNet", R"({"layers":[{"dilations":[1],"kernel_size":1}],"dilations":[1,2]})"), 4, 0, false},
  });
}

TEST(NamModelInfo, ConditionModelsAndSubmodels)
{
  // The outer stack contributes 3, so a row's result is 3 plus the length of the condition model.
  const auto condition = [](json model) { return describe("WaveNet", layers3({{"condition_dsp", model}})); };
  json chain = lstm();
  // The layers array is empty but present, which matters: without a layers key the condition model
  // is not looked at, as the first two rows show. An empty stack adds no length, so the LSTM flag
  // is all that travels up. Forty levels also show that this path is not cut off at the depth that
  // stops the search through unread parts.
  for (int i = 0; i < 40; ++i)
    chain = describe("WaveNet", json{{"layers", json::array()}, {"condition_dsp", chain}});
  json nestedLstm = submodels({submodels({wavenet31(), lstm()})});
  json unknownInSubmodel = submodels({wavenet31()});
  // Sits beside the model key in the submodel entry, so it tests the entry's other members and not
  // the submodel's config.
  unknownInSubmodel["config"]["submodels"][0]["alt"] = {{"config", json::object()}};

  // Conditions add at each level, 3 + 3 + 31 = 37, while submodels take the maximum, so a WaveNet
  // of 3 with a submodel of 31 gives 31. In the last row the unread dilation is in the shorter
  // submodel, 2 + 1 = 3, yet the result is 31 + kUnread and not 3 + kUnread: the penalty is added
  // once, after the maximum is taken.
  expectRows({
    {"condition without layer arrays", describe("WaveNet", json{{"condition_dsp", wavenet31()}}), 0, 0, false},
    {"LSTM condition without layer arrays", describe("WaveNet", json{{"condition_dsp", lstm()}}), 0, 0, false},
    {"condition without config", condition({{"architecture", "WaveNet"}}), 3, 0, false},
    {"condition not an object", describe("WaveNet", layers3({{"condition_dsp", json::array({lstm()})}})), 3, 0, false},
    {"condition under a stack with no span", describe("WaveNet", json{{"layers", json::parse(R"([{"dilations":[1],"kernel_size":1}])")}, {"condition_dsp", wavenet31()}}), 31, 0, false},
    {"condition of a condition", condition(describe("WaveNet", layers3({{"condition_dsp", wavenet31()}}))), 3 + 3 + 31, 0, false},
    {"LSTM at the end of a long condition chain", chain, 0, 0, true},
    {"unread part inside a condition", condition(describe("WaveNet", layers3({{"extra", {{"config", json::object()}}}}))), 6 + kUnread, kWarm, false},
    {"submodels of a WaveNet", describe("WaveNet", layers3({{"submodels", json::array({{{"model", wavenet31()}}})}})), 31, 0, false},
    {"submodel without config", submodels({json{{"architecture", "WaveNet"}}}), 0, 0, false},
    {"submodel config not an object", submodels({describe("WaveNet", json::array({1, 2}))}), 0, 0, false},
    {"submodel entries not objects", describe("SlimmableContainer", json{{"submodels", json::array({5, {{"model", wavenet31()}}})}}), 31, 0, false},
    {"unread member of a submodel entry", unknownInSubmodel, 31 + kUnread, kWarm, false},
    {"LSTM submodel", submodels({lstm()}), 0, 0, true},
    {"submodel named by a string", describe("SlimmableContainer", R"({"submodels":[{"model":"LSTM"}]})"), 0, 0, false},
    {"LSTM submodel of a submodel", nestedLstm, 31, 0, true},
    {"an unread part in one submodel", submodels({wavenet31(), describe("WaveNet", R"({"layers":[{"dilations":[1,"2"],"kernel_size":3}]})")}), 31 + kUnread, kWarm, false},
  });
}

// What counts as a part the scan does not read.
TEST(NamModelInfo, WhatCountsAsUnread)
{
  const auto wn = [](json extra) { return describe("WaveNet", layers3(std::move(extra))); };
  json withLayerMember = describe("WaveNet", layers3());
  // The model-like object is one level below the layer entry, whereas withLayerConfig gives the
  // entry itself a config object. Both must be noticed.
  withLayerMember["config"]["layers"][0]["film"] = {{"config", json::object()}};
  json withLayerConfig = describe("WaveNet", layers3());
  withLayerConfig["config"]["layers"][0]["config"] = json::object();
  json realLayerKeys = describe("WaveNet", layers3());
  // Guards against false alarms: these nested objects and arrays hold none of the keys that mark a
  // model, so an ordinary layer must not cost 48000 samples. The null head is passed over as well.
  realLayerKeys["config"]["layers"][0].update(json::parse(R"({
    "activation":{"type":"PReLU","negative_slopes":[0.1,0.2]},
    "slimmable":{"method":"slice_channels_uniform","kwargs":{"allowed_channels":[2,4]}},
    "head1x1":{"active":true,"out_channels":2,"groups":1},
    "conv_pre_film":{"active":true,"shift":true},
    "gating_mode":["gated"], "secondary_activation":"Sigmoid", "head":null})"));
  json outsideConfig = describe("WaveNet", layers3());
  // Placed beside the config instead of in it. The scan takes parts from the config, so neither
  // the LSTM nor the model-like object may change the result.
  outsideConfig["condition_dsp"] = lstm();
  outsideConfig["extra"] = {{"config", json::object()}};

  // An object looks like a model if config, model or condition_dsp holds an object, if dilations,
  // layers or submodels holds an array, or if receptive_field is present with any value, even
  // null. The same keys with other types do not count. An array's direct elements are checked, but
  // an array inside an array is not entered.
  expectRows({
    {"object under a config key", wn({{"config", {{"a", 1}}}}), 3 + kUnread, kWarm, false},
    {"config key holding a number", wn({{"config", 5}}), 3, 0, false},
    {"model object", wn({{"x", {{"model", json::object()}}}}), 3 + kUnread, kWarm, false},
    {"receptive_field of any value", wn({{"x", {{"receptive_field", nullptr}}}}), 3 + kUnread, kWarm, false},
    {"dilations array", wn({{"x", {{"dilations", json::array()}}}}), 3 + kUnread, kWarm, false},
    {"layers array", wn({{"x", {{"layers", json::array()}}}}), 3 + kUnread, kWarm, false},
    {"submodels array", wn({{"x", {{"submodels", json::array()}}}}), 3 + kUnread, kWarm, false},
    {"condition_dsp object", wn({{"x", {{"condition_dsp", json::object()}}}}), 3 + kUnread, kWarm, false},
    {"model-like keys of the wrong type", wn(json::parse(R"({"x":{"layers":5,"dilations":{},"submodels":{},"condition_dsp":[],"model":[],"config":5}})")), 3, 0, false},
    {"array with a model-like element", wn({{"x", json::array({1, {{"config", json::object()}}})}}), 3 + kUnread, kWarm, false},
    {"array of plain values", wn({{"x", json::array({1, "a", json::object()})}}), 3, 0, false},
    {"array nested in an array", wn({{"x", json::array({json::array({{{"config", json::object()}}})})}}), 3, 0, false},
    {"member of a layer entry", withLayerMember, 3 + kUnread, kWarm, false},
    {"config of a layer entry", withLayerConfig, 3 + kUnread, kWarm, false},
    {"the keys of a real layer entry", realLayerKeys, 3, 0, false},
    {"members outside the config", outsideConfig, 3, 0, false},
  });
}

// Where a Linear or an LSTM is found, the model's own architecture included.
TEST(NamModelInfo, ArchitectureSearch)
{
  // The part has no architecture of its own, yet its condition_dsp must still be followed to find
  // the LSTM.
  json searchedAsConfig = describe("WaveNet", layers3({{"pre", {{"layers", json::array()}, {"condition_dsp", lstm()}}}}));
  // The Linear is recognised by name for the extra warm-up, but its 3 samples are not added: an
  // unread part costs the flat penalty.
  json linearInPart = describe("WaveNet", layers3({{"pre", json::array({describe("Linear", R"({"receptive_field":4})")})}}));
  // The architecture name alone decides, so a missing or numeric config does not hide an LSTM.
  // Matching needs the exact string; "lstm" or an array holding "LSTM" is ignored. A Linear as
  // condition model is read normally: 3 + 3 = 6. The last two rows pin the depth limit of the
  // search: the LSTM is found under 31 wrappers and missed under 32, while the penalty applies in
  // both.
  expectRows({
    {"Linear without config", json{{"architecture", "Linear"}}, 0, kWarm, false},
    {"LSTM without config", json{{"architecture", "LSTM"}}, 0, 0, true},
    {"LSTM with a number for config", json{{"architecture", "LSTM"}, {"config", 5}}, 0, 0, true},
    {"config null", json{{"architecture", "WaveNet"}, {"config", nullptr}}, 0, 0, false},
    {"names are case-sensitive", describe("WaveNet", layers3({{"condition_dsp", describe("lstm", "{}")}})), 3, 0, false},
    {"architecture not a string", describe("WaveNet", layers3({{"condition_dsp", json{{"architecture", json::array({"LSTM"})}}}})), 3, 0, false},
    {"Linear condition", describe("WaveNet", layers3({{"condition_dsp", describe("Linear", R"({"receptive_field":4})")}})), 6, kWarm, false},
    {"Linear in an unread part", linearInPart, 3 + kUnread, kWarm, false},
    {"unread part searched as a config", searchedAsConfig, 3 + kUnread, kWarm, true},
    {"LSTM 31 unread parts deep", lstmNestedUnread(31), 3 + kUnread, kWarm, true},
    {"LSTM 32 unread parts deep", lstmNestedUnread(32), 3 + kUnread, kWarm, false},
  });
}

// Sums saturate instead of overflowing, and no estimate passes the engine's receptive limit plus the
// penalty: a model whose config carries keys it does not use (a Linear with "dilations") would
// otherwise warm for hours.
TEST(NamModelInfo, Saturation)
{
  const auto wn = [](const char* config) { return describe("WaveNet", config); };
  // The cap is 310144 and a Linear gives n - 1, so 310145 lands on it, 310146 is clipped to it and
  // 310144 stays one below. A field of 262145 reaches 262144, and the penalty then brings it
  // exactly to the cap. Two layers of 2147483647 would overflow a 32-bit sum, and so would adding
  // one to a single full layer. Reaching the cap does not bring the extra warm-up: the rows
  // without a Linear or an unread part keep 0.
  expectRows({
    {"Linear with a huge unused dilation", describe("Linear", R"({"receptive_field":4,"bias":false,"dilations":[2000000000]})"), kMax, kWarm, false},
    {"at the cap", describe("Linear", R"({"receptive_field":310145})"), kMax, kWarm, false},
    {"one past the cap", describe("Linear", R"({"receptive_field":310146})"), kMax, kWarm, false},
    {"below the cap", describe("Linear", R"({"receptive_field":310144})"), kMax - 1, kWarm, false},
    {"penalty over the engine's limit", describe("Linear", R"({"receptive_field":262145,"x":{"config":{}}})"), kMax, kWarm, false},
    {"two full layers", wn(R"({"layers":[{"dilations":[2147483647],"kernel_size":2},{"dilations":[2147483647],"kernel_size":2}]})"), kMax, 0, false},
    {"full layers and an unread part", wn(R"({"layers":[{"dilations":[2147483647,"x"],"kernel_size":2}]})"), kMax, kWarm, false},
    {"post-stack head over a full stack", wn(R"({"layers":[{"dilations":[2147483647],"kernel_size":2}],"head":{"kernel_sizes":[3]}})"), kMax, 0, false},
    {"largest kernel and dilation", wn(R"({"layers":[{"dilations":[2],"kernel_size":2147483647}]})"), kMax, 0, false},
    {"condition over a full stack", describe("WaveNet", layers3({{"condition_dsp", describe("WaveNet", R"({"layers":[{"dilations":[2147483647],"kernel_size":2}]})")}})), kMax, 0, false},
    {"largest receptive_field and an unread part", describe("Linear", R"({"receptive_field":2147483647,"x":{"config":{}}})"), kMax, kWarm, false},
  });
}
