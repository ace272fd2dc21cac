/*
 * Draws the face's controls and turns mouse input into detents, switch positions and cabinet
 * slots. User actions leave through optional callbacks, while outside state comes back by polling
 * source functions on timers or through calls such as follow() and show(). A drag in progress
 * takes precedence over that outside state, so the lever and the slot slider do not jump under the
 * user's hand. Text goes through one shared shadow routine, and text that is too wide is squeezed
 * horizontally by a transform around its centre, never set in a smaller font.
 */
#include "underwater/FaceWidgets.h"

#include <cmath>

namespace zephyramp::harrow
{
namespace
{
constexpr float tracking = 0.04f;

float nearest (float v) { return std::nearbyint (v); } // ties to even

juce::Font trackedFont (float height) { return face::faceFont (height).withExtraKerningFactor (tracking); }

bool isPopupClick (const juce::MouseEvent& e)
{
    return e.mods.isPopupMenu() || e.mods.isCtrlDown();
}

// The larger alpha wins, so an ink with a high leastAlpha keeps faded text readable: a floor of
// 0.6 turns a requested 0.45 into 0.6.
juce::Colour withFloorAlpha (juce::Colour c, float dim, float alpha)
{
    return c.withAlpha (std::max (dim, alpha));
}
} // namespace

face::Ink productInk()
{
    face::Ink ink;
    ink.words = juce::Colour (0xffb9a6ffu);
    ink.values = juce::Colour (0xffa9b6ccu);
    ink.state = amber;
    ink.edge = juce::Colour (0xaa000000u);
    // A floor of zero lets unselected labels fade all the way to the alpha their widget asks for.
    ink.leastAlpha = 0.0f;
    ink.shade = juce::Colour (0x00000000u);
    ink.weight = 0.0f;
    return ink;
}

void drawShadowText (juce::Graphics& g, const face::Ink& ink, const juce::String& text, juce::Colour colour,
                     juce::Rectangle<float> box, float height)
{
    const auto font = trackedFont (height);
    if (! ink.edge.isTransparent())
    {
        // The shadow fades with its text; at its own alpha a label dimmed to 0.45 would sit on a
        // shadow darker than itself.
        g.setColour (ink.edge.withMultipliedAlpha (colour.getFloatAlpha()));
        face::drawOutlinedText (g, text, font, box.translated (0.0f, 1.0f), ink.weight);
    }
    g.setColour (colour);
    face::drawOutlinedText (g, text, font, box, ink.weight);
}

void drawFittedLabel (juce::Graphics& g, const face::Ink& ink, const juce::String& text, juce::Colour colour,
                      juce::Point<float> anchor, float maxWidth, float height)
{
    const float tw = face::textBounds (trackedFont (height), text).getWidth();
    juce::Graphics::ScopedSaveState saved (g);
    float w = maxWidth;
    if (tw > maxWidth)
    {
        // Scaling about the anchor keeps the label centred there. The box below is laid out in
        // unscaled units, so it takes the full text width: a text of 50 in a limit of 40 is scaled
        // by 0.8 and still gets a box of 58 to draw in.
        g.addTransform (juce::AffineTransform::scale (maxWidth / tw, 1.0f, anchor.x, anchor.y));
        w = tw;
    }
    drawShadowText (g, ink, text, colour, { anchor.x - (w + 8.0f) / 2.0f, anchor.y - 15.0f, w + 8.0f, 30.0f }, height);
}

std::vector<juce::Point<float>> labelAnchorsFor (const juce::StringArray& names, const std::vector<float>& stops)
{
    std::vector<juce::Point<float>> anchors;
    const auto font = trackedFont (19.59375f);
    for (int i = 0; i < names.size() && i < static_cast<int> (stops.size()); ++i)
    {
        const float w = face::textBounds (font, names[i]).getWidth();
        // Adding half the label's width to 247 gives its centre. The width is capped at 39, so a
        // text 30 wide is centred at 263 and one 60 wide at 266.5. Names without a stop get no
        // anchor.
        anchors.emplace_back (247.0f + std::min (w + 2.0f, 39.0f) / 2.0f, stops[static_cast<size_t> (i)]);
    }
    return anchors;
}

//==============================================================================
Readout::Readout() { setInterceptsMouseClicks (false, false); }
Readout::~Readout() = default;

void Readout::show (const juce::String& newText)
{
    if (newText == text)
        return;
    text = newText;
    repaint();
}

void Readout::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();
    const float tw = face::textBounds (trackedFont (height), text).getWidth() + 4.0f;
    juce::Graphics::ScopedSaveState saved (g);
    // The box is widened to the text before the transform narrows it again. With an area of 100
    // and a text of 125 it starts 12.5 to the left, and the scale of 0.8 brings it back to exactly
    // the area.
    if (tw > area.getWidth())
        g.addTransform (juce::AffineTransform::scale (area.getWidth() / tw, 1.0f, area.getCentreX(), area.getCentreY()));
    const float w = std::max (area.getWidth(), tw);
    drawShadowText (g, ink, text, colour, { area.getX() + (area.getWidth() - w) / 2.0f, area.getY(), w, area.getHeight() }, height);
}

