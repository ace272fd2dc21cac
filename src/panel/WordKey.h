#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace zephyramp::face::panel
{
/** The flat rounded key of the panels: an upper-case word in a violet (or, for an accent key,
    saffron) border. A click released inside an enabled key calls `onClick`. `say` shows a
    feedback word in saffron in place of the label for a while. Message thread. */
class WordKey : public juce::Component,
                public juce::Timer
{
public:
    explicit WordKey (juce::String label);
    ~WordKey() override;

    std::function<void()> onClick;
    juce::String label;
    juce::String said;   // shown instead of the label until the timer fires
    bool accent = false; // drawn in saffron

    /** Shows the word in place of the label for the given time ("Copied" for 1400 ms). */
    void say (const juce::String& word, int milliseconds);

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void enablementChanged() override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

private:
    bool hovered = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WordKey)
};
} // namespace zephyramp::face::panel
