// The direct road: descriptions whose weight lists are held apart, each model object's "weights"
// member naming its weights, built through a lookup.

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include <nlohmann/json.hpp>

#include "NamFixtures.h"
#include "Run.h"
#include "nam/container/container.h"
#include "nam/get_dsp.h"

using nlohmann::json;

namespace
{
// Builds a description without a "weights" member or a sample rate, parsing the config from text.
// namtest::describe, used elsewhere here, is given the weights as well.
json describe(const char* architecture, const char* config)
{
  return {{"version", "0.5.4"}, {"architecture", architecture}, {"config", json::parse(config)}};
}

// Spreads the "max_value" thresholds evenly up to 1: two models get 0.5 and 1.0. With no models
// the step divides by zero, but the loop then never uses it, and the result is a container with an
// empty "submodels" list.
json container(const std::vector<json>& models)
{
  json list = json::array();
  const double step = 1.0 / double(models.size());
  for (size_t i = 0; i < models.size(); ++i)
    list.push_back({{"max_value", step * double(i + 1)}, {"model", models[i]}});
  return {{"version", "0.5.4"}, {"architecture", "SlimmableContainer"}, {"config", {{"submodels", list}}}};
}

// Takes the description by value, so the caller's copy stays as it was and one base can serve many
// table rows.
json with(json m, const char* pointer, json value)
{
  // A JSON pointer creates an object member that is absent, as with "/config/notes", and a number
  // in it picks an array element, as in "/config/submodels/1".
  m[json::json_pointer(pointer)] = std::move(value);
  return m;
}

// A description with every "weights" list moved into a table and replaced by its index there.
struct HeldApart
{
  json description;
  // A list's position here is the number that its "weights" member now holds, so entries must not
  // be reordered or removed.
  std::vector<std::vector<float>> tensors;

  // The returned function holds a pointer to this object, so the object must outlive it and stay
  // where it is. The lists it hands out are pointers into tensors, which adding another list could
  // invalidate.
  nam::WeightsLookup lookup() const
  {
    return [this](const json& node) -> const std::vector<float>* {
      const auto it = node.is_object() ? node.find("weights") : node.end();
      // Whatever is not a valid index gives null, meaning that the node has no weights: a missing
      // member, a list still in place, a negative or fractional number, or an index past the
      // table.
      if (it == node.end() || !it->is_number_unsigned() || it->get<size_t>() >= tensors.size())
        return nullptr;
      return &tensors[it->get<size_t>()];
    };
  }
};

// Walks the whole description depth first and edits it in place. Object members are visited in key
// order, so "config" comes before "weights": a container of two models stores its submodels' lists
// at 0 and 1 and its own at 2.
HeldApart holdApart(json description)
{
  HeldApart held;
  // A lambda cannot name itself, so it receives itself as the first argument in order to recurse.
  auto extract = [&held](auto& self, json& v) -> void {
    if (v.is_object())
    {
      for (auto& [key, member] : v.items())
        if (key == "weights" && member.is_array())
        {
          held.tensors.push_back(member.template get<std::vector<float>>());
          // The size has already grown by one, so the first list gets 0. The value is stored as an
          // unsigned number, the one kind that lookup() accepts.
          member = held.tensors.size() - 1;
        }
        else
          self(self, member);
    }
    else if (v.is_array())
      for (auto& element : v)
        self(self, element);
  };
  extract(extract, description);
  held.description = std::move(description);
  return held;
}

// The list carries one weight for each tap plus one for the bias if there is one: 5 taps with bias
// take 6 values.
json linearModel(int taps, bool bias, uint32_t seed)
{
  return namtest::describe("Linear", {{"receptive_field", taps}, {"bias", bias}},
                           namtest::makeWeights(size_t(taps) + (bias ? 1 : 0), seed));
}
} // namespace

