#pragma once

// fastExp2, fastLog2, fastSin and fastTan over arrays, four lanes at a time where AVX2 is there. Every lane
// runs the scalar function's operations in the scalar function's order, so each result is the
// scalar result bit for bit; arguments outside the lanes' plain range (special values, subnormals,
// huge arguments) go through the scalar function. Safe on any thread; never allocates.

#include "dsp/FastMath.h"

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace zephyramp::dsp
{
namespace fastmath
{
#if defined(__AVX2__)
inline __m256d splat (double v) noexcept { return _mm256_set1_pd (v); }
inline __m256d add (__m256d a, __m256d b) noexcept { return _mm256_add_pd (a, b); }
inline __m256d sub (__m256d a, __m256d b) noexcept { return _mm256_sub_pd (a, b); }
inline __m256d mul (__m256d a, __m256d b) noexcept { return _mm256_mul_pd (a, b); }
// Integer part as the scalar code's round trip through int64 gives it: -0 becomes +0.
inline __m256d truncated (__m256d a) noexcept
{
    return _mm256_add_pd (_mm256_round_pd (a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC), _mm256_setzero_pd());
}

// The lanes can run x when all four are inside [lo, hi] (false for NaN).
inline bool within (__m256d x, double lo, double hi) noexcept
{
    const __m256d in = _mm256_and_pd (_mm256_cmp_pd (x, splat (lo), _CMP_GE_OQ), _mm256_cmp_pd (x, splat (hi), _CMP_LE_OQ));
    return _mm256_movemask_pd (in) == 0xf;
}

// Integer-valued doubles in [0, 2047] to the double whose exponent field they are.
inline __m256d exponentField (__m256d n) noexcept
{
    const __m256d magic = splat (4503599627370496.0); // 2^52: n lands in the low mantissa bits
    return _mm256_castsi256_pd (_mm256_slli_epi64 (_mm256_castpd_si256 (_mm256_add_pd (n, magic)), 52));
}

inline __m256d exp2x4 (__m256d x) noexcept
{
    const __m256d half = splat (0.5);
    const __m256d nonNegative = _mm256_cmp_pd (x, _mm256_setzero_pd(), _CMP_GE_OQ);
    const __m256d k = truncated (_mm256_blendv_pd (sub (x, half), add (x, half), nonNegative));
    const __m256d f = mul (sub (x, k), splat (0.6931471805599453));
    __m256d t = mul (splat (inverseFactorial (13)), f);
    for (int n = 12; n >= 2; --n)
        t = mul (add (t, splat (inverseFactorial (n))), f);
    t = mul (add (t, splat (1.0)), f);
    const __m256d p = add (splat (1.0), t);
    return mul (p, exponentField (add (k, splat (1023.0))));
}

inline __m256d log2x4 (__m256d x) noexcept
{
    const __m256i bits = _mm256_castpd_si256 (x);
    const __m256i mantissa = _mm256_and_si256 (bits, _mm256_set1_epi64x (0x000fffffffffffffll));
    __m256d m = _mm256_castsi256_pd (_mm256_or_si256 (mantissa, _mm256_set1_epi64x (0x3fe0000000000000ll)));
    const __m256d magic = splat (4503599627370496.0);
    const __m256d biased = sub (_mm256_castsi256_pd (_mm256_or_si256 (_mm256_srli_epi64 (bits, 52), _mm256_castpd_si256 (magic))), magic);
    __m256d e = sub (biased, splat (1022.0));
    const __m256d low = _mm256_cmp_pd (m, splat (0.7071067811865476), _CMP_LT_OQ);
    m = _mm256_blendv_pd (m, mul (splat (2.0), m), low);
    e = _mm256_blendv_pd (e, sub (e, splat (1.0)), low);

    const __m256d s = _mm256_div_pd (sub (m, splat (1.0)), add (m, splat (1.0)));
    const __m256d z = mul (s, s);
    __m256d t = mul (splat (1.0 / 21.0), z);
    for (int k = 19; k >= 3; k -= 2)
        t = mul (add (t, splat (1.0 / k)), z);
    const __m256d lnm = mul (mul (add (splat (1.0), t), s), splat (2.0));
    return add (e, mul (lnm, splat (1.4426950408889634)));
}

struct SinCos4
{
    __m256d sine, cosine;
    __m128i quadrant;
};

inline SinCos4 sinCos4 (__m256d x) noexcept
{
    // roundHalfAway of x * 2/pi.
    const __m256d y = mul (x, splat (0.6366197723675814));
    __m256d kd = truncated (y);
    const __m256d rest = sub (y, kd);
    kd = _mm256_blendv_pd (kd, add (kd, splat (1.0)), _mm256_cmp_pd (rest, splat (0.5), _CMP_GE_OQ));
    kd = _mm256_blendv_pd (kd, sub (kd, splat (1.0)), _mm256_cmp_pd (rest, splat (-0.5), _CMP_LE_OQ));
    __m256d r = sub (x, mul (kd, splat (1.5707963267341256)));
    r = sub (r, mul (kd, splat (6.077100506303966e-11)));
    r = sub (r, mul (kd, splat (2.0222662487959506e-21)));

    const __m256d z = mul (r, r);
    __m256d t = mul (splat (-inverseFactorial (15)), z);
    t = mul (add (t, splat (inverseFactorial (13))), z);
    t = mul (sub (t, splat (inverseFactorial (11))), z);
    t = mul (add (t, splat (inverseFactorial (9))), z);
    t = mul (sub (t, splat (inverseFactorial (7))), z);
    t = mul (add (t, splat (inverseFactorial (5))), z);
    t = sub (t, splat (1.0 / 6.0));
    const __m256d sine = add (r, mul (t, mul (z, r)));

    __m256d u = mul (splat (inverseFactorial (16)), z);
    u = mul (sub (u, splat (inverseFactorial (14))), z);
    u = mul (add (u, splat (inverseFactorial (12))), z);
    u = mul (sub (u, splat (inverseFactorial (10))), z);
    u = mul (add (u, splat (inverseFactorial (8))), z);
    u = mul (sub (u, splat (inverseFactorial (6))), z);
    u = mul (add (u, splat (inverseFactorial (4))), z);
    u = mul (sub (u, splat (0.5)), z);
    return { sine, add (u, splat (1.0)), _mm256_cvtpd_epi32 (kd) };
}

// Lanes whose quadrant has the given bit set, as a mask.
inline __m256d quadrantBit (__m128i quadrant, int bit) noexcept
{
    const __m256i set = _mm256_cvtepi32_epi64 (_mm_and_si128 (quadrant, _mm_set1_epi32 (bit)));
    return _mm256_castsi256_pd (_mm256_cmpeq_epi64 (set, _mm256_set1_epi64x (bit)));
}

inline __m256d tanx4 (__m256d x) noexcept
{
    // Odd quadrants: -cos / sin, the negation exact.
    const auto sc = sinCos4 (x);
    const __m256d odd = quadrantBit (sc.quadrant, 1);
    const __m256d num = _mm256_xor_pd (_mm256_blendv_pd (sc.sine, sc.cosine, odd), _mm256_and_pd (odd, splat (-0.0)));
    const __m256d den = _mm256_blendv_pd (sc.cosine, sc.sine, odd);
    return _mm256_div_pd (num, den);
}

inline __m256d sinx4 (__m256d x) noexcept
{
    // Quadrants 0..3: sin, cos, -sin, -cos.
    const auto sc = sinCos4 (x);
    const __m256d value = _mm256_blendv_pd (sc.sine, sc.cosine, quadrantBit (sc.quadrant, 1));
    return _mm256_xor_pd (value, _mm256_and_pd (quadrantBit (sc.quadrant, 2), splat (-0.0)));
}
#endif
} // namespace fastmath

/** y[i] = fastExp2 (x[i]) for i < n; y may be x. */
inline void fastExp2Many (const double* x, double* y, int n) noexcept
{
    int i = 0;
#if defined(__AVX2__)
    for (; i + 4 <= n; i += 4)
    {
        const __m256d v = _mm256_loadu_pd (x + i);
        if (fastmath::within (v, -1000.0, 1000.0))
            _mm256_storeu_pd (y + i, fastmath::exp2x4 (v));
        else
            for (int k = i; k < i + 4; ++k)
                y[k] = fastExp2 (x[k]);
    }
#endif
    for (; i < n; ++i)
        y[i] = fastExp2 (x[i]);
}

/** y[i] = fastLog2 (x[i]) for i < n; y may be x. */
inline void fastLog2Many (const double* x, double* y, int n) noexcept
{
    int i = 0;
#if defined(__AVX2__)
    for (; i + 4 <= n; i += 4)
    {
        const __m256d v = _mm256_loadu_pd (x + i);
        if (fastmath::within (v, 2.2250738585072014e-308, 1.7976931348623157e308))
            _mm256_storeu_pd (y + i, fastmath::log2x4 (v));
        else
            for (int k = i; k < i + 4; ++k)
                y[k] = fastLog2 (x[k]);
    }
#endif
    for (; i < n; ++i)
        y[i] = fastLog2 (x[i]);
}

/** y[i] = fastSin (x[i]) for i < n; y may be x. */
inline void fastSinMany (const double* x, double* y, int n) noexcept
{
    int i = 0;
#if defined(__AVX2__)
    for (; i + 4 <= n; i += 4)
    {
        const __m256d v = _mm256_loadu_pd (x + i);
        if (fastmath::within (v, -1048576.0, 1048576.0))
            _mm256_storeu_pd (y + i, fastmath::sinx4 (v));
        else
            for (int k = i; k < i + 4; ++k)
                y[k] = fastSin (x[k]);
    }
#endif
    for (; i < n; ++i)
        y[i] = fastSin (x[i]);
}

/** y[i] = fastTan (x[i]) for i < n; y may be x. */
inline void fastTanMany (const double* x, double* y, int n) noexcept
{
    int i = 0;
#if defined(__AVX2__)
    for (; i + 4 <= n; i += 4)
    {
        const __m256d v = _mm256_loadu_pd (x + i);
        if (fastmath::within (v, -1048576.0, 1048576.0))
            _mm256_storeu_pd (y + i, fastmath::tanx4 (v));
        else
            for (int k = i; k < i + 4; ++k)
                y[k] = fastTan (x[k]);
    }
#endif
    for (; i < n; ++i)
        y[i] = fastTan (x[i]);
}
} // namespace zephyramp::dsp
