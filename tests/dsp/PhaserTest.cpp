/*
 * Checks the phaser's sweep range, notch depth, feedback limit and handling of bad settings.
 * Settings go in with each process call, while the sweep position and filter state stay in the
 * Phaser, so successive calls continue one sweep. Some tests read the corner, loop gain, stage
 * blend or LFO phase directly, and others measure the sound that comes out.
 */
#include "EffectSignals.h"
#include "dsp/Phaser.h"

#include <testkit/AllocationGuard.h>

#include <gtest/gtest.h>

using namespace zephyramp::dsp;
using namespace fxtest;

namespace
{
// Plays one channel, even where the phaser was prepared for two. A second call on the same phaser
// carries on from where the first ended.
std::vector<float> play (Phaser& p, const std::vector<float>& in, const Phaser::Settings& s, int block = 256)
{
    return inBlocks (in, block, [&] (float** ch, int n) { p.process (ch, 1, n, s); });
}
} // namespace

TEST (Phaser, CornerSweepsBetween200And2500HzWithTheSecondChannelAhead)
{
    Phaser p;
    const Phaser::Settings s { 0.5f, 0.5f, 1.0f, 0.0f, 4 };
    p.prepare (ChainSpec::of (48000.0, 512, 2), s);
    double lo = 1e9, hi = 0.0;
    int peak0 = 0, peak1 = 0;
    double best0 = 0.0, best1 = 0.0;
    // Silence is enough here, since the corner moves with time and not with the signal.
    std::vector<float> l (48, 0.0f), r (48, 0.0f);
    for (int k = 0; k < 2000; ++k) // 2 s in 1 ms steps
    {
        float* ch[] = { l.data(), r.data() };
        p.process (ch, 2, 48, s);
        const double c0 = p.cornerHz (0), c1 = p.cornerHz (1);
        lo = std::min (lo, c0);
        hi = std::max (hi, c0);
        if (c0 > best0) { best0 = c0; peak0 = k; }
        if (c1 > best1) { best1 = c1; peak1 = k; }
    }
    EXPECT_NEAR (hi, 2500.0, 1.0);
    EXPECT_NEAR (lo, 200.0, 0.2);
    // At 0.5 Hz a cycle is 2000 steps, so a lead of 500 is a quarter cycle. The modulo handles a
    // peak on the far side of the wrap: a difference of -1500 also becomes 500.
    EXPECT_NEAR (((peak0 - peak1) % 2000 + 2000) % 2000, 500, 2); // 0.5 s lead

    // Depth 0 holds the corner at 707.1 Hz; at 8000 Hz the corner stays below 3600 Hz.
    Phaser still;
    still.prepare (ChainSpec::of (48000.0, 512, 2), { 0.5f, 0.5f, 0.0f, 0.0f, 4 });
    play (still, std::vector<float> (4800, 0.0f), { 0.5f, 0.5f, 0.0f, 0.0f, 4 });
    // 707.1 is the geometric mean of the sweep's ends, sqrt (200 * 2500).
    EXPECT_NEAR (still.cornerHz (0), 707.1067811865476, 1e-9);
    Phaser slow;
    slow.prepare (ChainSpec::of (8000.0, 512, 2), s);
    // 200 blocks of 80 samples are 2 s at 8000 Hz, one whole cycle of the 0.5 Hz sweep.
    for (int k = 0; k < 200; ++k)
    {
        play (slow, std::vector<float> (80, 0.0f), s, 80);
        ASSERT_LE (slow.cornerHz (0), 3600.0);
    }
}

