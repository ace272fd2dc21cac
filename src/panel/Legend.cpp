/*
 * Two texts are measured in their own fonts, shortened if need be, and drawn as one block with an
 * optional dot after them. Painting measures the fitted texts again and squeezes whatever is still
 * too wide, so fitting and painting must share the same measuring. Mouse input is turned into
 * callbacks: a press becomes either a drag or a click, and a wheel move is reported as a complete
 * small drag.
 */
#include "panel/Legend.h"

#include "panel/Clock.h"
#include "panel/Typography.h"

namespace zephyramp::face
{
Legend::Legend (float heightIn) : height (heightIn)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

Legend::~Legend() = default;

void Legend::setTexts (const juce::String& newName, const juce::String& newValue)
{
    if (newName == name && newValue == value)
        return;
    name = newName;
    value = newValue;
    repaint();
}

// The repaint comes at 120 ms, after the flash has ended at 110, so it draws the normal colours.
// The safe pointer covers a legend deleted in the meantime. When flashes overlap, the earlier
// callback may still paint the flash, and the later one clears it.
void Legend::flash()
{
    flashUntil = nowMs() + 110.0;
    repaint();
    juce::Timer::callAfterDelay (120, [safe = juce::Component::SafePointer<Legend> (this)] {
        if (safe != nullptr)
            safe->repaint();
    });
}

bool Legend::isFlashing() const { return flashUntil > nowMs(); }

juce::Font Legend::nameFont() const { return faceFont (height).withExtraKerningFactor (0.08f); }
juce::Font Legend::valueFont() const { return faceFont (height).withExtraKerningFactor (0.03f); }

Legend::Measure Legend::measure() const
{
    return measureOf (shownName(), shownValue());
}

// The gap counts only between two visible texts, and the dot adds 16 pixels. Widths of 60 and 40
// with the dot give 60 + 14 + 40 + 16 = 130.
Legend::Measure Legend::measureOf (const juce::String& nameText, const juce::String& valueText) const
{
    Measure m;
    m.nameWidth = textBounds (nameFont(), nameText).getWidth();
    m.valueWidth = textBounds (valueFont(), valueText).getWidth();
    m.gap = m.nameWidth > 0 && m.valueWidth > 0 ? 14.0f : 0.0f;
    m.total = m.nameWidth + m.gap + m.valueWidth + (changedMark ? 16.0f : 0.0f);
    return m;
}

std::pair<juce::String, juce::String> Legend::fittedTexts() const
{
    auto nameText = shownName(), valueText = shownValue();
    // The widest block that may still be squeezed into the legend: a width of 90 at a least
    // squeeze of 0.75 leaves room for 120. A squeeze of 0 gives no room, which below means that
    // the texts stay whole.
    const float room = readableSqueeze > 0.0f ? static_cast<float> (getWidth()) / readableSqueeze : 0.0f;
    auto fits = [&] (const juce::String& v) { return measureOf (nameText, v).total <= room; };
    if (! shrinkToFit || room <= 0.0f || fits (valueText) || valueText.isEmpty())
        return { nameText, valueText };
    // The fits lambda holds this text by reference, so the checks that follow measure the value
    // alone.
    nameText.clear(); // the value is what the legend tells
    if (fits (valueText))
        return { nameText, valueText };
    // The longest start of the value that fits with the ellipsis.
    const juce::String ellipsis = juce::String::charToString (static_cast<juce::juce_wchar> (0x2026));
    auto cut = [&] (int n) { return valueText.substring (0, n).trimEnd() + ellipsis; };
    // The whole value is known not to fit, so the search starts one character short of it.
    // Rounding mid up matters: with lo 3 and hi 4, rounding down would pick 3 again and loop
    // forever. If nothing fits, lo ends at 0 and the ellipsis stands alone.
    int lo = 0, hi = valueText.length() - 1;
    while (lo < hi)
    {
        const int mid = (lo + hi + 1) / 2;
        if (fits (cut (mid)))
            lo = mid;
        else
            hi = mid - 1;
    }
    return { nameText, cut (lo) };
}

void Legend::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaint();
    if (onHover)
        onHover (true);
}

void Legend::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    repaint();
    if (onHover)
        onHover (false);
}

void Legend::mouseDown (const juce::MouseEvent& e)
{
    dragging = false;
    lastY = e.getScreenY();
}

void Legend::mouseDrag (const juce::MouseEvent& e)
{
    if (! onDrag)
        return;
    const int y = e.getScreenY();
    if (! dragging)
    {
        if (std::abs (e.getDistanceFromDragStartY()) < 4)
            return;
        // The travel that started the drag is not reported; onDrag first runs on a later move.
        // Screen coordinates keep the steps independent of the legend's own position.
        dragging = true;
        lastY = y;
        if (onDragStart)
            onDragStart();
    }
    // Screen y grows downward, so going from 300 to 297 reports +3.
    if (y != lastY)
        onDrag (static_cast<float> (lastY - y));
    lastY = y;
}

