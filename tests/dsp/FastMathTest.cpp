/*
 * Holds the scalar fastExp2, fastLog2, fastSin and fastTan to exact values and to the standard
 * library, then holds the batch versions to the scalar ones. The error limits are measured on the
 * scalar functions; the last test asks the batches for the same bits, which carries those limits
 * over to them. A change to a scalar function therefore needs the same change in its batch twin.
 * Random inputs come from fixed seeds, so a failure repeats on the next run.
 */
#include "dsp/FastMath.h"
#include "dsp/FastMathBatch.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

using namespace zephyramp::dsp;

namespace
{
constexpr double inf = std::numeric_limits<double>::infinity();

// Counts the error in steps from b, the reference, to the next double above it. At 2.0 a step is
// 2^-51, so a result 2^-50 away scores 2.
double ulpDistance (double a, double b)
{
    // Equal infinities have to leave here: inf - inf below would give NaN, and a NaN fails
    // EXPECT_LE.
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
    // Subnormals have a zero exponent field, so the logarithm has to come from the position of the
    // leading mantissa bit.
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
        // Under 2^-1022 results are subnormal and carry fewer significant bits, so those draws
        // stay out of the ulp limit.
        if (ref >= std::numeric_limits<double>::min())
            worstExp = std::max (worstExp, ulpDistance (fastExp2 (e), ref));

        // Dividing by max(1, |log2|) makes the error absolute near x = 1, where the logarithm
        // passes zero, and relative further out: at log2 = 100 an error of 1e-14 counts as 1e-16.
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
        // w stays below 0.49 * pi, about 1.539, short of tan's pole at 1.571, so a plain ulp limit
        // can hold over the sweep.
        const double w = f * 3.141592653589793 / 48000.0;
        EXPECT_LE (ulpDistance (fastTan (w), std::tan (w)), 2.0) << f;
        EXPECT_LE (ulpDistance (fastSin (w), std::sin (w)), 2.0) << f;
    }
}

TEST (FastMath, BatchesAreTheScalarFunctionsBitForBit)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double tiny = std::ldexp (1.0, -1070), huge = std::numeric_limits<double>::max();
    // Random draws from each range, then values at the lanes' edges and the special ones, in odd
    // counts so that the scalar tail runs too.
    struct Range
    {
        double lo, hi;
    };
    // All four functions get all ranges: +-1100 takes exp2 past both its ends, +-3e7 crosses the
    // 2^24 limit of sin and tan, and negative draws take log2 to NaN.
    const Range ranges[] = { { -1100.0, 1100.0 }, { -20.0, 20.0 }, { 5.0, 15.0 }, { 0.0, 1e-300 }, { 1e-9, 1.0 },
                             { 0.0, 4.0 }, { -3e7, 3e7 }, { -2e6, 2e6 } };
    std::vector<double> x;
    std::mt19937_64 rng (11);
    for (const auto& r : ranges)
    {
        std::uniform_real_distribution<double> d (r.lo, r.hi);
        for (int i = 0; i < 4001; ++i)
            x.push_back (d (rng));
    }
    for (double v : { 0.0, -0.0, 0.5, -0.5, 1.0, -1.0, 1000.0, -1000.0, 1000.5, 1048576.0, -1048576.0, 0.7853981633974483,
                      1.5707963267948966, 2.356194490192345, -0.3, tiny, -tiny, huge, -huge, nan, -nan,
                      std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                      std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(), 0.7071067811865476,
                      0.7071067811865475, 16777215.0, 16777216.0 })
        x.push_back (v);
    x.push_back (3.0);

    using Scalar = double (*) (double) noexcept;
    using Batch = void (*) (const double*, double*, int) noexcept;
    const struct
    {
        const char* name;
        Scalar scalar;
        Batch batch;
    } functions[] = { { "exp2", fastExp2, fastExp2Many }, { "log2", fastLog2, fastLog2Many }, { "sin", fastSin, fastSinMany },
                      { "tan", fastTan, fastTanMany } };
    for (const auto& f : functions)
    {
        std::vector<double> y (x.size());
        f.batch (x.data(), y.data(), static_cast<int> (x.size()));
        int mismatches = 0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            const double ref = f.scalar (x[i]);
            // Comparing bits tells 0.0 from -0.0, which == would not. Two NaNs count as equal
            // whatever their payload.
            const bool same = std::bit_cast<std::uint64_t> (ref) == std::bit_cast<std::uint64_t> (y[i]) || (std::isnan (ref) && std::isnan (y[i]));
            if (! same && ++mismatches <= 5)
                ADD_FAILURE() << f.name << " (" << x[i] << "): " << y[i] << " against " << ref;
        }
        EXPECT_EQ (mismatches, 0) << f.name;
    }
}
