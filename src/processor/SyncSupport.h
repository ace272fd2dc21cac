#pragma once

// Small helpers the chain sync, the device sync and the state keeper share.

#include "params/ParameterRef.h"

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
    return params::id (params::measKeys[n]);
}

/** "preamp_meas<n+1>_pos", the option name measurement knob n selects. */
inline juce::Identifier measPosId (int n)
{
    return params::idOf (params::measKeys[n]) + "_pos";
}

/** The raw value of measurement knob n; 0 when the layout lacks it. */
inline float rawMeasValue (const juce::AudioProcessorValueTreeState& parameters, int n)
{
    const auto* raw = params::raw (parameters, params::measKeys[n]);
    return raw != nullptr ? raw->load() : 0.0f;
}
} // namespace zephyramp