//==============================================================================
GrColumn::GrColumn (std::function<float()> s) : source (std::move (s))
{
    // The column is display only, so clicks pass through to whatever lies beneath it. Polling
    // starts here, so whatever the source captures must outlive this component.
    setInterceptsMouseClicks (false, false);
    startTimerHz (30);
}

GrColumn::~GrColumn() { stopTimer(); }

void GrColumn::timerCallback()
{
    float v = source ? source() : 0.0f;
    // Infinities and NaN count as no reduction. This must come before the clamp, which would
    // otherwise turn minus infinity into a full column.
    if (! std::isfinite (v))
        v = 0.0f;
    v = juce::jlimit (-24.0f, 0.0f, v);
    // The comparison is with the value last drawn, not the last one polled, so a slow drift still
    // shows once it adds up to more than 0.05 dB.
    if (std::abs (v - reduction) > 0.05f)
    {
        reduction = v;
        repaint();
    }
}

void GrColumn::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();
    // A reduction of -6 dB fills a quarter of the height and -24 dB all of it.
    const float f = juce::jlimit (0.0f, 1.0f, reduction / -24.0f);
    const float length = area.getHeight() * f;
    // Leaves before the amber edge is drawn, so no stray line stays at the top when there is no
    // reduction.
    if (length < 0.5f)
        return;
    g.setColour (handleRim);
    g.fillRoundedRectangle (area.getX(), area.getY(), area.getWidth(), length, 2.0f);
    g.setColour (amber);
    g.fillRect (area.getX() - 1.0f, area.getY() + length - 1.0f, area.getWidth() + 2.0f, 2.0f);
}

//==============================================================================
ChannelLever::ChannelLever (const juce::StringArray& n) : face::DetentLever (n.size()), names (n) {}
ChannelLever::~ChannelLever() = default;

void ChannelLever::follow (int detent)
{
    if (dragging)
        return;
    const int d = juce::jlimit (0, detentCount - 1, detent);
    // Both values are compared because a drag can leave target between two detents while current
    // keeps its old number. Returning here lets a spring already heading for this detent run on
    // undisturbed.
    if (d == current && std::abs (target - static_cast<float> (d)) < 1.0e-6f)
        return;
    springTo (d);
    repaint();
}

void ChannelLever::settle()
{
    // The spring is stopped and its velocity cleared, so no leftover motion carries the handle off
    // the target again.
    stopTimer();
    position = target;
    velocity = 0.0f;
    repaint();
}

float ChannelLever::positionToCoordinate (float p) const
{
    const int n = static_cast<int> (stops.size());
    if (n == 0)
        return 0.0f;
    if (n == 1)
        return stops[0];
    p = juce::jlimit (0.0f, static_cast<float> (n - 1), p);
    // Limiting the segment to n - 2 lets the last position use the last segment with a fraction of
    // 1 instead of reading past the end. With stops 100, 160 and 220, position 1.5 gives 190 and
    // position 2 gives 220.
    const int i = std::min (static_cast<int> (p), n - 2);
    const auto k = static_cast<size_t> (i);
    return stops[k] + (stops[k + 1] - stops[k]) * (p - static_cast<float> (i));
}

