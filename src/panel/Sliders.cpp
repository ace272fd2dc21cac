/*
 * Draws picture caps and runs the two 0..1 sliders built on them. Pointer handlers turn positions
 * into values through moveTo or commit, which store the value, ask for a repaint and call the
 * change hooks; setValue stores and repaints without a hook. A press that starts a drag calls
 * onGestureStart before it can move anything, and the release calls onGestureEnd, so a gesture's
 * changes fall between the two. Painting and pointer handling share the same travel figures, so
 * any change to them must serve both.
 */
#include "panel/Sliders.h"

#include "panel/Spring.h"
#include "panel/Typography.h"

namespace zephyramp::face
{
namespace
{
/** The cap's opaque bounds, or an empty rectangle when there is no usable cap picture. */
juce::Rectangle<float> capBounds (const juce::Image* cap)
{
    if (cap == nullptr || ! cap->isValid())
        return {};
    const auto bounds = opaqueBounds (*cap);
    // Both sides must be positive because the callers divide by the width.
    return bounds.getWidth() > 0.0f && bounds.getHeight() > 0.0f ? bounds : juce::Rectangle<float>();
}
} // namespace

void drawCap (juce::Graphics& g, const juce::Image* cap, juce::Point<float> centre, float w, float angle, float aspect)
{
    const auto bounds = capBounds (cap);
    if (bounds.isEmpty())
    {
        g.setColour (juce::Colour (0xff808080));
        g.fillRoundedRectangle (juce::Rectangle<float> (w, 0.4f * w).withCentre (centre), 4.0f);
        return;
    }
    // The opaque centre moves to the origin first so that scaling and turning happen about it;
    // aspect stretches the picture's own vertical axis, before the turn. An opaque area 120 wide
    // drawn at w 60 gives a scale of 0.5.
    const float scale = w / bounds.getWidth();
    // Images are drawn with the current opacity, which an earlier translucent colour would
    // otherwise lower.
    g.setOpacity (1.0f);
    g.drawImageTransformed (*cap, juce::AffineTransform::translation (-bounds.getCentreX(), -bounds.getCentreY())
                                      .scaled (scale, scale * aspect)
                                      .rotated (angle)
                                      .translated (centre.x, centre.y));
}

void drawCapOutline (juce::Graphics& g, const juce::Image* cap, juce::Colour colour, juce::Point<float> centre, float w,
                     float angle, float aspect)
{
    const auto bounds = capBounds (cap);
    if (colour.isTransparent() || bounds.isEmpty())
        return;
    const float scale = w / bounds.getWidth();
    const float h = aspect * bounds.getHeight() * scale;
    juce::Path outline;
    // Inset by 0.8 on each side: a 40 by 20 cap gets a 38.4 by 18.4 outline with a corner of 2.4.
    // The jmax calls stop tiny caps from giving negative sizes.
    outline.addRoundedRectangle (-w / 2.0f + 0.8f, -h / 2.0f + 0.8f, juce::jmax (w - 1.6f, 0.0f), juce::jmax (h - 1.6f, 0.0f),
                                 0.12f * juce::jmin (w, h));
    outline.applyTransform (juce::AffineTransform::rotation (angle).translated (centre.x, centre.y));
    glowStroke (g, outline, colour);
}

//==============================================================================
PlateSlider::PlateSlider (const juce::Image* capIn, juce::Colour from, juce::Colour to, int stepsIn)
    : cap (capIn), fillFrom (from), fillTo (to), steps (stepsIn)
{
    setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
}

PlateSlider::~PlateSlider() = default;

float PlateSlider::travel() const noexcept
{
    // A width of 200 gives 148; a width of 40 gives 26 - 26 = 0, never a negative travel.
    return juce::jmax (static_cast<float> (getWidth()) - 26.0f, 26.0f) - 26.0f;
}

void PlateSlider::setValue (float v)
{
    if (! usable (v))
        return;
    v = clampUnit (v);
    // A value set during a drag lasts only until the next drag event, which works from
    // dragStartValue.
    if (std::abs (v - value) >= 1.0e-6f)
    {
        value = v;
        repaint();
    }
}

void PlateSlider::moveTo (float x)
{
    if (! usable (x))
        return;
    x = clampUnit (x);
    if (steps < 2)
    {
        if (std::abs (x - value) < 1.0e-6f)
            return;
        value = x;
        repaint();
        if (onChange)
            onChange (value);
        return;
    }
    const float last = static_cast<float> (steps - 1);
    // With five steps, x 0.6 becomes 2.4, rounds to step 2 and is stored as 0.5.
    const int k = juce::jlimit (0, steps - 1, juce::roundToInt (x * last));
    const float v = juce::jmin (static_cast<float> (k) / last, 1.0f);
    const float old = value;
    if (std::abs (v - old) >= 1.0e-6f)
    {
        value = v;
        repaint();
    }
    // Steps are compared, not values: with five steps, going from an outside value of 0.55 to 0.5
    // moves the cap, but both round to step 2, so onStep stays silent.
    const int index = juce::roundToInt (value * last);
    if (onStep && index != juce::roundToInt (old * last))
        onStep (index);
}

void PlateSlider::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaint();
    if (onHover)
        onHover (true);
}

