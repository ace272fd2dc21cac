/*
 * Checks the octave voice for pitch, gating, fade-out, idling and parameter limits. The effect
 * adds its voice to the input in the same buffer, so voiceOf runs the signal through in blocks and
 * subtracts the input to leave the voice alone. The effect keeps its state between calls, which
 * the idle test uses to go from a sounding voice to a silent one.
 */
#include "EffectSignals.h"
#include "dsp/ChainSettings.h"
#include "dsp/Octave.h"

#include <testkit/AllocationGuard.h>

#include <gtest/gtest.h>

using namespace zephyramp::dsp;
using namespace fxtest;

namespace
{
OctaveDown prepared (float level, float thresholdDb = -50.0f)
{
    OctaveDown o;
    EXPECT_TRUE (o.prepare (ChainSpec::of (48000.0, 512, 1)));
    o.configure (thresholdDb, level, 120.0f);
    return o;
}

// Summed over the blocks of voiceOf and shared by the tests, so a test that checks it must set it
// to zero first.
int allocations = 0;

std::vector<float> voiceOf (OctaveDown& o, const std::vector<float>& in)
{
    auto out = inBlocks (in, 512, [&] (float** ch, int n) {
        // Created inside the callback, so it counts what happens during process and not the
        // buffers that inBlocks needs.
        mbtest::AllocationGuard guard;
        o.process (ch, 1, n);
        allocations += guard.count();
    });
    // This isolates the voice only because the dry signal passes undelayed and at unchanged level.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] -= in[i];
    return out;
}
} // namespace

TEST (OctaveDown, VoiceIsOneOctaveBelowATrackedTone)
{
    for (double hz : { 82.4, 55.0, 110.0 })
    {
        auto o = prepared (1.0f);
        allocations = 0;
        const auto voice = voiceOf (o, sine (48000, hz, 48000.0, 0.3f));
        EXPECT_EQ (allocations, 0);
        EXPECT_TRUE (o.isLocked()) << hz;
        // Measured in the second half of the signal, after the tracker has had half a second to
        // lock. For 82.4 Hz the voice belongs at 41.2 Hz and a second division would give 20.6 Hz.
        const double sub = amplitudeAt (voice, hz / 2.0, 48000.0, 24000, 24000);
        const double subSub = amplitudeAt (voice, hz / 4.0, 48000.0, 24000, 24000);
        const double same = amplitudeAt (voice, hz, 48000.0, 24000, 24000);
        EXPECT_GT (sub, 0.05) << hz;
        EXPECT_LT (subSub, sub * 0.05) << hz; // the second divider is silent at level2 = 0
        EXPECT_LT (same, sub * 0.5) << hz;
    }
}

TEST (OctaveDown, SilentOnSilenceAndBelowTheThreshold)
{
    {
        auto o = prepared (1.0f);
        const std::vector<float> zeros (24000, 0.0f);
        const auto out = inBlocks (zeros, 512, [&] (float** ch, int n) { o.process (ch, 1, n); });
        EXPECT_EQ (out, zeros);
    }
    {
        // A tone 10 dB below the threshold never opens the gate.
        auto o = prepared (1.0f, -30.0f);
        const auto voice = voiceOf (o, sine (24000, 82.4, 48000.0, 0.01f));
        EXPECT_EQ (peak (voice, 0, voice.size()), 0.0f);
        EXPECT_FALSE (o.isLocked());
    }
    {
        // The voice fades out within 4 ms once the tone stops.
        auto o = prepared (1.0f);
        auto in = sine (48000, 82.4, 48000.0, 0.3f);
        std::fill (in.begin() + 24000, in.end(), 0.0f);
        const auto voice = voiceOf (o, in);
        EXPECT_GT (peak (voice, 20000, 24000), 0.05f);
        // 2400 samples are 50 ms and 192 are 4 ms, so the voice must be gone from sample 26592 on.
        EXPECT_LT (peak (voice, 24000 + 2400 + 192, 48000), 1e-3f);
    }
}

TEST (OctaveDown, LevelZeroGoesIdleAndLeavesTheBufferBitExact)
{
    auto o = prepared (1.0f);
    // The voice has to be sounding first, so that the change to level 0 goes through the ramp.
    voiceOf (o, sine (24000, 82.4, 48000.0, 0.3f));
    o.configure (-50.0f, 0.0f, 120.0f);
    voiceOf (o, sine (960 + 64, 82.4, 48000.0, 0.3f)); // the 20 ms level ramp and the next frame
    EXPECT_TRUE (o.isIdle());
    const auto in = sine (4096, 82.4, 48000.0, 0.3f);
    const auto out = inBlocks (in, 512, [&] (float** ch, int n) { o.process (ch, 1, n); });
    EXPECT_EQ (out, in);
}

TEST (OctaveDown, ConfigurationLimitsAndRates)
{
    OctaveDown o;
    EXPECT_FALSE (o.prepare (ChainSpec::of (7999.0, 512, 1)));
    EXPECT_FALSE (o.prepare (ChainSpec::of (768001.0, 512, 1)));
    EXPECT_FALSE (o.prepare (ChainSpec::of (48000.0, 0, 1)));
    ASSERT_TRUE (o.prepare (ChainSpec::of (48000.0, 512, 1)));
    // In samples at 48000 Hz: a period of 100 is 480 Hz and one of 2182 is about 22 Hz.
    EXPECT_EQ (o.minimumPeriod(), 100);
    EXPECT_EQ (o.maximumPeriod(), 2182);

    struct Case { float th, level, tone; float wantTh, wantLevel1; };
    // Thresholds are held within -90 to -20 dB, and a level of 2.0 gives the same 1.25 as 1.0.
    // Half level gives 0.46875, less than half of 1.25, so the level curve is not a straight line.
    for (const auto& c : { Case { -100.0f, 1.0f, 10.0f, -90.0f, 1.25f }, Case { -10.0f, 0.5f, 5000.0f, -20.0f, 0.46875f },
                           Case { -50.0f, 2.0f, 120.0f, -50.0f, 1.25f } })
    {
        o.configure (c.th, c.level, c.tone);
        EXPECT_NEAR (o.thresholdLevel(), std::pow (10.0, c.wantTh / 20.0), 1e-7);
        EXPECT_FLOAT_EQ (o.lastRecord().level1, c.wantLevel1);
        EXPECT_EQ (o.lastRecord().lowCutHz, 10.0f);
    }
    // A NaN level keeps the previous levels.
    o.configure (-50.0f, std::nanf (""), 120.0f);
    // 1.25 is left over from the last case above, so this check depends on the order of the cases.
    EXPECT_FLOAT_EQ (o.lastRecord().level1, 1.25f);

    // Bass: a switched-off gate uses -50 dB, a switched-on one its threshold within -90..-20.
    ChainSettings s;
    s.octaveLevel = 1.0f;
    s.gateOn = true;
    s.gateThresholdDb = -95.0f;
    o.configure (s);
    EXPECT_NEAR (o.thresholdLevel(), std::pow (10.0, -90.0 / 20.0), 1e-9);
    s.gateOn = false;
    // The -95 dB threshold is still set, but with the gate off it must have no effect.
    o.configure (s);
    EXPECT_NEAR (o.thresholdLevel(), std::pow (10.0, -50.0 / 20.0), 1e-9);
}
