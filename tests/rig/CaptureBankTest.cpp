// The capture bank over rig folders read by the device library: every capture a rig lists plays
// where the rig puts it, however many it lists, with only those near the knob built; files that
// share a capture keep their own levels; a capture that could not be read is read again when its
// device is chosen again or when it is wanted anew.

#include "RigFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace rigtest;

namespace
{
constexpr int kBlock = 64;

/** The gain a plain-gain capture plays at: the output of a sine over its input, after the fades. */
float playedGain (Harness& h)
{
    const auto x = sine (kBlock * 60, 220.0);
    const auto y = h.play (x);
    double xy = 0.0, xx = 0.0;
    for (size_t i = y.size() - 1000; i < y.size(); ++i)
    {
        xy += static_cast<double> (x[i]) * y[i];
        xx += static_cast<double> (x[i]) * x[i];
    }
    return static_cast<float> (xy / xx);
}

/** A swept "Gain" control with a capture at each of the given steps of `sweep`, capture k a plain
    gain of gains[k]; steps whose text is empty are not written (their file is missing). */
Pack sweptRig (const mbtest::TempDir& dir, const std::vector<int>& steps, int sweep, const std::vector<float>& gains,
               const std::vector<bool>& written)
{
    std::string values, files;
    std::vector<std::pair<std::string, std::string>> texts;
    for (size_t k = 0; k < steps.size(); ++k)
    {
        const auto step = std::to_string (steps[k]);
        values += (k > 0 ? "," : "") + ("\"" + step + "\"");
        files += (k > 0 ? "," : "") + (R"({"file":"g)" + step + R"(.nam","settings":{"Gain":")" + step + R"("}})");
        if (written[k])
            texts.push_back ({ "g" + step + ".nam", gainCapture (gains[k]) });
    }
    return libraryRig (dir, "swept", R"({"kind":"nam","controls":[{"name":"Gain","role":"gain","sweep":)" + std::to_string (sweep)
                                         + R"(,"values":[)" + values + R"(]}],"files":[)" + files + "]}",
                       texts);
}
} // namespace

TEST (CaptureBank, EveryListedCapturePlaysWhereTheRigPutsItWithOnlyTheNearOnesBuilt)
{
    mbtest::TempDir dir;
    std::vector<int> steps;
    std::vector<float> gains;
    for (int k = 0; k < 40; ++k)
    {
        steps.push_back (k);
        gains.push_back (0.1f + 0.02f * static_cast<float> (k));
    }
    const Pack rig = sweptRig (dir, steps, 39, gains, std::vector<bool> (40, true));
    ASSERT_EQ (rig.rig.chain.size(), 1u);
    Harness h (48000.0, kBlock);
    h.captured.addDevice (rig);
    h.prepare();
    h.captured.select (0);
    for (const int k : { 0, 17, 31, 32, 33, 36, 39, 2 })
    {
        SCOPED_TRACE (k);
        h.knobs (10.0f * static_cast<float> (k) / 39.0f, false);
        h.settle (120);
        EXPECT_NEAR (playedGain (h), gains[static_cast<size_t> (k)], 1e-4f);
        EXPECT_LE (h.captured.player().installedModels(), brightloom::rigplayer::RigShared::bankSize);
    }
}

// With the smoothing on, a knob at rest between two captured positions plays both at once: both
// run, and nothing else does.
TEST (CaptureBank, AtRestBetweenTwoCapturesBothRunAndNothingElse)
{
    mbtest::TempDir dir;
    const Pack rig = sweptRig (dir, { 0, 4, 8 }, 8, { 0.2f, 0.4f, 0.8f }, { true, true, true });
    Harness h (48000.0, kBlock);
    h.captured.addDevice (rig);
    h.prepare();
    h.captured.select (0);
    const struct
    {
        float knob;
        bool smooth;
        int runs;
        float low, high;
    } cases[] = { { 6.25f, true, 2, 0.41f, 0.79f }, { 5.0f, true, 1, 0.4f, 0.4f }, { 6.25f, false, 1, 0.4f, 0.8f }, { 10.0f, true, 1, 0.8f, 0.8f },
                  { 2.5f, true, 2, 0.21f, 0.39f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.knob);
        SCOPED_TRACE (c.smooth);
        h.knobs (c.knob, c.smooth);
        h.settle (1000); // past the second after a move that the neighbour stays warm
        const float g = playedGain (h);
        EXPECT_EQ (h.captured.player().audio().modelRuns(), c.runs);
        EXPECT_GE (g, c.low - 1e-4f);
        EXPECT_LE (g, c.high + 1e-4f);
    }
}

