#include "dsp/StateVariableFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace zephyramp::dsp;

namespace
{
/** Steady-state gain of channel c of the filter at hz: the RMS of a sine after the filter settled. */
double gainAt (StateVariableFilter f, double hz, int c = 0)
{
    const int n = static_cast<int> (f.rate); // one second
    double power = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double y = f.tick (std::sin (6.283185307179586 * hz * i / f.rate), c);
        if (i >= n / 2)
            power += y * y;
    }
    return std::sqrt (2.0 * power / (n - n / 2));
}
} // namespace

TEST (StateVariableFilter, ButterworthHighPassAtTheCornerInBothPrewarps)
{
    for (auto prewarp : { StateVariableFilter::Prewarp::fast, StateVariableFilter::Prewarp::exact })
    {
        StateVariableFilter f;
        f.prepare (ChainSpec::of (48000.0, 64, 2));
        f.highPass (1000.0, StateVariableFilter::sqrt2, prewarp);
        EXPECT_NEAR (gainAt (f, 1000.0), std::sqrt (0.5), 2e-3);
        EXPECT_NEAR (gainAt (f, 12000.0), 1.0, 2e-3);
        EXPECT_LT (gainAt (f, 100.0, 1), 0.011);
    }
    // The two prewarps differ in the coefficients' last bits, not in the response.
    StateVariableFilter fast, exact;
    fast.prepare (ChainSpec::of (48000.0, 64, 1));
    exact.prepare (ChainSpec::of (48000.0, 64, 1));
    fast.highPass (3000.0);
    exact.highPass (3000.0, StateVariableFilter::sqrt2, StateVariableFilter::Prewarp::exact);
    EXPECT_NEAR (fast.a1, exact.a1, 1e-6);
}

TEST (StateVariableFilter, ClearNonFiniteKeepsFiniteStates)
{
    StateVariableFilter f;
    f.prepare (ChainSpec::of (48000.0, 64, 3));
    f.ic1[0] = std::numeric_limits<float>::infinity();
    f.ic2[0] = 0.5f;
    f.ic1[1] = 1e-20f;
    f.ic2[2] = std::numeric_limits<float>::quiet_NaN();
    f.clearNonFinite();
    EXPECT_EQ (f.ic1[0], 0.0f);
    EXPECT_EQ (f.ic2[0], 0.0f);
    EXPECT_EQ (f.ic1[1], 1e-20f); // tiny but finite: only clean flushes it
    EXPECT_EQ (f.ic2[2], 0.0f);
    f.clean();
    EXPECT_EQ (f.ic1[1], 0.0f);
    EXPECT_TRUE (f.atRest());

    // The other policy clears a non-finite state alone and keeps its channel's other state.
    f.ic1[0] = std::numeric_limits<float>::infinity();
    f.ic2[0] = 0.5f;
    f.ic1[1] = 1e-20f;
    f.ic2[1] = std::numeric_limits<float>::quiet_NaN();
    f.clean (0.0f, StateVariableFilter::Clean::each); // no threshold: only the non-finite states go
    EXPECT_EQ (f.ic1[0], 0.0f);
    EXPECT_EQ (f.ic2[0], 0.5f);
    EXPECT_EQ (f.ic1[1], 1e-20f);
    EXPECT_EQ (f.ic2[1], 0.0f);
    f.clean (1e-15f, StateVariableFilter::Clean::each);
    EXPECT_EQ (f.ic1[1], 0.0f);
    EXPECT_EQ (f.ic2[0], 0.5f);
}
