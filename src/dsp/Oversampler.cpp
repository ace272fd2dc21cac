#include "dsp/Oversampler.h"

#include "dsp/FastMath.h"

#include <algorithm>
#include <cmath>

#if defined(__AVX__)
#include <immintrin.h>
#endif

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

// Dot product over a length that is a multiple of 4, in eight independent lanes (lane k sums the
// products at k, k + 8, ...; a last group of four goes to lanes 0..3), then the lanes pairwise:
// ((0 + 4) + (1 + 5)) + ((2 + 6) + (3 + 7)). The vector paths keep exactly this order.
inline float dot (const float* a, const float* b, int n) noexcept
{
#if defined(__AVX__)
    __m256 acc = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= n; i += 8)
        acc = _mm256_add_ps (acc, _mm256_mul_ps (_mm256_loadu_ps (a + i), _mm256_loadu_ps (b + i)));
    __m128 s = _mm256_castps256_ps128 (acc);
    for (; i < n; i += 4)
        s = _mm_add_ps (s, _mm_mul_ps (_mm_loadu_ps (a + i), _mm_loadu_ps (b + i)));
    s = _mm_add_ps (s, _mm256_extractf128_ps (acc, 1));
    s = _mm_hadd_ps (s, s);
    s = _mm_hadd_ps (s, s);
    return _mm_cvtss_f32 (s);
#else
    float acc[8] {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int k = 0; k < 8; ++k)
            acc[k] += a[i + k] * b[i + k];
    for (; i < n; i += 4)
        for (int k = 0; k < 4; ++k)
            acc[k] += a[i + k] * b[i + k];
    return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
#endif
}

#if defined(__AVX__)
// The lanes of a 16-tap dot, folded to four: (0 + 4), (1 + 5), (2 + 6), (3 + 7).
inline __m128 folded16 (const float* a, const float* b) noexcept
{
    __m256 acc = _mm256_add_ps (_mm256_setzero_ps(), _mm256_mul_ps (_mm256_loadu_ps (a), _mm256_loadu_ps (b)));
    acc = _mm256_add_ps (acc, _mm256_mul_ps (_mm256_loadu_ps (a + 8), _mm256_loadu_ps (b + 8)));
    return _mm_add_ps (_mm256_castps256_ps128 (acc), _mm256_extractf128_ps (acc, 1));
}

// Four 16-tap dots of one history against four consecutive phases, each summed as dot() sums it.
inline __m128 dot16x4 (const float* a, const float* phases) noexcept
{
    const __m128 h01 = _mm_hadd_ps (folded16 (a, phases), folded16 (a, phases + 16));
    const __m128 h23 = _mm_hadd_ps (folded16 (a, phases + 32), folded16 (a, phases + 48));
    return _mm_hadd_ps (h01, h23);
}
#endif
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
#if defined(__AVX__)
            if (cp == 16 && L == 4)
            {
                _mm_storeu_ps (out + 4 * j, _mm_mul_ps (_mm_set1_ps (gain), dot16x4 (newest, fir.phases.data())));
                p = p - 1;
                continue;
            }
#endif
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
