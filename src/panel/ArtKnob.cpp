/*
 * Turns mouse gestures into a knob position from 0 to 1 and paints it, with a ring that follows.
 * Each gesture moves the raw position, runs it through mapped() and hands the result to commit(),
 * which stores it, tells the ring and then calls onChange. setValue() enters from the other side
 * and calls no hook, so a host update cannot echo back. The ring keeps a reference to the knob and
 * the knob a plain pointer to its newest ring, so a ring must be destroyed before its knob.
 */
#include "panel/ArtKnob.h"

#include "panel/Clock.h"
#include "panel/Typography.h"

namespace zephyramp::face
{
ArtKnob::ArtKnob (const juce::Image* artIn, std::pair<float, float> pointerRadii, float pointerWidthIn)
    : art (artIn), innerRadius (pointerRadii.first), outerRadius (pointerRadii.second), pointerWidth (pointerWidthIn)
{
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
}

ArtKnob::~ArtKnob() = default;

// A mapping result that usable() rejects falls back to the raw position, so a bad mapping cannot
// put a broken number into the value or the pointer angle.
float ArtKnob::mapped (float raw) const
{
    const float m = mapping ? mapping (raw) : raw;
    return usable (m) ? clampUnit (m) : clampUnit (raw);
}

// With a stepped mapping many raw positions give the same candidate. Those end here, so onChange
// fires once per step and not once per mouse move.
void ArtKnob::commit (float candidate)
{
    if (std::abs (candidate - value) < 1.0e-6f)
        return;
    value = candidate;
    valueMoved();
    if (onChange)
        onChange (value);
}

void ArtKnob::setValue (float v)
{
    if (! usable (v))
        return;
    v = clampUnit (v);
    // The raw position is taken over even when the shown value does not move, so that the next
    // wheel step starts from the outside value.
    rawValue = v;
    if (std::abs (v - value) >= 1.0e-6f)
    {
        value = v;
        valueMoved();
    }
}

void ArtKnob::valueMoved()
{
    if (ring != nullptr)
        ring->follow();
    repaint();
}

void ArtKnob::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaint();
    if (onHover)
        onHover (true);
}

void ArtKnob::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    repaint();
    if (onHover)
        onHover (false);
}

void ArtKnob::mouseDown (const juce::MouseEvent& e)
{
    // A popup press returns before dragging is set, so the drag and release that follow do nothing
    // and no gesture is opened.
    if (isPopupPress (e) && onPopup)
    {
        onPopup (e);
        return;
    }
    dragging = true;
    // The drag starts from the value on show, not from a raw position that may lie between two
    // steps.
    dragStartValue = mapped (value);
    // Screen pixels, so that the window's scale does not change the sensitivity.
    dragStartY = e.getScreenY();
    if (onGestureStart)
        onGestureStart();
}

void ArtKnob::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging)
        return;
    const float pixelsPerRange = e.mods.isShiftDown() ? 1400.0f : 280.0f;
    // Travel is measured from the press, not from the last event, so no rounding builds up. Screen
    // y grows downwards, hence start minus current: 140 pixels up add 0.5, or 0.1 with Shift.
    rawValue = clampUnit (dragStartValue + static_cast<float> (dragStartY - e.getScreenY()) / pixelsPerRange);
    commit (mapped (rawValue));
}

void ArtKnob::mouseUp (const juce::MouseEvent&)
{
    // Without a drag begun in mouseDown there is no open gesture to end.
    if (! dragging)
        return;
    dragging = false;
    repaint();
    if (onGestureEnd)
        onGestureEnd();
}

void ArtKnob::mouseDoubleClick (const juce::MouseEvent&)
{
    if (onGestureStart)
        onGestureStart();
    rawValue = usable (defaultValue) ? clampUnit (defaultValue) : rawValue;
    commit (mapped (rawValue));
    if (onGestureEnd)
        onGestureEnd();
}

void ArtKnob::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    if (onGestureStart)
        onGestureStart();
    const float k = wheel.isReversed ? -0.12f : 0.12f;
    // The step adds to the raw position so that small steps add up. With a mapping to quarters,
    // 0.5 and steps of 0.06, the raw position runs 0.56, 0.62, 0.68 and the third one shows 0.75.
    rawValue = clampUnit (rawValue + k * wheel.deltaY);
    commit (mapped (rawValue));
    if (onGestureEnd)
        onGestureEnd();
}

