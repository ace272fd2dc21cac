#pragma once

// Measures of a mix of two paths, (1 - d) a + d b for a ratio d from 0 to 1, from their impulse
// responses: the complex response at a frequency, and how far the mix falls below the weaker path.

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace mbtest
{
/** The response of an impulse response at `hz` (a direct transform over all its samples). */
inline std::complex<double> responseAt (const std::vector<float>& h, double hz, double rate)
{
    std::complex<double> sum, turn (1.0, 0.0);
    const auto step = std::polar (1.0, -2.0 * 3.14159265358979323846 * hz / rate);
    for (const float v : h)
    {
        sum += static_cast<double> (v) * turn;
        turn *= step;
    }
    return sum;
}

/** The lowest level of (1 - d) a + d b over every d in 0..1, relative to the weaker of a and b
    alone, in dB (0 when the mix never falls below it): the distance of the segment between the two
    responses from zero. */
inline double worstMixDb (std::complex<double> a, std::complex<double> b)
{
    const auto d = b - a;
    const double t = std::clamp (-std::real (std::conj (a) * d) / std::max (std::norm (d), 1e-30), 0.0, 1.0);
    const double weaker = std::min (std::abs (a), std::abs (b));
    return 20.0 * std::log10 (std::max (std::abs (a + t * d), 1e-12) / std::max (weaker, 1e-12));
}
} // namespace mbtest
