#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace mbtest
{
/** Every sample of every channel is finite. */
inline bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;
    return true;
}
} // namespace mbtest