// Starts from a Linear description whose list has been replaced by an index, then changes one
// thing at a time. No lookup is passed, so the verdict rests on the description alone.
TEST(NamDirectBuild, DirectBuildable)
{
  const json plain = namtest::describe("Linear", {{"receptive_field", 3}, {"bias", false}}, {0.5f, 0.25f, -0.125f});
  auto plainWithoutWeights = plain;
  plainWithoutWeights["weights"] = 0;
  auto nested = plainWithoutWeights;
  // Another "weights" member, this time inside the config, is what turns the verdict to false.
  nested["config"]["condition_dsp"] = {{"weights", 1}};

  EXPECT_TRUE(nam::direct_buildable(plainWithoutWeights));
  // Just the name changes and the config is still Linear's, so a true verdict does not promise
  // that the model can be built from that config.
  EXPECT_TRUE(nam::direct_buildable(with(plainWithoutWeights, "/architecture", "WaveNet")));
  EXPECT_FALSE(nam::direct_buildable(with(plainWithoutWeights, "/architecture", "LSTM")));
  EXPECT_FALSE(nam::direct_buildable(nested));
  EXPECT_TRUE(nam::direct_buildable(container({plainWithoutWeights, plainWithoutWeights})));
  // One unsuitable submodel rules out the whole container, and so does an empty list of submodels.
  EXPECT_FALSE(nam::direct_buildable(container({plainWithoutWeights, nested})));
  EXPECT_FALSE(nam::direct_buildable(container({})));
  EXPECT_FALSE(nam::direct_buildable(json("Linear")));
}

TEST(NamDirectBuild, DirectBuildableShapes)
{
  const json linear = describe("Linear", R"({"receptive_field":3,"bias":false})");
  json plain = with(linear, "/weights", 0);
  // Serves as the valid container that the later rows damage in one place each. Submodel 0 is the
  // Linear and submodel 1 the WaveNet.
  json both = container({plain, with(plain, "/architecture", "WaveNet")});
  both["weights"] = 2;

  // Each row differs from a valid description in one respect. A "weights" key at any tested depth
  // of a plain model's config refuses it, whatever its value, even null, while a condition model
  // without that key passes. A container's own config may hold such a key, but a submodel's may
  // not, and a container inside a container is refused.
  const struct
  {
    const char* name;
    json model;
    bool direct;
  } cases[] = {
    {"Linear", plain, true},
    {"WaveNet", with(plain, "/architecture", "WaveNet"), true},
    {"without a weights member", linear, true},
    {"ConvNet", with(plain, "/architecture", "ConvNet"), false},
    {"LSTM", with(plain, "/architecture", "LSTM"), false},
    {"lower-case name", with(plain, "/architecture", "linear"), false},
    {"architecture not a string", with(plain, "/architecture", json::array({"Linear"})), false},
    {"no architecture", json{{"config", plain["config"]}}, false},
    {"no config", json{{"architecture", "Linear"}}, false},
    {"config not an object", with(plain, "/config", json::array()), false},
    {"weights inside the config", with(plain, "/config/notes", {{"weights", 1}}), false},
    {"weights in an array of the config", with(plain, "/config/notes", json::array({{{"weights", nullptr}}})), false},
    {"condition model without weights", with(with(plain, "/architecture", "WaveNet"), "/config/condition_dsp", linear), true},
    {"container", both, true},
    {"container config member holding weights", with(both, "/config/notes", {{"weights", 1}}), true},
    {"container without its own weights", container({plain}), true},
    {"container config not an object", with(both, "/config", json::array()), false},
    {"submodels not an array", with(both, "/config/submodels", json::object()), false},
    {"submodel entry not an object", with(both, "/config/submodels/1", 5), false},
    {"submodel model not an object", with(both, "/config/submodels/1/model", "Linear"), false},
    {"submodel without a model", with(both, "/config/submodels/1", {{"max_value", 1.0}}), false},
    {"submodel holding weights in its config", with(both, "/config/submodels/1/model/config/notes", {{"weights", 1}}), false},
    {"container of a container", container({both}), false},
    {"container of an LSTM", container({with(plain, "/architecture", "LSTM")}), false},
    {"not an object", json("Linear"), false},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nam::direct_buildable(c.model), c.direct);
  }
}