TEST (Phaser, NotchesMoveWithTheSweep)
{
    // Four stages at a 707.1 Hz corner cancel 292.9 Hz (each stage turns it by 45 degrees).
    const double notch = 707.1067811865476 * std::tan (3.141592653589793 / 8.0);
    Phaser fixed;
    const Phaser::Settings still { 0.5f, 0.5f, 0.0f, 0.0f, 4 };
    fixed.prepare (ChainSpec::of (48000.0, 512, 2), still);
    const auto a = play (fixed, sine (24000, notch), still);
    // Four turns of 45 degrees make 180, so the filtered half cancels the dry half. Only the
    // second half is measured, after the start has died away.
    EXPECT_LT (db (amplitudeAt (a, notch, 48000.0, 12000, 12000) / 0.5), -40.0);

    // With the sweep the same tone comes and goes.
    Phaser moving;
    const Phaser::Settings sweep { 0.5f, 1.0f, 1.0f, 0.0f, 4 };
    moving.prepare (ChainSpec::of (48000.0, 512, 2), sweep);
    int allocations = 0;
    const auto b = inBlocks (sine (96000, notch), 256, [&] (float** ch, int n) {
        mbtest::AllocationGuard guard;
        moving.process (ch, 1, n, sweep);
        allocations += guard.count();
    });
    EXPECT_EQ (allocations, 0);
    double quietest = 1.0, loudest = 0.0;
    // Windows of 25 ms hold about seven periods of the tone, yet are short against the 1 s sweep,
    // so the level in each follows the moving notch.
    for (size_t i = 0; i + 1200 <= b.size(); i += 1200)
    {
        const double level = rms (b, i, i + 1200);
        quietest = std::min (quietest, level);
        loudest = std::max (loudest, level);
    }
    EXPECT_GT (db (loudest / quietest), 12.0);
}

TEST (Phaser, FeedbackLimitsStageBlendAndBadValues)
{
    Phaser p;
    const Phaser::Settings hot { 1.0f, 0.5f, 1.0f, 0.8f, 4 };
    p.prepare (ChainSpec::of (48000.0, 512, 2), hot);
    // The requested 0.8 is cut back, and further as the first setting rises: 1/3 at 1.0 and 1/2 at
    // 0.5. Both fit 1 / (1 + 2 * x).
    EXPECT_NEAR (p.loopGain(), 1.0 / 3.0, 1e-12);
    const Phaser::Settings half { 0.5f, 0.5f, 1.0f, 0.8f, 4 };
    p.restart (half);
    EXPECT_NEAR (p.loopGain(), 0.5, 1e-12);

    // 4 to 6 stages blends over about 20 ms without a jump.
    Phaser b;
    Phaser::Settings s { 0.5f, 0.5f, 0.7f, 0.3f, 4 };
    b.prepare (ChainSpec::of (48000.0, 512, 2), s);
    auto out = play (b, sine (4800, 500.0), s);
    s.stages = 6;
    const auto more = play (b, sine (4800, 500.0), s);
    EXPECT_NEAR (b.stageBlend(), 1.0, 0.01);
    // Joined so that the loop also checks the step where the stage count changes. The tone itself
    // runs on smoothly there, because 4800 samples hold exactly 50 cycles of 500 Hz.
    out.insert (out.end(), more.begin(), more.end());
    // A 500 Hz sine of amplitude 1 moves at most 0.065 per sample, so 0.1 leaves little room for a
    // click.
    for (size_t i = 1; i < out.size(); ++i)
        ASSERT_LT (std::abs (out[i] - out[i - 1]), 0.1f) << i;

    // A negative rate stops the LFO; NaN values fall back and stay finite.
    Phaser n;
    const Phaser::Settings stop { 0.5f, -1.0f, 1.0f, 0.0f, 4 };
    n.prepare (ChainSpec::of (48000.0, 512, 2), stop);
    play (n, sine (4800, 500.0), stop);
    EXPECT_EQ (n.lfoPhase(), 0.0);
    const float nan = std::nanf ("");
    const Phaser::Settings bad { nan, nan, nan, nan, 4 };
    const auto clean = play (n, sine (4800, 500.0), bad);
    for (float v : clean)
        ASSERT_TRUE (std::isfinite (v));
    // The phase stood at 0 until now, so a NaN rate must fall back to a running LFO and not to a
    // stopped one.
    EXPECT_GT (n.lfoPhase(), 0.0);
}
