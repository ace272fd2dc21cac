/*
 * Polls a level on a timer, smooths it into the shown value and draws that value as a bar or as
 * dots. timerCallback is the only writer of the shown level; fraction maps it onto the span, and
 * paint compares each segment or dot with that fraction.
 */
#include "panel/SegmentMeter.h"

#include "panel/Spring.h"
#include "panel/Typography.h"

namespace zephyramp::face
{
namespace
{
constexpr int segments = 26;

juce::Colour colourAt (float position)
{
    // Judged at segment centres, segments 1 to 21 are violet, 22 to 24 saffron and 25 and 26 red.
    if (position > 0.94f)
        return juce::Colour (0xffff4646);
    if (position > 0.8f)
        return saffron;
    return violet;
}
} // namespace

SegmentMeter::SegmentMeter (std::function<float()> levelIn) : level (std::move (levelIn))
{
    setInterceptsMouseClicks (false, false);
    startTimerHz (30);
}

SegmentMeter::~SegmentMeter() { stopTimer(); }

// -27 dB gives 0.5; the starting value of -90 dB is clamped to 0.
float SegmentMeter::fraction() const noexcept { return juce::jlimit (0.0f, 1.0f, (shown + 60.0f) / 66.0f); }

void SegmentMeter::timerCallback()
{
    float l = level ? level() : -90.0f;
    if (! usable (l))
        l = -90.0f; // a broken feed reads as silence
    // At 30 ticks a second the fall is at most 39 dB a second.
    const float next = juce::jmax (shown - 1.3f, l);
    // A smaller move is not stored either, so a slow drift adds up until it passes the limit.
    if (std::abs (next - shown) > 0.05f)
    {
        shown = next;
        repaint();
    }
}

juce::Rectangle<float> SegmentMeter::segmentArea (int i) const
{
    const float w = static_cast<float> (getWidth()), h = static_cast<float> (getHeight());
    const float e = w < 36.0f ? 0.2f * w : 12.0f;
    const float usableHeight = juce::jmax (h - 28.0f, 0.0f);
    const float step = usableHeight / static_cast<float> (segments);
    const float bottom = 14.0f + usableHeight;
    // At a height of 288 the step is 10: each segment is 7 high with a gap of 3, and the bottom
    // one starts at y = 265.5.
    return { e, bottom - static_cast<float> (i) * step + 1.5f, juce::jmax (w - 2.0f * e, 0.0f), step - 3.0f };
}

void SegmentMeter::paint (juce::Graphics& g)
{
    const float f = fraction();
    const float w = static_cast<float> (getWidth()), h = static_cast<float> (getHeight());

    if (dots <= 0)
    {
        for (int i = 1; i <= segments; ++i)
        {
            const float p = (static_cast<float> (i) - 0.5f) / static_cast<float> (segments);
            const auto area = segmentArea (i);
            // With a step of 3 or less, that is a height of 106 or less, no segment has any height
            // left.
            if (area.getHeight() <= 0.0f)
                continue;
            g.setColour (p <= f ? colourAt (p) : colourAt (p).withAlpha (0.1f));
            g.fillRoundedRectangle (area, 1.5f);
        }
        return;
    }

    for (int i = 0; i < dots; ++i)
    {
        // With four dots, a fraction of 0.5 lights two. Unlit dots are not drawn at all, unlike
        // the faint unlit segments.
        if (! (f > static_cast<float> (i) / static_cast<float> (dots)))
            break;
        // A dot takes the colour of its upper edge, so the last one is red.
        const auto colour = colourAt (static_cast<float> (i + 1) / static_cast<float> (dots));
        juce::Path dot;
        const float cy = h - (static_cast<float> (i) + 0.5f) * h / static_cast<float> (dots);
        dot.addEllipse (juce::Rectangle<float> (dotSize, dotSize).withCentre ({ w / 2.0f, cy }));
        juce::DropShadow (colour, juce::jmax (1, juce::roundToInt (0.6f * dotSize)), {}).drawForPath (g, dot);
        g.setColour (colour);
        g.fillPath (dot);
    }
}
} // namespace zephyramp::face
