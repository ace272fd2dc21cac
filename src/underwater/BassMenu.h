#pragma once

// The bass face's filter menus: a pop-up menu that owns its item actions, the corner-frequency
// steps of a parameter with a tick and a "(custom)" entry, and the two menus of the slide
// switches (where the low cut sits for four and five strings, the high cut for fingers and
// slap). Message thread.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace zephyramp::bass
{
/** A pop-up menu whose item n (1-based) runs actions[n - 1]; an empty action does nothing. */
struct Menu
{
    juce::PopupMenu popup;
    std::vector<std::function<void()>> actions;
};

/** The switches' hover texts. */
const juce::String& stringsHelp();
const juce::String& touchHelp();

/** The item text of a frequency: "3.5 kHz", "18 Hz", "62.5 Hz", "5.0 Hz". */
juce::String stepLabel (float hz);

/** Whether a value is near a step: within 0.5 % of the step (of 1 below 1). */
bool nearStep (float value, float step);

/** One item per step into the popup menu: choosing one sets the parameter to it (one gesture),
    then runs after. An active section ticks the step near the parameter's value, or shows the
    value as a disabled, ticked "(custom)" item in its place in the order. */
void addSteps (Menu& menu, juce::PopupMenu& popup, juce::AudioProcessorValueTreeState& parameters, const juce::String& id,
               const std::vector<float>& steps, const std::function<juce::String (float)>& label, bool active,
               std::function<void()> after);

/** The strings switch's menu: "5 STR" and "4 STR". */
void addHpf (Menu& menu, juce::PopupMenu& popup, juce::AudioProcessorValueTreeState& parameters);
/** The touch switch's menu: "FINGERS" and "SLAP". */
void addLpf (Menu& menu, juce::PopupMenu& popup, juce::AudioProcessorValueTreeState& parameters);

/** Sets a parameter (its own units) as one complete gesture; nothing when it is missing. */
void setAsGesture (juce::AudioProcessorValueTreeState& parameters, const juce::String& id, float value);

/** Shows the menu asynchronously at the target, in a window of its own; the chosen action runs
    only while the target lives. */
void show (Menu menu, juce::Component* target);
/** What show's completion does with a result: runs the action of a valid id. */
void complete (const std::vector<std::function<void()>>& actions, int result, bool targetAlive);
} // namespace zephyramp::bass
