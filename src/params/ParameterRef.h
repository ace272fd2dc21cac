#pragma once

// Typed references to the parameters of the table: the tree's parameter of a key, already cast to
// the framework type its row declares, so a sync or the face never spells an id or guesses a type.

#include "params/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace zephyramp::params
{
template <Kind>
struct FrameworkType;
template <>
struct FrameworkType<Kind::toggle> { using type = juce::AudioParameterBool; };
template <>
struct FrameworkType<Kind::integer> { using type = juce::AudioParameterInt; };
template <>
struct FrameworkType<Kind::choice> { using type = juce::AudioParameterChoice; };
template <>
struct FrameworkType<Kind::linear> { using type = juce::AudioParameterFloat; };
template <>
struct FrameworkType<Kind::centred> { using type = juce::AudioParameterFloat; };

/** The framework type of a key's parameter. */
template <Key k>
using ParameterOf = typename FrameworkType<row (k).kind>::type;

/** The id of a key as the framework spells it. */
juce::String idOf (Key k);

/** The key of an id; Key::count for an id no row has. */
Key keyOf (const juce::String& id);

/** The tree's parameter of a key; null when the product lacks it. */
juce::RangedAudioParameter* find (const juce::AudioProcessorValueTreeState& tree, Key k);

/** The tree's raw value of a key; null when the product lacks it. */
std::atomic<float>* raw (const juce::AudioProcessorValueTreeState& tree, Key k);

/** The tree's parameter of a key with its declared type; null when the product lacks it. */
template <Key k>
ParameterOf<k>* ref (const juce::AudioProcessorValueTreeState& tree)
{
    return dynamic_cast<ParameterOf<k>*> (find (tree, k));
}
} // namespace zephyramp::params
