#include "stage/NamStage.h"

#include "NamzFixtures.h"
#include "StageFixtures.h"
#include "../nam/NamFixtures.h"

#include "testkit/AllocationGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

using brightloom::nam::NamStage;
using stagetest::share;

namespace
{
using Warm = NamStage::Warm;

std::vector<float> sine (size_t n, double cyclesPerSample, float amplitude = 0.5f)
{
    std::vector<float> x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = amplitude * float (std::sin (2.0 * std::numbers::pi * cyclesPerSample * double (i)));
    return x;
}

// y[t] = bias + sum over m of taps[m] x[t - m], in double precision.
std::vector<float> linearReference (const stagetest::LinearSpec& spec, const std::vector<float>& x)
{
    std::vector<float> y (x.size());
    for (size_t t = 0; t < x.size(); ++t)
    {
        double acc = spec.bias.value_or (0.0f);
        for (size_t m = 0; m < spec.taps.size() && m <= t; ++m)
            acc += double (spec.taps[m]) * double (x[t - m]);
        y[t] = float (acc);
    }
    return y;
}

// Runs a signal through the stage in blocks of `block`, every channel carrying the same signal.
std::vector<std::vector<float>> run (NamStage& stage, const std::vector<float>& x, int channels, int block,
                                     bool applyGain = true)
{
    std::vector<std::vector<float>> out (size_t (channels), x);
    for (size_t i = 0; i < x.size(); i += size_t (block))
    {
        const int n = int (std::min (x.size() - i, size_t (block)));
        float* ptrs[2] = { channels > 0 ? out[0].data() + i : nullptr, channels > 1 ? out[1].data() + i : nullptr };
        EXPECT_TRUE (stage.process (ptrs, channels, n, applyGain));
    }
    return out;
}

NamStage::PreparedPtr prepareText (const std::string& text, double rate = 48000, int block = 256, int channels = 1,
                                   float gainDb = 0.0f, Warm warm = Warm::Full)
{
    return NamStage::prepareModel (share (text), rate, block, gainDb, channels, warm);
}

std::string linearText (const stagetest::LinearSpec& spec = {})
{
    return stagetest::linearModel (spec).dump();
}

double maxError (const std::vector<float>& a, const std::vector<float>& b, size_t from = 0)
{
    double worst = 0.0;
    for (size_t i = from; i < std::min (a.size(), b.size()); ++i)
        worst = std::max (worst, std::abs (double (a[i]) - double (b[i])));
    return worst;
}
} // namespace

TEST (NamStage, EmptyStagePassesThroughAndChecksArguments)
{
    NamStage stage;
    stage.prepare (zephyramp::dsp::ChainSpec::of (48000, 256, 1));
    EXPECT_EQ (stage.latencySamples(), 0);
    EXPECT_EQ (stage.modelSampleRate(), 0.0);
    EXPECT_EQ (stage.prewarmSamples(), 0);

    auto x = sine (64, 0.01);
    const auto original = x;
    float* ptrs[] = { x.data() };
    EXPECT_TRUE (stage.process (ptrs, 1, 64, true));
    EXPECT_EQ (x, original);

    EXPECT_TRUE (stage.process (nullptr, 1, 0, true));
    EXPECT_FALSE (stage.process (nullptr, 1, 16, true));
    EXPECT_FALSE (stage.process (ptrs, 2, 16, true)); // prepared for one channel
    EXPECT_FALSE (stage.process (ptrs, -1, 16, true));
    EXPECT_FALSE (stage.process (ptrs, 1, -1, true));
    EXPECT_TRUE (stage.process (nullptr, 0, 16, true));
}

