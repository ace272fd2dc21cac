#pragma once

#include "dsp/ChainSpec.h"
#include "dsp/FastMath.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>

namespace zephyramp::dsp
{
/** Trapezoidal (zero-delay feedback) second-order state-variable filter with per-channel float
    states and a selectable output mix. A new filter passes audio through. Audio-thread safe. */
struct StateVariableFilter
{
    static constexpr int maxChannels = 16;
    static constexpr double sqrt2 = 1.4142135623730951;

    double rate = 44100.0;
    int channels = 2;
    double a1 = 0.0, a2 = 0.0, a3 = 0.0;
    double m0 = 1.0, m1 = 0.0, m2 = 0.0;
    float ic1[maxChannels] {};
    float ic2[maxChannels] {};

    void prepare (const ChainSpec& spec) noexcept
    {
        rate = spec.sampleRate;
        channels = std::clamp (spec.channels, 1, maxChannels);
        clear();
    }

    void clear() noexcept
    {
        std::fill (std::begin (ic1), std::end (ic1), 0.0f);
        std::fill (std::begin (ic2), std::end (ic2), 0.0f);
    }

    /** How the corner is prewarped: through fastTan, or through std::tan. */
    enum class Prewarp
    {
        fast,
        exact
    };

    /** Corner in Hz with damping k (sqrt 2 for Q 1/sqrt 2); the output mix is left alone. */
    void design (double hz, double k = sqrt2, Prewarp prewarp = Prewarp::fast) noexcept
    {
        const double w = 3.141592653589793 * hz / rate;
        const double g = prewarp == Prewarp::fast ? fastTan (w) : std::tan (w);
        a1 = 1.0 / (1.0 + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }
    void lowPass (double hz) noexcept { design (hz); m0 = 0.0; m1 = 0.0; m2 = 1.0; }
    void highPass (double hz, double k = sqrt2, Prewarp prewarp = Prewarp::fast) noexcept
    {
        design (hz, k, prewarp);
        m0 = 1.0;
        m1 = -k;
        m2 = -1.0;
    }

    /** One step of channel c; also returns the band and low outputs. */
    double tick (double x, int c, double& band, double& low) noexcept
    {
        const double s = x - ic2[c];
        band = a1 * ic1[c] + a2 * s;
        low = ic2[c] + a2 * ic1[c] + a3 * s;
        ic1[c] = static_cast<float> (2.0 * band - ic1[c]);
        ic2[c] = static_cast<float> (2.0 * low - ic2[c]);
        return m0 * x + m1 * band + m2 * low;
    }
    double tick (double x, int c = 0) noexcept
    {
        double band, low;
        return tick (x, c, band, low);
    }

    /** What a non-finite state clears: its channel's pair, or itself alone. */
    enum class Clean
    {
        pair,
        each
    };

    /** Non-finite states become 0 (with the other state of the channel, or alone), and finite states
        below threshold in magnitude are flushed. */
    void clean (float threshold = 1e-15f, Clean policy = Clean::pair) noexcept
    {
        const auto flush = [threshold] (float& v) noexcept {
            if (! std::isfinite (v) || std::abs (v) < threshold)
                v = 0.0f;
        };
        for (int c = 0; c < channels; ++c)
        {
            if (policy == Clean::pair && (! std::isfinite (ic1[c]) || ! std::isfinite (ic2[c])))
            {
                ic1[c] = ic2[c] = 0.0f;
                continue;
            }
            flush (ic1[c]);
            flush (ic2[c]);
        }
    }

    /** Non-finite state pairs become 0; finite states stay as they are. */
    void clearNonFinite() noexcept
    {
        for (int c = 0; c < channels; ++c)
            if (! std::isfinite (ic1[c]) || ! std::isfinite (ic2[c]))
                ic1[c] = ic2[c] = 0.0f;
    }

    bool atRest() const noexcept
    {
        for (int c = 0; c < channels; ++c)
            if (std::bit_cast<unsigned> (ic1[c]) != 0u || std::bit_cast<unsigned> (ic2[c]) != 0u)
                return false;
        return true;
    }
};
} // namespace zephyramp::dsp
