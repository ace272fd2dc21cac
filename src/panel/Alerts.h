#pragma once

// The console's message boxes: the framework's alert window, with its icon drawn inside the box.
// The framework's own look draws the icon from a point above and to the left of the window, so the
// warning triangle shows with its top and left cut off. Message thread.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <utility>
#include <vector>

namespace zephyramp::face
{
/** The framework's look, with the alert box's icon inside the box. */
class AlertLook : public juce::LookAndFeel_V4
{
public:
    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea, juce::TextLayout&) override;
};

/** An alert window in that look; it keeps the look alive while it lives. */
class Alert : public juce::AlertWindow
{
public:
    Alert (const juce::String& title, const juce::String& message, juce::MessageBoxIconType icon);
    ~Alert() override;

private:
    juce::SharedResourcePointer<AlertLook> look;
};

/** Shows an alert asynchronously with buttons of the given texts and results (the first takes
    Return, the last Escape); done, when set, gets the result of the button pressed. The window
    deletes itself. */
void showAlert (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                const std::vector<std::pair<juce::String, int>>& buttons, std::function<void (int)> done = {});
} // namespace zephyramp::face
