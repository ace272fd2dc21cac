// Captures of the LSTM and container architectures through the model build and the stage.

#include "stage/ModelBuild.h"
#include "stage/NamStage.h"

#include "NamzFixtures.h"
#include "StageFixtures.h"

#include "nam/container/container.h"
#include "nam/get_dsp.h"

#include <gtest/gtest.h>

#include <cmath>

using brightloom::nam::NamStage;
using brightloom::nam::detail::buildModels;
using brightloom::nam::detail::Instances;
using brightloom::nam::detail::ModelInfo;
using nam::direct_buildable;
using nlohmann::json;

namespace
{
// The count follows from the LSTM layout: a 32 x 9 matrix (four gates of 8, fed by 1 input and 8
// hidden values) is 288, plus 32 biases, 16 initial hidden and cell values, and a head of 8
// weights and 1 bias, 345 in all.
json lstmModel()
{
    // One layer, hidden size 8: 345 weights.
    auto weights = json::array();
    for (int i = 0; i < 345; ++i)
        weights.push_back (0.4 * std::sin (0.9 * double (i + 1)));
    return { { "version", "0.5.4" }, { "architecture", "LSTM" }, { "sample_rate", 48000 },
             { "config", { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", 8 } } }, { "weights", weights } };
}

// Two linear submodels of one and three taps sit under ascending max_value limits, 0.5 and 1.0.
// The container has no weights of its own, and the loudness and output level are set on the outer
// model, where the test expects to read them back.
json containerModel()
{
    stagetest::LinearSpec small, large;
    small.taps = { 0.5f };
    large.taps = { 0.9f, -0.3f, 0.2f };
    json subs = json::array ({ { { "max_value", 0.5 }, { "model", stagetest::linearModel (small) } },
                               { { "max_value", 1.0 }, { "model", stagetest::linearModel (large) } } });
    return { { "version", "0.5.4" }, { "architecture", "SlimmableContainer" }, { "sample_rate", 48000 },
             { "config", { { "submodels", subs } } }, { "weights", json::array() },
             { "metadata", { { "loudness", -20.0 }, { "output_level_dbu", 12.0 } } } };
}

std::vector<float> play (nam::DSP& d, int frames)
{
    // Prewarming is switched off before Reset, since Reset would otherwise run it. Every instance
    // then starts from the same state and outputs can be compared exactly.
    d.SetPrewarmOnReset (false);
    d.Reset (48000, 64);
    std::vector<float> in (static_cast<size_t> (frames)), out (static_cast<size_t> (frames));
    for (int i = 0; i < frames; ++i)
        in[size_t (i)] = float (0.5 * std::sin (0.07 * i));
    for (int i = 0; i < frames; i += 64)
    {
        float* ip = in.data() + i;
        float* op = out.data() + i;
        // The last block may be short: 300 frames run as four blocks of 64 and one of 44, within
        // the maximum of 64 given to Reset.
        d.process (&ip, &op, std::min (64, frames - i));
    }
    return out;
}
} // namespace

// A NAMZ container of plain models is built straight from its tensors, like its .nam text.
TEST (CaptureArchitectures, ContainerTakesTheDirectRoad)
{
    const json model = containerModel();
    const std::string text = model.dump();
    Instances fromText;
    ModelInfo info;
    ASSERT_EQ (buildModels (text.data(), text.size(), 1, fromText, info), 1);
    // The longest submodel has three taps, so it looks back two samples beyond the current one.
    EXPECT_EQ (info.receptiveSamples, 2);

    const auto packed = stagetest::packNamz (model);
    const auto decoded = namz::decode (packed.data(), packed.size(), namz::kMaxWeights);
    ASSERT_TRUE (decoded);
    // Matching output alone would not tell which way the model was built, so the decoded config is
    // checked for direct building as well.
    EXPECT_TRUE (direct_buildable (decoded->config));

    // The model built from text gives the reference signal that both packed instances must
    // reproduce sample for sample.
    const auto expected = play (*fromText[0], 300);
    Instances fromNamz;
    ModelInfo packedInfo;
    ASSERT_EQ (buildModels (packed.data(), packed.size(), 2, fromNamz, packedInfo), 2);
    EXPECT_EQ (packedInfo.receptiveSamples, 2);
    for (auto& built : fromNamz)
    {
        ASSERT_NE (dynamic_cast<nam::container::ContainerModel*> (built.get()), nullptr);
        EXPECT_DOUBLE_EQ (built->GetLoudness(), -20.0);
        EXPECT_TRUE (built->HasOutputLevel());
        EXPECT_FALSE (built->HasInputLevel());
        EXPECT_EQ (built->GetExpectedSampleRate(), 48000.0);
        EXPECT_EQ (play (*built, 300), expected);
    }
    // Asking for two instances must give two separate objects, so that they share no running
    // state.
    EXPECT_NE (fromNamz[0].get(), fromNamz[1].get());

    // A submodel that fails to build fails the whole container.
    json broken = model;
    // The second submodel is left with one weight where its three taps need three, while the first
    // stays valid. The error must leave buildModels as an exception.
    broken["config"]["submodels"][1]["model"]["weights"] = json::array ({ 1.0 });
    const auto brokenPacked = stagetest::packNamz (broken);
    Instances out;
    EXPECT_THROW (buildModels (brokenPacked.data(), brokenPacked.size(), 1, out, packedInfo), std::runtime_error);
}

// An LSTM capture is stateful: two instances whatever was asked, and the stage settles each for at
// least half a second of silence, even when asked for the minimal warm-up.
TEST (CaptureArchitectures, LstmCaptureIsStateful)
{
    const std::string text = lstmModel().dump();
    Instances built;
    ModelInfo info;
    // One instance is requested but two come back, unlike the container above, which returns
    // exactly the number asked for.
    ASSERT_EQ (buildModels (text.data(), text.size(), 1, built, info), 2);
    EXPECT_TRUE (info.stateful);
    ASSERT_NE (built[1], nullptr);
    // Half a second at 48000 Hz is 24000 samples; the stage's settle and prewarm lengths below are
    // held to the same minimum.
    EXPECT_EQ (built[0]->GetPrewarmSamples(), 24000);

    for (auto warm : { NamStage::Warm::Full, NamStage::Warm::Minimal })
    {
        // Each warm-up mode prepares its own model, because installing it gives the previous one
        // away.
        auto prepared = NamStage::prepareModel (stagetest::share (text), 48000, 256, 0.0f, 1, warm);
        ASSERT_NE (prepared, nullptr);
        EXPECT_TRUE (prepared->set->stateful);
        EXPECT_NE (prepared->set->dsp[1], nullptr);
        EXPECT_GE (prepared->set->settleSamples, 24000);
        EXPECT_GE (prepared->set->prewarmSamples, 24000);

        NamStage stage;
        stage.prepare (zephyramp::dsp::ChainSpec::of (48000, 256, 1));
        // The prepared model is moved into the stage here, so its set has to be inspected before
        // this line.
        ASSERT_TRUE (stage.install (std::move (prepared)));
        std::vector<float> buffer (256);
        for (size_t i = 0; i < buffer.size(); ++i)
            buffer[i] = float (0.3 * std::sin (0.05 * double (i)));
        float* channels[] = { buffer.data() };
        // The block is processed in place and is as long as the 256 frames the stage was prepared
        // for; afterwards the buffer holds the output.
        ASSERT_TRUE (stage.process (channels, 1, 256, false));
        float energy = 0.0f;
        for (float v : buffer)
        {
            // Checking each sample first stops the test at a NaN or infinity before it can enter
            // the energy sum.
            ASSERT_TRUE (std::isfinite (v));
            energy += v * v;
        }
        EXPECT_GT (energy, 0.0f);
    }
}