TEST (NamStage, RetiredSetsAreFreedOnlyAfterAnAudioBlock)
{
    stagetest::registerProbe();
    const int before = stagetest::probe().alive;
    NamStage stage;
    stage.prepare (zephyramp::dsp::ChainSpec::of (48000, 128, 1));
    ASSERT_TRUE (stage.install (prepareText (stagetest::probeNam())));
    ASSERT_TRUE (stage.install (prepareText (stagetest::probeNam())));
    EXPECT_EQ (stage.retiredSets(), 1);
    EXPECT_EQ (stagetest::probe().alive, before + 2);

    stage.collectGarbage();
    EXPECT_EQ (stage.retiredSets(), 1); // no block has started since

    std::vector<float> x (128);
    float* ptrs[] = { x.data(), x.data() };
    EXPECT_FALSE (stage.process (ptrs, 2, 128, true)); // refused calls do not count as blocks
    stage.collectGarbage();
    EXPECT_EQ (stage.retiredSets(), 1);

    EXPECT_TRUE (stage.process (ptrs, 1, 128, true));
    stage.collectGarbage();
    EXPECT_EQ (stage.retiredSets(), 0);
    EXPECT_EQ (stagetest::probe().alive, before + 1);
}

TEST (NamStage, PrepareModelRefusesWhatCannotPlay)
{
    auto withRate = [] (std::optional<double> rate) {
        stagetest::LinearSpec s;
        s.sampleRate = rate;
        return linearText (s);
    };
    const struct
    {
        const char* name;
        std::string text;
        bool accepted;
        double modelRate;
    } cases[] = {
        { "48000", withRate (48000.0), true, 48000.0 },
        { "no rate", withRate (std::nullopt), true, -1.0 },
        { "0.4 Hz above", withRate (48000.4), true, 48000.4 },
        { "0.6 Hz above", withRate (48000.6), false, 0 },
        { "44100", withRate (44100.0), false, 0 },
        { "96000, twice oversampled", withRate (96000.0), true, 96000.0 },
        { "88200", withRate (88200.0), false, 0 },
        { "two outputs", stagetest::probeNam (0, 1.0f, 2), false, 0 },
        { "not a model", "{\"version\":\"0.5.4\"}", false, 0 },
        { "not JSON", "NAMZ", false, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto prepared = prepareText (c.text);
        EXPECT_EQ (prepared != nullptr, c.accepted);
        if (prepared == nullptr)
            continue;
        NamStage stage;
        stage.prepare (zephyramp::dsp::ChainSpec::of (48000, 256, 1));
        EXPECT_TRUE (stage.install (std::move (prepared)));
        EXPECT_EQ (stage.modelSampleRate(), c.modelRate);
    }
    EXPECT_EQ (NamStage::prepareModel (nullptr, 48000, 256, 0, 1, Warm::Full), nullptr);

    NamStage stage;
    EXPECT_FALSE (stage.install (nullptr));
    EXPECT_FALSE (stage.loadModelFromMemory ("{}", 2, 0.0f));
    EXPECT_FALSE (stage.loadModelFromMemory (nullptr, 0, 0.0f));
}

namespace
{
// Descriptions of a few tens of kilobytes that the engine builds in a moment but that cost several
// cores to play: a thousand LSTM layers of hidden size 1, and 500 WaveNet layers of two channels
// whose receptive field of 256001 samples is also what every prepare feeds them to settle.
std::string heavyLstmText()
{
    const int layers = 1024;
    return nlohmann::json { { "version", "0.5.4" },
                            { "architecture", "LSTM" },
                            { "config", { { "num_layers", layers }, { "input_size", 1 }, { "hidden_size", 1 } } },
                            { "sample_rate", 48000 },
                            { "weights", std::vector<float> (size_t (layers) * 14 + 2, 0.0f) } }
        .dump();
}

std::string heavyWaveNetText()
{
    const int layers = 500;
    const nlohmann::json array { { "input_size", 1 },
                                 { "condition_size", 1 },
                                 { "head", { { "out_channels", 1 }, { "kernel_size", 1 }, { "bias", true } } },
                                 { "channels", 2 },
                                 { "kernel_size", 2 },
                                 { "dilations", std::vector<int> (size_t (layers), 512) },
                                 { "activation", "Tanh" } };
    return nlohmann::json { { "version", "0.5.4" },
                            { "architecture", "WaveNet" },
                            { "config", { { "layers", { array } }, { "head_scale", 1.0 } } },
                            { "sample_rate", 48000 },
                            { "weights", std::vector<float> (2 + size_t (layers) * 18 + 3 + 1, 0.0f) } }
        .dump();
}
} // namespace

TEST (NamStage, ACaptureTooHeavyToPlayIsRefusedBeforeItIsBuiltAndThePreviousOneKeepsPlaying)
{
    const auto lstm = heavyLstmText();
    const auto namz = stagetest::packNamz (nlohmann::json::parse (lstm));
    const struct
    {
        const char* name;
        stagetest::SharedBytes bytes;
    } cases[] = {
        { "LSTM of 1024 layers", share (lstm) },
        { "the same LSTM in a NAMZ container", share (namz) },
        { "WaveNet of 500 layers", share (heavyWaveNetText()) },
    };
    stagetest::LinearSpec half;
    half.taps = { 0.5f };
    const auto halfText = linearText (half);
    const auto x = sine (4096, 0.01);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        NamStage stage;
        stage.prepare (zephyramp::dsp::ChainSpec::of (48000, 64, 1));
        ASSERT_TRUE (stage.loadModelFromMemory (halfText.data(), halfText.size(), 0.0f));

        const auto started = std::chrono::steady_clock::now();
        std::string why;
        auto prepared = NamStage::prepareModel (c.bytes, 48000, 64, 0.0f, 1, Warm::Minimal, &why);
        // (Built, it would take seconds more to warm again.)
        ASSERT_EQ (prepared, nullptr);
        EXPECT_NE (why.find ("times the computation a capture may take to play in real time"), std::string::npos) << why;
        EXPECT_FALSE (stage.loadModelFromMemory (c.bytes->data(), c.bytes->size(), 0.0f));
        // Refused from its description: no warm-up ran.
        EXPECT_LT (std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count(), 0.5);

        const auto y = run (stage, x, 1, 64);
        std::vector<float> expected (x.size());
        for (size_t i = 0; i < x.size(); ++i)
            expected[i] = 0.5f * x[i];
        EXPECT_LT (maxError (y[0], expected), 1e-6);
    }
}

