#include "dsp/Oversampler.h"

#include "dsp/FastMath.h"

#include <algorithm>
#include <cmath>

namespace zephyramp::dsp
{
namespace
{
constexpr double pi = 3.14159265358979323846;

constexpr int padTo4 (int n) { return (n + 3) & ~3; }

// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0 (double z)
{
    const double q = (z * 0.5) * (z * 0.5);
    double term = 1.0, sum = 1.0;
    for (int k = 1; k <= 63; ++k)
    {
        term = term * q / (static_cast<double> (k) * k);
        sum += term;
        if (term < 1e-17 * sum)
            break;
    }
    return sum;
}

// Dot product over a length that is a multiple of 4, in eight independent lanes so the compiler
// can keep them in one vector register.
inline float dot (const float* a, const float* b, int n) noexcept
{
    float acc[8] {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int k = 0; k < 8; ++k)
            acc[k] += a[i + k] * b[i + k];
    for (; i < n; i += 4)
        for (int k = 0; k < 4; ++k)
            acc[k] += a[i + k] * b[i + k];
    return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}
} // namespace

bool PolyphaseFir::querySizes (int L, int numChannels, int c, Sizes& sizes) noexcept
{
    if (c < 4 || c > 1024 || L > 64)
        return false;
    const std::int64_t cp = padTo4 (c);
    const std::int64_t np = padTo4 (L * c);
    const std::int64_t ch = std::clamp (numChannels, 0, 16);
    sizes.prototype = np;
    sizes.coefficients = static_cast<std::int64_t> (L) * cp;
    sizes.interpolatorHistory = ch * 2 * cp;
    sizes.decimatorHistory = ch * 2 * np;
    sizes.channels = ch;
    return true;
}

bool designWindowedFir (PolyphaseFir& fir, int L, int numChannels, int c)
{
    if (L < 2 || L > 64 || c < 4 || c > 1024)
        return false;

    const int n = L * c;
    fir.factor = L;
    fir.tapsPerPhase = c;
    fir.prototypeLength = n;
    fir.channels = std::clamp (numChannels, 0, 16);
    fir.paddedTaps = padTo4 (c);
    fir.paddedPrototype = padTo4 (n);
    fir.prototype.assign (static_cast<size_t> (fir.paddedPrototype), 0.0f);

    const double i0Beta = besselI0 (9.0);
    const double fc = 0.45 / L;
    const double m = (n - 1) / 2.0;
    double sum = 0.0;
    for (int j = 0; j < n; ++j)
    {
        const double d = j - m;
        const double sinc = std::abs (d) < 1e-9 ? 2.0 * fc : fastSin (2.0 * pi * fc * d) / (pi * d);
        const double x = (2.0 * j - n + 1) / (n - 1);
        const double window = besselI0 (9.0 * std::sqrt (std::max (0.0, 1.0 - x * x))) / i0Beta;
        const double tap = sinc * window;
        fir.prototype[static_cast<size_t> (j)] = static_cast<float> (tap);
        sum += tap;
    }
    const auto norm = static_cast<float> (1.0 / sum);
    for (auto& t : fir.prototype)
        t *= norm;

    const int cp = fir.paddedTaps;
    fir.phases.assign (static_cast<size_t> (L * cp), 0.0f);
    for (int k = 0; k < L; ++k)
        for (int i = 0; i < c; ++i)
            fir.phases[static_cast<size_t> (k * cp + i)] = fir.prototype[static_cast<size_t> (k + i * L)];

    fir.interpolatorHistory.assign (static_cast<size_t> (fir.channels * 2 * cp), 0.0f);
    fir.decimatorHistory.assign (static_cast<size_t> (fir.channels * 2 * fir.paddedPrototype), 0.0f);
    fir.interpolatorPositions.assign (static_cast<size_t> (fir.channels), 0);
    fir.decimatorPositions.assign (static_cast<size_t> (fir.channels), 0);
    return true;
}

void PolyphaseFir::reset() noexcept
{
    std::fill (interpolatorHistory.begin(), interpolatorHistory.end(), 0.0f);
    std::fill (decimatorHistory.begin(), decimatorHistory.end(), 0.0f);
    std::fill (interpolatorPositions.begin(), interpolatorPositions.end(), 0);
    std::fill (decimatorPositions.begin(), decimatorPositions.end(), 0);
}

void PolyphaseFir::upsample (PolyphaseFir& fir, const float* const* input, int numChannels, int numSamples,
                             float* const* output) noexcept
{
    const int L = fir.factor;
    const int cp = fir.paddedTaps;
    const auto gain = static_cast<float> (L);
    const int count = std::min (numChannels, fir.channels);
    for (int ch = 0; ch < count; ++ch)
    {
        const float* in = input[ch];
        float* out = output[ch];
        if (in == nullptr || out == nullptr)
            continue;
        float* ring = fir.interpolatorHistory.data() + static_cast<size_t> (ch) * 2 * static_cast<size_t> (cp);
        int p = fir.interpolatorPositions[static_cast<size_t> (ch)];
        for (int j = 0; j < numSamples; ++j)
        {
            if (p == 0)
                p = cp;
            ring[p - 1] = in[j];
            ring[cp + p - 1] = in[j];
            const float* newest = ring + (p - 1);
            for (int k = 0; k < L; ++k)
                out[L * j + k] = gain * dot (newest, fir.phases.data() + static_cast<size_t> (k * cp), cp);
            p = p - 1;
        }
        fir.interpolatorPositions[static_cast<size_t> (ch)] = p;
    }
}

void PolyphaseFir::downsample (PolyphaseFir& fir, int channel, const float* oversampled, int numSamples,
                               float* output) noexcept
{
    if (channel < 0 || channel >= fir.channels || oversampled == nullptr || output == nullptr)
        return;
    const int L = fir.factor;
    const int np = fir.paddedPrototype;
    float* ring = fir.decimatorHistory.data() + static_cast<size_t> (channel) * 2 * static_cast<size_t> (np);
    int p = fir.decimatorPositions[static_cast<size_t> (channel)];
    const float* taps = fir.prototype.data();
    for (int j = 0; j < numSamples; ++j)
    {
        for (int k = 0; k < L; ++k)
        {
            if (p == 0)
                p = np;
            const float x = oversampled[L * j + k];
            ring[p - 1] = x;
            ring[np + p - 1] = x;
            p = p - 1;
        }
        output[j] = dot (ring + p, taps, np);
    }
    fir.decimatorPositions[static_cast<size_t> (channel)] = p;
}
} // namespace zephyramp::dsp