TEST (CaptureBank, FilesSharingACaptureKeepTheirOwnLevels)
{
    mbtest::TempDir dir;
    const Pack rig = libraryRig (dir, "pad",
                                 R"({"kind":"nam","controls":[{"name":"Pad","values":["0 dB","-12 dB in","-6 dB out"]}],"files":[)"
                                 R"({"file":"a.nam","settings":{"Pad":"0 dB"}},)"
                                 R"({"file":"a.nam","settings":{"Pad":"-12 dB in"},"input_db":-12},)"
                                 R"({"file":"a.nam","settings":{"Pad":"-6 dB out"},"output_db":-6}]})",
                                 { { "a.nam", gainCapture (1.0f) } });
    Harness h (48000.0, kBlock);
    h.captured.addDevice (rig);
    h.prepare();
    h.captured.select (0);
    const auto selectors = h.captured.selectorList();
    ASSERT_EQ (selectors.size(), 1);
    const struct
    {
        int option;
        float gain;
    } cases[] = { { 1, 0.25119f }, { 2, 0.50119f }, { 0, 1.0f }, { 2, 0.50119f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.option);
        h.captured.applySelector (0, selectors[0], c.option);
        h.settle (60);
        EXPECT_NEAR (playedGain (h), c.gain, 1e-4f);
    }
}

TEST (CaptureBank, ACaptureThatCouldNotBeReadIsReadAgainWhenItsDeviceIsChosenOrItIsWantedAnew)
{
    // Chosen again: the only capture of a device is missing at first, then arrives.
    {
        mbtest::TempDir dir;
        const Pack rig = libraryRig (dir, "late", R"({"kind":"nam","files":[{"file":"a.nam"}]})", {});
        Harness h (48000.0, kBlock);
        h.captured.addDevice (rig);
        h.prepare();
        h.captured.select (0);
        h.settle (40);
        EXPECT_EQ (playedGain (h), 0.0f);
        EXPECT_EQ (h.captured.player().refusedModels(), 1);
        dir.write ("lib-late/late/a.nam", gainCapture (0.7f));
        h.settle (40);
        EXPECT_EQ (playedGain (h), 0.0f) << "not asked for again while nothing changes";
        h.captured.select (0);
        h.settle (40);
        EXPECT_NEAR (playedGain (h), 0.7f, 1e-4f);
    }
    // Wanted anew: the capture at gain 4 is missing while the knob is there (its neighbour stands
    // in), then arrives; the knob goes away and comes back.
    {
        mbtest::TempDir dir;
        const Pack rig = sweptRig (dir, { 0, 4, 8 }, 8, { 0.2f, 0.4f, 0.8f }, { true, false, true });
        Harness h (48000.0, kBlock);
        h.captured.addDevice (rig);
        h.prepare();
        h.captured.select (0);
        h.knobs (5.0f, false);
        h.settle (120);
        EXPECT_NEAR (playedGain (h), 0.8f, 1e-4f);
        dir.write ("lib-swept/swept/g4.nam", gainCapture (0.4f));
        h.settle (40);
        EXPECT_NEAR (playedGain (h), 0.8f, 1e-4f) << "not asked for again while it stays wanted";
        h.knobs (10.0f, false);
        h.settle (60);
        EXPECT_NEAR (playedGain (h), 0.8f, 1e-4f);
        h.knobs (5.0f, false);
        h.settle (120);
        EXPECT_NEAR (playedGain (h), 0.4f, 1e-4f);
    }
}

