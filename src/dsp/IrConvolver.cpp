/*
 * Prepares an impulse response for the convolution engine. The loader resamples when the rates
 * differ, picks a gain, scales the samples, then stages and commits them, so a refusal while
 * resampling leaves the engine as it was. The resampler evaluates a windowed sinc at each output's
 * position in the input and reuses kernels through a cache that lives for one call. The loudness
 * measurement runs the zero-padded IR through the FFT here and averages its weighted power; it
 * comes after resampling because its bin frequencies are computed from the engine's rate.
 */
#include "dsp/IrConvolver.h"

#include "dsp/BitReverse.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace zephyramp::dsp
{
namespace
{
    // Modified Bessel function of order zero by its power series: each term is the previous one
    // times (z²/4)/k². 64 terms are enough for the largest beta resampleIr accepts: at 53 the last
    // term is about 1e-18 of the sum.
    double besselI0 (double z)
    {
        const double q = z * z / 4.0;
        double sum = 1.0, term = 1.0;
        for (int k = 1; k <= 64; ++k)
        {
            term *= q / (static_cast<double> (k) * static_cast<double> (k));
            sum += term;
            if (term < 1e-17 * sum)
                break;
        }
        return sum;
    }

    // Mixes the key before the table masks it to its low bits. Simple fractions such as 0.5 and
    // 0.25 have all their low bits zero and would otherwise share one slot.
    uint64_t splitmix64 (uint64_t x)
    {
        x += 0x9E3779B97F4A7C15ull;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    }

    // Kernels of the resampler keyed by the exact bits of their fractional position. Rational rate
    // pairs reuse few kernels (44100 -> 48000 needs 160), so this saves almost all kernel evaluations.
    class KernelCache
    {
    public:
        KernelCache (int64_t outLength, int taps)
            : width (taps + 1)
        {
            // Bounds the cache to about a million doubles: with 64 taps a kernel takes 65, so at
            // most 16131 kernels are kept. The table has at least twice as many slots, which
            // leaves empty ones to end every probe, and its power-of-two size lets a mask do the
            // wrap.
            capacity = std::max<int64_t> (1, std::min<int64_t> (outLength, 1048576 / (taps + 1)));
            tableSize = 1;
            while (tableSize < 2 * capacity)
                tableSize <<= 1;
            keys.assign (static_cast<std::size_t> (tableSize), kEmpty);
            index.assign (static_cast<std::size_t> (tableSize), 0);
            store.reserve (static_cast<std::size_t> (std::min<int64_t> (capacity, 4096)) * static_cast<std::size_t> (width));
        }

        // Kernel weights followed by their sum, or null when the caller must compute it.
        const double* find (uint64_t key)
        {
            if (! enabled)
                return nullptr;
            ++lookups;
            auto slot = static_cast<int64_t> (splitmix64 (key) & static_cast<uint64_t> (tableSize - 1));
            while (keys[static_cast<std::size_t> (slot)] != kEmpty)
            {
                if (keys[static_cast<std::size_t> (slot)] == key)
                {
                    ++hits;
                    // The pointer refers into `store`, which a later insert may reallocate, so it
                    // must be used before the next insert.
                    return store.data() + index[static_cast<std::size_t> (slot)] * width;
                }
                slot = (slot + 1) & (tableSize - 1);
            }
            // Remembers the empty slot where the probe ended, so the insert that follows a miss
            // needs no second search. No other find may come between the two.
            pending = slot;
            // When 4096 positions have brought no repeat, the cache switches itself off and spares
            // the remaining outputs the hashing and the copies.
            if (lookups >= 4096 && hits == 0)
                enabled = false;
            return nullptr;
        }

        void insert (uint64_t key, const double* kernel)
        {
            if (! enabled || stored >= capacity || pending < 0)
                return;
            keys[static_cast<std::size_t> (pending)] = key;
            index[static_cast<std::size_t> (pending)] = stored++;
            store.insert (store.end(), kernel, kernel + width);
            pending = -1;
        }

    private:
        static constexpr uint64_t kEmpty = ~0ull;
        int64_t width;
        int64_t capacity = 1, tableSize = 1, stored = 0, lookups = 0, hits = 0, pending = -1;
        bool enabled = true;
        std::vector<uint64_t> keys;
        std::vector<int64_t> index;
        std::vector<double> store;
    };
} // namespace

//==============================================================================
std::vector<float> resampleIr (const float* input, int count, double sourceRate, double targetRate, ResamplerSettings settings)
{
    constexpr double kIntMax = 2147483647.0;
    if (! std::isfinite (sourceRate) || ! std::isfinite (targetRate) || sourceRate <= 0.0 || targetRate <= 0.0
        || input == nullptr || count <= 0)
        return {};
    const double r = targetRate / sourceRate;
    // Two valid rates can still have a quotient that overflows or underflows; later steps divide
    // by r.
    if (! (r > 0.0) || ! std::isnormal (r) || ! std::isfinite (r))
        return {};
    const double n = static_cast<double> (count);
    // Checked in floating point before rounding, so the conversion to an integer cannot overflow.
    if (n * r >= kIntMax)
        return {};
    long long outLength = std::llround (n * r);
    if (outLength > 16777216 || settings.halfTaps > 4096 || settings.kaiserBeta > 53.0)
        return {};

    const double beta = settings.kaiserBeta < 0.0 ? 8.0 : settings.kaiserBeta;
    // The kernel spans halfTaps samples of the lower rate on each side. Counted in input samples when
    // decimating, a fixed width would leave the low-pass far wider than its corner (at 768 kHz -> 48 kHz
    // it would droop 4 dB at 20 kHz and let 24..40 kHz alias back), so it widens with the ratio.
    const int baseTaps = std::max (settings.halfTaps, 1);
    const double widen = r < 1.0 ? std::ceil (static_cast<double> (baseTaps) / r) : static_cast<double> (baseTaps);
    // At 768 kHz -> 48 kHz r is 1/16, so 32 taps a side become 512 input samples a side, 1024 taps
    // in all.
    const int u = static_cast<int> (std::min (widen, 262144.0));
    // A very short IR may round to no output at all; it still yields one sample.
    outLength = std::max (outLength, 1ll);
    if ((static_cast<double> (outLength) - 0.5) / r - 0.5 + u + 2 >= kIntMax)
        return {};
    const double cut = (settings.cutoff > 0.0 && settings.cutoff <= 1.0) ? settings.cutoff : 0.95;
    // The corner in cycles per input sample. For 96 kHz -> 48 kHz it is 0.5 * 0.5 * 0.95 = 0.2375,
    // which is 22.8 kHz at the input rate.
    const double fcut = 0.5 * std::min (r, 1.0) * cut;
    const double i0Beta = besselI0 (beta);
    const int taps = 2 * u;

    std::vector<float> out (static_cast<std::size_t> (outLength), 0.0f);
    std::vector<double> kernel (static_cast<std::size_t> (taps) + 1);
    KernelCache cache (outLength, taps);

    for (long long j = 0; j < outLength; ++j)
    {
        // Aligns sample centres rather than first samples. At r = 0.5 output 0 sits at 0.5, midway
        // between inputs 0 and 1; at r = 2 it sits at -0.25, before the first input, and such
        // positions bypass the cache.
        const double t = (static_cast<double> (j) + 0.5) / r - 0.5;
        const double m0d = std::floor (t);
        const auto m0 = static_cast<long long> (m0d);
        const double frac = t - m0d;

        const double* w = nullptr;
        uint64_t key = 0;
        if (m0 >= 0)
        {
            // The fraction's bits are the key, so a hit means the identical fraction and exactly
            // the same weights. A finite fraction cannot equal the all-ones empty marker, which is
            // a NaN pattern.
            std::memcpy (&key, &frac, sizeof key);
            w = cache.find (key);
        }
        if (w == nullptr)
        {
            double sum = 0.0;
            for (int i = 0; i < taps; ++i)
            {
                // tap m = m0 - u + 1 + i sits at distance t - m
                const double d = frac + static_cast<double> (u - 1 - i);
                // At d = 0 the sinc is 0/0; its limit there is 2 * fcut.
                const double h = std::fabs (d) < 1e-12 ? 2.0 * fcut : std::sin (2.0 * M_PI * fcut * d) / (M_PI * d);
                const double z = d / static_cast<double> (u);
                // Kaiser window, 1 at the centre. The last tap reaches z = -1 when the fraction is
                // 0 and gets weight 0.
                const double win = std::fabs (z) < 1.0 ? besselI0 (beta * std::sqrt (1.0 - z * z)) / i0Beta : 0.0;
                kernel[static_cast<std::size_t> (i)] = h * win;
                sum += h * win;
            }
            kernel[static_cast<std::size_t> (taps)] = sum;
            if (m0 >= 0)
                cache.insert (key, kernel.data());
            w = kernel.data();
        }

        const double sum = w[taps];
        if (sum == 0.0)
            continue;
        const long long firstTap = m0 - u + 1;
        // Clips the kernel to the samples that exist: with m0 = 0 and u = 32 the first tap is -31,
        // so the loop starts at i = 31. The divisor stays the full kernel's sum, so missing
        // samples count as silence and the edges are not boosted.
        const long long lo = std::max (0ll, -firstTap);
        const long long hi = std::min (static_cast<long long> (taps), static_cast<long long> (count) - firstTap);
        double acc = 0.0;
        for (long long i = lo; i < hi; ++i)
            acc += static_cast<double> (input[firstTap + i]) * w[i];
        out[static_cast<std::size_t> (j)] = static_cast<float> (acc / sum);
    }
    return out;
}

//==============================================================================
void complexFft (std::complex<float>* data, int n, bool inverse)
{
    if (data == nullptr || n < 2)
        return;
    // The butterflies expect bit-reversed input and leave the result in natural order, so the
    // permutation must come first. The passes then join blocks of 2, 4, 8 and so on up to n.
    bitReversePermute (data, n);
    for (int len = 2; len <= n; len <<= 1)
    {
        const double angle = (inverse ? 2.0 : -2.0) * M_PI / static_cast<double> (len);
        const std::complex<double> step (std::cos (angle), std::sin (angle));
        for (int start = 0; start < n; start += len)
        {
            // The twiddle is advanced by repeated multiplication in double and rounded to float
            // only for use, which keeps the accumulated error small in long transforms.
            std::complex<double> w (1.0, 0.0);
            for (int k = 0; k < len / 2; ++k)
            {
                const std::complex<float> wf (static_cast<float> (w.real()), static_cast<float> (w.imag()));
                const std::complex<float> u = data[start + k];
                const std::complex<float> v = data[start + k + len / 2] * wf;
                data[start + k] = u + v;
                data[start + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

//==============================================================================
float irLoudnessGain (const float* const* channels, int numChannels, int numSamples, double rate, LoudnessWeighting weighting)
{
    if (channels == nullptr || numChannels <= 0 || numSamples <= 0 || ! (rate > 0.0))
        return 1.0f;
    const double second = std::round (rate);
    const int n = static_cast<int> (std::min (static_cast<double> (numSamples), second));
    if (n <= 0)
        return 1.0f;
    // Room for twice the samples pads the IR with zeros: one second at 48 kHz asks for 96000 and
    // gets N = 131072.
    const int want = static_cast<int> (std::min<int64_t> (2 * static_cast<int64_t> (n), 1 << 21));
    int N = 256;
    while (N < want)
        N <<= 1;

    std::vector<double> power (static_cast<std::size_t> (N / 2 + 1), 0.0);
    std::vector<std::complex<float>> bins (static_cast<std::size_t> (N));
    int used = 0;
    for (int c = 0; c < numChannels; ++c)
    {
        // Null channels are left out of the average as well as the sum, so they do not lower the
        // measured level.
        if (channels[c] == nullptr)
            continue;
        std::fill (bins.begin(), bins.end(), std::complex<float> {});
        for (int i = 0; i < n; ++i)
            bins[static_cast<std::size_t> (i)] = { channels[c][i], 0.0f };
        complexFft (bins.data(), N, false);
        for (int k = 0; k <= N / 2; ++k)
            power[static_cast<std::size_t> (k)] += static_cast<double> (std::norm (bins[static_cast<std::size_t> (k)]));
        ++used;
    }
    if (used == 0)
        return 1.0f;

    double weighted = 0.0, weights = 0.0;
    // Bin 0 is skipped in both weightings, so a DC offset does not count and 40 / f never divides
    // by zero. The Nyquist bin counts only for the cabinet weighting.
    const int lastBin = weighting == LoudnessWeighting::cabinet ? N / 2 : N / 2 - 1;
    for (int k = 1; k <= lastBin; ++k)
    {
        const double f = static_cast<double> (k) * rate / static_cast<double> (N);
        double w;
        if (weighting == LoudnessWeighting::cabinet)
        {
            const double x = f / 2000.0;
            w = 1.0 / (1.0 + x * x);
        }
        else
        {
            // Fourth powers give second-order slopes on both sides. At 40 Hz and at 120 Hz the
            // weight is about 0.49.
            const double hi = f / 120.0, lo = 40.0 / f;
            w = 1.0 / ((1.0 + hi * hi * hi * hi) * (1.0 + lo * lo * lo * lo));
        }
        weighted += w * power[static_cast<std::size_t> (k)] / used;
        weights += w;
    }
    const double mean = weights == 0.0 ? 0.0 : weighted / weights;
    // Near silence is left alone instead of being raised by the full 30 dB.
    if (mean < 1e-6)
        return 1.0f;
    // A unit impulse has power 1 in every bin, hence 0 dB. An IR of twice that height has mean 4,
    // giving about -6 dB and a gain of 0.5.
    const float b = -10.0f * std::log10 (static_cast<float> (mean));
    if (b < -30.0f)
        return 0.031622775f;
    return std::pow (10.0f, std::min (b, 30.0f) / 20.0f);
}

float irLoudnessGain (const std::vector<float>& samples, double rate, LoudnessWeighting weighting)
{
    const float* p = samples.data();
    return irLoudnessGain (&p, 1, static_cast<int> (samples.size()), rate, weighting);
}

//==============================================================================
void IrConvolver::load (const float* samples, int count, double sourceRate)
{
    if (samples == nullptr || count <= 0)
        return;

    std::vector<float> channel;
    // Rates within one part in a million count as equal (0.048 Hz at 48 kHz). A source rate that
    // is not finite or lies below 8000 Hz is ignored, and the samples are taken as already at
    // `rate`.
    const bool resample = std::isfinite (sourceRate) && sourceRate >= 8000.0
                          && std::fabs (sourceRate - rate) > 1e-6 * std::max (sourceRate, rate);
    if (resample)
    {
        channel = resampleIr (samples, count, sourceRate, rate, { 32, 8.0, 0.95 });
        if (channel.empty())
            return;
    }
    else
    {
        channel.assign (samples, samples + count);
    }

    float g = 1.0f;
    if (normalise)
    {
        g = irLoudnessGain (channel, rate, LoudnessWeighting::cabinet);
    }
    else if (resample)
    {
        // Resampling keeps the sample height but changes how many samples a convolution adds up.
        // From 96 kHz to 48 kHz half as many remain, so a gain of 2 restores the level. The
        // loudness gain needs no such step, as it is measured on the resampled IR.
        const double ratio = sourceRate / rate;
        g = (rate > 0.0 && sourceRate > 0.0 && std::isnormal (ratio) && ratio > 0.0) ? static_cast<float> (ratio) : 1.0f;
    }
    for (auto& s : channel)
        s *= g;
    gain = g;
    gainDb = 20.0f * std::log10 (std::max (g, 1e-20f));

    // The samples are already scaled and are given up here, so anything that reads `channel` must
    // come before the move.
    engine.stageImpulse (std::move (channel));
    engine.commitImpulse();
}

} // namespace zephyramp::dsp
