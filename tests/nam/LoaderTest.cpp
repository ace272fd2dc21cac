/*
 * Takes small Linear descriptions through nam::get_dsp and checks what comes out: the model with
 * its levels and rate, the verdict on each version, or the exact error. Most cases start from one
 * valid description and spoil a single part of it. The last test covers the registry, which finds
 * a config parser by architecture name, and the entry points that load through a dspData. Warnings
 * go to standard error, which is redirected while they are compared.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "NamFixtures.h"
#include "Run.h"
#include "nam/get_dsp.h"
#include "nam/linear/linear.h"

using namespace namtest;

namespace
{
// Two taps, 0.5 and 0.25, followed by the bias 0.1.
nlohmann::json linearDescription(const std::string& version = "0.5.4")
{
  return describe("Linear", linearConfig(2, true), {0.5f, 0.25f, 0.1f}, 48000.0, version);
}

// Captures standard error for the scope.
struct CaptureStderr
{
  std::stringstream text;
  // Must be declared after text, since members are initialized in order and this one installs
  // text's buffer while saving the old one.
  std::streambuf* old = std::cerr.rdbuf(text.rdbuf());
  // Puts the old buffer back before text is destroyed, also when a test leaves the scope early.
  ~CaptureStderr() { std::cerr.rdbuf(old); }
};
} // namespace

TEST(NamLoader, LoadsLinearAndAppliesMetadata)
{
  auto j = linearDescription();
  j["metadata"] = {{"loudness", -18.3}, {"input_level_dbu", nullptr}, {"output_level_dbu", 12}};
  auto model = nam::get_dsp(j);
  ASSERT_TRUE(model);
  EXPECT_DOUBLE_EQ(model->GetLoudness(), -18.3);
  EXPECT_FALSE(model->HasInputLevel());
  EXPECT_TRUE(model->HasOutputLevel());
  EXPECT_FLOAT_EQ(model->GetOutputLevel(), 12.0f);
  EXPECT_DOUBLE_EQ(model->GetExpectedSampleRate(), 48000.0);

  model->Reset(48000, 16);
  float in[4] = {1, 0, 0, 0}, out[4] = {};
  float* ip = in;
  float* op = out;
  // A unit impulse gives each tap plus the bias: 0.5 + 0.1, then 0.25 + 0.1, then 0.1 alone.
  model->process(&ip, &op, 4);
  EXPECT_FLOAT_EQ(out[0], 0.6f);
  EXPECT_FLOAT_EQ(out[1], 0.35f);
  EXPECT_FLOAT_EQ(out[2], 0.1f);

  j.erase("sample_rate");
  j.erase("metadata");
  model = nam::get_dsp(j);
  // Without a "sample_rate" member the model reports -1, meaning that the rate is unknown.
  EXPECT_DOUBLE_EQ(model->GetExpectedSampleRate(), -1.0);
  EXPECT_FALSE(model->HasLoudness());
}

TEST(NamLoader, VersionPolicy)
{
  struct Row
  {
    const char* version;
    nam::VersionSupport verdict;
  };
  // 0.5.0 to 0.7.0 are fully supported and later 0.7 patches partly. Parts are compared as
  // numbers, so "0.05.0" counts as 0.5.0, but the text must be exactly three dotted numbers: a
  // prefix, suffix, space or line break makes it unsupported.
  const Row rows[] = {
    {"0.5.0", nam::VersionSupport::Supported},   {"0.6.12", nam::VersionSupport::Supported},
    {"0.7.0", nam::VersionSupport::Supported},   {"0.05.0", nam::VersionSupport::Supported},
    {"0.7.1", nam::VersionSupport::Partial},     {"0.7.20", nam::VersionSupport::Partial},
    {"0.4.9", nam::VersionSupport::Unsupported}, {"0.8.0", nam::VersionSupport::Unsupported},
    {"1.0.0", nam::VersionSupport::Unsupported}, {"0.5", nam::VersionSupport::Unsupported},
    {"v0.5.0", nam::VersionSupport::Unsupported}, {" 0.5.0", nam::VersionSupport::Unsupported},
    {"0.5.0-beta", nam::VersionSupport::Unsupported}, {"0.5.0\n", nam::VersionSupport::Unsupported},
  };
  for (const auto& r : rows)
  {
    SCOPED_TRACE(r.version);
    EXPECT_EQ(nam::is_version_supported(r.version), r.verdict);
    // Created anew for each row, so the warnings of one version cannot leak into the check of the
    // next.
    CaptureStderr err;
    const std::string error = errorOf([&] { nam::get_dsp(linearDescription(r.version)); });
    if (r.verdict == nam::VersionSupport::Unsupported)
      EXPECT_EQ(error, std::string("Model config is an unsupported version ") + r.version + ".");
    else
      EXPECT_EQ(error, "");
    const std::string warning = std::string("Model config is a partially-supported version ") + r.version
                                + ". Continuing with partial support.\n";
    // Tested once when read and once when built.
    EXPECT_EQ(err.text.str(), r.verdict == nam::VersionSupport::Partial ? warning + warning : "");
  }
  // Eleven digits pass the pattern but not the int conversion.
  EXPECT_THROW(nam::get_dsp(linearDescription("0.12345678901.0")), std::out_of_range);
  // Called directly, ParseVersion reports the overflow with a message that quotes the whole
  // version.
  EXPECT_EQ(errorOf([] { nam::ParseVersion("0.12345678901.0"); }), "Version string out of range: 0.12345678901.0");
  EXPECT_THROW(nam::ParseVersion("a.b.c"), std::invalid_argument);
  EXPECT_EQ(errorOf([] { nam::ParseVersion("0.-1.0"); }), "Negative version component: 0.-1.0");
  // ParseVersion is more lenient than the support check: it takes a leading space and a plus sign.
  // The parts 1, 2 and 3 combine to 100 + 20 + 3.
  const auto v = nam::ParseVersion(" 1.+2.3");
  EXPECT_EQ(v.major * 100 + v.minor * 10 + v.patch, 123);
}

TEST(NamLoader, DescriptionErrors)
{
  using Mutation = void (*)(nlohmann::json&);
  struct Row
  {
    const char* name;
    Mutation mutate;
    const char* message; // null: the JSON library's type error
  };
  // Every row makes one change to the valid description. Rows with a message expect that exact
  // text; those with null have a value of the wrong JSON type and expect the JSON library's own
  // exception.
  const Row rows[] = {
    {"lower-case architecture", [](nlohmann::json& j) { j["architecture"] = "linear"; },
     "No config parser registered for architecture: linear"},
    {"no weights", [](nlohmann::json& j) { j.erase("weights"); }, "Corrupted model file is missing weights."},
    {"no version", [](nlohmann::json& j) { j.erase("version"); }, "Model description is missing \"version\""},
    {"no architecture", [](nlohmann::json& j) { j.erase("architecture"); },
     "Model description is missing \"architecture\""},
    {"no config", [](nlohmann::json& j) { j.erase("config"); }, "Model description is missing \"config\""},
    {"unknown implementation", [](nlohmann::json& j) { j["config"]["implementation"] = "fast"; },
     "Unsupported Linear implementation: fast"},
    {"bias weight missing",
     [](nlohmann::json& j) {
       // The config still asks for a bias, so 300 taps need 301 weights and the 300 given are one
       // short.
       j["config"]["receptive_field"] = 300;
       j["weights"] = makeWeights(300);
     },
     "Params vector does not match expected size based on architecture parameters"},
    {"channels 0", [](nlohmann::json& j) { j["config"]["in_channels"] = 0; }, "Channel counts must be positive"},
    {"version not a string", [](nlohmann::json& j) { j["version"] = 5; }, nullptr},
    {"weights not numbers", [](nlohmann::json& j) { j["weights"] = {"a"}; }, nullptr},
    {"null sample rate", [](nlohmann::json& j) { j["sample_rate"] = nullptr; }, nullptr},
    {"loudness a string", [](nlohmann::json& j) { j["metadata"] = {{"loudness", "loud"}}; }, nullptr},
    {"not an object", [](nlohmann::json& j) { j = nlohmann::json::array({1, 2}); }, nullptr},
    {"bias not a bool", [](nlohmann::json& j) { j["config"]["bias"] = 1; }, nullptr},
  };
  for (const auto& r : rows)
  {
    SCOPED_TRACE(r.name);
    // Built again for each row, because the mutation edits it in place.
    nlohmann::json j = linearDescription();
    r.mutate(j);
    if (r.message)
      EXPECT_EQ(errorOf([&] { nam::get_dsp(j); }), r.message);
    else
      EXPECT_THROW(nam::get_dsp(j), nlohmann::json::exception);
  }
}

TEST(NamLoader, RegistryAndDataEntryPoints)
{
  auto& registry = nam::ConfigParserRegistry::instance();
  EXPECT_EQ(errorOf([] { nam::register_config_parser("Linear", nam::linear::create_config); }),
            "Config parser already registered for: Linear");
  // A new architecture registered at run time is found by name, exactly.
  int calls = 0;
  // The parser counts its calls and hands back a Linear config with one tap and no bias, which is
  // why the description below carries a single weight.
  registry.add("TestEcho", [&](const nlohmann::json& config, double rate) {
    ++calls;
    EXPECT_EQ(config.at("x"), 1);
    EXPECT_EQ(rate, 44100.0);
    return nam::linear::create_config({{"receptive_field", 1}, {"bias", false}}, rate);
  });
  auto j = describe("TestEcho", {{"x", 1}}, {2.0f}, 44100.0);
  EXPECT_TRUE(nam::get_dsp(j));
  EXPECT_EQ(calls, 1);

  // This overload also fills data with the parsed parts, which can then be used to build another
  // model.
  nam::dspData data;
  auto model = nam::get_dsp(linearDescription(), data);
  EXPECT_EQ(data.weights.size(), 3u);
  EXPECT_EQ(data.architecture, "Linear");
  EXPECT_TRUE(model->GetPrewarmOnReset());
  nam::DspLoadOptions noWarm;
  noWarm.warm_on_reset = false;
  // Building from data takes its weights and leaves the list empty, so data must be filled again
  // before another build. The option turns off prewarming on reset for this model.
  model = nam::get_dsp(data, noWarm);
  EXPECT_TRUE(data.weights.empty());
  EXPECT_FALSE(model->GetPrewarmOnReset());
}