void PlateSlider::mouseExit (const juce::MouseEvent& e)
{
    hovered = false;
    repaint();
    // Leaving with a button held does not end the hover for the owner; mouseUp reports it if the
    // release is outside.
    if (onHover && ! e.mods.isAnyMouseButtonDown())
        onHover (false);
}

void PlateSlider::mouseDown (const juce::MouseEvent& e)
{
    // Clearing dragging makes the drag and release that follow do nothing to the value or the
    // gesture hooks. Without an onPopup hook, the press acts as an ordinary one.
    if (isPopupPress (e) && onPopup)
    {
        dragging = false;
        onPopup (e);
        return;
    }
    dragging = true;
    if (onGestureStart)
        onGestureStart();
    // Zero travel (a slider narrower than 52 pixels) means the cap cannot move.
    const float t = travel();
    // A press within 16 pixels of the cap's centre grabs it without a jump. Farther away the cap
    // comes to the pointer: at width 200, x 100 gives (100 - 26) / 148 = 0.5.
    if (t > 0.0f && std::abs (e.position.x - capCentreX()) > 16.0f)
        moveTo ((e.position.x - 26.0f) / t);
    // Taken after the jump, so the drag continues from where the cap now is.
    dragStartValue = value;
}

void PlateSlider::mouseDrag (const juce::MouseEvent& e)
{
    const float t = travel();
    if (! dragging || t <= 0.0f)
        return;
    // Uses the whole distance since the press, so small moves add up between steps. With five
    // steps over 148 pixels, 10 pixels from step 2 stays there and 19 reaches step 3.
    moveTo (dragStartValue + static_cast<float> (e.getDistanceFromDragStartX()) / t);
}

void PlateSlider::mouseUp (const juce::MouseEvent& e)
{
    if (dragging)
    {
        dragging = false;
        if (onGestureEnd)
            onGestureEnd();
    }
    if (onHover && ! getLocalBounds().contains (e.getPosition()))
        onHover (false);
    repaint();
}

void PlateSlider::mouseDoubleClick (const juce::MouseEvent&)
{
    if (steps >= 2)
        return;
    if (onGestureStart)
        onGestureStart();
    // An unusable default keeps the current value, and the gesture hooks still run as a pair.
    const float v = usable (defaultValue) ? clampUnit (defaultValue) : value;
    if (std::abs (v - value) >= 1.0e-6f)
    {
        value = v;
        repaint();
        if (onChange)
            onChange (v);
    }
    if (onGestureEnd)
        onGestureEnd();
}

void PlateSlider::paint (juce::Graphics& g)
{
    const float cy = static_cast<float> (getHeight()) / 2.0f;
    const float t = travel();
    const float capX = capCentreX();

    g.setColour (juce::Colour (0xff020205));
    // The groove reaches 6 pixels past the cap centre's travel at both ends.
    g.fillRoundedRectangle (20.0f, cy - 3.5f, t + 12.0f, 7.0f, 3.5f);

    if (capX > 27.0f)
    {
        juce::Path fill;
        fill.addRoundedRectangle (22.0f, cy - 1.8f, (capX - 26.0f) + 4.0f, 3.6f, 1.8f);
        juce::DropShadow (fillTo.withAlpha (0.9f), 7, {}).drawForPath (g, fill);
        g.setGradientFill (juce::ColourGradient (fillFrom, 26.0f, cy, fillTo, capX, cy, false));
        g.fillPath (fill);
    }

    if (steps >= 2)
    {
        const int currentStep = juce::roundToInt (static_cast<float> (steps - 1) * value);
        for (int i = 0; i < steps; ++i)
        {
            g.setColour (i == currentStep ? fillTo : lilac.withAlpha (0.45f));
            g.fillRoundedRectangle (26.0f + static_cast<float> (i) * t / static_cast<float> (steps - 1) - 1.5f, cy + 10.5f, 3.0f,
                                    9.0f, 1.5f);
        }
    }

    // With the default quarter turn the cap's width stands upright, so height - 4 leaves 2 pixels
    // above and below.
    const float w = capSize > 0.0f ? capSize : static_cast<float> (getHeight()) - 4.0f;
    drawCap (g, cap, { capX, cy }, w, capAngle, 1.0f);
    if (hovered || dragging)
        drawCapOutline (g, cap, glowColour, { capX, cy }, w, capAngle, 1.0f);
}

//==============================================================================
ColumnFader::ColumnFader (const juce::Image* capIn) : cap (capIn)
{
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
}

ColumnFader::~ColumnFader() = default;