void Legend::mouseUp (const juce::MouseEvent& e)
{
    if (dragging)
    {
        dragging = false;
        if (onDragEnd)
            onDragEnd();
    }
    else if (onClick && getLocalBounds().contains (e.getPosition()))
    {
        onClick();
    }
    repaint();
}

void Legend::mouseDoubleClick (const juce::MouseEvent&)
{
    if (onDoubleClick)
        onDoubleClick();
}

void Legend::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! onDrag || wheel.deltaY == 0.0f)
    {
        juce::Component::mouseWheelMove (e, wheel); // on to the parent
        return;
    }
    // Each wheel event gets its own start and end, so a listener sees the same sequence as for a
    // mouse drag. A deltaY of 0.25 reports 10 pixels, or -10 when the wheel is reversed.
    if (onDragStart)
        onDragStart();
    onDrag (40.0f * (wheel.isReversed ? -wheel.deltaY : wheel.deltaY));
    if (onDragEnd)
        onDragEnd();
}

void Legend::paint (juce::Graphics& g)
{
    const bool hot = hovered || dragging;
    const bool flashing = isFlashing();
    const auto [nameText, valueText] = fittedTexts();
    const auto m = measureOf (nameText, valueText);
    const float w = static_cast<float> (getWidth()), h = static_cast<float> (getHeight());

    // The pivot matches the alignment. A centred block of 125 in a width of 100 starts at -12.5,
    // and scaling by 0.8 about 50 brings that start to 0.
    if (shrinkToFit && m.total > w && m.total > 0)
        g.addTransform (juce::AffineTransform::scale (w / m.total, 1.0f, leftAligned ? 0.0f : w / 2.0f, 0.0f));

    const float blockWidth = leftAligned ? juce::jmax (m.total, 0.0f) : m.total;
    float x = leftAligned ? 0.0f : (w - m.total) / 2.0f;
    float remaining = blockWidth;

    // The flash wins over hovering. Text with an edge darkens when hot, while its edge gets
    // stronger; text without one brightens.
    auto tone = [&] (juce::Colour c) {
        if (flashing)
            return c.interpolatedWith (juce::Colours::white, 0.85f);
        if (hot)
            return edgeColour.isTransparent() ? c.brighter (0.5f) : c.darker (0.6f);
        return c;
    };
    const auto edge = hot ? edgeColour.withMultipliedAlpha (1.6f) : edgeColour;

    // The shifted copies go down first so that the text covers them, and they take on its alpha so
    // that translucent text does not get heavier edges.
    auto drawText = [&] (const juce::String& text, const juce::Font& font, juce::Colour colour, juce::Rectangle<float> area) {
        if (! shadeColour.isTransparent())
        {
            g.setColour (shadeColour.withMultipliedAlpha (colour.getFloatAlpha()));
            drawOutlinedText (g, text, font, area.translated (0, -1), weight);
        }
        if (! edge.isTransparent())
        {
            g.setColour (edge.withMultipliedAlpha (colour.getFloatAlpha()));
            drawOutlinedText (g, text, font, area.translated (0, 1), weight);
        }
        g.setColour (colour);
        drawOutlinedText (g, text, font, area, weight);
    };

    if (m.nameWidth > 0)
    {
        const float drawn = juce::jmin (m.total, m.nameWidth);
        // The area has 2 spare pixels on each side, but x advances by the measured width alone, so
        // the spacing still agrees with measureOf.
        drawText (nameText, nameFont(), tone (wordsColour), { x - 2.0f, 0.0f, drawn + 4.0f, h });
        remaining -= drawn;
        x += drawn + juce::jmin (juce::jmax (remaining, 0.0f), m.gap);
        remaining -= juce::jmin (juce::jmax (remaining, 0.0f), m.gap);
    }
    if (m.valueWidth > 0)
    {
        const float drawn = juce::jmin (juce::jmax (remaining, 0.0f), m.valueWidth);
        drawText (valueText, valueFont(), tone (valuesColour), { x - 2.0f, 0.0f, drawn + 4.0f, h });
        x += drawn;
        remaining -= drawn;
    }
    if (changedMark)
    {
        // Here x is the end of the last text drawn; 9 pixels of space and the 7 pixel dot use up
        // the 16 that measureOf reserved.
        juce::Path dot;
        dot.addEllipse (x + 9.0f, (h - 7.0f) / 2.0f, 7.0f, 7.0f);
        juce::DropShadow (saffron, 5, {}).drawForPath (g, dot);
        g.setColour (saffron);
        g.fillPath (dot);
    }
}
} // namespace zephyramp::face