TEST (NamStage, OutputGainFollowsLoudness)
{
    const struct
    {
        std::optional<double> loudness;
        float gainDb;
        float expected;
    } cases[] = {
        { std::nullopt, 0.0f, 1.0f },
        { -18.0, 0.0f, 1.0f },
        { -12.0, 0.0f, std::pow (10.0f, -6.0f / 20.0f) },
        { -12.0, 3.0f, std::pow (10.0f, -3.0f / 20.0f) },
        { std::nullopt, -6.0f, std::pow (10.0f, -6.0f / 20.0f) },
    };
    for (const auto& c : cases)
    {
        stagetest::LinearSpec spec;
        spec.taps = { 1.0f };
        spec.loudness = c.loudness;
        auto prepared = prepareText (linearText (spec), 48000, 64, 1, c.gainDb);
        ASSERT_NE (prepared, nullptr);
        EXPECT_NEAR (prepared->set->gain, c.expected, 1e-6f);

        NamStage stage;
        stage.prepare (zephyramp::dsp::ChainSpec::of (48000, 64, 1));
        ASSERT_TRUE (stage.install (std::move (prepared)));
        const auto x = sine (64, 0.02);
        const auto withGain = run (stage, x, 1, 64, true)[0];
        const auto without = run (stage, x, 1, 64, false)[0];
        for (size_t i = 0; i < x.size(); ++i)
        {
            ASSERT_NEAR (withGain[i], x[i] * c.expected, 1e-6f);
            ASSERT_NEAR (without[i], x[i], 1e-6f);
        }
    }
}

