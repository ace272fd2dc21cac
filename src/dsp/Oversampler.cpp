/*
 * Raises and lowers the sample rate by an integer factor with one windowed-sinc filter.
 * designWindowedFir has to run first: it computes the prototype, splits it into phase rows for
 * upsample and sizes the histories, while downsample reads the prototype whole. Both directions
 * append a piece of input to a per-channel history, take dot products backwards from the newest
 * sample and move the end of the history to the front, so a stream may be cut into calls of
 * different lengths without changing the output.
 */
#include "dsp/Oversampler.h"

#include "dsp/FastMath.h"

#include <algorithm>
#include <cmath>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace zephyramp::dsp
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// Rounds up to a multiple of 4, the length the dot products need: 30 becomes 32 and 32 stays.
constexpr int padTo4 (int n) { return (n + 3) & ~3; }

// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0 (double z)
{
    // Each term is the previous one times q / (k * k), which avoids computing factorials that
    // would overflow. The sum ends early once a term is too small to change a double.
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

// Dot products of filter taps with the samples before a newest one (tap i meets newest[-i]) over
// a length that is a multiple of 4, in eight independent lanes: lane k sums the products of taps
// k, k + 8, ... in that order (a last group of four goes to lanes 0..3), then the lanes pairwise:
// ((0 + 4) + (1 + 5)) + ((2 + 6) + (3 + 7)). The vector paths keep exactly this order, so every
// build gives the same sums.
#if defined(__AVX2__)
// The lanes folded to four: (0 + 4), (1 + 5), (2 + 6), (3 + 7).
inline __m128 foldBack (const float* newest, const float* taps, int n) noexcept
{
    // Taps run forwards and samples backwards, so each group of eight samples is loaded from its
    // oldest end and then reversed. The n - 1 samples before newest must be readable.
    const __m256i reverse = _mm256_setr_epi32 (7, 6, 5, 4, 3, 2, 1, 0);
    __m256 acc = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m256 x = _mm256_permutevar8x32_ps (_mm256_loadu_ps (newest - i - 7), reverse);
        acc = _mm256_add_ps (acc, _mm256_mul_ps (x, _mm256_loadu_ps (taps + i)));
    }
    // A last group of four belongs to lanes 0 to 3, so it is added before the upper half is folded
    // on; the other order would round differently.
    __m128 low = _mm256_castps256_ps128 (acc);
    for (; i < n; i += 4)
    {
        const __m128 x = _mm_loadu_ps (newest - i - 3);
        low = _mm_add_ps (low, _mm_mul_ps (_mm_shuffle_ps (x, x, _MM_SHUFFLE (0, 1, 2, 3)), _mm_loadu_ps (taps + i)));
    }
    return _mm_add_ps (low, _mm256_extractf128_ps (acc, 1));
}

inline float finish (__m128 folded) noexcept
{
    // The first add joins (0 + 4) with (1 + 5) and (2 + 6) with (3 + 7), the second adds those two
    // sums.
    const __m128 h = _mm_hadd_ps (folded, folded);
    return _mm_cvtss_f32 (_mm_hadd_ps (h, h));
}

// Four folded dots finished together: lane q is the sum of fold q.
inline __m128 finish4 (__m128 a, __m128 b, __m128 c, __m128 d) noexcept
{
    return _mm_hadd_ps (_mm_hadd_ps (a, b), _mm_hadd_ps (c, d));
}

inline float dotBack (const float* newest, const float* taps, int n) noexcept { return finish (foldBack (newest, taps, n)); }
#else
inline float dotBack (const float* newest, const float* taps, int n) noexcept
{
    float acc[8] {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int k = 0; k < 8; ++k)
            acc[k] += newest[-(i + k)] * taps[i + k];
    for (; i < n; i += 4)
        for (int k = 0; k < 4; ++k)
            acc[k] += newest[-(i + k)] * taps[i + k];
    return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}
#endif
} // namespace