// Built through the lookup, a description plays exactly as the loader builds it with its weights in
// place, with the same levels and rate.
TEST(NamDirectBuild, BuildsWhatTheLoaderBuilds)
{
  json linear = linearModel(5, true, 11);
  // The null level stands for one that is present but not known, so both roads must treat it
  // alike.
  linear["metadata"] = {{"loudness", -14.0}, {"input_level_dbu", nullptr}, {"output_level_dbu", 9.5}};
  const json wavenet = namtest::waveNetDescription(namtest::standardWaveNet());
  json both = container({linearModel(3, false, 12), wavenet});
  // The container has no values of its own, yet it needs a list: holdApart turns the empty one
  // into an index, and the lookup then finds an empty vector instead of null.
  both["weights"] = json::array();
  both["sample_rate"] = 48000.0;
  both["metadata"] = {{"loudness", -20.0}, {"input_level_dbu", 4.0}};

  const struct
  {
    const char* name;
    json model;
  } cases[] = {{"Linear", linear}, {"WaveNet", wavenet}, {"container", both}};
  const auto input = namtest::makeInput(1, 700);
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Must stay alive while the lookup is in use, since the lookup points back into it.
    const HeldApart held = holdApart(c.model);
    ASSERT_TRUE(nam::direct_buildable(held.description));
    auto direct = nam::build_direct(held.description, held.lookup());
    auto loaded = nam::get_dsp(c.model);
    ASSERT_NE(direct, nullptr);
    // typeid reports the dynamic type when given a reference to a polymorphic object, so this
    // compares the concrete model classes and not the common base.
    const nam::DSP& directModel = *direct;
    const nam::DSP& loadedModel = *loaded;
    EXPECT_EQ(typeid(directModel), typeid(loadedModel));
    EXPECT_EQ(direct->GetExpectedSampleRate(), loaded->GetExpectedSampleRate());
    // Fatal on a mismatch, because GetLoudness throws for a model without loudness, and the read
    // below is guarded by the loaded model alone.
    ASSERT_EQ(direct->HasLoudness(), loaded->HasLoudness());
    if (loaded->HasLoudness())
    {
      EXPECT_EQ(direct->GetLoudness(), loaded->GetLoudness());
    }
    EXPECT_EQ(direct->HasInputLevel(), loaded->HasInputLevel());
    EXPECT_EQ(direct->GetInputLevel(), loaded->GetInputLevel());
    EXPECT_EQ(direct->HasOutputLevel(), loaded->HasOutputLevel());
    EXPECT_EQ(direct->GetOutputLevel(), loaded->GetOutputLevel());
    // Compared for exact equality with no tolerance. 700 frames are ten blocks of 64 and 60 over.
    EXPECT_EQ(namtest::runBlocks(*direct, input, 64), namtest::runBlocks(*loaded, input, 64));
  }
}

TEST(NamDirectBuild, MissingWeights)
{
  const std::string missing = "Corrupted model file is missing weights.";
  json both = container({linearModel(2, false, 1), linearModel(3, true, 2)});
  both["weights"] = json::array();
  const HeldApart held = holdApart(both);
  const auto lookup = held.lookup();
  // Wraps the full lookup so that nodes of one architecture appear to have no weights. The name is
  // captured by value because the returned function outlives this call, while lookup is a local of
  // the test and can be held by reference.
  const auto without = [&lookup](const char* architecture) -> nam::WeightsLookup {
    return [&lookup, architecture](const json& node) {
      return node.value("architecture", "") == architecture ? nullptr : lookup(node);
    };
  };
  // The second submodel on its own, as a top-level model. Its "weights" index still refers to the
  // table in held.
  const json second = held.description["config"]["submodels"][1]["model"];

  // The same message is expected whether the container, a submodel or a lone model lacks its
  // weights.
  EXPECT_EQ(namtest::errorOf([&] { nam::build_direct(held.description, without("SlimmableContainer")); }), missing);
  EXPECT_EQ(namtest::errorOf([&] { nam::build_direct(held.description, without("Linear")); }), missing);
  EXPECT_EQ(namtest::errorOf([&] { nam::build_direct(second, without("Linear")); }), missing);
  // The version is checked before the weights are looked up.
  EXPECT_EQ(namtest::errorOf([&] { nam::build_direct(with(second, "/version", "0.4.0"), without("Linear")); }),
            "Model config is an unsupported version 0.4.0.");
  // The control case: with nothing withheld the same description builds, and errorOf gives an
  // empty string.
  EXPECT_EQ(namtest::errorOf([&] { nam::build_direct(held.description, lookup); }), "");
}