float ChannelLever::coordinateToPosition (float y) const
{
    const int n = static_cast<int> (stops.size());
    if (n == 0 || y <= stops[0])
        return 0.0f;
    // The inverse of positionToCoordinate; the stops must ascend. The first segment whose lower
    // end reaches y is taken, so y lies strictly past stops[k] and the divisor is above zero even
    // when neighbouring stops are equal. With stops 100, 160 and 220, y 190 gives 1.5.
    for (int i = 0; i + 1 < n; ++i)
    {
        const auto k = static_cast<size_t> (i);
        if (stops[k + 1] >= y)
            return static_cast<float> (i) + (y - stops[k]) / (stops[k + 1] - stops[k]);
    }
    return static_cast<float> (n - 1);
}

void ChannelLever::mouseEnter (const juce::MouseEvent&) { repaint(); }
void ChannelLever::mouseExit (const juce::MouseEvent&) { repaint(); }

void ChannelLever::mouseDown (const juce::MouseEvent& e)
{
    // The handle is looked up where it is drawn now, so it can be caught while still springing;
    // stopping the timer then keeps the spring from pulling against the drag.
    const float yh = positionToCoordinate (position);
    dragging = true;
    moved = false;
    stopTimer();
    const auto p = e.position;
    const bool onHandle = p.x >= handleX - 22.0f && p.x < handleX + 22.0f && p.y >= yh - 14.0f && p.y < yh + 14.0f;
    // A press on the handle remembers its distance from the pointer, so the handle does not jump
    // when the drag starts. A press elsewhere uses no offset, and the handle's centre goes to the
    // pointer.
    grabOffset = onHandle ? yh - p.y : 0.0f;
}

void ChannelLever::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging)
        return;
    // Until the pointer has really travelled the press still counts as a click, which mouseUp
    // handles differently.
    if (! moved && e.getDistanceFromDragStart() == 0)
        return;
    moved = true;
    float p = coordinateToPosition (e.position.y + grabOffset);
    const float r = nearest (p);
    // Near a detent the handle locks onto it: 1.8 becomes 2, while 1.7 stays free between the two.
    if (std::abs (p - r) < 0.22f)
        p = r;
    position = target = p;
    velocity = 0.0f;
    // The exact comparison works because p was just set to r when it locked. A detent is therefore
    // reported on arrival, once, and not again while the handle stays there.
    if (p == r && static_cast<int> (r) != current)
    {
        current = static_cast<int> (r);
        if (onDetent)
            onDetent (current);
    }
    repaint();
    if (onTravel)
        onTravel (position);
}

void ChannelLever::mouseUp (const juce::MouseEvent& e)
{
    if (! dragging)
        return;
    // A click without a drag picks the detent nearest the pointer; after a drag the handle's own
    // position decides. Halfway values round to the even detent, so 0.5 goes to 0 and 1.5 to 2.
    const float p = moved ? position : coordinateToPosition (e.position.y + grabOffset);
    // Cleared before the callbacks run, so a follow() call made from one of them is not ignored.
    dragging = false;
    const int r = juce::jlimit (0, detentCount - 1, static_cast<int> (nearest (p)));
    // Read before springTo, so the comparison below sees the detent from before the release. One
    // already reported during the drag is not reported twice.
    const int before = current;
    springTo (r);
    if (r != before && onDetent)
        onDetent (r);
    if (onRelease)
        onRelease();
}

void ChannelLever::paint (juce::Graphics& g)
{
    // The highlight follows the handle as it moves, not the chosen detent, so labels light up in
    // passing during a drag or a spring.
    const int shown = static_cast<int> (nearest (position));
    const auto font = trackedFont (labelHeight);
    for (int i = 0; i < names.size() && i < static_cast<int> (labelAnchors.size()); ++i)
    {
        const auto anchor = labelAnchors[static_cast<size_t> (i)];
        const float w = face::textBounds (font, names[i]).getWidth() + 2.0f;
        juce::Graphics::ScopedSaveState saved (g);
        if (w > labelWidth)
            g.addTransform (juce::AffineTransform::scale (labelWidth / w, 1.0f, anchor.x, anchor.y));
        const float boxWidth = std::max (w, labelWidth);
        const auto colour = i == shown ? ink.words : withFloorAlpha (ink.words, ink.leastAlpha, 0.45f);
        drawShadowText (g, ink, names[i], colour, { anchor.x - boxWidth / 2.0f, anchor.y - 15.0f, boxWidth, 30.0f }, labelHeight);
    }

    // The handle is 44 x 28 around its centre, the same area mouseDown tests for a grab; change
    // both together.
    const float hx = handleX - 22.0f, hy = positionToCoordinate (position) - 14.0f;
    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.fillRoundedRectangle (hx, hy + 2.5f, 44.0f, 28.0f, 6.0f);
    g.setColour (handleBody);
    g.fillRoundedRectangle (hx, hy, 44.0f, 28.0f, 6.0f);
    g.setColour (handleRim);
    g.drawRoundedRectangle (hx + 0.9f, hy + 0.9f, 42.2f, 26.2f, 6.0f, 1.8f);
    g.setColour (amber);
    g.fillRoundedRectangle (hx + 9.0f, hy + 12.7f, 26.0f, 2.6f, 1.3f);

    if ((isMouseOver (false) || dragging) && ! glow.isTransparent())
    {
        juce::Path outline;
        outline.addRoundedRectangle (hx - 1.5f, hy - 1.5f, 47.0f, 31.0f, 7.0f, 7.0f);
        face::glowStroke (g, outline, glow);
    }
}

