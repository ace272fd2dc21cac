/*
 * Checks that a model built from packed bytes plays exactly like the same model built from its
 * JSON text, and that bad input fails with the expected error. Packed models can take two roads: a
 * direct one, if direct_buildable accepts the decoded config, and one through unpacked text. The
 * tests assert which road applies, build with buildModels, and run a fixed signal through the
 * results. Where input is broken in two ways, the expected message also pins down which check
 * comes first.
 */
#include "stage/ModelBuild.h"

#include "nam/get_dsp.h"

#include "NamzFixtures.h"
#include "StageFixtures.h"

#include <gtest/gtest.h>

#include <stdexcept>

using brightloom::nam::detail::buildModels;
using brightloom::nam::detail::Instances;
using brightloom::nam::detail::ModelInfo;
using nam::direct_buildable;
using nlohmann::json;

namespace
{
// Spaces the max_value entries evenly in the order given: two models get 0.5 and 1.0. The
// container has no weights of its own here, so a caller that needs them adds them.
json container (const std::vector<json>& models)
{
    json subs = json::array();
    double maxValue = 1.0 / double (models.size());
    for (size_t i = 0; i < models.size(); ++i)
        subs.push_back ({ { "max_value", maxValue * double (i + 1) }, { "model", models[i] } });
    return { { "version", "0.5.4" }, { "architecture", "SlimmableContainer" }, { "config", { { "submodels", subs } } } };
}

// Works on its own copy, so the caller's model keeps its architecture.
json withArchitecture (json m, const char* name)
{
    m["architecture"] = name;
    return m;
}

// Resets the model first, so each call starts from the same state and results can be compared. The
// blocks never exceed the 64 samples announced to Reset; 512 samples make eight of them.
std::vector<float> play (nam::DSP& d, const std::vector<float>& input)
{
    d.Reset (48000, 64);
    // The input is copied because process takes pointers to non-const samples.
    std::vector<float> in = input, out (input.size());
    for (size_t i = 0; i < input.size(); i += 64)
    {
        // process expects an array of channel pointers, so for one channel the address of a single
        // pointer is passed.
        float* ip = in.data() + i;
        float* op = out.data() + i;
        d.process (&ip, &op, int (std::min<size_t> (64, input.size() - i)));
    }
    return out;
}

// A slow sine with an extra impulse at sample 3, where the value is sin(0.15) + 1, about 1.149.
// The impulse makes the effect of each filter tap show up in the output.
std::vector<float> testSignal()
{
    std::vector<float> x (512);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = float (std::sin (0.05 * double (i)) + (i == 3 ? 1.0 : 0.0));
    return x;
}
} // namespace

TEST (ModelBuild, NamAndNamzBuildTheSameModel)
{
    stagetest::LinearSpec spec;
    spec.taps = { 0.3f, -0.7f, 0.11f, 0.05f, 0.9f };
    spec.bias = 0.01f;
    spec.loudness = -12.5;
    const json model = stagetest::linearModel (spec);
    const std::string text = model.dump();

    Instances reference;
    ModelInfo info;
    ASSERT_EQ (buildModels (text.data(), text.size(), 1, reference, info), 1);
    // Five taps look back over four earlier samples.
    EXPECT_EQ (info.receptiveSamples, 4);
    EXPECT_EQ (info.extraPrewarm, 2048);
    EXPECT_TRUE (reference[0]->HasLoudness());
    const auto expected = play (*reference[0], testSignal());

    // The direct road (every encoding) and the unpacked-text road (a config with a nested weight list).
    auto viaText = model;
    // The extra list doesn't change the sound, but a "weights" key inside the config rules out the
    // direct road.
    viaText["config"]["notes"] = { { "weights", { 1.0, 2.0 } } };

    // Variant 0 is the plain packing, 1 shuffles, 2 uses format version 2 with metadata, and 3
    // takes the road through text.
    for (int variant = 0; variant < 4; ++variant)
    {
        SCOPED_TRACE (variant);
        stagetest::PackOptions options;
        options.shuffle = variant == 1;
        options.version = variant == 2 ? 2 : 1;
        options.meta = variant == 2 ? R"({"gear_type":"amp"})" : "";
        const auto packed = stagetest::packNamz (variant == 3 ? viaText : model, options);
        const auto decoded = namz::decode (packed.data(), packed.size(), namz::kMaxWeights);
        ASSERT_TRUE (decoded);
        EXPECT_EQ (direct_buildable (decoded->config), variant != 3);

        Instances built;
        ModelInfo packedInfo;
        // Two instances are requested and must be separate objects, since each keeps its own
        // playing state.
        ASSERT_EQ (buildModels (packed.data(), packed.size(), 2, built, packedInfo), 2);
        ASSERT_NE (built[0], nullptr);
        ASSERT_NE (built[1], nullptr);
        EXPECT_NE (built[0].get(), built[1].get());
        EXPECT_EQ (packedInfo.receptiveSamples, 4);
        EXPECT_DOUBLE_EQ (built[0]->GetLoudness(), -12.5);
        EXPECT_EQ (built[0]->GetExpectedSampleRate(), 48000.0);
        // The samples are compared for exact equality, so even a small rounding of a weight on the
        // way through the packed form would fail here.
        EXPECT_EQ (play (*built[0], testSignal()), expected);
        EXPECT_EQ (play (*built[1], testSignal()), expected);
    }
}

