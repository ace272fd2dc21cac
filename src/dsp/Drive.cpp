/*
 * Runs an overdrive voice on one channel, in place. process cuts the buffer into pieces of at most
 * 64 samples, and processPiece glides the knobs, redesigns the filters if one moved, and upsamples
 * the input together with a filtered copy. At the higher rate the diode voltage is solved from the
 * copy and added to the input; the sum then passes the tone filters, the level and a soft ceiling
 * before decimation. Filter states and the diode voltage carry over from piece to piece, so
 * samples must arrive in order.
 */
#include "dsp/Drive.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace zephyramp::dsp
{
namespace
{
constexpr double pi = 3.141592653589793;
constexpr double toneGains[11] = { -4.6, -3.7, -2.3, -1.2, -0.5, 0.0, 0.6, 2.1, 4.9, 10.2, 13.5 };
constexpr double toneCorners[11] = { 497, 403, 326, 100, 109, 300, 114, 420, 1063, 3187, 5289 };
constexpr double levels[11] = { -11.47, -12.7, -13.77, -14.76, -15.59, -16.33, -16.97, -17.53, -18.01, -18.42, -18.76 };
constexpr double shelf = 1.8183829312644537;

// The corner is held to 0.45 of the rate because the tangent runs to infinity at half the rate. At
// that cap g is about 6.31 and the coefficient about 0.863.
double onePoleCoef (double corner, double rate) noexcept
{
    const double g = std::tan (pi * std::min (corner, 0.45 * rate) / rate);
    return g / (1.0 + g);
}

// Trapezoidal one-pole; s must belong to one filter only, since a call moves it on by twice v.
// Callers get the matching high-pass by subtracting the result from the input.
inline double lowPass (double input, double& s, double coef) noexcept
{
    const double v = (input - s) * coef;
    const double out = s + v;
    s = out + v;
    return out;
}

double expClamped (double x) noexcept
{
    if (x > 80.0)
        x = 80.0;
    if (x < -80.0)
        return 1.8048513878454153e-35;
    return std::exp (x);
}
} // namespace

// Finds the V at which the diode current twoIs * sinh (V / nVt) plus the resistor current V / R
// equals i. One call makes one Newton step, or two if the first leaves the bracket, so the caller
// repeats it with the last result as V0. R must be above 0.
double DiodeClipper::solve (double i, double R, double V0) noexcept
{
    // slope is the true derivative factor 2 Is / nVt; half of it would make every Newton step
    // overshoot the root by as much as it corrects and the voltage would never settle.
    constexpr double nVt = 0.0452892, twoIs = 5.04e-9, slope = twoIs / nVt;
    const double e = i * R;
    double upper = std::max (e, 0.0), lower = std::min (e, 0.0);
    if (std::abs (e) > 0.2)
    {
        // With the whole current in the diodes the voltage would be d, a second bound beside i *
        // R. For i = 1e-4 and R = 100000, e is 10 but d is about 0.48, so the bracket shrinks to
        // 0..0.48.
        const double d = std::asinh (i / twoIs) * nVt;
        if (i > 0.0)
            upper = std::min (d, upper);
        else
            lower = std::max (d, lower);
    }
    auto newton = [&] (double V) {
        const double a = V / nVt;
        // exp(-a) as 1 / exp(a): the clamps at +-80 map onto each other, so this is the same value.
        const double ep = expClamped (a), em = 1.0 / ep;
        const double F = twoIs * 0.5 * (ep - em) + V / R - i;
        const double dF = slope * 0.5 * (ep + em) + 1.0 / R;
        return V - F / dF;
    };
    const double start = std::clamp (V0, lower, upper);
    const double V1 = newton (start);
    if (V1 >= lower && V1 <= upper)
        return V1;
    // A step from the flat part of the curve can shoot far past the root. The bound it crossed
    // lies on the steep side, from where the next step leads back towards the root.
    const double from = V1 > upper ? upper : lower;
    return std::clamp (newton (from), lower, upper);
}

// Cubic interpolation through the table; at either end the missing neighbour is replaced by the
// end value. Position 5.5 uses entries 4 to 7 and gives about -16.66 dB; position 10 uses i = 9
// with t = 1 and lands on the last entry.
double DriveTone::levelDbAt (double position) noexcept
{
    const double x = std::isnan (position) ? 5.0 : std::clamp (position, 0.0, 10.0);
    const int m = static_cast<int> (x);
    const int i = std::min (m, 9);
    const double a = levels[std::max (i, 1) - 1], b = levels[i], c = levels[i + 1], d = levels[std::min (m, 8) + 2];
    const double t = x - i;
    return b + 0.5 * t * ((c - a) + t * ((2.0 * a - 5.0 * b + 4.0 * c - d) + t * (3.0 * (b - c) + d - a)));
}

void DriveTone::prepare (const ChainSpec& spec)
{
    const double rate = spec.sampleRate;
    ready = false;
    const double r = rate > 0.0 ? rate : 48000.0;
    const int factor = factorOverride > 0 ? factorOverride : (r <= 50000.0 ? 8 : (r <= 100000.0 ? 4 : 2));
    // overStreams holds 512 samples, 64 times 8, hence the upper limit. On a failure here ready
    // stays false and process leaves the samples alone.
    if (factor < 2 || factor > 8 || ! designWindowedFir (fir, factor, 2, 64))
        return;
    fs = r;
    L = factor;
    // Knob units per 64 samples: about 0.667 at 48000, which is 500 units a second, so a turn from
    // 0 to 10 takes 20 ms. The volume follows with a 10 ms time constant.
    slew = static_cast<float> (32000.0 / fs);
    volumeCoef = 1.0 - std::exp (-6400.0 / fs);
    reset();
    ready = true;
}

void DriveTone::reset() noexcept
{
    fir.reset();
    s720 = sFeedback = s12 = s600 = s1500 = sTone = s8500 = V = 0.0;
    // With both flags down, the next process call takes its knobs at once, without a glide or a
    // level ramp.
    initialised = levelInitialised = false;
}

void DriveTone::design() noexcept
{
    const double o = L * fs;
    const double H = std::clamp (static_cast<double> (current.gain), 0.0, 10.0) / 10.0;
    const double gainDb = 18.5 + (38.0 - 18.5) * H;
    // V is later added to the direct signal, so the small-signal gain is 1 + R / 4700 and the 1 is
    // taken off here. Gain 5 means 28.25 dB, a factor of 25.85, and R of about 116800.
    const double R = (std::pow (10.0, gainDb / 20.0) - 1.0) * 4700.0;

    const double t = std::clamp (static_cast<double> (current.tone), 0.0, 10.0);
    const int i = std::min (static_cast<int> (t), 9);
    const double f = t - i;
    toneDb = toneGains[i] + (toneGains[i + 1] - toneGains[i]) * f;
    toneCorner = toneCorners[i] * std::pow (toneCorners[i + 1] / toneCorners[i], f);
    toneGain = std::pow (10.0, toneDb / 20.0);
    toneActive = current.tone - 5.0f != 0.0f;

    // The 720 Hz and feedback filters run before the upsampler and so use the host rate; the
    // others use the oversampled rate o. A larger R lowers the feedback corner, down to about 8.5
    // kHz at gain 10.
    c720 = onePoleCoef (720.0, fs);
    cFeedback = onePoleCoef (1.0 / (2.0 * pi * R * 51e-12), fs);
    c600 = onePoleCoef (600.0, o);
    c1500 = onePoleCoef (1500.0, o);
    cTone = onePoleCoef (toneCorner, o);
    c8500 = onePoleCoef (8500.0, o);
    topLowPass = true;
    c12 = onePoleCoef (12.0, o);

    currentR = R;
    if (! levelInitialised)
    {
        smoothedVolume = std::clamp (static_cast<double> (current.volumeDb), -12.0, 12.0);
        levelPrevious = levelNow = std::pow (10.0, (levelDbAt (current.gain) + smoothedVolume) / 20.0);
        previousR = R;
        levelInitialised = true;
    }
}

void DriveTone::process (float* samples, int numSamples, const Knobs& wanted) noexcept
{
    if (! ready || samples == nullptr || numSamples <= 0)
        return;
    pending = wanted;
    if (std::isnan (pending.gain))
        pending.gain = 5.0f;
    if (std::isnan (pending.tone))
        pending.tone = 5.0f;
    if (std::isnan (pending.volumeDb))
        pending.volumeDb = 0.0f;
    if (! initialised)
    {
        current = pending;
        design();
        initialised = true;
    }
    for (int done = 0; done < numSamples;)
    {
        const int p = std::min (64, numSamples - done);
        processPiece (samples + done, p);
        done += p;
    }
    // A NaN or infinity would stay in a recursive state for good, so the states and the filter
    // history are cleared together, while knobs and levels are kept. Otherwise tiny states become
    // zero before they decay into slow denormal numbers.
    bool bad = ! std::isfinite (V);
    for (double s : { s720, sFeedback, s12, s600, s1500, sTone, s8500 })
        bad |= ! std::isfinite (s);
    if (bad)
    {
        fir.reset();
        s720 = sFeedback = s12 = s600 = s1500 = sTone = s8500 = V = 0.0;
    }
    else
        for (double* s : { &s720, &sFeedback, &s12, &s600, &s1500, &sTone, &s8500, &V })
            if (std::abs (*s) < 1e-25)
                *s = 0.0;
}

void DriveTone::processPiece (float* samples, int p) noexcept
{
    const double q = p / 64.0;
    // Must come before design, which overwrites currentR: these old values are where the ramps of
    // this piece begin.
    previousR = currentR;
    levelPrevious = levelNow;

    bool moved = false;
    auto slewTowards = [&] (float& cur, float target) {
        if (std::abs (target - cur) < 1e-6f)
            return;
        const float maxStep = static_cast<float> (slew * q);
        cur = std::abs (target - cur) <= maxStep ? target : cur + (target > cur ? maxStep : -maxStep);
        moved = true;
    };
    slewTowards (current.gain, pending.gain);
    slewTowards (current.tone, pending.tone);
    current.volumeDb = pending.volumeDb;
    if (moved)
        design();

    const double T = std::clamp (static_cast<double> (pending.volumeDb), -12.0, 12.0);
    if (std::abs (T - smoothedVolume) >= 1e-4)
        smoothedVolume += q * (T - smoothedVolume) * volumeCoef;
    else
        smoothedVolume = T;
    levelNow = std::pow (10.0, (levelDbAt (current.gain) + smoothedVolume) / 20.0);

    for (int j = 0; j < p; ++j)
    {
        const float s = samples[j];
        // A bad sample becomes silence before it can reach a filter state. The doubling is undone
        // by the factor 0.5 at the output.
        const double x = std::isfinite (s) ? s / 0.5 : 0.0;
        const double l = lowPass (x, s720, c720);
        const double h = x - l;
        const double y = lowPass (h, sFeedback, cFeedback);
        inStreams[0][j] = static_cast<float> (x);
        inStreams[1][j] = static_cast<float> (y);
    }
    const float* in[2] = { inStreams[0], inStreams[1] };
    float* over[2] = { overStreams[0], overStreams[1] };
    PolyphaseFir::upsample (fir, in, 2, p, over);

    const int N = L * p;
    for (int k = 0; k < N; ++k)
    {
        const double Rk = previousR + (currentR - previousR) * (k + 1) / N;
        const double i = overStreams[1][k] / 4700.0;
        // V still holds the previous sample's voltage as the first guess. Four calls at most bound
        // the cost.
        for (int call = 0; call < 4; ++call)
        {
            const double next = DiodeClipper::solve (i, Rk, V);
            const bool settled = std::abs (next - V) < 0.001;
            V = next;
            if (settled)
                break;
        }
        const double u = overStreams[0][k] + V;
        const double w = u - lowPass (u, s12, c12);
        double z = lowPass (w, s600, c600);
        z = z + shelf * (z - lowPass (z, s1500, c1500));
        // Runs even with the tone at its middle, so that sTone is up to date when the knob moves
        // away.
        const double r = lowPass (z, sTone, cTone);
        if (toneActive)
            z = r + toneGain * (z - r);
        if (topLowPass)
            z = lowPass (z, s8500, c8500);
        const double level = levelPrevious + (levelNow - levelPrevious) * (k + 1) / N;
        float out = static_cast<float> (level * z * 0.5);
        const float mag = std::abs (out);
        if (mag > 0.7498942f)
        {
            // A rational tanh approximation with slope 1 at the knee that reaches 1 at sv = 3, so
            // the curve joins without a corner and tops out near 0.838.
            const float sv = std::clamp ((mag - 0.7498942f) / 0.087881625f, -3.0f, 3.0f);
            const float shaped = (sv * sv + 27.0f) * sv / (9.0f * sv * sv + 27.0f) * 0.087881625f + 0.7498942f;
            out = std::copysign (shaped, out);
        }
        overStreams[0][k] = out;
    }
    PolyphaseFir::downsample (fir, 0, overStreams[0], p, samples);
    for (int j = 0; j < p; ++j)
    {
        // Decimation can overshoot the soft ceiling, hence this hard limit. std::clamp would let a
        // NaN through, so that case is handled apart.
        const float v = samples[j];
        if (std::isnan (v))
            samples[j] = std::signbit (v) ? -0.8912509f : 0.8912509f;
        else
            samples[j] = std::clamp (v, -0.8912509f, 0.8912509f);
    }
}
} // namespace zephyramp::dsp