//==============================================================================
SlideSwitch::SlideSwitch() { setMouseCursor (juce::MouseCursor::PointingHandCursor); }
SlideSwitch::~SlideSwitch() = default;

void SlideSwitch::mouseEnter (const juce::MouseEvent&)
{
    repaint();
    if (onHover)
        onHover (true);
}

void SlideSwitch::mouseExit (const juce::MouseEvent&)
{
    repaint();
    if (onHover)
        onHover (false);
}

void SlideSwitch::mouseDown (const juce::MouseEvent& e)
{
    // A popup click opens the menu and leaves the switch as it was.
    if (isPopupClick (e))
    {
        if (onPopup)
            onPopup (e);
        return;
    }
    const int next = juce::jlimit (0, 1, 1 - position);
    if (next == position)
        return;
    // Stored before onChange runs, so a handler that reads position sees the new value.
    position = next;
    repaint();
    if (onChange)
        onChange (position);
}

void SlideSwitch::paint (juce::Graphics& g)
{
    const float x = track.getX(), y = track.getY(), w = track.getWidth(), h = track.getHeight();
    const float cy = y + h / 2.0f;
    if (background.isValid())
        g.drawImage (background, track);

    const auto unlit = withFloorAlpha (ink.words, ink.leastAlpha, 0.5f);
    // Labels and handle go by the end shown, not by position: with reversed set and two positions,
    // position 0 lights the right label and puts the handle on the right.
    const int shown = shownEnd();
    drawFittedLabel (g, ink, leftLabel, shown == 0 ? ink.values : unlit, { x - 3.0f - labelWidth / 2.0f, cy }, labelWidth, textHeight);
    drawFittedLabel (g, ink, rightLabel, shown == count - 1 ? ink.values : unlit, { x + w + 3.0f + labelWidth / 2.0f, cy }, labelWidth,
                     textHeight);
    // The caption stands left of the left label. At the default widths the label is centred 22
    // units before the track and the caption 61.
    if (caption.isNotEmpty())
        drawFittedLabel (g, ink, caption, ink.words, { x - labelWidth - 3.0f - captionWidth / 2.0f, cy }, captionWidth, textHeight);

    const float d = h - 6.0f;
    // The handle keeps 3 units of clearance on every side. On a 60 x 26 track it is 20 across,
    // with its centre at x + 13 on the left and x + 47 on the right.
    const float cx = x + 3.0f + d / 2.0f + (w - 6.0f - d) * static_cast<float> (shown);
    g.setColour (handleBody);
    g.fillEllipse (cx - d / 2.0f, cy - d / 2.0f, d, d);
    g.setColour (handleRim);
    // The ring is inset by half its stroke, so its outer edge coincides with the filled disc.
    const float rim = std::max (d - 1.8f, 0.0f);
    g.drawEllipse (cx - d / 2.0f + 0.9f, cy - d / 2.0f + 0.9f, rim, rim, 1.8f);
    g.setColour (amber);
    g.fillRoundedRectangle (cx - 1.3f, cy - 0.23f * d, 2.6f, 0.46f * d, 1.3f);

    if (isMouseOverOrDragging (false) && ! glow.isTransparent())
    {
        juce::Path outline;
        outline.addRoundedRectangle (x - 1.0f, y - 1.0f, std::max (w + 2.0f, 0.0f), std::max (h + 2.0f, 0.0f), h / 2.0f + 1.0f);
        face::glowStroke (g, outline, glow);
    }
}

