/*
 * Tests the chorus on signals with a known answer: what it leaves alone in the bass, how far its
 * read point swings, how it falls asleep, and how a dropped channel or a NaN is contained. Each
 * test prepares a fresh chorus at 48 kHz and sets it through one amount. Since the chorus works in
 * place, the tests process copies, and several subtract the input to see the effect's own share. A
 * chorus keeps its state between calls, so the order of the runs within a test matters.
 */
#include "EffectSignals.h"
#include "dsp/Chorus.h"

#include <testkit/AllocationGuard.h>

#include <gtest/gtest.h>

using namespace zephyramp::dsp;
using namespace fxtest;

namespace
{
// One amount drives depth and mix together around a fixed base delay of 8 ms: 0.5 gives a depth of
// 1.5 ms and a mix of 0.5.
Chorus::Settings amount (float a, float rate = 0.7f, float crossover = 200.0f)
{
    return { 3.0f * a, a, rate, crossover, 8.0f };
}

/** Runs both channels of a stereo chorus on copies of one input; returns what it added to channel c. */
std::vector<float> added (Chorus& ch, const std::vector<float>& in, int c, int channels = 2)
{
    std::vector<float> l = in, r = in;
    for (size_t i = 0; i < in.size(); i += 256)
    {
        const int n = static_cast<int> (std::min<size_t> (256, in.size() - i));
        float* p[] = { l.data() + i, r.data() + i };
        ch.process (p, channels, n);
    }
    auto& out = c == 0 ? l : r;
    for (size_t i = 0; i < in.size(); ++i)
        out[i] -= in[i];
    return out;
}
} // namespace

TEST (Chorus, LeavesContentBelowTheCrossoverAlone)
{
    Chorus ch;
    ASSERT_TRUE (ch.prepare (ChainSpec::of (48000.0, 256, 2)));
    ch.configure (amount (1.0f));
    const auto low = added (ch, sine (48000, 60.0), 0);
    // The second half alone is measured, once the start has settled. Below -38 dB, the added share
    // is less than about 1.3 % of 0.5.
    EXPECT_LT (db (amplitudeAt (low, 60.0, 48000.0, 24000, 24000) / 0.5), -38.0);

    Chorus hi;
    ASSERT_TRUE (hi.prepare (ChainSpec::of (48000.0, 256, 2)));
    hi.configure (amount (1.0f));
    const auto high = added (hi, sine (48000, 2000.0), 0);
    // The limit is half the RMS of a sine of amplitude 0.5, about 0.177.
    EXPECT_GT (rms (high, 24000, 48000), 0.5 * 0.5 / std::sqrt (2.0));
}

TEST (Chorus, ReadPointSwingsAroundTheCentreWithChannelsAQuarterApart)
{
    Chorus ch;
    ASSERT_TRUE (ch.prepare (ChainSpec::of (48000.0, 64, 2)));
    ch.configure (amount (0.5f));
    double lo = 1e9, hi = 0.0;
    int argmax0 = 0, argmax1 = 0;
    double max0 = 0.0, max1 = 0.0;
    const int period = static_cast<int> (48000.0 / 0.7);
    std::vector<float> l (64), r (64);
    // 68571 / 64 + 1 = 1072 blocks, just over one full turn, so both extremes come up. The buffers
    // hold silence because only the read point matters.
    for (int k = 0; k < period / 64 + 1; ++k)
    {
        float* p[] = { l.data(), r.data() };
        ch.process (p, 2, 64);
        const double d0 = ch.readDelay (0), d1 = ch.readDelay (1);
        lo = std::min (lo, d0);
        hi = std::max (hi, d0);
        if (d0 > max0) { max0 = d0; argmax0 = k * 64; }
        if (d1 > max1) { max1 = d1; argmax1 = k * 64; }
    }
    // 48 samples make a millisecond: 8 ms plus and minus the depth of 1.5 ms.
    EXPECT_NEAR (lo / 48.0, 6.5, 0.01);
    EXPECT_NEAR (hi / 48.0, 9.5, 0.01);
    // Channel 1 peaks a quarter period before channel 0.
    EXPECT_NEAR (((argmax0 - argmax1) % period + period) % period, period / 4, 70);
}

TEST (Chorus, SwitchingOffFadesTheEffectThenSleeps)
{
    Chorus ch;
    ASSERT_TRUE (ch.prepare (ChainSpec::of (48000.0, 256, 2)));
    ch.configure (amount (1.0f));
    added (ch, sine (24000, 1000.0), 0);
    ch.configure (amount (0.0f));
    int allocations = 0;
    std::vector<float> in = sine (4800, 1000.0), l = in, r = in;
    for (size_t i = 0; i < in.size(); i += 256)
    {
        const int n = static_cast<int> (std::min<size_t> (256, in.size() - i));
        float* p[] = { l.data() + i, r.data() + i };
        mbtest::AllocationGuard guard;
        ch.process (p, 2, n);
        allocations += guard.count();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_TRUE (ch.isAsleep());
    EXPECT_GT (peak (l, 0, 200), 0.5f);
    // After 20 ms the output has to equal the input exactly, not just nearly.
    for (size_t i = 960; i < in.size(); ++i)
        ASSERT_EQ (l[i], in[i]) << i;
    // Out-of-range settings are clamped.
    ch.configure ({ 20.0f, 2.0f, 0.01f, 50.0f, 40.0f });
    EXPECT_EQ (ch.settings().depthMs, 10.0f);
    EXPECT_EQ (ch.settings().mix, 1.0f);
    EXPECT_EQ (ch.settings().rateHz, 0.05f);
    EXPECT_EQ (ch.settings().crossoverHz, 100.0f);
    EXPECT_EQ (ch.settings().baseDelayMs, 25.0f);
}

TEST (Chorus, ADroppedChannelRestartsFromAnEmptyLineAndNaNStaysLocal)
{
    Chorus ch;
    ASSERT_TRUE (ch.prepare (ChainSpec::of (48000.0, 256, 2)));
    ch.configure (amount (1.0f));
    added (ch, sine (24000, 1000.0), 1);
    added (ch, sine (512, 1000.0), 0, 1); // one channel: line 1 is cleared at once
    const auto back = added (ch, sine (4800, 1000.0), 1);
    // The shortest delay is 8 - 3 = 5 ms, or 240 samples, so until then the read point can only
    // meet the cleared line.
    for (size_t i = 0; i < 5 * 48; ++i)
        ASSERT_EQ (back[i], 0.0f) << i; // nothing in line 1 older than the read point yet
    EXPECT_GT (peak (back, 960, 4800), 0.1f);

    auto in = sine (2048, 1000.0);
    in[100] = std::nanf ("");
    std::vector<float> l = in;
    for (size_t i = 0; i < in.size(); i += 256)
    {
        float* p[] = { l.data() + i };
        ch.process (p, 1, 256);
    }
    EXPECT_TRUE (std::isnan (l[100]));
    // Delays run from 5 to 11 ms, so a NaN let into the line would come back between samples 340
    // and 628, well within this range.
    for (size_t i = 0; i < l.size(); ++i)
    {
        if (i != 100)
        {
            ASSERT_TRUE (std::isfinite (l[i])) << i;
        }
    }
}