TEST (ModelBuild, Failures)
{
    // Compares the whole message, not just the exception type, so a failure from a different check
    // is noticed.
    auto throwsMessage = [] (const std::vector<std::uint8_t>& bytes, const std::string& message) {
        Instances out;
        ModelInfo info;
        try
        {
            buildModels (bytes.data(), bytes.size(), 1, out, info);
            ADD_FAILURE() << "no exception";
        }
        catch (const std::exception& e)
        {
            EXPECT_EQ (std::string (e.what()), message);
        }
    };
    auto bytesOf = [] (const std::string& s) { return std::vector<std::uint8_t> (s.begin(), s.end()); };

    auto packed = stagetest::packNamz (stagetest::linearModel());
    // The first eight bytes are enough to be treated as a packed model, so the error comes from
    // that format and not from the JSON parser.
    throwsMessage (std::vector<std::uint8_t> (packed.begin(), packed.begin() + 8), "namz: not a capture");

    // A direct build whose top-level object names no tensor.
    stagetest::ContainerSpec noWeights;
    noWeights.config = R"({"version":"0.5.4","architecture":"Linear","config":{"receptive_field":1,"bias":false}})";
    throwsMessage (stagetest::assemble (noWeights), "Corrupted model file is missing weights.");

    // The brackets are balanced and form valid JSON, so the depth is the sole reason to refuse
    // them.
    throwsMessage (bytesOf (std::string (129, '[') + std::string (129, ']')), "Model description is nested too deeply");

    Instances out;
    ModelInfo info;
    // Empty input ends as an ordinary parse error, and so does text left over after a complete
    // object.
    EXPECT_THROW (buildModels (nullptr, 0, 1, out, info), json::parse_error);
    EXPECT_THROW (buildModels ("{}x", 3, 1, out, info), json::parse_error);
    // Architecture names are case-sensitive: "linear" is not "Linear".
    const std::string lower = withArchitecture (stagetest::linearModel(), "linear").dump();
    EXPECT_THROW (buildModels (lower.data(), lower.size(), 1, out, info), std::runtime_error);

    // One byte over the limit. JSON parse errors don't derive from std::runtime_error, so the
    // expected type shows that the size was refused and not the unfinished text.
    std::vector<char> tooLarge (brightloom::nam::detail::kMaxDescriptionBytes + 1, ' ');
    tooLarge[0] = '{';
    EXPECT_THROW (buildModels (tooLarge.data(), tooLarge.size(), 1, out, info), std::runtime_error);
}

