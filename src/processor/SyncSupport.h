#pragma once

// Small helpers the chain sync, the device sync and the state keeper share.

#include <juce_audio_processors/juce_audio_processors.h>

namespace zephyramp
{
inline bool onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

/** "preamp_meas<n+1>", the measurement knob n (0..5). */
inline juce::Identifier measId (int n)
{
    return "preamp_meas" + juce::String (n + 1);
}

/** "preamp_meas<n+1>_pos", the option name measurement knob n selects. */
inline juce::Identifier measPosId (int n)
{
    return "preamp_meas" + juce::String (n + 1) + "_pos";
}

/** The raw value of measurement knob n; 0 when the layout lacks it. */
inline float rawMeasValue (const juce::AudioProcessorValueTreeState& parameters, int n)
{
    const auto* raw = parameters.getRawParameterValue (measId (n).toString());
    return raw != nullptr ? raw->load() : 0.0f;
}
} // namespace zephyramp