// At rest only the heard capture runs; a capture the knob jumps to is cold, primed from the recent
// input and heard once it is where it would be had it run all along: from the moment it is heard
// alone the player plays what a player that keeps every capture warm (an offline render) plays.
// The captures remember 40 ms of input, longer than the cross-fade, so that a fault of the priming
// is still heard there.
TEST (CaptureBank, AColdCaptureIsPrimedToWhereItWouldHaveBeen)
{
    mbtest::TempDir dir;
    std::vector<std::pair<std::string, std::string>> texts;
    for (const char* step : { "0", "5", "10" })
    {
        std::vector<float> taps (3840);
        for (size_t i = 0; i < taps.size(); ++i)
            taps[i] = 0.3f * std::sin (0.37f * static_cast<float> (i) * static_cast<float> (1 + std::stoi (step))) / static_cast<float> (1 + i / 4);
        texts.push_back ({ std::string ("g") + step + ".nam", linearCapture (taps, 96000.0) });
    }
    const Pack rig = libraryRig (dir, "fir",
                                 R"({"kind":"nam","controls":[{"name":"Gain","role":"gain","sweep":10,"values":["0","5","10"]}],"files":[)"
                                 R"({"file":"g0.nam","settings":{"Gain":"0"}},{"file":"g5.nam","settings":{"Gain":"5"}},)"
                                 R"({"file":"g10.nam","settings":{"Gain":"10"}}]})",
                                 texts);
    Harness warm (48000.0, kBlock), cold (48000.0, kBlock);
    for (auto* h : { &warm, &cold })
    {
        h->captured.addDevice (rig);
        h->knobs (0.0f, false);
        h->prepare();
        h->captured.select (0);
        h->settle (200);
    }
    warm.captured.controls().nonRealtime.store (true);

    const auto x = sine (kBlock * 1200, 97.0, 0.4);
    const std::vector<float> head (x.begin(), x.begin() + kBlock * 800);
    EXPECT_EQ (warm.play (head), cold.play (head));
    EXPECT_EQ (cold.captured.player().audio().modelRuns(), 1) << "at rest only the heard capture runs";
    EXPECT_EQ (warm.captured.player().audio().modelRuns(), 3);

    for (auto* h : { &warm, &cold })
        h->knobs (10.0f, false);
    int landed = -1;
    std::vector<float> apart;
    for (int k = 800; k < 1200; ++k)
    {
        const std::vector<float> chunk (x.begin() + kBlock * k, x.begin() + kBlock * (k + 1));
        const auto a = warm.play (chunk), b = cold.play (chunk);
        if (landed < 0 && cold.captured.player().publishedPosition() >= 1.0f)
            landed = k;
        else if (landed >= 0 && k < landed + 30)
            apart.push_back (maxAbsDiff (a, b, 0, a.size()));
    }
    ASSERT_GT (landed, 801) << "the cold capture is heard once primed";
    EXPECT_LT (landed, 800 + 48) << "within 64 ms";
    ASSERT_FALSE (apart.empty());
    EXPECT_LT (*std::max_element (apart.begin(), apart.end()), 1e-6f);
}

TEST (CaptureBank, ACaptureTooHeavyToPlayIsRefusedByNameAndTheDeviceBeforeItKeepsPlaying)
{
    // A 28 KB capture the engine builds in a moment but that takes several cores to play: a
    // thousand LSTM layers of hidden size 1.
    const int layers = 1024;
    const auto heavy = nlohmann::json { { "version", "0.5.4" },
                                        { "architecture", "LSTM" },
                                        { "config", { { "num_layers", layers }, { "input_size", 1 }, { "hidden_size", 1 } } },
                                        { "sample_rate", 48000 },
                                        { "weights", std::vector<float> (size_t (layers) * 14 + 2, 0.0f) } }
                           .dump();
    mbtest::TempDir dir;
    Harness h (48000.0, kBlock);
    h.captured.addDevice (singleCapture (dir, "half", gainCapture (0.5f)));
    h.captured.addDevice (singleCapture (dir, "heavy", heavy));
    h.prepare();
    h.captured.select (0);
    h.settle (200);
    ASSERT_NEAR (playedGain (h), 0.5f, 1e-4f);

    const auto started = std::chrono::steady_clock::now();
    h.captured.select (1);
    h.settle (200);
    EXPECT_LT (std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count(), 1.0);
    EXPECT_EQ (h.captured.player().refusedModels(), 1);
    EXPECT_EQ (h.captured.player().installedModels(), 0);
    const auto said = h.captured.lastRefusal();
    EXPECT_TRUE (said.contains (juce::CharPointer_UTF8 ("\xe2\x80\x9c" "a.nam\xe2\x80\x9d of \xe2\x80\x9cheavy\xe2\x80\x9d cannot be played")))
        << said;
    EXPECT_TRUE (said.contains ("times the computation a capture may take to play in real time")) << said;
    EXPECT_NEAR (playedGain (h), 0.5f, 1e-4f) << "the device heard before keeps playing";

    // Another device takes over as usual.
    h.captured.select (0);
    h.settle (200);
    EXPECT_NEAR (playedGain (h), 0.5f, 1e-4f);
}