bool PolyphaseFir::querySizes (int L, int numChannels, int c, Sizes& sizes) noexcept
{
    if (c < 4 || c > 1024 || L > 64)
        return false;
    // Rows are padded one by one but the prototype as a whole: L = 4 and c = 30 give cp = 32, np =
    // 120 and 128 coefficients.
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
    // The cutoff is a fraction of the oversampled rate: L = 4 gives 0.1125, which is 0.45 of the
    // host rate.
    const double fc = 0.45 / L;
    const double m = (n - 1) / 2.0;
    double sum = 0.0;
    for (int j = 0; j < n; ++j)
    {
        const double d = j - m;
        // With an even n the centre lies between two taps (n = 128 gives 63.5) and d is never
        // zero. An odd n has a tap at the centre, where the quotient would be 0 / 0 and its limit
        // 2 * fc is used.
        const double sinc = std::abs (d) < 1e-9 ? 2.0 * fc : fastSin (2.0 * pi * fc * d) / (pi * d);
        const double x = (2.0 * j - n + 1) / (n - 1);
        // x runs from -1 to 1, and the clamp keeps rounding at the ends from passing a negative
        // number to the square root.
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
    // Row k takes every L-th tap from tap k: with L = 4 row 1 holds taps 1, 5, 9 and so on. The
    // padding at a row's end stays zero and adds nothing to a dot product.
    for (int k = 0; k < L; ++k)
        for (int i = 0; i < c; ++i)
            fir.phases[static_cast<size_t> (k * cp + i)] = fir.prototype[static_cast<size_t> (k + i * L)];

    fir.interpolatorHistory.assign (static_cast<size_t> (fir.channels * 2 * cp), 0.0f);
    fir.decimatorHistory.assign (static_cast<size_t> (fir.channels * 2 * fir.paddedPrototype), 0.0f);
    return true;
}

void PolyphaseFir::reset() noexcept
{
    std::fill (interpolatorHistory.begin(), interpolatorHistory.end(), 0.0f);
    std::fill (decimatorHistory.begin(), decimatorHistory.end(), 0.0f);
}

void PolyphaseFir::upsample (PolyphaseFir& fir, const float* const* input, int numChannels, int numSamples,
                             float* const* output) noexcept
{
    // Each channel's history holds its last cp inputs, oldest first, and then room for cp more: a
    // piece of input goes behind the history, every sample's window is read from there, and the
    // newest cp samples move to the front.
    const int L = fir.factor;
    const int cp = fir.paddedTaps;
    // The prototype sums to 1 over L phases, so one phase sums to about 1 / L; the gain brings the
    // level back.
    const auto gain = static_cast<float> (L);
    const float* phases = fir.phases.data();
    const int count = std::min (numChannels, fir.channels);
    for (int ch = 0; ch < count; ++ch)
    {
        const float* in = input[ch];
        float* out = output[ch];
        if (in == nullptr || out == nullptr)
            continue;
        float* history = fir.interpolatorHistory.data() + static_cast<size_t> (ch) * 2 * static_cast<size_t> (cp);
        for (int done = 0; done < numSamples;)
        {
            // A piece is at most cp samples, the room behind the history.
            const int m = std::min (cp, numSamples - done);
            std::copy (in + done, in + done + m, history + cp);
            for (int j = 0; j < m; ++j)
            {
                const float* newest = history + cp + j;
                float* o = out + static_cast<size_t> (L) * static_cast<size_t> (done + j);
#if defined(__AVX2__)
                if (L == 4)
                {
                    const __m128 sums = finish4 (foldBack (newest, phases, cp), foldBack (newest, phases + cp, cp),
                                                 foldBack (newest, phases + 2 * cp, cp), foldBack (newest, phases + 3 * cp, cp));
                    _mm_storeu_ps (o, _mm_mul_ps (_mm_set1_ps (gain), sums));
                    continue;
                }
#endif
                for (int k = 0; k < L; ++k)
                    o[k] = gain * dotBack (newest, phases + static_cast<size_t> (k * cp), cp);
            }
            // When m is less than cp the ranges overlap, which a forward copy to a lower address
            // handles.
            std::copy (history + m, history + m + cp, history);
            done += m;
        }
    }
}

void PolyphaseFir::downsample (PolyphaseFir& fir, int channel, const float* oversampled, int numSamples,
                               float* output) noexcept
{
    // As upsample: the last np oversampled inputs, oldest first, then room for the next piece.
    if (channel < 0 || channel >= fir.channels || oversampled == nullptr || output == nullptr)
        return;
    const int L = fir.factor;
    const int np = fir.paddedPrototype;
    // An undesigned record has zero channels, so the return above also keeps its zero factor out
    // of this division. L * perPiece never exceeds np, the room behind the history.
    const int perPiece = std::max (1, np / L);
    float* history = fir.decimatorHistory.data() + static_cast<size_t> (channel) * 2 * static_cast<size_t> (np);
    const float* taps = fir.prototype.data();
    for (int done = 0; done < numSamples;)
    {
        const int q = std::min (perPiece, numSamples - done);
        const float* from = oversampled + static_cast<size_t> (L) * static_cast<size_t> (done);
        std::copy (from, from + L * q, history + np);
        // Each output ends its window on the last of its L inputs. Up and down together then delay
        // by exactly c - 1 host samples: for L = 4 and c = 32 that is (127 - 3) / 4 = 31.
        const float* newest = history + np + L - 1;
        int j = 0;
#if defined(__AVX2__)
        for (; j + 4 <= q; j += 4)
        {
            const float* t = newest + L * j;
            const __m128 sums = finish4 (foldBack (t, taps, np), foldBack (t + L, taps, np), foldBack (t + 2 * L, taps, np),
                                         foldBack (t + 3 * L, taps, np));
            _mm_storeu_ps (output + done + j, sums);
        }
#endif
        // Takes the outputs left over from the groups of four, with the same summing order.
        for (; j < q; ++j)
            output[done + j] = dotBack (newest + L * j, taps, np);
        std::copy (history + L * q, history + L * q + np, history);
        done += q;
    }
}
} // namespace zephyramp::dsp