TEST (NamStage, PlaysLinearModelAtEveryHostRate)
{
    stagetest::LinearSpec spec;
    spec.taps = { 0.6f, -0.3f, 0.2f, 0.1f };
    spec.bias = 0.0f;
    const std::string text = linearText (spec);

    for (double rate : { 48000.0, 44100.0, 88200.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        NamStage stage;
        stage.prepare (zephyramp::dsp::ChainSpec::of (rate, 256, 1));
        ASSERT_TRUE (stage.install (prepareText (text, rate, 256, 1)));
        const int latency = stage.latencySamples();
        EXPECT_EQ (latency, NamStage::rateMatch (rate, 48000).latency);
        EXPECT_LE (latency, NamStage::maxLatencySamples (rate));
        EXPECT_EQ (stage.modelSampleRate(), 48000.0);

        // A 200 Hz tone, far inside the passband, comes back delayed by the latency and filtered by
        // the taps (seen at the model rate).
        const size_t n = size_t (rate / 4);
        const double f = 200.0;
        const auto x = sine (n, f / rate);
        const auto y = run (stage, x, 1, 200)[0]; // host blocks not a multiple of the prepared one

        if (rate == 48000.0)
        {
            EXPECT_LT (maxError (y, linearReference (spec, x)), 1e-6);
            continue;
        }
        // The FIR's response to the tone at the model rate, shifted by the latency at the host rate.
        const double w = 2.0 * std::numbers::pi * f / 48000.0;
        double re = 0, im = 0;
        for (size_t m = 0; m < spec.taps.size(); ++m)
        {
            re += spec.taps[m] * std::cos (w * double (m));
            im -= spec.taps[m] * std::sin (w * double (m));
        }
        const double magnitude = std::hypot (re, im), phase = std::atan2 (im, re);
        double worst = 0;
        // The exact delay: 32 samples of each resampler, at its input rate.
        const double delay = 32.0 + 32.0 * rate / 48000.0;
        EXPECT_EQ (latency, int (std::lround (delay)));
        for (size_t t = size_t (latency) + 200; t < n; ++t)
        {
            const double ideal = 0.5 * magnitude * std::sin (2.0 * std::numbers::pi * f / rate * (double (t) - delay) + phase);
            worst = std::max (worst, std::abs (double (y[t]) - ideal));
        }
        EXPECT_LT (worst, 5e-4);
    }
}

TEST (NamStage, InstallReconfiguresForTheStage)
{
    stagetest::LinearSpec spec;
    spec.taps = { 0.5f, 0.5f };
    auto prepared = prepareText (linearText (spec), 44100, 256, 1);
    ASSERT_NE (prepared, nullptr);
    EXPECT_TRUE (prepared->set->rateMatch.resample);

    NamStage stage;
    stage.prepare (zephyramp::dsp::ChainSpec::of (48000, 512, 1));
    ASSERT_TRUE (stage.install (std::move (prepared)));
    EXPECT_EQ (stage.latencySamples(), 0);
    const auto x = sine (2000, 0.013);
    EXPECT_LT (maxError (run (stage, x, 1, 512)[0], linearReference (spec, x)), 1e-6);

    // A later prepare reconfigures the live set for the new rate.
    stage.prepare (zephyramp::dsp::ChainSpec::of (96000, 128, 1));
    EXPECT_EQ (stage.latencySamples(), 96);

    // A rate the set cannot run at leaves it installed but refusing to play, until a good prepare.
    stage.prepare (zephyramp::dsp::ChainSpec::of (0.0, 128, 1));
    EXPECT_EQ (stage.latencySamples(), 0);
    auto y = x;
    float* ptrs[] = { y.data() };
    EXPECT_FALSE (stage.process (ptrs, 1, 128, true));
    EXPECT_EQ (y, x);
    EXPECT_FALSE (stage.install (prepareText (linearText (spec)))); // nor does a new set configure
    stage.prepare (zephyramp::dsp::ChainSpec::of (48000, 128, 1));
    EXPECT_TRUE (stage.process (ptrs, 1, 128, true));
    EXPECT_NE (y, x);
}

TEST (NamStage, MonoSetGrowsASecondInstanceForStereo)
{
    stagetest::LinearSpec spec;
    spec.taps = { 0.25f, -0.5f, 0.75f };
    const auto x = sine (1000, 0.021);
    const auto expected = linearReference (spec, x);

    auto mono = prepareText (linearText (spec), 48000, 256, 1);
    ASSERT_NE (mono, nullptr);
    EXPECT_NE (mono->set->bytes, nullptr);
    EXPECT_EQ (mono->set->dsp[1], nullptr);
    auto stereo = prepareText (linearText (spec), 48000, 256, 2);
    ASSERT_NE (stereo, nullptr);
    EXPECT_EQ (stereo->set->bytes, nullptr);
    EXPECT_NE (stereo->set->dsp[1], nullptr);

    NamStage stage;
    stage.prepare (zephyramp::dsp::ChainSpec::of (48000, 256, 2));
    ASSERT_TRUE (stage.install (std::move (mono)));
    auto out = run (stage, x, 2, 256);
    EXPECT_LT (maxError (out[0], expected), 1e-6);
    EXPECT_LT (maxError (out[1], expected), 1e-6);

    // loadModelFromMemory keeps its own copy of the bytes for a later second instance.
    NamStage copying;
    copying.prepare (zephyramp::dsp::ChainSpec::of (48000, 256, 1));
    {
        std::string temporary = linearText (spec);
        ASSERT_TRUE (copying.loadModelFromMemory (temporary.data(), temporary.size(), 0.0f));
        std::fill (temporary.begin(), temporary.end(), 'x');
    }
    copying.prepare (zephyramp::dsp::ChainSpec::of (48000, 256, 2));
    out = run (copying, x, 2, 256);
    EXPECT_LT (maxError (out[1], expected), 1e-6);
}

TEST (NamStage, NamAndNamzPlayIdentically)
{
    stagetest::LinearSpec spec;
    spec.taps = { 0.3f, -0.2f, 0.15f, 0.4f, -0.05f };
    spec.bias = 0.001f;
    spec.loudness = -15.0;
    const auto model = stagetest::linearModel (spec);
    stagetest::PackOptions shuffled;
    shuffled.shuffle = true;
    shuffled.version = 2;
    shuffled.meta = R"({"tone_type":"clean"})";

    const auto x = sine (4000, 0.0071);
    std::vector<std::vector<float>> outputs;
    for (const auto& bytes : { share (model.dump()), share (stagetest::packNamz (model)), share (stagetest::packNamz (model, shuffled)) })
    {
        NamStage stage;
        stage.prepare (zephyramp::dsp::ChainSpec::of (44100, 128, 1));
        ASSERT_TRUE (stage.install (NamStage::prepareModel (bytes, 44100, 128, 0.0f, 1, Warm::Full)));
        outputs.push_back (run (stage, x, 1, 128)[0]);
    }
    EXPECT_EQ (outputs[0], outputs[1]);
    EXPECT_EQ (outputs[0], outputs[2]);
}

TEST (NamStage, FullRetiredListRefusesInsteadOfDeferring)
{
    stagetest::registerProbe();
    const int before = stagetest::probe().alive;
    NamStage stage;
    stage.prepare (zephyramp::dsp::ChainSpec::of (48000, 64, 1));

    // Installs 2 to 65 each retire the set before them and fill the 64 slots.
    for (int i = 0; i < 65; ++i)
        ASSERT_TRUE (stage.install (prepareText (stagetest::probeNam (0, float (i + 1)), 48000, 64))) << i;
    EXPECT_EQ (stage.retiredSets(), NamStage::kRetiredSlots);

    // The 66th would leave its set pending with nowhere to retire the live one: refused and freed.
    EXPECT_FALSE (stage.install (prepareText (stagetest::probeNam (0, 100.0f), 48000, 64)));
    EXPECT_FALSE (stage.hasPendingHandOver());
    EXPECT_EQ (stagetest::probe().alive, before + 65);

    // A clear waits too, and the old set keeps playing until a block has passed.
    stage.clearModel();
    EXPECT_TRUE (stage.hasPendingHandOver());
    std::vector<float> x (64, 1.0f);
    EXPECT_EQ (run (stage, x, 1, 64)[0][0], 65.0f);
    stage.collectGarbage(); // frees the 64 retired sets and performs the clear
    EXPECT_FALSE (stage.hasPendingHandOver());
    EXPECT_EQ (stage.retiredSets(), 1);
    EXPECT_EQ (run (stage, x, 1, 64)[0][0], 1.0f); // passes through
    EXPECT_EQ (stage.latencySamples(), 0);
    EXPECT_EQ (stage.modelSampleRate(), 0.0);

    EXPECT_TRUE (stage.install (prepareText (stagetest::probeNam (0, 7.0f), 48000, 64)));
    EXPECT_EQ (run (stage, x, 1, 64)[0][0], 7.0f);
    stage.collectGarbage();
    EXPECT_EQ (stagetest::probe().alive, before + 1);
}

TEST (NamStage, InstanceThatLosesItsInputIsDrainedOnce)
{
    stagetest::registerProbe();
    auto prepared = prepareText (stagetest::probeNam (1000), 48000, 256, 2);
    ASSERT_NE (prepared, nullptr);
    const int settle = prepared->set->settleSamples;
    EXPECT_EQ (settle, 1000);

    NamStage stage;
    stage.prepare (zephyramp::dsp::ChainSpec::of (48000, 256, 2));
    ASSERT_TRUE (stage.install (std::move (prepared)));
    EXPECT_EQ (stage.prewarmSamples(), 1000);
    const auto x = sine (256 * 4, 0.01);
    run (stage, x, 2, 256);
    EXPECT_EQ (stage.drainedSamples(), 0);

    const auto start = stage.drainedSamples();
    run (stage, x, 1, 256); // instance 1 gets 4 x 256 >= 1000 samples of silence
    EXPECT_EQ (stage.drainedSamples() - start, settle);
    run (stage, x, 1, 256);
    EXPECT_EQ (stage.drainedSamples() - start, settle);

    // No channels: instance 0 drains now, over calls of any length.
    run (stage, x, 0, 100);
    EXPECT_EQ (stage.drainedSamples() - start, 2 * settle);
    run (stage, x, 0, 100);
    EXPECT_EQ (stage.drainedSamples() - start, 2 * settle);
}

TEST (NamStage, StatefulSetSettlesForHalfASecondOnEveryReset)
{
    stagetest::registerProbe();
    auto set = std::make_unique<NamStage::ModelSet>();
    set->dsp[0] = std::make_unique<stagetest::ProbeDsp> (1, 48000, 0, 1.0f);
    set->dsp[1] = std::make_unique<stagetest::ProbeDsp> (1, 48000, 0, 1.0f);
    set->modelRate = 48000;
    set->prewarmSamples = 100;
    set->stateful = true;
    ASSERT_TRUE (set->configure (256, 2, 48000));
    EXPECT_EQ (set->settleSamples, 24000);
    ASSERT_TRUE (set->configure (256, 2, 44100));
    EXPECT_EQ (set->settleSamples, int (std::ceil (44100.0 / 48000.0 * (24000 + 64))) + 64);
    ASSERT_TRUE (set->configure (256, 2, 48000));

    NamStage::PreparedPtr prepared (new NamStage::Prepared);
    prepared->set = std::move (set);
    NamStage stage;
    stage.prepare (zephyramp::dsp::ChainSpec::of (48000, 256, 1));
    ASSERT_TRUE (stage.install (std::move (prepared)));

    run (stage, sine (256, 0.01), 1, 256);
    for (int i = 0; i < 2; ++i)
    {
        const auto before = stagetest::probe().processed.load();
        stage.reset();
        EXPECT_EQ (stagetest::probe().processed.load() - before, 24000); // only instance 0 ran real input
    }
}

// A small Linear model whose config also carries a huge "dilations" list (a key the Linear model
// never reads) builds and plays; its warm-up must still be bounded, or the next prepare after it
// has played feeds it billions of samples of silence and the rig player never fades it in.
TEST (NamStage, KeysAModelDoesNotReadCannotStallItsPrepare)
{
    auto model = stagetest::linearModel();
    model["config"]["dilations"] = { 2000000000 };
    NamStage stage;
    stage.prepare (zephyramp::dsp::ChainSpec::of (48000, 64, 1));
    ASSERT_TRUE (stage.install (prepareText (model.dump(), 48000, 64, 1, 0.0f, Warm::Minimal)));
    ASSERT_LE (stage.prewarmSamples(), 262144 + 48000) << "the engine's receptive limit plus the penalty";

    // Played, then prepared at another rate and block (each prepare settles it with silence): it
    // plays on at once.
    run (stage, sine (256, 0.01), 1, 64);
    for (const double rate : { 44100.0, 48000.0 })
    {
        stage.prepare (zephyramp::dsp::ChainSpec::of (rate, 128, 1));
        EXPECT_GT (std::abs (run (stage, sine (512, 0.01), 1, 128)[0].back()), 0.0f) << rate;
    }
}

TEST (NamStage, MinimalWarmSkipsTheFullPrewarm)
{
    stagetest::registerProbe();
    const std::string text = stagetest::probeNam (20000);
    for (auto warm : { Warm::Full, Warm::Minimal })
    {
        const auto before = stagetest::probe().processed.load();
        auto prepared = prepareText (text, 48000, 256, 1, 0.0f, warm);
        ASSERT_NE (prepared, nullptr);
        const auto ran = stagetest::probe().processed.load() - before;
        if (warm == Warm::Full)
            EXPECT_GE (ran, 20000);
        else
            EXPECT_EQ (ran, 128 + 16); // one chunk of silence at the chunk capacity (a piece of at most 128 samples)
        EXPECT_TRUE (prepared->set->dsp[0]->GetPrewarmOnReset());
    }
}

TEST (NamStage, ProcessAllocatesNothing)
{
    stagetest::LinearSpec spec;
    spec.taps = std::vector<float> (300, 0.001f); // long enough for the partitioned way
    const std::string text = linearText (spec);

    for (double rate : { 48000.0, 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        NamStage stage;
        stage.prepare (zephyramp::dsp::ChainSpec::of (rate, 256, 2));
        std::vector<float> left = sine (1024, 0.01), right = left;
        float* ptrs[] = { left.data(), right.data() };

        {
            mbtest::AllocationGuard guard;
            EXPECT_TRUE (stage.process (ptrs, 2, 1024, true)); // no model
            EXPECT_EQ (guard.count(), 0u);
        }
        ASSERT_TRUE (stage.install (prepareText (text, rate, 256, 1)));
        mbtest::AllocationGuard guard;
        for (int i = 0; i < 20; ++i)
        {
            EXPECT_TRUE (stage.process (ptrs, 2, 1024, true)); // longer than the prepared block
            EXPECT_TRUE (stage.process (ptrs, 1, 100, false)); // drains the second instance
            EXPECT_TRUE (stage.process (ptrs, 0, 256, true));
        }
        EXPECT_EQ (guard.count(), 0u);
        EXPECT_TRUE (std::all_of (left.begin(), left.end(), [] (float v) { return std::isfinite (v); }));
    }
}

//==============================================================================
// One thread plays blocks while another installs and clears models; retired sets must outlive every
// block that could still run them, and nothing may leak.
namespace
{
void stressInstallWhilePlaying (double rate, int rounds)
{
    stagetest::registerProbe();
    const int aliveBefore = stagetest::probe().alive;
    const int violationsBefore = stagetest::probe().violations;

    stagetest::LinearSpec spec;
    spec.taps = { 0.5f, 0.25f, 0.125f };
    const auto linear = share (linearText (spec));
    const auto probe = share (stagetest::probeNam (300, 0.5f));
    const auto packed = share (stagetest::packNamz (stagetest::linearModel (spec)));

    {
        NamStage stage;
        stage.prepare (zephyramp::dsp::ChainSpec::of (rate, 128, 2));

        const int expectedLatency = NamStage::rateMatch (rate, 48000).latency;
        std::atomic<bool> stop { false };
        std::atomic<long> blocks { 0 }, nonFinite { 0 }, failed { 0 };
        std::thread audio ([&] {
            std::vector<float> left (160), right (160);
            float* ptrs[] = { left.data(), right.data() };
            for (long b = 0; ! stop.load (std::memory_order_relaxed); ++b)
            {
                for (size_t i = 0; i < left.size(); ++i)
                    left[i] = right[i] = float (std::sin (0.01 * double (size_t (b) * left.size() + i)));
                const int channels = int (b % 3); // 0, 1 and 2 channels, so draining runs too
                if (! stage.process (ptrs, channels, 160, true))
                    ++failed;
                for (size_t i = 0; i < left.size(); ++i)
                    if (! std::isfinite (left[i]) || ! std::isfinite (right[i]))
                        ++nonFinite;
                const int latency = stage.latencySamples();
                if ((latency != 0 && latency != expectedLatency) || stage.prewarmSamples() < 0 || stage.modelSampleRate() < 0.0)
                    ++failed;
                blocks.fetch_add (1, std::memory_order_relaxed);
            }
        });

        int installed = 0;
        for (int round = 0; round < rounds; ++round)
        {
            const auto& bytes = round % 3 == 0 ? linear : round % 3 == 1 ? probe : packed;
            auto prepared = NamStage::prepareModel (bytes, rate, 128, 0.0f, round % 2 == 0 ? 1 : 2, Warm::Minimal);
            ASSERT_NE (prepared, nullptr);
            installed += stage.install (std::move (prepared)) ? 1 : 0;
            if (round % 7 == 0)
                stage.clearModel();
            stage.collectGarbage();
        }

        stop = true;
        audio.join();
        EXPECT_GT (installed, 0);
        EXPECT_GT (blocks.load(), 0);
        EXPECT_EQ (nonFinite.load(), 0);
        EXPECT_EQ (failed.load(), 0);

        // Once audio has stopped, a block lets everything retired go; a second one the set that a
        // deferred hand-over may have retired on the way.
        float* none[] = { nullptr, nullptr };
        for (int i = 0; i < 2; ++i)
        {
            stage.process (none, 0, 0, true);
            stage.collectGarbage();
        }
        EXPECT_EQ (stage.retiredSets(), 0);
        EXPECT_FALSE (stage.hasPendingHandOver());
    }
    EXPECT_EQ (stagetest::probe().alive, aliveBefore);
    EXPECT_EQ (stagetest::probe().violations, violationsBefore);
}
} // namespace

TEST (NamStageConcurrency, InstallAndClearWhilePlaying)
{
#if defined(MB_TSAN_BUILD)
    stressInstallWhilePlaying (48000, 2000);
    stressInstallWhilePlaying (44100, 20);
#else
    stressInstallWhilePlaying (48000, 10000);
    stressInstallWhilePlaying (44100, 150);
#endif
}

// A WaveNet (its biases give it an output of its own on silence) whose output is fixed by its last
// receptive field: once it has settled on silence, processHeld gives what process gives, with the
// rate converters (at any ratio) and the model's state where they would be, so that the signal
// after the silence plays the same too; and a host block larger than the piece the model runs in
// plays as the same samples in smaller blocks.
TEST (NamStage, AModelSettledOnSilenceIsHeldAsItWouldPlay)
{
    auto spec = namtest::standardWaveNet();
    for (auto& a : spec.arrays)
        a.dilations = { 1, 2, 4, 8, 16, 32 };
    const auto model = namtest::waveNetDescription (spec);
    for (const double modelRate : { 48000.0, 96000.0 })
        for (const double hostRate : { 48000.0, 44100.0 })
        {
            SCOPED_TRACE (testing::Message() << modelRate << " on " << hostRate);
            auto text = model;
            text["sample_rate"] = modelRate;
            NamStage played, held;
            for (auto* stage : { &played, &held })
            {
                stage->prepare (zephyramp::dsp::ChainSpec::of (hostRate, 512, 1));
                ASSERT_TRUE (stage->install (prepareText (text.dump(), hostRate, 512, 1)));
            }
            EXPECT_TRUE (held.stateless());
            const auto note = sine (3000, 0.2);
            std::vector<float> silence (4096, 0.0f);
            auto input = note;
            input.insert (input.end(), silence.begin(), silence.end());
            ASSERT_EQ (run (played, input, 1, 512)[0], run (held, input, 1, 128)[0]);

            std::vector<float> a = silence, b = silence;
            for (size_t i = 0; i < a.size(); i += 64)
            {
                float* pa[] = { a.data() + i };
                float* pb[] = { b.data() + i };
                ASSERT_TRUE (played.process (pa, 1, 64, true));
                ASSERT_TRUE (held.processHeld (pb, 1, 64, true));
            }
            // The model's output on silence, computed anew at every sample, may differ in its last
            // bit from one sample to the next; held, it is its last sample.
            EXPECT_NE (a.back(), 0.0f);
            EXPECT_LT (maxError (a, b), 1e-6);
            EXPECT_LT (maxError (run (played, note, 1, 64)[0], run (held, note, 1, 64)[0]), 1e-6);
        }
}