//==============================================================================
CabinetScreen::CabinetScreen (const face::Ink& inkIn, const juce::Image* cap, float capLength, float capScale)
    : ink (inkIn), slider (cap)
{
    slider.sideways = true;
    slider.setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
    slider.capWidth = capLength;
    slider.capAspect = capScale;
    slider.defaultValue = 0.5f;
    slider.setValue (0.5f);
    slider.majorTick = -1;

    // Remembers the slot the gesture starts from, so moving within that slot previews nothing. A
    // value of 0 or more also keeps refresh() from moving the slider.
    slider.onGestureStart = [this] { dragSlot = slotSource ? slotSource() : -1; };
    slider.onChange = [this] (float v) {
        const int i = slotAt (v);
        if (i < 0)
            return;
        // Snapping comes before the early return, so the cap sits on a slot even when the slot has
        // not changed.
        snapTo (i);
        if (i == dragSlot)
            return;
        dragSlot = i;
        if (onSlotDrag)
            onSlotDrag (i);
        // Shows the previewed name at once instead of up to a quarter of a second later on the
        // next timer tick.
        refresh();
    };
    slider.onGestureEnd = [this] {
        // Ends the hold on the slider first, so the refresh() below can move it to the slot the
        // source reports, even if that differs from the one picked.
        dragSlot = -1;
        const int i = slotAt (slider.getValue());
        if (i < 0)
            return; // no slots: nothing to pick
        snapTo (i);
        if (onSlotPick)
            onSlotPick (i);
        refresh();
    };
    slider.onPopup = [this] (const juce::MouseEvent& e) {
        if (onPopup)
            onPopup (e);
    };
    addAndMakeVisible (slider);
    startTimerHz (4);
}

CabinetScreen::~CabinetScreen() { stopTimer(); }

// At least 1, since snapTo and refresh divide by it. Six slots give five steps; two, one or none
// give one.
int CabinetScreen::span() const noexcept { return slotCount >= 3 ? std::max (slotCount - 1, 1) : 1; }

int CabinetScreen::slotAt (float value) const noexcept
{
    if (slotCount <= 0)
        return -1;
    const int s = span();
    // With six slots the value 0.5 lands on 2.5 and rounds to the even slot 2. The clamp matters
    // with a single slot, where the value 1 would otherwise give slot 1.
    return juce::jlimit (0, slotCount - 1, static_cast<int> (nearest (value * static_cast<float> (s))));
}

void CabinetScreen::snapTo (int slot)
{
    const float v = juce::jlimit (0.0f, 1.0f, static_cast<float> (slot) / static_cast<float> (span()));
    if (std::abs (v - slider.getValue()) >= 1.0e-6f)
    {
        slider.setValue (v);
        slider.repaint();
    }
}

void CabinetScreen::resized()
{
    // Ticks, glow and slider width are taken over only here, so changes to slotCount, showTicks,
    // hoverColour or onOpen need another resized() to reach the slider.
    slider.ticks = showTicks ? slotCount - 1 : -1;
    slider.glowColour = hoverColour;
    // The right 38 units stay free of the slider so that the mouse reaches this component there;
    // mouseMove and mouseDown test the same strip.
    if (onOpen)
        slider.setBounds (0, 0, std::max (getWidth() - 38, 0), getHeight());
    else
        slider.setBounds (getLocalBounds());
}

