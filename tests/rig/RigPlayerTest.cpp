#include "RigFixtures.h"

#include "testkit/AllocationGuard.h"

#include <gtest/gtest.h>

using namespace rigtest;
using brightloom::rigplayer::RigPlayer;

namespace
{
constexpr int kBlock = 64;

} // namespace

TEST (RigPlayer, SelectingADevicePlaysItsCapture)
{
    mbtest::TempDir dir;
    struct Case
    {
        const char* name;
        std::vector<float> taps;
        int delay;
        float gain;
    };
    for (const Case& c : { Case { "identity", { 1.0f }, 0, 1.0f }, Case { "gain", { 0.5f }, 0, 0.5f },
                           Case { "delay", { 0.0f, 0.0f, 0.0f, 1.0f }, 3, 1.0f }, Case { "polarity", { -1.0f }, 0, -1.0f } })
    {
        Harness h (48000.0, kBlock);
        h.captured.addDevice (singleCapture (dir, c.name, linearCapture (c.taps)));
        h.prepare();
        h.captured.select (0);
        EXPECT_EQ (h.captured.deviceName(), juce::String (c.name));
        ASSERT_TRUE (h.captured.player().active());
        h.settle();
        EXPECT_EQ (h.captured.stageModel (0), "a.nam");
        EXPECT_EQ (h.captured.stageModel (1), "a.nam");

        const auto x = sine (kBlock * 40, 220.0);
        const auto y = h.play (x);
        const auto want = shifted (x, c.delay, c.gain);
        EXPECT_LT (maxAbsDiff (y, want, 8, y.size()), 1e-5f) << c.name;
        EXPECT_EQ (h.amp.modelLatency(), 0);
    }
}

TEST (RigPlayer, TheGapBeforeTheFirstInstallIsSilentAndFadesIn)
{
    mbtest::TempDir dir;
    Harness h (48000.0, kBlock);
    h.captured.addDevice (singleCapture (dir, "gain", gainCapture (0.5f)));
    h.prepare();
    h.captured.select (0);

    // Blocks played before any sync: nothing is installed, and nothing of the raw input leaks.
    const auto x = sine (kBlock * 8, 220.0);
    const auto before = h.play (x, true, false);
    for (float v : before)
        ASSERT_EQ (v, 0.0f);

    // Then the models land and the stage fades in without a step.
    const auto y = h.play (sine (kBlock * 200, 50.0, 0.5, 48000.0, kBlock * 8));
    EXPECT_LT (maxStep (y), 0.02f);
    EXPECT_NEAR (*std::max_element (y.end() - 2000, y.end()), 0.25f, 1e-3f);
}

TEST (RigPlayer, SwitchingDevicesAndCapturesHasNoClick)
{
    mbtest::TempDir dir;
    Harness h (48000.0, kBlock);
    // Device 0: a two-position selector between two captures; device 1: a single capture.
    RigSpec::ChainEntry e;
    e.capture.controls.push_back (control ("Voice", { "dark", "bright" }, RigSpec::Role::channel));
    e.capture.files = { file ("dark.nam", { { "Voice", "dark" } }), file ("bright.nam", { { "Voice", "bright" } }) };
    h.captured.addDevice (rigFolder (dir, "two", { { "dark.nam", gainCapture (0.3f) }, { "bright.nam", gainCapture (-0.9f) } }, e));
    h.captured.addDevice (singleCapture (dir, "one", gainCapture (0.6f)));
    h.prepare();
    h.captured.select (0);
    h.settle();

    const int n = kBlock * 300;
    auto x = sine (n, 60.0);
    auto y = h.play (x);
    EXPECT_LT (maxAbsDiff (y, shifted (x, 0, 0.3f), 0, y.size()), 1e-5f);

    // A control change cross-fades between the two slots.
    ASSERT_TRUE (h.captured.player().chooseOption ("Voice", "bright"));
    x = sine (n + 200, 60.0, 0.5, 48000.0, n);
    auto before = h.play (x);
    EXPECT_LT (maxStep (before), 0.02f);
    EXPECT_LT (maxAbsDiff (before, shifted (x, 0, -0.9f), before.size() - 2000, before.size()), 1e-5f);
    EXPECT_FALSE (h.captured.player().chooseOption ("Voice", "missing"));

    // A device change fades the old capture out, loads, and fades in: never a step, and never the
    // raw input (the polarity flip would show it). The change lands where the signal is loud.
    h.captured.select (1);
    x = sine (n, 60.0, 0.5, 48000.0, 2 * n + 200);
    y = h.play (x);
    y.insert (y.begin(), before.back());
    EXPECT_LT (maxStep (y), 0.02f);
    y.erase (y.begin());
    EXPECT_LT (maxAbsDiff (y, shifted (x, 0, 0.6f), y.size() - 2000, y.size()), 1e-5f);
}

