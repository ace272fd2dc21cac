#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <utility>

namespace zephyramp::face
{
/** A caption of a name and a value in the face font, centred or left-aligned, optionally squeezed
    to its width, with a saffron changed dot. It can be clicked, double-clicked, dragged vertically
    (only when `onDrag` is set; 4 pixels start a drag, the wheel gives 40 pixels a step) and
    flashed. Message thread. */
class Legend : public juce::Component
{
public:
    /** The text height in pixels (the console's captions use 21.2265625). */
    explicit Legend (float height);
    ~Legend() override;

    juce::Colour wordsColour { 0xffc9b8f5u };
    juce::Colour valuesColour { 0xffece9f6u };
    juce::Colour edgeColour { 0x00000000u };  // copy 1 pixel below
    juce::Colour shadeColour { 0x00000000u }; // copy 1 pixel above
    float weight = 0.0f;                      // outline stroke width
    bool upperCase = true;
    bool leftAligned = false;
    bool shrinkToFit = false;
    /** With shrinkToFit: the least horizontal squeeze that stays readable; 0 squeezes any amount.
        A block that would need more drops its name text first, then its value text is cut short
        with an ellipsis. */
    float readableSqueeze = 0.0f;
    std::function<void()> onClick;
    std::function<void()> onDoubleClick;
    std::function<void()> onDragStart, onDragEnd;
    std::function<void (float)> onDrag; // pixels moved upward since the last call
    std::function<void (bool)> onHover;
    bool changedMark = false;

    /** Sets the name and value texts; repaints only when either changed. */
    void setTexts (const juce::String& name, const juce::String& value);
    const juce::String& getNameText() const noexcept { return name; }
    const juce::String& getValueText() const noexcept { return value; }
    float getTextHeight() const noexcept { return height; }

    /** Shows the flash for 110 ms. */
    void flash();
    bool isFlashing() const;

    /** The widths of the two texts in their fonts, the gap between them and the block's width. */
    struct Measure
    {
        float nameWidth = 0, valueWidth = 0, gap = 0, total = 0;
    };
    Measure measure() const;

    /** The name and value texts as drawn at the legend's width (in upper case when it is set). */
    std::pair<juce::String, juce::String> fittedTexts() const;

    juce::Font nameFont() const;
    juce::Font valueFont() const;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;

private:
    juce::String shownName() const { return upperCase ? name.toUpperCase() : name; }
    juce::String shownValue() const { return upperCase ? value.toUpperCase() : value; }
    Measure measureOf (const juce::String& nameText, const juce::String& valueText) const;

    float height;
    juce::String name, value;
    bool dragging = false;
    bool hovered = false;
    int lastY = 0;
    double flashUntil = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Legend)
};
} // namespace zephyramp::face
