/*
 * Computes trusted-by-construction answers in double precision by a separate, plain route:
 * convolve() zero-pads both signals, multiplies their spectra from fft() and transforms back. The
 * noise helpers supply repeatable inputs and impulse responses, and relativeRmsError() turns the
 * difference between a result and its reference into one number.
 */
#pragma once

// Double-precision references for the FFT and convolver tests.

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace convref
{
using cd = std::complex<double>;

// In-place radix-2 complex FFT in double precision with exactly computed twiddles.
inline void fft (std::vector<cd>& a, bool inverse)
{
    // The size must be a power of two. The inverse isn't scaled, so callers divide by n
    // themselves.
    const std::size_t n = a.size();
    // Reorders into bit-reversed positions, with j counting from the top bit down: for n = 8, i =
    // 1, 2, 3 gives j = 4, 2, 6. Swapping when i < j exchanges a pair once instead of undoing it
    // later.
    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }
    std::vector<cd> tw (n / 2);
    for (std::size_t k = 0; k < n / 2; ++k)
        tw[k] = std::polar (1.0, (inverse ? 2.0 : -2.0) * M_PI * static_cast<double> (k) / static_cast<double> (n));
    for (std::size_t len = 2; len <= n; len <<= 1)
    {
        // Shorter stages reuse the full table in steps: with n = 8 and len = 4 the stride is 2,
        // giving tw[0] and tw[2].
        const std::size_t stride = n / len;
        for (std::size_t s = 0; s < n; s += len)
            for (std::size_t k = 0; k < len / 2; ++k)
            {
                const cd u = a[s + k], v = a[s + k + len / 2] * tw[k * stride];
                a[s + k] = u + v;
                a[s + k + len / 2] = u - v;
            }
    }
}

// Full spectrum (n bins) of a real signal.
inline std::vector<cd> spectrum (const std::vector<float>& x)
{
    std::vector<cd> a (x.begin(), x.end());
    fft (a, false);
    return a;
}

// Linear convolution x * h, first `length` samples, in double precision.
inline std::vector<double> convolve (const std::vector<float>& x, const std::vector<float>& h, std::size_t length)
{
    // The full result has x + h - 1 samples, so this size keeps the circular product from wrapping
    // its end onto the start. Sizes 5000 and 301 give 8192.
    std::size_t n = 1;
    while (n < x.size() + h.size())
        n <<= 1;
    std::vector<cd> a (n), b (n);
    for (std::size_t i = 0; i < x.size(); ++i)
        a[i] = x[i];
    for (std::size_t i = 0; i < h.size(); ++i)
        b[i] = h[i];
    fft (a, false);
    fft (b, false);
    for (std::size_t i = 0; i < n; ++i)
        a[i] *= b[i];
    fft (a, true);
    // Samples requested beyond the transform size stay zero.
    std::vector<double> y (length, 0.0);
    for (std::size_t i = 0; i < length && i < n; ++i)
        y[i] = a[i].real() / static_cast<double> (n);
    return y;
}

inline std::vector<float> noise (std::size_t n, uint32_t seed, float amplitude = 1.0f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (-amplitude, amplitude);
    std::vector<float> v (n);
    for (auto& s : v)
        s = u (rng);
    return v;
}

// Noise with an exponential decay, like a cabinet or room response.
inline std::vector<float> decayingNoise (std::size_t n, uint32_t seed, double decaySamples)
{
    auto v = noise (n, seed);
    for (std::size_t i = 0; i < n; ++i)
        v[i] *= static_cast<float> (std::exp (-static_cast<double> (i) / decaySamples));
    return v;
}

template <typename A, typename B>
double relativeRmsError (const A& got, const B& want, std::size_t count)
{
    double e = 0.0, r = 0.0;
    for (std::size_t i = 0; i < count; ++i)
    {
        const double d = static_cast<double> (got[i]) - static_cast<double> (want[i]);
        e += d * d;
        r += static_cast<double> (want[i]) * static_cast<double> (want[i]);
    }
    // Against a silent reference the ratio is undefined, so the absolute error sum is used
    // instead.
    return r > 0.0 ? std::sqrt (e / r) : std::sqrt (e);
}
} // namespace convref