ColumnFader::Geometry ColumnFader::geometry() const
{
    // Swapping the two sizes here lets the rest of the class work on one upright column, whichever
    // way the fader lies.
    Geometry geo {};
    geo.along = static_cast<float> (sideways ? getWidth() : getHeight());
    geo.cross = static_cast<float> (sideways ? getHeight() : getWidth());
    geo.capWidth = capWidth > 0.0f ? capWidth : geo.cross - 8.0f;
    geo.margin = 26.0f * unit;
    const auto bounds = capBounds (cap);
    // A flattened cap needs only half its drawn height plus 3 units: opaque bounds of 100 by 60,
    // cap width 50, aspect 0.5 and unit 1 give 7.5 + 3 = 10.5.
    if (capAspect < 1.0f && ! bounds.isEmpty())
        geo.margin = (bounds.getHeight() / 2.0f) * geo.capWidth / juce::jmax (bounds.getWidth(), 1.0f) * capAspect + 3.0f * unit;
    // Keeps travel from going negative: a length of 40 with margin 26 puts bottom at 26 and travel
    // at 0.
    geo.bottom = juce::jmax (geo.along - geo.margin, geo.margin);
    geo.travel = geo.bottom - geo.margin;
    geo.capPosition = geo.bottom - value * geo.travel;
    return geo;
}

void ColumnFader::setValue (float v)
{
    if (! usable (v))
        return;
    v = clampUnit (v);
    if (std::abs (v - value) >= 1.0e-6f)
    {
        value = v;
        repaint();
    }
}

// Does not clamp; callers pass a value already within 0..1.
void ColumnFader::commit (float v)
{
    if (! usable (v) || std::abs (v - value) < 1.0e-6f)
        return;
    value = v;
    repaint();
    if (onChange)
        onChange (v);
}

void ColumnFader::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaint();
    if (onHover)
        onHover (true);
}

void ColumnFader::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    repaint();
    if (onHover)
        onHover (false);
}

void ColumnFader::mouseDown (const juce::MouseEvent& e)
{
    if (isPopupPress (e) && onPopup)
    {
        dragging = false;
        onPopup (e);
        return;
    }
    dragging = true;
    if (onGestureStart)
        onGestureStart();
    const auto geo = geometry();
    // Undoes the quarter turn of paint: at width 300, x 274 becomes column position 26, near the
    // top of the scale.
    const float p = sideways ? static_cast<float> (getWidth()) - e.position.x : e.position.y;
    // Zero travel (a fader no longer than twice its margin) means the cap cannot move.
    if (geo.travel > 0.0f && std::abs (p - geo.capPosition) > 16.0f)
        commit (clampUnit ((geo.bottom - p) / geo.travel));
    dragStartValue = value;
}

void ColumnFader::mouseDrag (const juce::MouseEvent& e)
{
    const auto geo = geometry();
    if (! dragging || geo.travel <= 0.0f)
        return;
    // Upward, or rightward when sideways, is negative here, so subtracting it raises the value: 50
    // pixels up over a travel of 200 adds 0.25.
    const float d = sideways ? -static_cast<float> (e.getDistanceFromDragStartX()) : static_cast<float> (e.getDistanceFromDragStartY());
    commit (clampUnit (dragStartValue - d / geo.travel));
}

void ColumnFader::mouseUp (const juce::MouseEvent&)
{
    if (dragging)
    {
        dragging = false;
        if (onGestureEnd)
            onGestureEnd();
    }
    repaint();
}

void ColumnFader::mouseDoubleClick (const juce::MouseEvent&)
{
    if (onGestureStart)
        onGestureStart();
    commit (usable (defaultValue) ? clampUnit (defaultValue) : value);
    if (onGestureEnd)
        onGestureEnd();
}

void ColumnFader::paint (juce::Graphics& g)
{
    const auto geo = geometry();
    juce::Graphics::ScopedSaveState saved (g);
    // Maps column point (x, y) to (width - y, x), so the top of the column lands at the right end.
    if (sideways)
        g.addTransform (juce::AffineTransform::rotation (juce::MathConstants<float>::halfPi).translated (static_cast<float> (getWidth()), 0.0f));

    g.setColour (juce::Colour (0xff020205));
    g.fillRoundedRectangle (geo.cross / 2.0f - 3.0f * unit, geo.margin - 8.0f * unit, 6.0f * unit, geo.travel + 16.0f * unit, 3.0f * unit);

    for (int i = 0; i <= ticks; ++i)
    {
        const bool major = i == majorTick;
        const float length = (major ? 12.0f : 7.0f) * unit;
        // No intervals (ticks 0): the one mark sits at the bottom.
        const float step = ticks > 0 ? geo.travel / static_cast<float> (ticks) : 0.0f;
        g.setColour (saffron.withAlpha (major ? 0.95f : 0.6f));
        g.fillRect (geo.cross - 6.0f * unit - length, geo.bottom - static_cast<float> (i) * step - 0.8f, length, 1.6f);
    }

    drawCap (g, cap, { geo.cross / 2.0f, geo.capPosition }, geo.capWidth, 0.0f, capAspect);
    if (hovered || dragging)
        drawCapOutline (g, cap, glowColour, { geo.cross / 2.0f, geo.capPosition }, geo.capWidth, 0.0f, capAspect);
}
} // namespace zephyramp::face
