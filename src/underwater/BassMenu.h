#pragma once

// The bass face's filter menus as menu records: the corner-frequency steps of a parameter with a
// tick and a "(custom)" entry, the two menus of the slide switches (where the low cut sits for four
// and five strings, the high cut for fingers and slap) and the blend fader's crossover steps. Tests
// read and choose in the records without a window; show opens one. Message thread.

#include "panel/MenuRecord.h"
#include "params/ParameterRef.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace zephyramp::bass
{
/** The switches' hover texts. */
const juce::String& stringsHelp();
const juce::String& touchHelp();

/** The item text of a frequency: "3.5 kHz", "18 Hz", "62.5 Hz", "5.0 Hz". */
juce::String stepLabel (float hz);

/** Whether a value is near a step: within 0.5 % of the step (of 1 below 1). */
bool nearStep (float value, float step);

/** One item per step: choosing one sets the parameter to it (one gesture), then runs after. An
    active section ticks the step near the parameter's value, or shows the value as a disabled,
    ticked "(custom)" item in its place in the order. A parameter the tree lacks reads as 0. */
void addSteps (face::MenuRecord& menu, juce::AudioProcessorValueTreeState& parameters, params::Key key,
               const std::vector<float>& steps, const std::function<juce::String (float)>& label, bool active,
               std::function<void()> after);

/** The strings switch's menu: "5 STR" and "4 STR". */
face::MenuRecord hpfMenu (juce::AudioProcessorValueTreeState& parameters);
/** The touch switch's menu: "FINGERS" and "SLAP". */
face::MenuRecord lpfMenu (juce::AudioProcessorValueTreeState& parameters);
/** The blend fader's menu: "BLEND CROSSOVER" and its steps. */
face::MenuRecord blendCrossoverMenu (juce::AudioProcessorValueTreeState& parameters);

/** Sets a parameter (its own units) as one complete gesture; nothing when it is missing. */
void setAsGesture (juce::AudioProcessorValueTreeState& parameters, params::Key key, float value);

/** The record with every action run only while the target lives. */
face::MenuRecord whileAlive (face::MenuRecord menu, juce::Component* target);

/** Shows the menu asynchronously at the target, in a window of its own at the size of the face's
    other menus; a chosen action runs only while the target lives. */
void show (face::MenuRecord menu, juce::Component* target);
} // namespace zephyramp::bass
