/*
 * Computes sine, cosine, exponential, arctangent, hypotenuse and rounding on doubles, choosing
 * most branches by integer tests on the upper 32 bits of the argument. sin and cos pass small
 * arguments straight to the kernels; larger ones first go through remPio2, whose quadrant number
 * picks the kernel and the sign. exp strips a power of two, runs a short rational approximation
 * and scales the result back; atan2 sorts out special values before it uses atan on the quotient.
 * Nothing is stored between calls. The grouping of the sums and products is part of the result, so
 * an algebraically equal rewrite can change the last bit.
 */
#include "underwater/Js.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace zephyramp::harrow::WalkerWorld::Js
{
namespace
{
// The sign, the 11 exponent bits and the top 20 fraction bits. Once the sign is masked off,
// comparing two such words as integers orders the magnitudes, which is how the branches below test
// ranges; 1.0 gives 0x3ff00000.
std::int32_t highWord (double x) noexcept
{
    return static_cast<std::int32_t> (static_cast<std::uint32_t> (std::bit_cast<std::uint64_t> (x) >> 32));
}

std::uint32_t lowWord (double x) noexcept
{
    return static_cast<std::uint32_t> (std::bit_cast<std::uint64_t> (x));
}

double fromWords (std::uint32_t high, std::uint32_t low) noexcept
{
    return std::bit_cast<double> ((static_cast<std::uint64_t> (high) << 32) | low);
}

// fdlibm's sine and cosine kernel coefficients (k_sin.c, k_cos.c).
constexpr double S1 = -1.66666666666666324348e-01;
constexpr double S2 = 8.33333333332248946124e-03;
constexpr double S3 = -1.98412698298579493134e-04;
constexpr double S4 = 2.75573137070700676789e-06;
constexpr double S5 = -2.50507602534068634195e-08;
constexpr double S6 = 1.58969099521155010221e-10;

constexpr double C1 = 4.16666666666666019037e-02;
constexpr double C2 = -1.38888888888741095749e-03;
constexpr double C3 = 2.48015872894767294178e-05;
constexpr double C4 = -2.75573143513906633035e-07;
constexpr double C5 = 2.08757232129817482790e-09;
constexpr double C6 = -1.13596475577881948265e-11;

// The pi/2 reduction (e_rem_pio2.c): 2/pi and pi/2 in three 33-bit pieces with their tails.
constexpr double invpio2 = 6.36619772367581382433e-01;
// Only 33 bits are set, so n * pio2_1 is exact for n of up to 20 bits. The largest n that reaches
// remPio2 is about 2^19, which keeps that product free of rounding.
constexpr double pio2_1 = 1.57079632673412561417e+00;
// Each tail is what remains of pi/2 after the pieces before it, and the next piece is the leading
// part of that tail.
constexpr double pio2_1t = 6.07710050650619224932e-11;
constexpr double pio2_2 = 6.07710050630396597660e-11;
constexpr double pio2_2t = 2.02226624879595063154e-21;
constexpr double pio2_3 = 2.02226624871116645580e-21;
constexpr double pio2_3t = 8.47842766036889956997e-32;

// High words of n * pi / 2 for n = 1 .. 32: arguments on them may cancel badly.
constexpr std::int32_t npio2_hw[32] = {
    0x3FF921FB, 0x400921FB, 0x4012D97C, 0x401921FB, 0x401F6A7A, 0x4022D97C, 0x4025FDBB, 0x402921FB,
    0x402C463A, 0x402F6A7A, 0x4031475C, 0x4032D97C, 0x40346B9C, 0x4035FDBB, 0x40378FDB, 0x403921FB,
    0x403AB41B, 0x403C463A, 0x403DD85A, 0x403F6A7A, 0x40407E4C, 0x4041475C, 0x4042106C, 0x4042D97C,
    0x4043A28C, 0x40446B9C, 0x404534AC, 0x4045FDBB, 0x4046C6CB, 0x40478FDB, 0x404858EB, 0x404921FB,
};

// e_exp.c
constexpr double ln2HI = 6.93147180369123816490e-01;
// ln2HI ends in zero bits, so k * ln2HI is exact for every k that exp can form; ln2LO carries the
// rest of ln 2.
constexpr double ln2LO = 1.90821492927058770002e-10;
constexpr double invln2 = 1.44269504088896338700e+00;
constexpr double P1 = 1.66666666666666019037e-01;
constexpr double P2 = -2.77777777770155933842e-03;
constexpr double P3 = 6.61375632143793436117e-05;
constexpr double P4 = -1.65339022054652515390e-06;
constexpr double P5 = 4.13813679705723846039e-08;
// Above this exp overflows to infinity; below uThreshold the result is smaller than half the least
// subnormal and becomes 0.
constexpr double oThreshold = 7.09782712893383973096e+02;
constexpr double uThreshold = -7.45133219101941108420e+02;
constexpr double twom1000 = 9.33263618503218878990e-302; // 2^-1000
constexpr double two1023 = 8.988465674311579539e307;      // 2^1023

// s_atan.c: atan of 0.5, 1, 1.5 and infinity in two parts, and the odd polynomial.
constexpr double atanhi[4] = { 4.63647609000806093515e-01, 7.85398163397448278999e-01,
                               9.82793723247329054082e-01, 1.57079632679489655800e+00 };
constexpr double atanlo[4] = { 2.26987774529616870924e-17, 3.06161699786838301793e-17,
                               1.39033110312309984516e-17, 6.12323399573676603587e-17 };
constexpr double aT[11] = { 3.33333333333329318027e-01, -1.99999999998764832476e-01, 1.42857142725034663711e-01,
                            -1.11111104054623557880e-01, 9.09088713343650656196e-02, -7.69187620504482999495e-02,
                            6.66107313738753120669e-02, -5.83357013379057348645e-02, 4.97687799461593236017e-02,
                            -3.65315727442169155270e-02, 1.62858201153657823623e-02 };

// e_atan2.c
constexpr double pi = 3.1415926535897931160e+00;
constexpr double pi_o_2 = 1.5707963267948965580e+00;
constexpr double pi_o_4 = 7.8539816339744827900e-01;
// The part of pi that the double pi cannot hold; atan2 puts it back when it reflects an angle.
constexpr double pi_lo = 1.2246467991473531772e-16;

/** Sine on [-pi/4, pi/4] of x + y; tailIsZero when y is known to be 0. */
double kernelSin (double x, double y, bool tailIsZero) noexcept
{
    const std::int32_t ix = highWord (x) & 0x7fffffff;
    // Below 2^-27 the cubic term is under half a unit in the last place, so x itself is the
    // answer, and -0 keeps its sign.
    if (ix < 0x3e400000 && static_cast<int> (x) == 0)
        return x;
    const double z = x * x;
    const double v = z * x;
    const double r = S2 + z * (S3 + z * (S4 + z * (S5 + z * S6)));
    if (tailIsZero)
        return x + v * (S1 + z * r);
    // The tail enters as y * (1 - x*x/2), the first-order change of the sine. The grouping adds
    // the small terms together before they meet x, so only the last subtraction rounds at full
    // size.
    return x - ((z * (0.5 * y - v * r) - y) - v * S1);
}

/** Cosine on [-pi/4, pi/4] of x + y, the 5.3 form that splits off qx above |x| = 0.3. */
double kernelCos (double x, double y) noexcept
{
    const std::int32_t ix = highWord (x) & 0x7fffffff;
    if (ix < 0x3e400000 && static_cast<int> (x) == 0)
        return 1.0;
    const double z = x * x;
    const double r = z * (C1 + z * (C2 + z * (C3 + z * (C4 + z * (C5 + z * C6)))));
    // 0x3fd33333 is the high word of 0.3. Below it 1 - z/2 loses too little to need the split.
    if (ix < 0x3fd33333)
        return 1.0 - (0.5 * z - (z * r - x * y));
    // Subtracting 0x00200000 from the high word lowers the exponent by two, so qx is about |x|/4
    // with a zero low word and 1 - qx is exact. For x = 0.5, qx is 0.125, hz is 0 and a is 0.875;
    // the polynomial adds the remaining 0.00258.
    const double qx = ix > 0x3fe90000 ? 0.28125 : fromWords (static_cast<std::uint32_t> (ix - 0x00200000), 0);
    const double hz = 0.5 * z - qx;
    const double a = 1.0 - qx;
    return a - (hz - (z * r - x * y));
}

/** x = n pi/2 + y0 + y1 for pi/4 < |x| and high word up to 0x413921fb; returns n. */
int remPio2 (double x, double& y0, double& y1) noexcept
{
    const std::int32_t hx = highWord (x);
    const std::int32_t ix = hx & 0x7fffffff;
    if (ix < 0x4002d97c)
    {
        // |x| < 3pi/4: n = +-1.
        if (hx > 0)
        {
            double z = x - pio2_1;
            // With this high word x lies so close to pi/2 that the first 33 bits cancel almost
            // everything, so the second piece is subtracted as well.
            if (ix != 0x3ff921fb)
            {
                y0 = z - pio2_1t;
                // The rounding error of the subtraction above. Both kernels need it, because y0
                // alone no longer holds full precision after cancellation.
                y1 = (z - y0) - pio2_1t;
            }
            else
            {
                z -= pio2_2;
                y0 = z - pio2_2t;
                y1 = (z - y0) - pio2_2t;
            }
            return 1;
        }
        double z = x + pio2_1;
        if (ix != 0x3ff921fb)
        {
            y0 = z + pio2_1t;
            y1 = (z - y0) + pio2_1t;
        }
        else
        {
            z += pio2_2;
            y0 = z + pio2_2t;
            y1 = (z - y0) + pio2_2t;
        }
        return -1;
    }

    const double t0 = std::fabs (x);
    // Rounds to the nearest multiple of pi/2. For x = 10 the sum is 6.87, so n is 6 and the
    // remainder 10 - 6 * pi/2 is about 0.575.
    const int n = static_cast<int> (t0 * invpio2 + 0.5);
    const double fn = static_cast<double> (n);
    double r = t0 - fn * pio2_1;
    double w = fn * pio2_1t;
    // The n < 32 test must come first: it keeps the index inside the table. A high word that
    // differs from the entry means that x is not close to n * pi/2, so one subtraction is enough.
    if (n < 32 && ix != npio2_hw[n - 1])
    {
        y0 = r - w;
    }
    else
    {
        const std::int32_t j = ix >> 20;
        y0 = r - w;
        // How many leading bits the subtraction cancelled, as the difference of the exponents of x
        // and y0. Beyond 16 the second piece is needed, beyond 49 the third.
        std::int32_t i = j - ((highWord (y0) >> 20) & 0x7ff);
        if (i > 16)
        {
            double t = r;
            w = fn * pio2_2;
            r = t - w;
            // (t - r) - w recovers what rounding lost when r was formed, and feeds it back into
            // the tail.
            w = fn * pio2_2t - ((t - r) - w);
            y0 = r - w;
            i = j - ((highWord (y0) >> 20) & 0x7ff);
            if (i > 49)
            {
                t = r;
                w = fn * pio2_3;
                r = t - w;
                w = fn * pio2_3t - ((t - r) - w);
                y0 = r - w;
            }
        }
    }
    y1 = (r - y0) - w;
    // The reduction ran on |x|. Sine and cosine are evaluated from n and the remainder together,
    // so all three change sign.
    if (hx < 0)
    {
        y0 = -y0;
        y1 = -y1;
        return -n;
    }
    return n;
}

/** s_atan.c; returns its argument below |x| = 2^-27. */
double atan (double x) noexcept
{
    const std::int32_t hx = highWord (x);
    const std::int32_t ix = hx & 0x7fffffff;
    int id;
    if (ix >= 0x44100000)
    {
        // |x| >= 2^66, or NaN.
        if (ix > 0x7ff00000 || (ix == 0x7ff00000 && lowWord (x) != 0))
            return x + x;
        return hx > 0 ? atanhi[3] + atanlo[3] : -atanhi[3] - atanlo[3];
    }
    if (ix < 0x3fdc0000)
    {
        // |x| < 0.4375
        if (ix < 0x3e400000)
            return x;
        id = -1;
    }
    else
    {
        // From here x is reduced around c = 0.5, 1, 1.5 or infinity with atan(x) = atan(c) +
        // atan((x - c) / (1 + c*x)). hx still holds the sign for the end. For x = 1 the reduced
        // value is 0 and the result is exactly atanhi[1] + atanlo[1], pi/4.
        x = std::fabs (x);
        if (ix < 0x3ff30000)
        {
            if (ix < 0x3fe60000)
            {
                id = 0;
                x = (2.0 * x - 1.0) / (2.0 + x);
            }
            else
            {
                id = 1;
                x = (x - 1.0) / (x + 1.0);
            }
        }
        else if (ix < 0x40038000)
        {
            id = 2;
            x = (x - 1.5) / (1.0 + 1.5 * x);
        }
        else
        {
            id = 3;
            x = -1.0 / x;
        }
    }
    const double z = x * x;
    const double w = z * z;
    // Odd and even coefficients are summed separately in w = x^4. Merging them into one chain
    // would round differently.
    const double s1 = z * (aT[0] + w * (aT[2] + w * (aT[4] + w * (aT[6] + w * (aT[8] + w * aT[10])))));
    const double s2 = w * (aT[1] + w * (aT[3] + w * (aT[5] + w * (aT[7] + w * aT[9]))));
    if (id < 0)
        return x - x * (s1 + s2);
    const double r = atanhi[id] - ((x * (s1 + s2) - atanlo[id]) - x);
    return hx < 0 ? -r : r;
}
} // namespace

double sin (double x) noexcept
{
    const std::int32_t ix = highWord (x) & 0x7fffffff;
    // 0x3fe921fb is the high word of pi/4. At or below it no reduction is needed and the tail is
    // exactly 0.
    if (ix <= 0x3fe921fb)
        return kernelSin (x, 0.0, true);
    if (ix >= 0x7ff00000)
        return x - x;
    if (ix > 0x413921fb)
        return std::sin (x);
    double y0 = 0.0, y1 = 0.0;
    // n & 3 is the quadrant, also for negative n: -1 & 3 is 3. For x = 10, n = 6 gives 2, so the
    // result is -sin(0.575), about -0.544.
    switch (remPio2 (x, y0, y1) & 3)
    {
        case 0: return kernelSin (y0, y1, false);
        case 1: return kernelCos (y0, y1);
        case 2: return -kernelSin (y0, y1, false);
        default: return -kernelCos (y0, y1);
    }
}

double cos (double x) noexcept
{
    const std::int32_t ix = highWord (x) & 0x7fffffff;
    if (ix <= 0x3fe921fb)
        return kernelCos (x, 0.0);
    if (ix >= 0x7ff00000)
        return x - x;
    if (ix > 0x413921fb)
        return std::cos (x);
    double y0 = 0.0, y1 = 0.0;
    switch (remPio2 (x, y0, y1) & 3)
    {
        case 0: return kernelCos (y0, y1);
        case 1: return -kernelSin (y0, y1, false);
        case 2: return -kernelCos (y0, y1);
        default: return kernelSin (y0, y1, false);
    }
}

double exp (double x) noexcept
{
    const std::uint32_t word = static_cast<std::uint32_t> (highWord (x));
    const int negative = static_cast<int> (word >> 31);
    const std::uint32_t hx = word & 0x7fffffffu;

    // Only from this magnitude on, about 709.78, can the result overflow or vanish or the argument
    // be infinite or NaN, so ordinary input skips these tests.
    if (hx >= 0x40862e42u)
    {
        if (hx >= 0x7ff00000u)
        {
            if (((hx & 0xfffffu) | lowWord (x)) != 0)
                return x + x;
            return negative == 0 ? x : 0.0;
        }
        if (x > oThreshold)
            return HUGE_VAL;
        if (x < uThreshold)
            return 0.0;
    }

    double hi = 0.0, lo = 0.0;
    int k = 0;
    // Above half of ln 2 a multiple of ln 2 is taken off. Up to 1.5 ln 2 that multiple is 1 or -1
    // and needs no multiplication.
    if (hx > 0x3fd62e42u)
    {
        if (hx < 0x3ff0a2b2u)
        {
            // The polynomial would miss e itself by one bit.
            if (x == 1.0)
                return 2.718281828459045;
            hi = negative ? x + ln2HI : x - ln2HI;
            lo = negative ? -ln2LO : ln2LO;
            k = negative ? -1 : 1;
        }
        else
        {
            // Adding half with the sign of x and truncating rounds to the nearest integer. For x =
            // 10, k is 14 and the remainder is 0.296; exp of that is 1.344, and 1.344 * 2^14 gives
            // 22026.
            k = static_cast<int> (invln2 * x + (negative ? -0.5 : 0.5));
            const double t = k;
            hi = x - t * ln2HI;
            lo = t * ln2LO;
        }
        x = hi - lo;
    }
    else if (hx < 0x3e300000u)
    {
        return 1.0 + x;
    }

    const double t = x * x;
    const double c = x - t * (P1 + t * (P2 + t * (P3 + t * (P4 + t * P5))));
    if (k == 0)
        return 1.0 - ((x * c) / (c - 2.0) - x);
    // lo is the part that hi - lo may have rounded away, so hi and lo are used here in place of x.
    const double y = 1.0 - ((lo - (x * c) / (2.0 - c)) - hi);
    if (k >= -1021)
    {
        // 2^1024 is no finite double: its exponent field would read as infinity. Doubling y first
        // and then multiplying by 2^1023 reaches the top of the range.
        if (k == 1024)
            return y * 2.0 * two1023;
        // Adding k to the exponent field of 1.0 builds 2^k. The unsigned wrap makes this work for
        // negative k: k = -1 gives 0x3fe00000, which is 0.5.
        return y * fromWords (0x3ff00000u + (static_cast<std::uint32_t> (k) << 20), 0);
    }
    // The result may be subnormal, where 2^k has no normal exponent field. Raising k by 1000 keeps
    // the factor normal, and the last product then rounds just once into the subnormal range.
    return y * fromWords (0x3ff00000u + (static_cast<std::uint32_t> (k + 1000) << 20), 0) * twom1000;
}

double atan2 (double y, double x) noexcept
{
    if (std::isnan (x) || std::isnan (y))
        return x + y;
    if (x == 1.0)
        return atan (y);

    const std::int32_t hx = highWord (x), hy = highWord (y);
    const std::int32_t ix = hx & 0x7fffffff, iy = hy & 0x7fffffff;
    // Bit 0 is the sign of y, bit 1 the sign of x. signbit also sees the sign of -0, which a
    // comparison with 0 would miss.
    int m = (std::signbit (y) ? 1 : 0) | (std::signbit (x) ? 2 : 0);

    if (y == 0.0)
    {
        switch (m)
        {
            case 0:
            case 1: return y;
            case 2: return pi;
            default: return -pi;
        }
    }
    if (x == 0.0)
        return hy < 0 ? -pi_o_2 : pi_o_2;
    if (std::isinf (x))
    {
        if (std::isinf (y))
        {
            switch (m)
            {
                case 0: return pi_o_4;
                case 1: return -pi_o_4;
                case 2: return 3.0 * pi_o_4;
                default: return -3.0 * pi_o_4;
            }
        }
        switch (m)
        {
            case 0: return 0.0;
            case 1: return -0.0;
            case 2: return pi;
            default: return -pi;
        }
    }
    if (std::isinf (y))
        return hy < 0 ? -pi_o_2 : pi_o_2;

    // The exponent difference, close to log2 |y / x|. Past 60 the quotient could overflow and the
    // angle is pi/2 to full precision.
    const std::int32_t k = (iy - ix) >> 20;
    double z;
    if (k > 60)
    {
        z = pi_o_2 + 0.5 * pi_lo;
        // The sign of x no longer matters on the vertical axis; leaving its bit set would reflect
        // the angle about it.
        m &= 1;
    }
    else if (hx < 0 && k < -60)
    {
        z = 0.0;
    }
    else
    {
        z = atan (std::fabs (y / x));
    }
    switch (m)
    {
        case 0: return z;
        case 1: return -z;
        // atan saw only the magnitude of the quotient, so a negative x is reflected here. For y =
        // 1, x = -1, z is pi/4 and the result 3pi/4.
        case 2: return pi - (z - pi_lo);
        default: return (z - pi_lo) - pi;
    }
}

namespace
{
// Dividing by the largest magnitude keeps the squares at or below 1, so nothing overflows on the
// way. For 3e200 and 4e200 the scaled squares add to 1.5625, whose root 1.25 times 4e200 is 5e200.
template <int N>
double hypotOf (const double (&values)[N]) noexcept
{
    double abs[N];
    bool sawNaN = false;
    double largest = 0.0;
    for (int i = 0; i < N; ++i)
    {
        abs[i] = std::fabs (values[i]);
        if (std::isnan (abs[i]))
        {
            // Only noted for now, because an infinity in another argument must still win over the
            // NaN.
            sawNaN = true;
            abs[i] = 0.0;
        }
        if (abs[i] > largest)
            largest = abs[i];
    }
    if (std::isinf (largest))
        return largest;
    if (sawNaN)
        return std::numeric_limits<double>::quiet_NaN();
    // All inputs are zero, and the division below would be 0 / 0.
    if (largest == 0.0)
        return 0.0;

    double sum = 0.0, compensation = 0.0;
    for (int i = 0; i < N; ++i)
    {
        const double scaled = abs[i] / largest;
        const double term = scaled * scaled - compensation;
        const double next = sum + term;
        // Recovers what rounding dropped from the sum, to be taken off the next term. It vanishes
        // if a compiler may regroup the expression.
        compensation = (next - sum) - term;
        sum = next;
    }
    return std::sqrt (sum) * largest;
}
} // namespace

double hypot (double a, double b) noexcept
{
    const double values[2] = { a, b };
    return hypotOf (values);
}

double hypot (double a, double b, double c) noexcept
{
    const double values[3] = { a, b, c };
    return hypotOf (values);
}

double round (double x) noexcept
{
    // Adding 0.5 and taking the floor would turn the largest double below 0.5 into 1. Here the
    // comparison decides: 2.5 gives c = 3 and stays 3, -2.5 gives -2, and 2.4 fails the test and
    // gives 2.
    const double c = std::ceil (x);
    return c - 0.5 <= x ? c : c - 1.0;
}
} // namespace zephyramp::harrow::WalkerWorld::Js
