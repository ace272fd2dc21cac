/*
 * Checks that GainRamp spreads a gain change over one block through ramp, which returns true when
 * it has scaled the audio, and that apply does the scaling once the gain has settled.
 */
#include "dsp/GainRamp.h"

#include <gtest/gtest.h>

#include <vector>

using namespace zephyramp::dsp;

TEST (GainRamp, MovesLinearlyOverTheBlockThenHoldsTheTarget)
{
    GainRamp g;
    std::vector<float> a (8, 1.0f), b (8, 2.0f);
    float* ch[] = { a.data(), b.data() };
    EXPECT_TRUE (g.ramp (ch, 2, 8, 0.0f));
    // Sample k is scaled by 1 - k/8, so the first keeps the old gain and the last gets 0.125; the
    // target itself starts with the next block. Eighths are exact in float, so EXPECT_EQ can hold.
    for (int k = 0; k < 8; ++k)
    {
        EXPECT_EQ (a[static_cast<size_t> (k)], 1.0f - static_cast<float> (k) * 0.125f) << k;
        EXPECT_EQ (b[static_cast<size_t> (k)], 2.0f * (1.0f - static_cast<float> (k) * 0.125f)) << k;
    }
    EXPECT_EQ (g.gain, 0.0f);

    // Settled: ramp leaves the audio to the caller, apply scales by a gain other than 1.
    std::vector<float> c (4, 3.0f);
    float* one[] = { c.data() };
    EXPECT_FALSE (g.ramp (one, 1, 4, 0.0f));
    EXPECT_EQ (c[0], 3.0f);
    g.gain = 0.5f;
    g.apply (one, 1, 4, 0.5f);
    EXPECT_EQ (c[3], 1.5f);
    g.gain = 1.0f;
    g.apply (one, 1, 4, 1.0f);
    EXPECT_EQ (c[3], 1.5f);
}

TEST (GainRamp, AnEmptyBlockTakesTheTargetAtOnce)
{
    GainRamp g;
    EXPECT_TRUE (g.ramp (nullptr, 0, 0, 0.25f));
    EXPECT_EQ (g.gain, 0.25f);
    std::vector<float> x (4, 1.0f);
    float* ch[] = { x.data() };
    g.apply (ch, 1, 4, 0.25f);
    EXPECT_EQ (x[0], 0.25f);
}
