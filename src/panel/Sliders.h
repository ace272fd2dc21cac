#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace zephyramp::face
{
/** Draws a fader-cap picture scaled to the width w by its opaque area, stretched by the aspect
    and turned by the angle about the centre; without a usable picture, a grey bar w wide. */
void drawCap (juce::Graphics& g, const juce::Image* cap, juce::Point<float> centre, float w, float angle, float aspect);

/** The glowing outline of the cap drawCap draws; nothing for a transparent colour or a missing cap. */
void drawCapOutline (juce::Graphics& g, const juce::Image* cap, juce::Colour colour, juce::Point<float> centre, float w,
                     float angle, float aspect);

/** A horizontal slider whose cap is a fader-cap picture on its side: continuous (`onChange`) or
    with a fixed number of steps (`onStep`, no double-click reset). The cap travels 26 pixels in
    from either end; a slider too narrow for travel does not move. Message thread. */
class PlateSlider : public juce::Component
{
public:
    PlateSlider (const juce::Image* cap, juce::Colour fillFrom, juce::Colour fillTo, int steps);
    ~PlateSlider() override;

    float capAngle = juce::MathConstants<float>::halfPi;
    float capSize = 0.0f; // drawn cap width; 0 or less: the height - 4
    juce::Colour glowColour { 0x00000000u };
    std::function<void()> onGestureStart, onGestureEnd;
    std::function<void (float)> onChange;
    std::function<void (int)> onStep;
    std::function<void (bool)> onHover;
    std::function<void (const juce::MouseEvent&)> onPopup;
    float defaultValue = 0.0f;

    /** A value from outside: clamped, shown when it moved by 1e-6 or more; no hook, no snapping;
        non-finite values are ignored. */
    void setValue (float v);
    /** The move the slider's own gestures make (snapped to a step when stepped). */
    void moveTo (float x);

    float getValue() const noexcept { return value; }
    int getSteps() const noexcept { return steps; }
    bool isDragging() const noexcept { return dragging; }
    /** The cap's travel in pixels: the width - 52, at least 0. */
    float travel() const noexcept;
    float capCentreX() const noexcept { return 26.0f + value * travel(); }

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    const juce::Image* cap;
    juce::Colour fillFrom, fillTo;
    int steps;
    float value = 0.0f;
    float dragStartValue = 0.0f;
    bool dragging = false;
    bool hovered = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlateSlider)
};

/** A vertical fader (or a sideways one, drawn turned a quarter turn and travelling right) with
    a scale of ticks and a fader-cap picture; 0 at the bottom, 1 at the top. A fader too short
    for travel does not move. Message thread. */
class ColumnFader : public juce::Component
{
public:
    explicit ColumnFader (const juce::Image* cap);
    ~ColumnFader() override;

    float capWidth = 0.0f;  // 0 or less: the cross size - 8
    float capAspect = 1.0f; // vertical stretch; below 1 it also sets the travel margin
    float unit = 1.0f;      // scale of the fixed sizes
    juce::Colour glowColour { 0x00000000u };
    int ticks = 10;         // intervals; negative: none
    int majorTick = 5;
    std::function<void()> onGestureStart, onGestureEnd;
    std::function<void (float)> onChange;
    std::function<void (bool)> onHover;
    std::function<void (const juce::MouseEvent&)> onPopup;
    float defaultValue = 0.5f;
    bool sideways = false;

    /** A value from outside: clamped, shown when it moved by 1e-6 or more; no hook; non-finite
        values are ignored. */
    void setValue (float v);
    float getValue() const noexcept { return value; }
    bool isDragging() const noexcept { return dragging; }

    /** The travel geometry along the fader, in its own drawing coordinates (y down the column). */
    struct Geometry
    {
        float margin, bottom, travel, capPosition, along, cross, capWidth;
    };
    Geometry geometry() const;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    void commit (float v);

    const juce::Image* cap;
    float value = 0.5f;
    float dragStartValue = 0.0f;
    bool dragging = false;
    bool hovered = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColumnFader)
};
} // namespace zephyramp::face
