#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace zephyramp::face
{
/** The dimmed overlay that hosts one panel over the console: it fills its parent, keeps the panel
    centred at the panel's own size inside a framed plate 12 units wider on every side, and calls
    `onDismiss` on Escape (without modifiers) or a press outside the frame. Destroying the sheet
    destroys the panel. Message thread. */
class Sheet : public juce::Component
{
public:
    explicit Sheet (std::unique_ptr<juce::Component> panel);
    ~Sheet() override;

    std::function<void()> onDismiss;

    juce::Component* getContent() const noexcept { return content.get(); }
    /** The frame around the panel in local coordinates. */
    juce::Rectangle<int> frameArea() const;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    void childBoundsChanged (juce::Component*) override;

private:
    void centreContent();

    std::unique_ptr<juce::Component> content;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Sheet)
};
} // namespace zephyramp::face
