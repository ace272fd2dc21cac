#pragma once

#include "panel/Spring.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace zephyramp::face
{
/** A round lit push button whose press and light are springs on a 60 Hz timer (press 1800/46,
    light 600/50). A toggling button flips `on` on a click released inside it; a momentary one
    calls `onClick`. A `painter` replaces the default look. A disabled button ignores presses and
    paints at 30 % opacity. Message thread. */
class PushButton : public juce::Component,
                   public juce::Timer
{
public:
    explicit PushButton (juce::String label);
    ~PushButton() override;

    juce::String label; // kept for the owner; the default look does not draw it
    bool toggles = true;
    std::function<void (juce::Graphics&, juce::Rectangle<float>, bool lit, float level)> painter;
    std::function<void (bool)> onToggle;
    std::function<void()> onClick;
    std::function<void (const juce::MouseEvent&)> onPopup;
    std::function<void (bool)> onHover;

    /** Latches the state from outside (a register lit by the console); calls no hook. */
    void setOn (bool shouldBeOn);
    bool isOn() const noexcept { return on; }
    bool isPressed() const noexcept { return pressed; }
    float lightLevel() const noexcept { return light.level; }
    float pressLevel() const noexcept { return press.level; }

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void enablementChanged() override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

private:
    void settleTargets();

    bool on = false;
    bool pressed = false;
    bool hovered = false;
    Spring press { 1800.0f, 46.0f };
    Spring light { 600.0f, 50.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PushButton)
};
} // namespace zephyramp::face