TEST (RigPlayer, ControlPositionsChooseFilesAndTheCrossfadeCentre)
{
    mbtest::TempDir dir;
    Harness h (48000.0, kBlock);
    RigSpec::ChainEntry e;
    e.capture.controls.push_back (control ("Gain", { "0", "10" }, RigSpec::Role::gain, 10));
    e.capture.files = { file ("g0.nam", { { "Gain", "0" } }), file ("g10.nam", { { "Gain", "10" } }) };
    h.captured.addDevice (rigFolder (dir, "sweep", { { "g0.nam", gainCapture (0.2f) }, { "g10.nam", gainCapture (1.0f) } }, e));
    h.prepare();
    h.captured.select (0);
    auto& p = h.captured.player();
    EXPECT_EQ (p.sweepControl(), "Gain");
    EXPECT_EQ (p.sweepPosition(), 0.0); // "0" and "10" are both 5 from the centre: the earlier wins

    struct Case
    {
        double position, width;
        float gain;
    };
    for (const Case c : { Case { 5.0, 1.0, 0.6f }, Case { 2.5, 1.0, 0.4f }, Case { 4.0, 0.0, 0.2f }, Case { 6.0, 0.0, 1.0f } })
    {
        p.setCrossfade (p.crossfadeCentre(), c.width);
        ASSERT_TRUE (p.setControlValue ("Gain", c.position));
        h.settle (100);
        const auto x = sine (kBlock * 50, 220.0);
        const auto y = h.play (x);
        EXPECT_LT (maxAbsDiff (y, shifted (x, 0, c.gain), y.size() - 1000, y.size()), 1e-4f) << c.position << " " << c.width;
    }
}

TEST (RigPlayer, ABuiltDeviceTakesOverWithoutAGap)
{
    // Two devices kept: the one not chosen builds the capture its knob plays in the background, so
    // that a switch reads no file; the old device plays on while the new one warms up and settles,
    // then they cross-fade in 20 ms, never dipping below either.
    mbtest::TempDir dir;
    Harness h (48000.0, kBlock);
    h.captured.addDevice (singleCapture (dir, "low", gainCapture (0.3f)));
    h.captured.addDevice (singleCapture (dir, "high", gainCapture (0.6f)));
    h.prepare();
    h.captured.keepBuilt ({ 0, 1 });
    h.captured.select (0);
    h.settle();
    ASSERT_TRUE (h.captured.built());

    int kept = -1;
    for (int d = 0; d < zephyramp::core::CapturedBlock::maxDecks; ++d)
        if (h.captured.deckDevice (d) == 1)
            kept = d;
    ASSERT_GE (kept, 0);
    EXPECT_EQ (h.captured.deckPlayer (kept).installedModels(), 1); // what its knob plays, built while not chosen
    ASSERT_NE (h.captured.deckPlayer (kept).models()[0].bytes, nullptr); // but read

    const int n = kBlock * 200;
    const auto x = sine (n, 55.0);
    h.captured.select (1);
    const auto y = h.play (x);
    EXPECT_EQ (h.captured.installs(), 1); // built from its bytes

    // The gain each sample plays at: 0.3 until the new device has settled, 0.6 after the fade.
    size_t first = y.size(), last = 0;
    for (size_t i = 0; i < y.size(); ++i)
    {
        if (std::abs (x[i]) < 0.05f)
            continue;
        const float g = y[i] / x[i];
        ASSERT_GT (g, 0.3f - 1e-4f) << i;
        ASSERT_LT (g, 0.6f + 1e-4f) << i;
        if (g > 0.3f + 1e-4f)
            first = std::min (first, i);
        if (g < 0.6f - 1e-4f)
            last = i;
    }
    const auto settle = static_cast<size_t> (brightloom::rigplayer::RigAudio::settleSeconds * 48000.0);
    EXPECT_GE (first + kBlock, settle); // from the block in which it has settled
    EXPECT_LT (first, settle + kBlock);
    EXPECT_LE (last - first, static_cast<size_t> (zephyramp::core::DeckMix::crossfadeSeconds * 48000.0) + 1);
}

TEST (RigPlayer, AKeptDeviceChosenWhileNothingPlaysNeedsNoLoad)
{
    // While a missing device is chosen nothing plays, so a switch away has no old device to play
    // on while the new one builds: the kept device's heard capture is built already, and it plays
    // though no load runs after the switch.
    mbtest::TempDir dir;
    Harness h (48000.0, kBlock);
    h.captured.addDevice (singleCapture (dir, "low", gainCapture (0.3f)));
    h.captured.addDevice (singleCapture (dir, "high", gainCapture (0.6f)));
    h.prepare();
    h.captured.keepBuilt ({ 0, 1 });
    h.captured.select (0);
    h.settle();
    h.captured.markMissing ("gone", 5);
    h.settle();
    const auto x = sine (kBlock * 200, 55.0);
    const auto silent = h.play (x);
    EXPECT_EQ (maxAbsDiff (silent, std::vector<float> (silent.size(), 0.0f), 0, silent.size()), 0.0f);

    h.captured.clearMissing();
    h.captured.select (1);
    h.captured.pump ({}); // the message side's pass, with no load to run
    const auto y = h.play (x, true, false);
    EXPECT_LT (maxAbsDiff (y, shifted (x, 0, 0.6f), y.size() - 1000, y.size()), 1e-4f);
}
