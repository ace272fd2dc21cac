#pragma once

#include "panel/Spring.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace zephyramp::face
{
class KnobRing;

/** A knob drawn from one picture of its body with a glowing pointer on top. Vertical drags turn
    it (280 screen pixels sweep the range, 1400 with Shift), the wheel steps it by 0.12 and a
    double click restores the default. Values are 0..1; `mapping` turns raw positions into shown
    values (a stepped drive), while gestures keep moving the raw position. Message thread. */
class ArtKnob : public juce::Component
{
public:
    /** The picture is not owned and may be null or invalid (a dark disc is drawn instead). The
        pointer runs from innerRadius to outerRadius and is pointerWidth wide, all as fractions
        of the knob's radius. */
    ArtKnob (const juce::Image* art, std::pair<float, float> pointerRadii, float pointerWidth);
    ~ArtKnob() override;

    std::function<void()> onGestureStart;
    std::function<void()> onGestureEnd;
    std::function<void (float)> onChange;
    std::function<void (const juce::MouseEvent&)> onPopup;
    std::function<float (float)> mapping;
    float defaultValue = 0.5f;
    std::function<void (bool)> onHover;

    /** A value from outside (a parameter attachment): clamped, kept as the raw position, and shown
        when it moved by 1e-6 or more. Calls no hook; a non-finite value is ignored. */
    void setValue (float v);

    float getValue() const noexcept { return value; }
    float getRawValue() const noexcept { return rawValue; }
    /** The mapped value the last paint showed (-1 before the first paint). */
    float getDrawnValue() const noexcept { return drawnValue; }
    bool isDragging() const noexcept { return dragging; }
    /** The mouse is over the knob or dragging it. */
    bool isHot() const noexcept { return hovered || dragging; }

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;

private:
    float mapped (float raw) const;
    void commit (float candidate);

    const juce::Image* art;
    float innerRadius, outerRadius, pointerWidth;
    float value = 0.5f;
    float dragStartValue = 0.0f;
    float rawValue = 0.5f;
    float drawnValue = -1.0f;
    int dragStartY = 0;
    bool dragging = false;
    bool hovered = false;
    // The value ring drawn beside the knob, told of every value change before the knob's own
    // repaint, so that both show it in the same frame.
    KnobRing* ring = nullptr;
    void valueMoved();

    friend class KnobRing;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ArtKnob)
};

/** A value ring a face draws around a knob: a dark track, a lit arc from -135 degrees to the
    knob's value and a saffron glow that rises while the knob is hot and lingers a second after.
    It follows the knob's value as it changes (the knob tells its newest ring) and the glow on a
    30 Hz timer, repainting only when something moved. Takes no clicks. Message thread. */
class KnobRing : public juce::Component,
                 public juce::Timer
{
public:
    /** The centre is in the parent's coordinates (the knob's centre). */
    KnobRing (ArtKnob& knob, juce::Colour colour, juce::Point<float> centre, float radius, float thickness);
    ~KnobRing() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    float glowLevel() const noexcept { return glow.level; }
    float shownValue() const noexcept { return shown; }

private:
    friend class ArtKnob;
    void follow();

    juce::Colour colour;
    ArtKnob& knob;
    juce::Point<float> centreInParent;
    float radius, thickness;
    float shown = -1.0f;
    Spring glow { 40.0f, 13.0f };
    double hoverEndedMs = 0.0;
    bool wasHot = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobRing)
};
} // namespace zephyramp::face
