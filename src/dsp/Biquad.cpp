/*
 * Computes biquad coefficients for cuts, bells, shelves and the cookbook shapes, without keeping
 * any state between calls. The matched designs place the poles first, then choose the numerator so
 * that the squared magnitude agrees with a target at selected frequencies. For this they write a
 * squared magnitude as a weighted sum of its values at 0 Hz and at half the rate plus a cross
 * term, which turns the fit into simple algebra. matchedCut builds steeper slopes by chaining
 * first- and second-order designs at one corner.
 */
#include "dsp/Biquad.h"

#include <algorithm>
#include <cmath>

namespace zephyramp::dsp::biquad
{
namespace
{
constexpr double pi = 3.141592653589793;

// Rounding can push a radicand slightly below zero, which would give NaN; it becomes 0 instead. A
// NaN argument still passes through, since std::max returns its first argument when the comparison
// fails.
double root (double x) noexcept { return std::sqrt (std::max (x, 0.0)); }

BiquadCoeffs normalised (double b0, double b1, double b2, double a0, double a1, double a2) noexcept
{
    return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
}

void termwisePoles (double zeta, double w, double& a1, double& a2) noexcept
{
    // Below critical damping the poles are a complex pair, hence cos. With q under 0.5, zeta
    // exceeds 1, the poles are real and cosh replaces it; at zeta = 1 both forms give -2 exp (-w).
    if (zeta <= 1.0)
        a1 = -2.0 * std::exp (-zeta * w) * std::cos (w * std::sqrt (1.0 - zeta * zeta));
    else
        a1 = -2.0 * std::exp (-zeta * w) * std::cosh (w * std::sqrt (zeta * zeta - 1.0));
    a2 = std::exp (-2.0 * zeta * w);
}

/** The poles of a matched second-order section at fc, and the squared-magnitude terms of its denominator. */
struct MatchedPoles
{
    // phi0 and phi1 are the squared cosine and sine of half the corner angle; A0 and A1 are the
    // squared denominator at 0 Hz and at half the rate. At a quarter of the rate phi0 = phi1 = 0.5
    // and phi2 = 1. Callers unpack the members by position, so their order must stay.
    double phi0, phi1, phi2, A0, A1, A2;
};

// Sets a1 and a2 in c and leaves the numerator to the caller.
MatchedPoles matchedPoles (double fc, double fs, double q, BiquadCoeffs& c) noexcept
{
    const double w = 2.0 * pi * fc / fs;
    const double zeta = 1.0 / (2.0 * q);
    termwisePoles (zeta, w, c.a1, c.a2);
    const double s = std::sin (w / 2.0);
    MatchedPoles m;
    m.phi1 = s * s;
    m.phi0 = 1.0 - m.phi1;
    m.phi2 = 4.0 * m.phi0 * m.phi1;
    m.A0 = (1.0 + c.a1 + c.a2) * (1.0 + c.a1 + c.a2);
    m.A1 = (1.0 - c.a1 + c.a2) * (1.0 - c.a1 + c.a2);
    m.A2 = -4.0 * c.a2;
    return m;
}

BiquadCoeffs termwiseSecondOrder (double fc, double fs, double q, bool highPass) noexcept
{
    BiquadCoeffs c;
    const auto [phi0, phi1, phi2, A0, A1, A2] = matchedPoles (fc, fs, q, c);
    // R is the squared denominator at the corner. Both branches choose the numerator so that the
    // gain there equals q, and both divide by phi1, so the corner must lie above 0 Hz.
    const double R = A0 * phi0 + A1 * phi1 + A2 * phi2;
    if (highPass)
    {
        c.b0 = q * root (R) / (4.0 * phi1);
        c.b1 = -2.0 * c.b0;
        c.b2 = c.b0;
    }
    else
    {
        // The low-pass keeps unity gain at 0 Hz by using A0 for the numerator as well. B1 is then
        // the squared numerator at half the rate that brings the corner gain to q.
        const double B1 = (R * q * q - A0 * phi0) / phi1;
        c.b0 = (root (A0) + root (B1)) / 2.0;
        c.b1 = root (A0) - c.b0;
        c.b2 = 0.0;
    }
    return c;
}

BiquadCoeffs foldedSecondOrder (double fc, double rate, double q, bool highPass) noexcept
{
    const double w0 = 2.0 * pi * fc / rate;
    const double zeta = 1.0 / (2.0 * q);
    // For q below 0.5 the clamp gives wd = 0 and so a double real pole at exp (-zeta * w0), unlike
    // the two separate real poles of the termwise form.
    const double wd = std::sqrt (std::max (0.0, 1.0 - zeta * zeta));
    BiquadCoeffs s;
    s.a1 = -2.0 * std::exp (-zeta * w0) * std::cos (wd * w0);
    s.a2 = std::exp (-2.0 * zeta * w0);
    const double sh = std::sin (w0 / 2.0);
    const double phi1 = sh * sh;
    const double phi0 = 1.0 - phi1;
    const double sum = 1.0 + s.a1 + s.a2;
    const double A0 = sum * sum;
    const double diff = 1.0 - s.a1 + s.a2;
    const double A1 = diff * diff;
    const double D = A0 * phi0 + A1 * phi1 - 16.0 * s.a2 * phi0 * phi1;
    if (! highPass)
    {
        const double B1 = (D * q * q - A0 * phi0) / phi1;
        s.b0 = 0.5 * (sum + std::sqrt (std::max (B1, 0.0)));
        s.b1 = sum - s.b0;
        s.b2 = 0.0;
    }
    else
    {
        s.b0 = std::sqrt (std::max (D, 0.0)) * q / (4.0 * phi1);
        s.b1 = -2.0 * s.b0;
        s.b2 = s.b0;
    }
    return s;
}
} // namespace

BiquadCoeffs cookbook (Shape shape, double hz, double rate, double q, double gainDb) noexcept
{
    return cookbookAt (shape, 2.0 * pi * hz / rate, q, gainDb);
}

BiquadCoeffs cookbookAt (Shape shape, double w0, double q, double gainDb) noexcept
{
    const double c = std::cos (w0), s = std::sin (w0);
    const double alpha = s / (2.0 * q);
    // A is the square root of the linear gain, because the peak shape applies it in both numerator
    // and denominator. At 12 dB A is about 1.995 and the centre gain is A * A, about 3.98.
    const double A = std::pow (10.0, gainDb / 40.0);
    switch (shape)
    {
        case Shape::lowPass: return normalised ((1.0 - c) / 2.0, 1.0 - c, (1.0 - c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
        case Shape::highPass: return normalised ((1.0 + c) / 2.0, -(1.0 + c), (1.0 + c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
        case Shape::bandPass: return normalised (alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
        case Shape::notch: return normalised (1.0, -2.0 * c, 1.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
        case Shape::allPass: return normalised (1.0 - alpha, -2.0 * c, 1.0 + alpha, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
        case Shape::peak: return normalised (1.0 + alpha * A, -2.0 * c, 1.0 - alpha * A, 1.0 + alpha / A, -2.0 * c, 1.0 - alpha / A);
        case Shape::lowShelf:
        case Shape::highShelf:
        {
            const double k = 2.0 * std::sqrt (A) * (s / 2.0 * std::sqrt (2.0)); // shelf slope 1
            // The two shelves differ in the sign of their cosine terms and of b1 and a1, so one
            // formula serves both.
            const double sign = shape == Shape::lowShelf ? 1.0 : -1.0;
            const double p = A + 1.0, m = A - 1.0;
            return normalised (A * (p - sign * m * c + k), sign * 2.0 * A * (m - sign * p * c), A * (p - sign * m * c - k),
                               p + sign * m * c + k, -sign * 2.0 * (m + sign * p * c), p + sign * m * c - k);
        }
    }
    return {};
}

// At a quarter of the rate c is 0 and alpha 0.7071, so the low-pass gets b0 = 0.2929, b1 = 0.5858,
// a1 = 0 and a2 = 0.1716, which sums to unity gain at 0 Hz.
BiquadCoeffs butterworth (bool highPass, double f, double sampleRate) noexcept
{
    const double w0 = 2.0 * pi * f / sampleRate;
    const double c = std::cos (w0);
    const double alpha = std::sin (w0) / std::sqrt (2.0);
    const double a0 = 1.0 + alpha;
    BiquadCoeffs k;
    if (highPass)
    {
        k.b0 = (1.0 + c) / 2.0 / a0;
        k.b1 = -(1.0 + c) / a0;
    }
    else
    {
        k.b0 = (1.0 - c) / 2.0 / a0;
        k.b1 = (1.0 - c) / a0;
    }
    k.b2 = k.b0;
    k.a1 = -2.0 * c / a0;
    k.a2 = (1.0 - alpha) / a0;
    return k;
}

BiquadCoeffs matchedSecondOrder (double hz, double rate, double q, bool highPass, MatchedOrder order) noexcept
{
    return order == MatchedOrder::termwise ? termwiseSecondOrder (hz, rate, q, highPass) : foldedSecondOrder (hz, rate, q, highPass);
}

BiquadCoeffs bilinearFirstOrder (bool highPass, double fc, double fs) noexcept
{
    // The corner must stay below half the rate, where the tangent has its pole. At a quarter of
    // the rate K = 1, so b0 = 0.5 and a1 = 0.
    const double K = std::tan (pi * fc / fs);
    BiquadCoeffs c;
    if (highPass)
    {
        c.b0 = 1.0 / (1.0 + K);
        c.b1 = -c.b0;
    }
    else
        c.b0 = c.b1 = K / (1.0 + K);
    c.a1 = (K - 1.0) / (K + 1.0);
    return c;
}

BiquadCoeffs matchedFirstOrder (double fc, double fs, bool highPass, MatchedOrder order) noexcept
{
    if (highPass)
        return bilinearFirstOrder (true, fc, fs);
    BiquadCoeffs c;
    if (order == MatchedOrder::folded)
    {
        const double v = std::min (fc, 0.495 * fs);
        const double ratio = fs / (2.0 * v);
        const double a = 1.0 / std::sqrt (ratio * ratio + 1.0);
        const double w = a * a / 2.0;
        const double cw = std::cos (2.0 * pi * v / fs);
        const double C = (cw + 1.0) / 2.0 + w * (1.0 - cw) - 0.5;
        const double E = 2.0 * (w * (1.0 - cw) - (cw + 1.0) / 2.0) + cw;
        const double Dp = std::sqrt (std::max (E * E - 4.0 * C * C, 0.0)) - E;
        // p is the root of C p^2 + E p + C = 0 inside the unit circle, as the two roots multiply
        // to 1. This form avoids subtracting nearly equal numbers when E is negative; a vanishing
        // divisor gives p = 0.
        const double p = Dp > 1.0e-12 ? 2.0 * C / Dp : 0.0;
        c.b0 = ((1.0 - p) + (1.0 + p) * a) / 2.0;
        c.b1 = ((1.0 - p) - (1.0 + p) * a) / 2.0;
        c.a1 = -p;
        return c;
    }
    const double w = 2.0 * pi * fc / fs;
    const double cw = std::cos (w);
    const double ratio = fs / (2.0 * fc);
    // The analogue low-pass magnitude at half the rate, which b0 and b1 reproduce there.
    const double cN = 1.0 / std::sqrt (1.0 + ratio * ratio);
    const double h = cN * cN / 2.0, s = (1.0 + cw) / 2.0;
    const double V = 2.0 * (h * (1.0 - cw) - s) + cw;
    const double S = s + h * (1.0 - cw) - 0.5;
    const double U = root (V * V - 4.0 * S * S) - V;
    const double p = U > 1e-12 ? 2.0 * S / U : 0.0;
    // With the corner at a quarter of the rate, cN = 0.4472 and p = 0.127, giving b0 = 0.6885 and
    // b1 = 0.1845. The gain is then 1 at 0 Hz, 0.7071 at the corner and 0.4472 at half the rate.
    c.b0 = (cN * (1.0 + p) + 1.0 - p) / 2.0;
    c.b1 = (1.0 - p - cN * (1.0 + p)) / 2.0;
    c.a1 = -p;
    return c;
}

BiquadCoeffs matchedBell (double hz, double fs, double q, double gain) noexcept
{
    // A gain of 0.5 designs the boost of 2 and swaps numerator and denominator, dividing by the
    // old b0 to keep a0 = 1. Boost and cut at the same settings therefore cancel. The reciprocal
    // is not below 1, so the recursion stops after one step.
    if (gain > 0.0 && gain < 1.0)
    {
        const BiquadCoeffs u = matchedBell (hz, fs, q, 1.0 / gain);
        BiquadCoeffs c;
        c.b0 = 1.0 / u.b0;
        c.b1 = u.a1 / u.b0;
        c.b2 = u.a2 / u.b0;
        c.a1 = u.b1 / u.b0;
        c.a2 = u.b2 / u.b0;
        return c;
    }
    BiquadCoeffs c;
    const auto [phi0, phi1, phi2, A0, A1, A2] = matchedPoles (hz, fs, q, c);
    const double G2 = gain * gain;
    const double R1 = (A0 * phi0 + A1 * phi1 + A2 * phi2) * G2;
    // R1 fixes the squared gain at the centre and R2 its slope against phi1, so that the response
    // is flat there and the peak stays at hz.
    const double R2 = (A1 - A0 + 4.0 * (phi0 - phi1) * A2) * G2;
    const double B2 = (R1 - R2 * phi1 - A0) / (4.0 * phi1 * phi1);
    const double B1 = R2 + A0 + 4.0 * (phi1 - phi0) * B2;
    // W equals b0 + b2, and B2 equals -4 b0 b2; the next line solves these two for b0.
    const double W = (root (A0) + root (B1)) / 2.0;
    c.b0 = (W + root (W * W + B2)) / 2.0;
    c.b1 = (root (A0) - root (B1)) / 2.0;
    c.b2 = c.b0 != 0.0 ? -B2 / (4.0 * c.b0) : 0.0;
    return c;
}

BiquadCoeffs matchedShelf (double db, double hz, double fs, bool high) noexcept
{
    const double A = std::pow (10.0, db / 20.0);
    // A NaN corner stays NaN; the design then yields a non-finite set that the state cleaner absorbs.
    const double fc = hz < 10.0 ? 10.0 : std::min (hz, 0.49 * fs);
    const double w = 2.0 * fc / fs;
    // A gain of exactly 1 would make P equal 1 everywhere and the fit below 0 / 0, so a barely
    // audible step stands in for it.
    const double g = std::abs (1.0 - A) < 1e-6 ? 1.00001 : (high ? A : 1.0 / A);
    // A low shelf is a high shelf of the inverse gain, scaled back up. For +6 dB, g is about 0.501
    // and k about 1.995, so the lows get 1.995 and the highs 1.
    const double k = high ? 1.0 : 1.0 / g;
    const double w4 = w * w * w * w;
    // The target squared magnitude at u, a fraction of half the rate: 1 at u = 0, g at the corner
    // u = w, and towards g * g far above it.
    auto P = [g, w4] (double u) {
        const double u4 = u * u * u * u;
        return (g * u4 + w4) / (u4 / g + w4);
    };
    // Both fitting points follow the corner yet stay below half the rate, since u1 cannot reach
    // 0.81 nor u2 0.52.
    const double u1 = w / std::sqrt (1.543 * w * w + 0.16);
    const double u2 = w / std::sqrt (3.806 * w * w + 0.947);
    const double s1 = std::sin (pi * u1 / 2.0), s2 = std::sin (pi * u2 / 2.0);
    const double phi1 = s1 * s1, phi2 = s2 * s2;
    const double P0 = P (1.0), P1 = P (u1), P2 = P (u2);
    const double L = (P0 - P1) * phi1 * phi1;
    const double V = (1.0 - phi2) * (P2 - 1.0);
    const double N = (1.0 - phi1) * (P1 - 1.0) * (P0 - P2) * phi2 * phi2 - L * V;
    const double D = L * V * phi2 - phi2 * phi2 * (P0 - P2) * phi1 * (P1 - 1.0) * (1.0 - phi1);
    const double B = N / D;
    // T is the squared denominator at half the rate relative to 0 Hz. The numerator uses P0 * T,
    // so the gain there matches the target exactly.
    const double T = (P1 - 1.0) * (1.0 - phi1) * (1.0 + phi1 * B) / L;
    const double C0 = (1.0 + root (P0 * T)) / 2.0;
    const double D0 = (B - P0 * T) / 4.0;
    const double E0 = (C0 + root (C0 * C0 + D0)) / 2.0;
    const double C1 = (1.0 + root (T)) / 2.0;
    const double D1 = (B - T) / 4.0;
    const double E1 = (C1 + root (C1 * C1 + D1)) / 2.0;
    BiquadCoeffs c;
    c.b0 = k * E0 / E1;
    c.b1 = k * (1.0 - C0) / E1;
    c.b2 = -k * D0 / (4.0 * E0 * E1);
    c.a1 = (1.0 - C1) / E1;
    c.a2 = -D1 / (4.0 * E1 * E1);
    return c;
}

Cascade matchedCut (int slope, bool highPass, double fc, double rate, MatchedOrder order) noexcept
{
    double qs[4] {};
    int count = 1;
    bool firstOrder = false;
    switch (slope)
    {
        case 6: firstOrder = true; break;
        case 18: firstOrder = true; qs[1] = 1.0; count = 2; break;
        // Each section has gain q at the shared corner, so the factors must multiply to 0.7071:
        // 0.5412 * 1.3066 here, and likewise for the four of slope 48. In slope 18 the first-order
        // section supplies it and the other has q = 1.
        case 24: qs[0] = 0.5411961; qs[1] = 1.30656296; count = 2; break;
        case 48: qs[0] = 0.50979558; qs[1] = 0.60134489; qs[2] = 0.89997622; qs[3] = 2.56291545; count = 4; break;
        default: qs[0] = 0.70710678; break;
    }
    Cascade cut;
    cut.count = count;
    // A first-order section takes slot 0, where qs stays 0 and must not reach the second-order
    // design, which divides by q.
    for (int k = 0; k < count; ++k)
        cut.sections[k] = (k == 0 && firstOrder) ? matchedFirstOrder (fc, rate, highPass, order)
                                                 : matchedSecondOrder (fc, rate, qs[k], highPass, order);
    return cut;
}
} // namespace zephyramp::dsp::biquad