TEST (ModelBuild, WaveNetTakesTheDirectRoadUnlessItHoldsInlineWeights)
{
    // One layer array, 2 channels, kernel 3, dilations 1 and 2: 2 (rechannel) + 2 x 22 (layers)
    // + 2 (head rechannel) + 1 (head scale) = 49 weights.
    auto weights = json::array();
    // The values differ from one another, so a weight that ends up in the wrong place should
    // change the output.
    for (int i = 0; i < 49; ++i)
        weights.push_back (0.3 * std::sin (1.7 * double (i + 1)));
    json layerArray { { "input_size", 1 }, { "condition_size", 1 }, { "channels", 2 }, { "head_size", 1 },
                      { "kernel_size", 3 }, { "dilations", { 1, 2 } }, { "activation", "Tanh" },
                      { "gated", false }, { "head_bias", false } };
    json plain { { "version", "0.5.4" }, { "architecture", "WaveNet" }, { "sample_rate", 48000 },
                 { "config", { { "layers", json::array ({ layerArray }) }, { "head_scale", 0.5 } } },
                 { "weights", weights } };
    stagetest::LinearSpec conditionSpec;
    conditionSpec.taps = { 0.5f, 0.5f };
    json conditioned = plain;
    // The condition model brings its own weights inside the config, which forces the road through
    // text.
    conditioned["config"]["condition_dsp"] = stagetest::linearModel (conditionSpec);

    // The plain net reaches 1 + (3 - 1) x (1 + 2) = 7 samples. The two-tap condition model adds
    // one more, giving 8, and as a Linear model it also brings the extra prewarm of 2048.
    const struct
    {
        const char* name;
        json model;
        bool direct;
        int receptive;
        int extra;
    } cases[] = { { "plain", plain, true, 7, 0 }, { "with a Linear condition model", conditioned, false, 8, 2048 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const std::string text = c.model.dump();
        Instances fromText;
        ModelInfo info;
        ASSERT_EQ (buildModels (text.data(), text.size(), 1, fromText, info), 1);
        EXPECT_EQ (info.receptiveSamples, c.receptive);
        EXPECT_EQ (info.extraPrewarm, c.extra);

        const auto packed = stagetest::packNamz (c.model);
        const auto decoded = namz::decode (packed.data(), packed.size(), namz::kMaxWeights);
        ASSERT_TRUE (decoded);
        EXPECT_EQ (direct_buildable (decoded->config), c.direct);

        Instances fromNamz;
        ModelInfo packedInfo;
        ASSERT_EQ (buildModels (packed.data(), packed.size(), 1, fromNamz, packedInfo), 1);
        EXPECT_EQ (packedInfo.receptiveSamples, c.receptive);
        EXPECT_EQ (play (*fromNamz[0], testSignal()), play (*fromText[0], testSignal()));
    }
}

// A packed container of plain models is built on the direct road; each failure there keeps its
// order and its message.
TEST (ModelBuild, DirectContainerFailures)
{
    stagetest::LinearSpec smallSpec, largeSpec;
    smallSpec.taps = { 0.5f };
    largeSpec.taps = { 0.9f, -0.3f };
    const json small = stagetest::linearModel (smallSpec);
    const json large = stagetest::linearModel (largeSpec);
    // Both helpers take the model by value, so each case starts from an undamaged copy.
    auto edit = [] (json m, const char* pointer, json value) {
        m[json::json_pointer (pointer)] = std::move (value);
        return m;
    };
    auto drop = [] (json m, const char* pointer) {
        // Erasing needs the parent object and the last key, so the pointer is split; for
        // "/weights" the parent is the whole document.
        const json::json_pointer p (pointer);
        m[p.parent_pointer()].erase (p.back());
        return m;
    };
    json good = container ({ small, large });
    // The container has no weights to store but still needs a tensor of its own, even an empty
    // one, as the first case below shows.
    good["weights"] = json::array();
    good["sample_rate"] = 48000;

    // Some cases carry two faults to fix the order of the checks: the container's version comes
    // before its tensor, its tensor before the submodels, and a submodel's version before that
    // submodel's tensor. The last case sets the first limit to 2.0, above the second at 1.0.
    const struct
    {
        const char* name;
        json model;
        std::string message;
    } cases[] = {
        { "container without its own tensor", drop (good, "/weights"), "Corrupted model file is missing weights." },
        { "unsupported container version before its tensor",
          edit (drop (good, "/weights"), "/version", "0.4.0"), "Model config is an unsupported version 0.4.0." },
        { "container tensor before the submodels", edit (drop (good, "/weights"), "/config/submodels/1/model/version", "0.4.0"),
          "Corrupted model file is missing weights." },
        { "submodel without a tensor", drop (good, "/config/submodels/1/model/weights"), "Corrupted model file is missing weights." },
        { "unsupported submodel version before its tensor",
          edit (drop (good, "/config/submodels/1/model/weights"), "/config/submodels/1/model/version", "0.4.0"),
          "Model config is an unsupported version 0.4.0." },
        { "submodel without a version", drop (good, "/config/submodels/0/model/version"),
          "[json.exception.out_of_range.403] key 'version' not found" },
        { "submodel config the parser refuses", drop (good, "/config/submodels/0/model/config/bias"),
          "Linear config requires \"receptive_field\" and \"bias\"" },
        { "entry without max_value", drop (good, "/config/submodels/0/max_value"),
          "[json.exception.out_of_range.403] key 'max_value' not found" },
        { "max values descending", edit (good, "/config/submodels/0/max_value", 2.0),
          "ContainerModel: submodels must be sorted by ascending max_value" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto packed = stagetest::packNamz (c.model);
        const auto decoded = namz::decode (packed.data(), packed.size(), namz::kMaxWeights);
        ASSERT_TRUE (decoded);
        // Makes sure the message below comes from the direct road; the text road could fail in
        // another order.
        EXPECT_TRUE (direct_buildable (decoded->config));
        Instances out;
        ModelInfo info;
        try
        {
            buildModels (packed.data(), packed.size(), 1, out, info);
            ADD_FAILURE() << "no exception";
        }
        catch (const std::exception& e)
        {
            EXPECT_EQ (std::string (e.what()), c.message);
        }
    }

    Instances built;
    ModelInfo info;
    // The unedited container builds, so the failures above are due to the edits alone.
    const auto packed = stagetest::packNamz (good);
    ASSERT_EQ (buildModels (packed.data(), packed.size(), 1, built, info), 1);
    // Taken from the submodel that looks back furthest: two taps need one earlier sample, a single
    // tap needs none.
    EXPECT_EQ (info.receptiveSamples, 1);
    EXPECT_EQ (built[0]->GetExpectedSampleRate(), 48000.0);
}
