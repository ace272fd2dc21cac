/*
 * Checks the ramps of dsp/Ramp.h against a double-precision line, against each other and at their
 * ends. Closed forms are read at a given count through samplesOf, which leaves the ramp unmoved.
 * Stateful use goes through retarget, then advance or next, with value read in between. The step
 * function towards is checked on its own.
 */
#include "dsp/Ramp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace zephyramp::dsp;

namespace
{
// Reads counts 0 to length + 1, so the result holds length + 2 samples and its last two lie at the
// end of the ramp and one past it.
template <RampForm form, int offset = 0>
std::vector<float> samplesOf (float start, float target, int length)
{
    const Ramp<form, offset> r { start, target, 0, length };
    std::vector<float> x;
    for (int k = 0; k <= length + 1; ++k)
        x.push_back (r.at (k));
    return x;
}
} // namespace

TEST (Ramp, ClosedFormsAreLinearReachTheTargetAndKeepTheirOwnRounding)
{
    using Samples = std::vector<float> (*) (float, float, int);
    const Samples forms[] = { samplesOf<RampForm::increment>, samplesOf<RampForm::divide>, samplesOf<RampForm::scaled>,
                              samplesOf<RampForm::fractionFirst> };
    // Counts unequal samples per pair of forms, summed over three ramps and 64 lengths. A pair may
    // agree at some lengths; one differing sample anywhere is enough for the check below.
    int differ[4][4] {};
    for (const auto& [start, target] : { std::pair { 0.3f, -0.7f }, std::pair { 1.0f, 0.0f }, std::pair { 0.1f, 0.9f } })
        for (int length = 1; length <= 64; ++length)
            for (int a = 0; a < 4; ++a)
            {
                const auto x = forms[a](start, target, length);
                for (int k = 0; k < length; ++k)
                {
                    // For 1 to 0 over 4 counts, k = 1 gives 1 + (-1) * 1 / 4 = 0.75. The cast
                    // keeps the subtraction in double.
                    const double exact = start + (static_cast<double> (target) - start) * k / length;
                    ASSERT_NEAR (x[static_cast<size_t> (k)], exact, 1e-6) << a << " " << length << " " << k;
                }
                EXPECT_EQ (x[static_cast<size_t> (length)], target) << "the target from count = length on";
                EXPECT_EQ (x[static_cast<size_t> (length + 1)], target);
                for (int b = 0; b < 4; ++b)
                {
                    const auto y = forms[b](start, target, length);
                    for (size_t k = 0; k < x.size(); ++k)
                        differ[a][b] += x[k] != y[k];
                }
            }
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            if (a != b)
            {
                EXPECT_GT (differ[a][b], 0) << "forms " << a << " and " << b << " are not interchangeable bit for bit";
            }

    // One count on: the first sample already moves and the last one of the ramp reaches the target.
    const auto late = samplesOf<RampForm::divide, 1> (0.0f, 1.0f, 4);
    EXPECT_EQ (late, (std::vector<float> { 0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 1.0f }));
}

TEST (Ramp, RetargetContinuesFromTheValueReached)
{
    Ramp<RampForm::scaled> glide { 0.0f, 1.0f, 0, 10 };
    Ramp<RampForm::accumulate> level;
    // Set before retarget, because a retarget with length 0 jumps straight to the target, as the
    // end of the next test shows.
    level.length = 10;
    level.retarget (1.0f);
    for (int k = 0; k < 4; ++k)
    {
        glide.advance();
        level.advance();
    }
    const float glided = glide.value(), reached = level.value();
    EXPECT_NEAR (glided, 0.4f, 1e-6f);
    EXPECT_NEAR (reached, 0.4f, 1e-6f);
    glide.retarget (0.0f);
    level.retarget (0.0f);
    EXPECT_EQ (glide.value(), glided) << "no jump where a new target arrives";
    EXPECT_EQ (level.value(), reached);
    EXPECT_TRUE (glide.running());
    // A new target restarts the count, so the glide takes the full 10 counts again from 0.4.
    EXPECT_EQ (glide.count, 0);

    // The target it already has leaves a ramp where it is.
    glide.advance();
    glide.retarget (0.0f);
    // A restart would have put the count back to 0.
    EXPECT_EQ (glide.count, 1);

    glide.jump();
    level.jump();
    EXPECT_FALSE (glide.running());
    EXPECT_EQ (glide.value(), 0.0f);
    EXPECT_EQ (level.value(), 0.0f);
}

TEST (Ramp, AccumulateLandsExactlyAndWithoutLengthJumps)
{
    Ramp<RampForm::accumulate> r;
    r.length = 441;
    r.retarget (0.7f);
    float last = 0.0f;
    // next moves first and then returns the value, so call 441 is the one that gives the target.
    for (int k = 1; k <= 441; ++k)
    {
        const float v = r.next();
        ASSERT_GE (v, last) << k;
        last = v;
    }
    EXPECT_EQ (last, 0.7f) << "the last count is the target, not the sum of the steps";
    EXPECT_FALSE (r.running());
    EXPECT_EQ (r.next(), 0.7f);

    r.length = 0;
    r.retarget (0.2f);
    EXPECT_EQ (r.value(), 0.2f);
    EXPECT_FALSE (r.running());
}

TEST (Ramp, TowardsLandsOnTheTargetWithoutOvershoot)
{
    struct Case
    {
        float value, target, step, expected;
    };
    // A step of 0.3 from 0.9 would give 1.2 and stops at 1.0; 0.25 down from 0.1 stops at 0. A
    // step of 0 stays put.
    for (const auto& c : { Case { 0.0f, 1.0f, 0.3f, 0.3f }, Case { 0.9f, 1.0f, 0.3f, 1.0f }, Case { 1.0f, 0.0f, 0.25f, 0.75f },
                           Case { 0.1f, 0.0f, 0.25f, 0.0f }, Case { 0.5f, 0.5f, 0.1f, 0.5f }, Case { 0.2f, 0.8f, 0.0f, 0.2f } })
        EXPECT_EQ (towards (c.value, c.target, c.step), c.expected) << c.value << " -> " << c.target;
}