void ArtKnob::paint (juce::Graphics& g)
{
    const float w = static_cast<float> (getWidth()), h = static_cast<float> (getHeight());
    const float s = juce::jmin (w, h);
    const juce::Rectangle<float> square ((w - s) / 2.0f, (h - s) / 2.0f, s, s);
    const float radius = s / 2.0f;
    const auto centre = square.getCentre();

    const auto bounds = art != nullptr && art->isValid() ? opaqueBounds (*art) : juce::Rectangle<float>();
    if (bounds.getWidth() > 0.0f && bounds.getHeight() > 0.0f)
    {
        // The smaller ratio keeps the whole body inside the square: bounds of 200 x 100 in a
        // square of 100 scale by 0.5 and leave 25 pixels above and below.
        const float scale = juce::jmin (s / bounds.getWidth(), s / bounds.getHeight());
        const auto placed = juce::AffineTransform::translation (-bounds.getX(), -bounds.getY())
                                .scaled (scale)
                                .translated (square.getX() + (s - bounds.getWidth() * scale) / 2.0f,
                                             square.getY() + (s - bounds.getHeight() * scale) / 2.0f);
        g.setOpacity (1.0f);
        g.drawImageTransformed (*art, placed);
    }
    else
    {
        g.setColour (juce::Colour (0xff1a1822));
        g.fillEllipse (square);
    }

    // Mapped again here, because setValue() stores its value unmapped.
    const float a = mapped (value);
    drawnValue = a;

    const float t = pointerWidth * radius;
    juce::Path pointer;
    // Built around the origin and pointing up, so that the rotation turns it about the knob's
    // centre: 0 gives -135 degrees, 0.5 straight up, 1 gives +135.
    pointer.addRoundedRectangle (-t / 2.0f, -outerRadius * radius, t, (outerRadius - innerRadius) * radius, t / 2.0f);
    pointer.applyTransform (juce::AffineTransform::rotation (juce::degreesToRadians (a * 270.0f - 135.0f))
                                .translated (centre.getX(), centre.getY()));

    const bool hot = isHot();
    juce::DropShadow (violet.withAlpha (hot ? 1.0f : 0.85f), juce::jmax (1, juce::roundToInt (0.1f * radius)), {})
        .drawForPath (g, pointer);
    const juce::Colour tip (0xffd9c8ff);
    g.setColour (hot ? tip.brighter (0.15f) : tip);
    g.fillPath (pointer);
}

KnobRing::KnobRing (ArtKnob& knobIn, juce::Colour colourIn, juce::Point<float> centre, float radiusIn, float thicknessIn)
    : colour (colourIn), knob (knobIn), centreInParent (centre), radius (radiusIn), thickness (thicknessIn)
{
    const float half = (radius + thickness + 8.0f);
    setBounds (juce::Rectangle<float>::leftTopRightBottom (centre.x - half, centre.y - half, centre.x + half, centre.y + half)
                   .getSmallestIntegerContainer());
    setInterceptsMouseClicks (false, false);
    // The last ring built for a knob takes over the link; an earlier one then follows by its timer
    // alone.
    knob.ring = this;
    repaint();
    startTimerHz (30);
}

KnobRing::~KnobRing()
{
    stopTimer();
    // A newer ring may hold the link by now and must keep it.
    if (knob.ring == this)
        knob.ring = nullptr;
}

void KnobRing::follow()
{
    if (std::abs (knob.getValue() - shown) <= 1.0e-4f)
        return;
    shown = knob.getValue();
    repaint();
}

void KnobRing::timerCallback()
{
    const double now = nowMs();
    const bool hot = knob.isHot();
    // Only the change from hot to not hot stamps the time, so the one second of afterglow runs
    // from the moment the mouse left or let go.
    if (wasHot && ! hot)
        hoverEndedMs = now;
    wasHot = hot;
    glow.target = hot || now - hoverEndedMs < 1000.0 ? 1.0f : 0.0f;

    if (! glow.step (1.0f / 30.0f))
        repaint();
    follow();
}

void KnobRing::paint (juce::Graphics& g)
{
    const float v = shown < 0.0f ? knob.getValue() : shown;
    const float lit = clampUnit (glow.level);
    // The bounds were rounded out to whole pixels, so half the width is not exactly the centre; it
    // is worked out from the parent's coordinates instead.
    const auto centre = centreInParent - getPosition().toFloat();

    if (lit > 0.01f)
    {
        juce::Path halo;
        const float r = 0.46f * static_cast<float> (knob.getWidth());
        halo.addEllipse (centre.x - r, centre.y - r, 2.0f * r, 2.0f * r);
        glowStroke (g, halo, saffron.withAlpha (0.8f * lit));
    }

    juce::Path track;
    track.addEllipse (centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius);
    g.setColour (colour.interpolatedWith (juce::Colour (0xff05090b), 0.62f));
    g.strokePath (track, juce::PathStrokeType (thickness));

    const float start = juce::degreesToRadians (-135.0f);
    const float end = juce::degreesToRadians ((v < 0.0f ? 0.0f : juce::jmin (v, 1.0f)) * 270.0f - 135.0f);
    if (end <= start)
        return; // an empty arc
    juce::Path arc;
    arc.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, start, end, true);
    juce::Path stroke;
    juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded).createStrokedPath (stroke, arc);
    // At rest the shadow has radius 3 and alpha 0.35; fully lit it has 7 and 0.75.
    juce::DropShadow (colour.withAlpha (0.4f * lit + 0.35f), juce::roundToInt (4.0f * lit + 3.0f), {}).drawForPath (g, stroke);
    g.setColour (colour.withAlpha (0.3f * lit + 0.7f));
    g.fillPath (stroke);
}
} // namespace zephyramp::face
