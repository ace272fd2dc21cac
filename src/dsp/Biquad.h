#pragma once

// The second-order section of the kit: its coefficients, its state in one of the two arithmetic
// forms the stages run, and its designs (the cookbook shapes, the Butterworth cut, and the
// magnitude-matched cut cascades, bells and shelves). Everything is audio-thread safe.

#include <cmath>
#include <type_traits>

namespace zephyramp::dsp
{
/** Coefficients of one biquad, a0 = 1. */
struct BiquadCoeffs
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;

    bool operator== (const BiquadCoeffs&) const = default;
};

/** How a section computes. Both are transposed direct form II with double products; they differ in
    the precision of the two states and in the order of the first state's sum, so they are not
    interchangeable bit for bit:
      doubleState: y = b0 x + s1,  s1 = b1 x - a1 y + s2,         s2 = b2 x - a2 y
      floatState:  y = b0 x + s1,  s1 = float (s2 + b1 x - a1 y), s2 = float (b2 x - a2 y) */
enum class BiquadForm
{
    doubleState,
    floatState
};

/** The two states of a section in its form. */
template <BiquadForm form>
struct BiquadState
{
    using Value = std::conditional_t<form == BiquadForm::doubleState, double, float>;

    Value s1 = 0, s2 = 0;

    /** One sample through coefficients k. */
    double tick (const BiquadCoeffs& k, double x) noexcept
    {
        const double y = k.b0 * x + s1;
        if constexpr (form == BiquadForm::doubleState)
        {
            s1 = k.b1 * x - k.a1 * y + s2;
            s2 = k.b2 * x - k.a2 * y;
        }
        else
        {
            s1 = static_cast<float> (s2 + k.b1 * x - k.a1 * y);
            s2 = static_cast<float> (k.b2 * x - k.a2 * y);
        }
        return y;
    }

    void clear() noexcept { s1 = s2 = 0; }

    /** Clears both states when either is not finite; otherwise zeroes a state below threshold in
        magnitude (0 keeps every finite state). */
    void clean (Value threshold = 0) noexcept
    {
        if (! std::isfinite (s1) || ! std::isfinite (s2))
        {
            clear();
            return;
        }
        if (std::abs (s1) < threshold)
            s1 = 0;
        if (std::abs (s2) < threshold)
            s2 = 0;
    }
};

/** A section: coefficients and state. A new section passes audio unchanged. */
template <BiquadForm form>
struct Biquad
{
    BiquadCoeffs coeffs;
    BiquadState<form> state;

    double tick (double x) noexcept { return state.tick (coeffs, x); }

    /** Filters n samples in place. */
    void process (float* x, int n) noexcept
    {
        const BiquadCoeffs k = coeffs;
        BiquadState<form> s = state;
        for (int i = 0; i < n; ++i)
            x[i] = static_cast<float> (s.tick (k, x[i]));
        state = s;
    }

    void clear() noexcept { state.clear(); }
};

/** The designs of a section. Corners are in Hz at `rate`; none of them clamps a corner unless it
    says so. */
namespace biquad
{
    /** The cookbook shapes; q for all but the shelves, whose slope is 1; gainDb for peak and shelves. */
    enum class Shape
    {
        lowPass,
        highPass,
        bandPass, // 0 dB peak gain
        notch,
        allPass,
        peak,
        lowShelf,
        highShelf
    };
    BiquadCoeffs cookbook (Shape shape, double hz, double rate, double q, double gainDb = 0.0) noexcept;
    /** The same at the angular frequency w0 = 2 pi hz / rate, for a corner computed in that order. */
    BiquadCoeffs cookbookAt (Shape shape, double w0, double q, double gainDb = 0.0) noexcept;

    /** The cookbook low- or high-pass at Q = 1/sqrt 2, with alpha = sin w0 / sqrt 2 exactly. */
    BiquadCoeffs butterworth (bool highPass, double hz, double rate) noexcept;

    /** Two evaluation orders of the matched designs' arithmetic, which differ in the last bits:
        termwise: the denominator's squared magnitude as A0 phi0 + A1 phi1 + A2 phi2 (A2 = -4 a2,
                  phi2 = 4 phi0 phi1), overdamped poles through cosh, the first-order low-pass
                  b0 = (c (1 + p) + 1 - p) / 2;
        folded:   A0 phi0 + A1 phi1 - 16 a2 phi0 phi1, the damping clamped at critical, the
                  first-order low-pass corner clamped to 0.495 rate and b0 = ((1 - p) + (1 + p) c) / 2. */
    enum class MatchedOrder
    {
        termwise,
        folded
    };

    /** The bilinear first-order section (b2 = a2 = 0) with K = tan (pi hz / rate): high-pass
        b0 = 1 / (1 + K), low-pass b0 = b1 = K / (1 + K). */
    BiquadCoeffs bilinearFirstOrder (bool highPass, double hz, double rate) noexcept;

    /** Impulse-invariant poles at the corner with zeros fitted to the analogue magnitude. */
    BiquadCoeffs matchedSecondOrder (double hz, double rate, double q, bool highPass, MatchedOrder order) noexcept;
    /** A first-order section (b2 = a2 = 0): the bilinear high-pass; low-pass with unity at 0 Hz and
        the analogue magnitude at the Nyquist frequency. */
    BiquadCoeffs matchedFirstOrder (double hz, double rate, bool highPass, MatchedOrder order) noexcept;
    /** A peaking band of linear gain `gain` (a cut is the inverse of the boost). */
    BiquadCoeffs matchedBell (double hz, double rate, double q, double gain) noexcept;
    /** A shelf of db at hz (clamped to 10 Hz .. 0.49 rate). */
    BiquadCoeffs matchedShelf (double db, double hz, double rate, bool high) noexcept;

    /** A Butterworth cut of 6, 12, 18, 24 or 48 dB per octave (anything else acts as 12) as up to
        four sections, first-order first where the slope is odd. */
    struct Cascade
    {
        BiquadCoeffs sections[4];
        int count = 0;
    };
    Cascade matchedCut (int slope, bool highPass, double hz, double rate, MatchedOrder order) noexcept;
} // namespace biquad
} // namespace zephyramp::dsp
