/*
 * Joins table keys to the JUCE tree through their id text.
 */
#include "params/ParameterRef.h"

namespace zephyramp::params
{
juce::String idOf (Key k)
{
    return juce::String (id (k));
}

Key keyOf (const juce::String& text)
{
    // The pointer argument selects the table's constexpr overload, so this call does not recurse.
    return keyOf (text.toRawUTF8());
}

juce::RangedAudioParameter* find (const juce::AudioProcessorValueTreeState& tree, Key k)
{
    return k == Key::count ? nullptr : tree.getParameter (id (k));
}

std::atomic<float>* raw (const juce::AudioProcessorValueTreeState& tree, Key k)
{
    return k == Key::count ? nullptr : tree.getRawParameterValue (id (k));
}
} // namespace zephyramp::params
