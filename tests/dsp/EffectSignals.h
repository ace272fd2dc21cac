/*
 * Makes test tones, measures level by projection, RMS and peak, and feeds a signal through a
 * callable block by block. The measuring ranges are given in samples and must lie inside the
 * vector.
 */
#pragma once

// Signals and measurements shared by the effect stage tests.

#include <cmath>
#include <complex>
#include <vector>

namespace fxtest
{
constexpr double twoPi = 6.283185307179586;

inline std::vector<float> sine (int n, double hz, double rate = 48000.0, float amp = 0.5f)
{
    std::vector<float> v (static_cast<size_t> (n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t> (i)] = amp * static_cast<float> (std::sin (twoPi * hz * i / rate));
    return v;
}

/** Amplitude of the hz component of x[from, from + length) (a Goertzel-style projection). */
inline double amplitudeAt (const std::vector<float>& x, double hz, double rate, size_t from, size_t length)
{
    double re = 0.0, im = 0.0;
    for (size_t i = from; i < from + length; ++i)
    {
        const double ph = twoPi * hz * static_cast<double> (i) / rate;
        re += x[i] * std::cos (ph);
        im += x[i] * std::sin (ph);
    }
    // A sine of amplitude 0.5 over 1000 samples sums to about 250, and 2 * 250 / 1000 gives 0.5
    // back. Windows that cut a cycle short add a small error.
    return 2.0 * std::sqrt (re * re + im * im) / static_cast<double> (length);
}

// The floor turns a zero into -600 dB instead of minus infinity.
inline double db (double v) { return 20.0 * std::log10 (std::max (v, 1e-30)); }

inline double rms (const std::vector<float>& x, size_t from, size_t to)
{
    double s = 0.0;
    for (size_t i = from; i < to; ++i)
        s += static_cast<double> (x[i]) * x[i];
    return std::sqrt (s / static_cast<double> (std::max<size_t> (1, to - from)));
}

inline float peak (const std::vector<float>& x, size_t from, size_t to)
{
    float p = 0.0f;
    // A NaN compares false and leaves p unchanged, so finiteness needs its own check.
    for (size_t i = from; i < to; ++i)
        p = std::max (p, std::abs (x[i]));
    return p;
}

/** Runs a mono process callable over x in blocks of `block`. */
template <typename F>
std::vector<float> inBlocks (std::vector<float> x, int block, F&& process)
{
    // x is a copy, so the caller's input stays available for comparison. The last block may be
    // shorter: 24000 samples in blocks of 256 end with one of 192.
    for (size_t i = 0; i < x.size(); i += static_cast<size_t> (block))
    {
        const int n = static_cast<int> (std::min (x.size() - i, static_cast<size_t> (block)));
        float* ch[] = { x.data() + i };
        process (ch, n);
    }
    return x;
}
} // namespace fxtest
