#include "dsp/FastMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace zephyramp::dsp;

namespace
{
constexpr double inf = std::numeric_limits<double>::infinity();

double ulpDistance (double a, double b)
{
    if (a == b)
        return 0.0;
    return std::abs (a - b) / std::abs (std::nextafter (b, inf) - b);
}
} // namespace

TEST (FastMath, FixedPointsAndSpecialValues)
{
    EXPECT_TRUE (std::isnan (fastExp2 (std::nan (""))));
    EXPECT_EQ (fastExp2 (-1075.0), 0.0);
    EXPECT_EQ (fastExp2 (1024.0), inf);
    EXPECT_EQ (fastExp2 (3.0), 8.0);
    EXPECT_EQ (fastExp2 (0.0), 1.0);
    EXPECT_EQ (fastExp2 (-1074.0), std::ldexp (1.0, -1074)); // subnormal power of two
    EXPECT_LE (ulpDistance (fastExp2 (0.5), std::sqrt (2.0)), 1.0);

    EXPECT_EQ (fastLog2 (0.0), -inf);
    EXPECT_TRUE (std::isnan (fastLog2 (-1.0)));
    EXPECT_TRUE (std::isnan (fastLog2 (std::nan (""))));
    EXPECT_EQ (fastLog2 (inf), inf);
    EXPECT_EQ (fastLog2 (8.0), 3.0);
    EXPECT_EQ (fastLog2 (1.0), 0.0);
    EXPECT_EQ (fastLog2 (std::ldexp (1.0, -1074)), -1074.0);
    EXPECT_EQ (fastLog2 (std::ldexp (1.0, -1030)), -1030.0);

    EXPECT_EQ (fastSin (1.5707963267948966), 1.0);
    EXPECT_EQ (fastSin (0.0), 0.0);
    EXPECT_TRUE (std::isnan (fastSin (16777216.0)));
    EXPECT_TRUE (std::isnan (fastTan (-16777216.0)));
    EXPECT_TRUE (std::isnan (fastSin (inf)));
    EXPECT_TRUE (std::isnan (fastTan (std::nan (""))));
    EXPECT_FALSE (std::isnan (fastSin (16777215.0)));
    // 2.0 lies in quadrant 1, where tan goes through the negated cotangent.
    EXPECT_LE (ulpDistance (fastTan (2.0), std::tan (2.0)), 1.0);
}

TEST (FastMath, AccuracyAgainstTheLibrary)
{
    std::mt19937_64 rng (7);
    std::uniform_real_distribution<double> wide (-1070.0, 1023.0), unit (0.0, 1.0), angle (-2000.0, 2000.0);

    double worstExp = 0.0, worstLog = 0.0, worstSin = 0.0, worstTan = 0.0;
    for (int i = 0; i < 200000; ++i)
    {
        const double e = wide (rng);
        const double ref = std::exp2 (e);
        if (ref >= std::numeric_limits<double>::min())
            worstExp = std::max (worstExp, ulpDistance (fastExp2 (e), ref));

        const double x = std::ldexp (0.5 + unit (rng), static_cast<int> (wide (rng)));
        worstLog = std::max (worstLog, std::abs (fastLog2 (x) - std::log2 (x)) / std::max (1.0, std::abs (std::log2 (x))));

        const double a = angle (rng);
        worstSin = std::max (worstSin, std::abs (fastSin (a) - std::sin (a)));
        const double t = std::tan (a);
        if (std::abs (t) < 1e6)
            worstTan = std::max (worstTan, std::abs (fastTan (a) - t) / std::max (1.0, std::abs (t)));
    }
    EXPECT_LE (worstExp, 4.0);
    EXPECT_LE (worstLog, 4e-16);
    EXPECT_LE (worstSin, 4e-16);
    // tan's condition number near its poles amplifies the reduction error of the argument.
    EXPECT_LE (worstTan, 1e-12);
}

TEST (FastMath, BilinearPrewarpRange)
{
    // What filter designs pass: f * pi / fs for corners up to the Nyquist limit.
    for (double f = 10.0; f < 0.49 * 48000.0; f *= 1.1)
    {
        const double w = f * 3.141592653589793 / 48000.0;
        EXPECT_LE (ulpDistance (fastTan (w), std::tan (w)), 2.0) << f;
        EXPECT_LE (ulpDistance (fastSin (w), std::sin (w)), 2.0) << f;
    }
}
