#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace brightloom::appkit
{
/** A modal one-line prompt: the title, a text field holding the initial text (all selected when
    it takes the focus) and the buttons "OK" (Return) and "Cancel" (Escape). The callback gets the
    trimmed text, only for OK and a text that is not empty. The window deletes itself. */
void textPrompt (const juce::String& title, const juce::String& initial, std::function<void (juce::String)> done);

/** What the prompt hands its callback: the trimmed text for OK (answer 1) when it is not empty. */
bool promptAnswer (int answer, const juce::String& fieldText, juce::String& entered);
} // namespace brightloom::appkit
