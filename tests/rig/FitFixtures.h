#pragma once

// Captures with known timing for the fitting and alignment tests: Linear models whose impulse
// response is a delay, a polarity and up to two first-order allpass sections.

#include "../stage/StageFixtures.h"

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace fittest
{
constexpr double kPi = 3.14159265358979323846;

/** Impulse response of (a + z^-1) / (1 + a z^-1) for a corner, truncated to n taps. */
inline std::vector<double> allpassResponse (double hz, double rate, int n)
{
    const double t = std::tan (kPi * hz / rate);
    const double a = (t - 1.0) / (t + 1.0);
    std::vector<double> h (static_cast<size_t> (n), 0.0);
    // y[i] = a x[i] + x[i-1] - a y[i-1] on a unit impulse
    double yPrev = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double x0 = i == 0 ? 1.0 : 0.0, x1 = i == 1 ? 1.0 : 0.0;
        const double y = a * x0 + x1 - a * yPrev;
        h[static_cast<size_t> (i)] = y;
        yPrev = y;
    }
    return h;
}

inline std::vector<double> convolve (const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> y (a.size() + b.size() - 1, 0.0);
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != 0.0)
            for (size_t j = 0; j < b.size(); ++j)
                y[i + j] += a[i] * b[j];
    return y;
}

/** Taps of a capture: lag samples of delay, a polarity, allpass corners (0 = none). */
inline std::vector<float> timingTaps (int lag, int polarity, double corner1 = 0.0, double corner2 = 0.0,
                                      double rate = 48000.0, int length = 3072)
{
    std::vector<double> h { double (polarity) };
    for (double c : { corner1, corner2 })
        if (c > 0.0)
            h = convolve (h, allpassResponse (c, rate, length));
    std::vector<float> taps (static_cast<size_t> (lag) + h.size(), 0.0f);
    for (size_t i = 0; i < h.size(); ++i)
        taps[static_cast<size_t> (lag) + i] = static_cast<float> (h[i]);
    taps.resize (std::min<size_t> (taps.size(), static_cast<size_t> (lag + length)));
    return taps;
}

inline std::string captureText (std::vector<float> taps, std::optional<double> rate = 48000.0)
{
    stagetest::LinearSpec spec;
    spec.taps = std::move (taps);
    spec.sampleRate = rate;
    return stagetest::linearModel (spec).dump();
}

inline std::vector<std::byte> bytesOf (const std::string& text)
{
    const auto* p = reinterpret_cast<const std::byte*> (text.data());
    return { p, p + text.size() };
}
} // namespace fittest
