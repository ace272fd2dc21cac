#pragma once

#include "dsp/Ramp.h"

#include <algorithm>
#include <cmath>

namespace zephyramp::dsp
{
/** The ramp of one block for a stage that mixes its own output with the dry signal: sample j < length
    is weighted from + j * (to - from) / length, later samples by to. */
struct FadeRamp
{
    float from = 1.0f;
    float to = 1.0f;
    bool active = false;
    int length = 0;

    /** Weight of sample j of the block. */
    float weight (int j) const noexcept
    {
        return active && length > 0 ? Ramp<RampForm::divide> { from, to, 0, length }.at (j) : to;
    }
};

/** Two floats count as equal within 1.1754944e-38 absolute or 1.1920929e-07 relative; a value that
    is not finite equals only itself. */
inline bool nearlyEqual (float a, float b) noexcept
{
    if (! std::isfinite (a) || ! std::isfinite (b))
        return a == b;
    const float diff = std::abs (a - b);
    return diff <= 1.1754944e-38f || diff <= 1.1920929e-07f * std::max (std::abs (a), std::abs (b));
}

/** The 15 ms linear enable fade of a chain stage. */
struct StageFade
{
    float value = 1.0f;
    float step = 1.0f;

    /** Step for a full fade in 15 ms at the rate (1 when the rate is not positive). */
    static float stepFor (double sampleRate) noexcept
    {
        return sampleRate > 0.0 ? static_cast<float> (1000.0 / (15.0 * sampleRate)) : 1.0f;
    }

    /** Moves towards the target (1 enabled, 0 disabled) for a block of n samples; the new value is
        stored at once and the block's ramp returned. */
    FadeRamp advance (bool enabled, int n) noexcept
    {
        const float target = enabled ? 1.0f : 0.0f;
        FadeRamp r { value, value, false, 0 };
        if (nearlyEqual (value, target))
            return r;
        r.active = true;
        if (n <= 0)
            return r;
        const float s = std::max (step, 1e-9f);
        const int length = static_cast<int> (std::clamp (std::ceil (std::abs (target - value) / s), 1.0f, static_cast<float> (n)));
        const float moved = static_cast<float> (length) * step;
        const float next = target > value ? std::min (value + moved, 1.0f) : std::max (value - moved, 0.0f);
        r.to = next;
        r.length = length;
        value = next;
        return r;
    }

    bool settledAt (float target) const noexcept { return nearlyEqual (value, target); }
};
} // namespace zephyramp::dsp
