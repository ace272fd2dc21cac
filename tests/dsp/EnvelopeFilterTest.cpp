/*
 * Plays steady tones through EnvelopeFilter and checks the cutoff it settles on, how the settings
 * map to its targets, and how it fades out when switched off. The order is prepare, configure,
 * then process in blocks, and configure may be called again between blocks. The filter keeps its
 * state between calls, so each measurement carries on from the level before it.
 */
#include "EffectSignals.h"
#include "dsp/ChainSettings.h"
#include "dsp/EnvelopeFilter.h"

#include <testkit/AllocationGuard.h>

#include <gtest/gtest.h>

using namespace zephyramp::dsp;
using namespace fxtest;

namespace
{
ChainSettings settings (float amount, int direction = 0, int range = 1, int mode = 0)
{
    ChainSettings s;
    s.envelopeOn = true;
    s.filterAmount = amount;
    s.filterDirection = direction;
    s.filterRange = range;
    s.filterMode = mode;
    return s;
}

/** Plays a tone of the given amplitude for a while and returns the settled cutoff. */
double cutoffAfter (EnvelopeFilter& f, float amp, int samples = 24000)
{
    auto x = sine (samples, 220.0, 48000.0, amp);
    inBlocks (x, 256, [&] (float** ch, int n) { f.process (ch, 1, n, nullptr); });
    return f.currentCutoffHz();
}
} // namespace

TEST (EnvelopeFilter, CutoffFollowsThePlayingLevel)
{
    struct Case { int direction, range; double quietHz, loudHz; };
    // Direction 1 swaps the resting and the full-sweep cutoff. The range moves both ends: 100 to
    // 1500 Hz at -1, 150 to 3000 Hz at 1, and 300 to 6000 Hz at 5.
    for (const auto& c : { Case { 0, 1, 150.0, 3000.0 }, Case { 1, 1, 3000.0, 150.0 }, Case { 0, 5, 300.0, 6000.0 }, Case { 0, -1, 100.0, 1500.0 } })
    {
        EnvelopeFilter f;
        ASSERT_TRUE (f.prepare (ChainSpec::of (48000.0, 256, 1)));
        f.configure (settings (1.0f, c.direction, c.range)); // sensitivity 18 dB: full sweep from -18 dBFS, none below -48 dBFS
        // An amplitude of 0.002 is -54 dBFS, below the window, and 0.5 is -6 dBFS, above it, so
        // the cutoff should rest at one end and then the other.
        EXPECT_NEAR (cutoffAfter (f, 0.002f), c.quietHz, c.quietHz * 0.01) << c.direction << c.range;
        EXPECT_NEAR (cutoffAfter (f, 0.5f), c.loudHz, c.loudHz * 0.01) << c.direction << c.range;
        // Half way up the level window the cutoff sits half way in the log domain.
        const double mid = cutoffAfter (f, 0.0224f, 48000);
        // 0.0224 is -33 dBFS, midway between -48 and -18. For 150 and 3000 Hz the geometric mean
        // is 671 Hz, and the limits allow 419 to 1073 Hz.
        EXPECT_GT (mid, std::sqrt (c.quietHz * c.loudHz) / 1.6) << c.direction << c.range;
        EXPECT_LT (mid, std::sqrt (c.quietHz * c.loudHz) * 1.6) << c.direction << c.range;
    }
}

TEST (EnvelopeFilter, ConfigurationMapping)
{
    EnvelopeFilter f;
    ASSERT_TRUE (f.prepare (ChainSpec::of (48000.0, 256, 1)));
    auto s = settings (0.25f);
    s.filterResonance = 20.0f;
    s.filterKeepHz = 50.0f;
    f.configure (s);
    EXPECT_DOUBLE_EQ (f.mixTargetValue(), 0.5);
    EXPECT_DOUBLE_EQ (f.sensitivityTargetValue(), 0.0);
    f.configure (settings (0.5f));
    // The mix is already full at half the amount. At 0.25 it is 0.5 with a sensitivity of 0, and
    // at 1.0 the sensitivity has reached 18 dB.
    EXPECT_DOUBLE_EQ (f.mixTargetValue(), 1.0);
    f.configure (settings (1.0f));
    EXPECT_DOUBLE_EQ (f.sensitivityTargetValue(), 18.0);
    s.envelopeOn = false;
    f.configure (s);
    EXPECT_DOUBLE_EQ (f.mixTargetValue(), 0.0);
    // A NaN amount keeps the previous values.
    f.configure (settings (std::nanf ("")));
    // These settings have the filter switched on, so a mix still at zero shows that the values
    // from the switched-off call were held.
    EXPECT_DOUBLE_EQ (f.mixTargetValue(), 0.0);

    // The cutoff never passes 0.45 fs.
    EnvelopeFilter low;
    ASSERT_TRUE (low.prepare (ChainSpec::of (8000.0, 256, 1)));
    low.configure (settings (1.0f, 0, 2));
    auto x = sine (8000, 220.0, 8000.0, 0.9f);
    inBlocks (x, 256, [&] (float** ch, int n) { low.process (ch, 1, n, nullptr); });
    EXPECT_LE (low.currentCutoffHz(), 3600.0);
    // 0.45 * 8000 is 3600 Hz. The cutoff must come within 1 Hz of it, which shows that the loud
    // tone really ran into the limit.
    EXPECT_NEAR (low.currentCutoffHz(), 3600.0, 1.0);
}

TEST (EnvelopeFilter, SwitchingOffFadesOutThenPassesUntouched)
{
    for (int mode : { 0, 1 })
    {
        EnvelopeFilter f;
        ASSERT_TRUE (f.prepare (ChainSpec::of (48000.0, 256, 1)));
        f.configure (settings (1.0f, 0, 1, mode));
        const auto in = sine (48000, 220.0, 48000.0, 0.3f);
        auto wet = inBlocks (in, 256, [&] (float** ch, int n) { f.process (ch, 1, n, nullptr); });
        // The filter must be heard before it is switched off, or the later match with the input
        // would prove nothing.
        EXPECT_GT (rms (wet, 40000, 48000), 0.01) << mode;

        auto off = settings (1.0f, 0, 1, mode);
        off.envelopeOn = false;
        f.configure (off);
        int allocations = 0;
        // The input holds 220 whole cycles, so playing it again continues the tone without a jump
        // in phase.
        auto out = inBlocks (in, 256, [&] (float** ch, int n) {
            mbtest::AllocationGuard guard;
            f.process (ch, 1, n, nullptr);
            allocations += guard.count();
        });
        EXPECT_EQ (allocations, 0);
        EXPECT_TRUE (f.isIdle()) << mode;
        // Band mode takes its 250 ms way back; after that the output is the input.
        for (size_t i = 20000; i < out.size(); ++i)
            ASSERT_EQ (out[i], in[i]) << mode << " " << i;
        // The tone's own steepest step is 0.3 * 2 pi * 220 / 48000, about 0.0086. The limit of
        // 0.08 leaves room for the fade but catches a click, and 20000 samples (417 ms) cover the
        // whole 250 ms change.
        for (size_t i = 1; i < 20000; ++i)
            ASSERT_LT (std::abs (out[i] - out[i - 1]), 0.08f) << mode << " " << i;
    }
}