void CabinetScreen::mouseMove (const juce::MouseEvent& e)
{
    overGear = onOpen && e.position.x >= static_cast<float> (getWidth() - 38);
    setMouseCursor (overGear ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void CabinetScreen::mouseEnter (const juce::MouseEvent&) { repaint(); }

void CabinetScreen::mouseExit (const juce::MouseEvent&)
{
    overGear = false;
    repaint();
}

void CabinetScreen::mouseDown (const juce::MouseEvent& e)
{
    if (isPopupClick (e))
    {
        if (onPopup)
            onPopup (e);
        return;
    }
    if (onOpen && e.position.x >= static_cast<float> (getWidth() - 38))
        onOpen (e);
}

void CabinetScreen::paint (juce::Graphics& g)
{
    if (! onOpen)
        return;
    const float cx = static_cast<float> (getWidth()) - 19.0f, cy = static_cast<float> (getHeight()) / 2.0f;
    juce::Path gear;
    gear.startNewSubPath (cx - 1.741708f, cy - 5.741642f);
    gear.lineTo (cx - 1.313495f, cy - 7.891434f);
    gear.lineTo (cx + 1.313495f, cy - 7.891434f);
    gear.lineTo (cx + 1.741708f, cy - 5.741642f);
    gear.lineTo (cx + 2.828381f, cy - 5.291527f);
    // Angles run clockwise from the top. The lines above draw the first tooth, and the loop adds
    // the other seven at steps of an eighth of a turn, between radius 6 at the root and 8 at the
    // tip.
    auto at = [cx, cy] (float r, float t) { return juce::Point<float> (cx + r * std::sin (t), cy - r * std::cos (t)); };
    for (int i = 1; i <= 7; ++i)
    {
        const float a = static_cast<float> (i) * juce::MathConstants<float>::pi / 4.0f;
        gear.lineTo (at (6.0f, a - 0.2945243f));
        gear.lineTo (at (8.0f, a - 0.1649336f));
        gear.lineTo (at (8.0f, a + 0.1649336f));
        gear.lineTo (at (6.0f, a + 0.2945243f));
        gear.lineTo (at (6.0f, a + 0.4908739f));
    }
    gear.closeSubPath();
    gear.addEllipse (cx - 2.5f, cy - 2.5f, 5.0f, 5.0f);
    const bool hot = isMouseOver (true) && overGear && ! hoverColour.isTransparent();
    g.setColour (hot ? hoverColour : ink.words);
    g.strokePath (gear, juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
}

void CabinetScreen::timerCallback() { refresh(); }

void CabinetScreen::refresh()
{
    const juce::String t = nameSource ? nameSource() : juce::String();
    // Labels and slider dimming are updated only when the source's text changes, so the label
    // pointers must be set before the first refresh. They are not owned here and must stay valid
    // while the timer runs.
    if (t != shownName)
    {
        shownName = t;
        juce::String name = t, digits;
        // Splits off a purely numeric ending for the slot label: "CAB: 12" shows "CAB" and "12",
        // while "CAB: OFF" stays whole and leaves the slot label empty. Without a slot label the
        // text is never split.
        if (slotLabel != nullptr && t.containsChar (':'))
        {
            const int at = t.indexOf (": ");
            if (at >= 0)
            {
                const auto rest = t.substring (at + 2);
                if (rest.isNotEmpty() && rest.containsOnly ("0123456789"))
                {
                    digits = rest;
                    name = t.substring (0, at);
                }
            }
        }
        if (slotLabel != nullptr)
            slotLabel->show (digits);
        // The face's source says "CAB: OFF"; a bare "OFF" counts the same.
        const bool off = t == "OFF" || t.fromFirstOccurrenceOf (": ", false, false) == "OFF";
        if (nameLabel != nullptr)
        {
            const auto colour = off ? withFloorAlpha (ink.values, ink.leastAlpha, 0.45f) : ink.values;
            // The colour needs its own repaint, since show() does nothing when the text is the
            // same.
            if (colour != nameLabel->colour)
            {
                nameLabel->colour = colour;
                nameLabel->repaint();
            }
            nameLabel->show (name);
        }
        slider.setAlpha (off ? 0.5f : 1.0f);
    }

    // Outside a drag the slider follows the source, so a slot changed elsewhere shows up here. A
    // negative slot leaves the slider where it is.
    if (dragSlot < 0 && slotSource)
    {
        const int k = slotSource();
        if (k >= 0)
        {
            const float c = static_cast<float> (k) / static_cast<float> (span());
            if (std::abs (slider.getValue() - c) > 0.001f)
            {
                // A slot past the end stops at the right edge: slot 7 of six gives 1.4, held to 1.
                // The second comparison then avoids a repaint on every tick while the source keeps
                // reporting it.
                const float v = std::min (c, 1.0f);
                if (std::abs (v - slider.getValue()) >= 1.0e-6f)
                {
                    slider.setValue (v);
                    slider.repaint();
                }
            }
        }
    }
}
} // namespace zephyramp::harrow
