#pragma once

// Self-contained double-precision replacements for exp2, log2, sin and tan, inline so that the
// per-sample loops calling them can schedule them with their own work. Each one uses a fixed
// argument reduction and a truncated series evaluated in a fixed order with every operation rounded
// to double on its own, so results are identical on every machine and compiler (the project builds
// with -ffp-contract=off). Safe on any thread; never allocates.

#include <bit>
#include <cstdint>
#include <limits>

namespace zephyramp::dsp
{
namespace fastmath
{
constexpr double factorial (int n)
{
    double f = 1.0;
    for (int i = 2; i <= n; ++i)
        f *= i; // exact up to 22!
    return f;
}

// 1/n! rounded once to double.
constexpr double inverseFactorial (int n) { return 1.0 / factorial (n); }

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

inline bool isNaN (double x) noexcept { return x != x; }

inline double absolute (double x) noexcept { return std::bit_cast<double> (std::bit_cast<std::uint64_t> (x) & 0x7fffffffffffffffull); }

// Integer part, without a library call: values here are below 2^53 in magnitude.
inline double integerPart (double x) noexcept { return static_cast<double> (static_cast<std::int64_t> (x)); }

// Nearest integer, halves away from zero.
inline double roundHalfAway (double x) noexcept
{
    const double t = integerPart (x);
    const double rest = x - t; // exact
    if (rest >= 0.5)
        return t + 1.0;
    if (rest <= -0.5)
        return t - 1.0;
    return t;
}

// 2^k built from the exponent bits.
inline double powerOfTwo (int k) noexcept
{
    if (k > 1023)
        return inf;
    if (k >= -1022)
        return std::bit_cast<double> (static_cast<std::uint64_t> (k + 1023) << 52);
    if (k >= -1074)
        return std::bit_cast<double> (std::uint64_t { 1 } << (k + 1074));
    return 0.0;
}

struct SinCos
{
    double sin, cos;
};

inline SinCos reducedSinCos (double r) noexcept
{
    const double z = r * r;

    double t = -inverseFactorial (15) * z;
    t = (t + inverseFactorial (13)) * z;
    t = (t - inverseFactorial (11)) * z;
    t = (t + inverseFactorial (9)) * z;
    t = (t - inverseFactorial (7)) * z;
    t = (t + inverseFactorial (5)) * z;
    t = t - 1.0 / 6.0;
    const double s = r + t * (z * r);

    double u = inverseFactorial (16) * z;
    u = (u - inverseFactorial (14)) * z;
    u = (u + inverseFactorial (12)) * z;
    u = (u - inverseFactorial (10)) * z;
    u = (u + inverseFactorial (8)) * z;
    u = (u - inverseFactorial (6)) * z;
    u = (u + inverseFactorial (4)) * z;
    u = (u - 0.5) * z;
    const double c = u + 1.0;
    return { s, c };
}

// Quadrant k and the reduced argument (three-step Cody-Waite reduction by pi/2).
inline bool reduce (double x, double& r, std::int64_t& k) noexcept
{
    if (isNaN (x) || ! (absolute (x) < 16777216.0))
        return false;
    const double kd = roundHalfAway (x * 0.6366197723675814);
    r = x - kd * 1.5707963267341256;
    r = r - kd * 6.077100506303966e-11;
    r = r - kd * 2.0222662487959506e-21;
    k = static_cast<std::int64_t> (kd);
    return true;
}
} // namespace fastmath

/** 2^x. NaN gives NaN, x >= 1024 gives +inf, x <= -1075 gives 0. */
inline double fastExp2 (double x) noexcept
{
    using namespace fastmath;
    if (isNaN (x))
        return nan;
    if (x >= 1024.0)
        return inf;
    if (x <= -1075.0)
        return 0.0;

    const double k = x >= 0.0 ? integerPart (x + 0.5) : integerPart (x - 0.5);
    const double f = (x - k) * 0.6931471805599453;

    double t = inverseFactorial (13) * f;
    for (int n = 12; n >= 2; --n)
        t = (t + inverseFactorial (n)) * f;
    t = (t + 1.0) * f;
    const double p = 1.0 + t;
    return p * powerOfTwo (static_cast<int> (k));
}

/** log2 x. NaN or x < 0 gives NaN, 0 gives -inf, +inf gives +inf; subnormals are exact powers. */
inline double fastLog2 (double x) noexcept
{
    using namespace fastmath;
    if (isNaN (x) || x < 0.0)
        return nan;
    if (x == 0.0)
        return -inf;
    if (x == inf)
        return inf;
    if (x < 2.2250738585072014e-308)
        return fastLog2 (x * 18014398509481984.0) - 54.0;

    const auto bits = std::bit_cast<std::uint64_t> (x);
    const int biased = static_cast<int> ((bits >> 52) & 0x7ff);
    double m = std::bit_cast<double> ((bits & 0x000fffffffffffffull) | (std::uint64_t { 1022 } << 52));
    int e = biased - 1022;
    if (m < 0.7071067811865476)
    {
        m = 2.0 * m;
        e = e - 1;
    }

    const double s = (m - 1.0) / (m + 1.0);
    const double z = s * s;
    double t = (1.0 / 21.0) * z;
    for (int k = 19; k >= 3; k -= 2)
        t = (t + 1.0 / k) * z;
    const double lnm = (1.0 + t) * s * 2.0;
    return static_cast<double> (e) + lnm * 1.4426950408889634;
}

/** sin x for |x| < 2^24; NaN otherwise. */
inline double fastSin (double x) noexcept
{
    using namespace fastmath;
    double r = 0.0;
    std::int64_t k = 0;
    if (! reduce (x, r, k))
        return nan;
    const auto sc = reducedSinCos (r);
    switch (k & 3) // two's complement: the same as k mod 4 for negative k
    {
        case 0: return sc.sin;
        case 1: return sc.cos;
        case 2: return -sc.sin;
        default: return -sc.cos;
    }
}

/** tan x for |x| < 2^24; NaN otherwise. */
inline double fastTan (double x) noexcept
{
    using namespace fastmath;
    double r = 0.0;
    std::int64_t k = 0;
    if (! reduce (x, r, k))
        return nan;
    const auto sc = reducedSinCos (r);
    return (k & 1) == 0 ? sc.sin / sc.cos : -sc.cos / sc.sin;
}
} // namespace zephyramp::dsp
