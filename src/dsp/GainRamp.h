#pragma once

#include "dsp/Ramp.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace zephyramp::dsp
{
/** A gain that moves to each block's target linearly over the block: sample k of an n-sample block
    is scaled by g + k (target - g) / n, where g is the previous block's target. Audio-thread safe. */
struct GainRamp
{
    float gain = 1.0f;

    /** Ramps the channels when the target moved and returns true; a settled gain leaves the audio
        to the caller and returns false. The target is the gain from now on either way. */
    bool ramp (float* const* channels, int numChannels, int n, float target) noexcept
    {
        if (gain == target)
            return false;
        const Ramp<RampForm::increment> r { gain, target, 0, n };
        for (int c = 0; c < numChannels; ++c)
            for (int k = 0; k < n; ++k)
                channels[c][k] *= r.at (k);
        gain = target;
        return true;
    }

    /** The ramp, or a settled gain other than 1 applied as it is. */
    void apply (float* const* channels, int numChannels, int n, float target) noexcept
    {
        if (! ramp (channels, numChannels, n, target) && gain != 1.0f)
            for (int c = 0; c < numChannels; ++c)
                juce::FloatVectorOperations::multiply (channels[c], gain, n);
    }
};
} // namespace zephyramp::dsp
