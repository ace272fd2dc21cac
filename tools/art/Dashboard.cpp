// The dashboard: a submarine cabin looking out through a three-pane windscreen, and below it the
// instrument panel with the wells, bezels and scales of every control the face places.
#include "Art.h"
#include "Paint.h"

#include "panel/Typography.h"

#include <cmath>

namespace zephyramp::art
{
namespace
{
using namespace places;

constexpr float pi = juce::MathConstants<float>::pi;

// Panel colours: graphite with a violet cast, the face's lilac for marks and its amber for accents.
const juce::Colour frameTop { 0xff1d1c25 }, frameBottom { 0xff121118 };
const juce::Colour hoodTop { 0xff272532 }, hoodBottom { 0xff1a1923 };
const juce::Colour deckTop { 0xff1e1d27 }, deckBottom { 0xff0f0e15 };
const juce::Colour plateFloor { 0xff17161f };
const juce::Colour wellFloor { 0xff08080c };
const juce::Colour lilac { 0xffb9a6ff };
const juce::Colour amber { 0xffff8a3d };
const juce::Colour legend { 0xffa9b6cc };

// The windscreen: two mullions split it into three panes; the panel's hood covers their feet.
constexpr float glassTop = 30, glassSide = 34, glassFoot = 690;
constexpr float hoodLine = 652, crestLine = 634;           // top edge of the panel, and of its crest
constexpr float crestLeft = 716, crestRight = 956;         // where the crest starts to rise
constexpr float leftMullionFoot = 486, leftMullionHead = 534;   // mullion centre lines (foot at the hood)
constexpr float mullionFootWidth = 24, mullionHeadWidth = 16;
constexpr float tierLine = 754;                            // the seam between the upper and lower tiers

float mirror (float x) { return stage.w - x; }

/** The mullion's centre x at a height, and its half width there. */
float mullionX (float y, bool left)
{
    const float t = (hoodLine - y) / (hoodLine - glassTop);
    const float x = leftMullionFoot + (leftMullionHead - leftMullionFoot) * t;
    return left ? x : mirror (x);
}

float mullionHalf (float y)
{
    const float t = (hoodLine - y) / (hoodLine - glassTop);
    return (mullionFootWidth + (mullionHeadWidth - mullionFootWidth) * t) / 2.0f;
}

juce::Path pane (int which)
{
    juce::Path p;
    const float yb = glassFoot, yt = glassTop;
    if (which == 0)
    {
        p.startNewSubPath (glassSide, yb);
        p.lineTo (glassSide, yt);
        p.lineTo (mullionX (yt, true) - mullionHalf (yt), yt);
        p.lineTo (mullionX (yb, true) - mullionHalf (yb), yb);
    }
    else if (which == 1)
    {
        p.startNewSubPath (mullionX (yb, true) + mullionHalf (yb), yb);
        p.lineTo (mullionX (yt, true) + mullionHalf (yt), yt);
        p.lineTo (mullionX (yt, false) - mullionHalf (yt), yt);
        p.lineTo (mullionX (yb, false) - mullionHalf (yb), yb);
    }
    else
    {
        p.startNewSubPath (mullionX (yb, false) + mullionHalf (yb), yb);
        p.lineTo (mullionX (yt, false) + mullionHalf (yt), yt);
        p.lineTo (stage.w - glassSide, yt);
        p.lineTo (stage.w - glassSide, yb);
    }
    p.closeSubPath();
    return p.createPathWithRoundedCorners (38.0f);
}

juce::Path panes()
{
    juce::Path p;
    for (int i = 0; i < 3; ++i)
        p.addPath (pane (i));
    return p;
}

/** The panel: everything below its top edge, which rises into a crest under the emblem. */
juce::Path panelShape()
{
    juce::Path p;
    p.startNewSubPath (0, stage.h);
    p.lineTo (0, hoodLine);
    p.lineTo (crestLeft, hoodLine);
    p.cubicTo (crestLeft + 30, hoodLine, crestLeft + 34, crestLine, crestLeft + 64, crestLine);
    p.lineTo (crestRight - 64, crestLine);
    p.cubicTo (crestRight - 34, crestLine, crestRight - 30, hoodLine, crestRight, hoodLine);
    p.lineTo (stage.w, hoodLine);
    p.lineTo (stage.w, stage.h);
    p.closeSubPath();
    return p;
}

juce::Path panelTopEdge()
{
    juce::Path p;
    p.startNewSubPath (0, hoodLine);
    p.lineTo (crestLeft, hoodLine);
    p.cubicTo (crestLeft + 30, hoodLine, crestLeft + 34, crestLine, crestLeft + 64, crestLine);
    p.lineTo (crestRight - 64, crestLine);
    p.cubicTo (crestRight - 34, crestLine, crestRight - 30, hoodLine, crestRight, hoodLine);
    p.lineTo (stage.w, hoodLine);
    return p;
}

//==============================================================================
// The cabin around the glass.

void drawFrame (juce::Graphics& g)
{
    g.setGradientFill (juce::ColourGradient (frameTop, 0, 0, frameBottom, 0, hoodLine, false));
    g.fillRect (rect (stage));

    // The frame is curved: lighter where it faces the cabin lamp above the panel.
    juce::ColourGradient sheen (juce::Colours::white.withAlpha (0.05f), stage.w / 2, hoodLine, juce::Colours::transparentWhite,
                                stage.w / 2, 0, true);
    g.setGradientFill (sheen);
    g.fillRect (rect (stage));

    // Pillars: a round conduit down each side, held by clamps.
    for (bool left : { true, false })
    {
        const float x0 = left ? 6.0f : stage.w - 24.0f;
        juce::Rectangle<float> pipe (x0, 12, 18, hoodLine - 12);
        juce::ColourGradient round (juce::Colour (0xff0b0b0f), pipe.getX(), 0, juce::Colour (0xff0b0b0f), pipe.getRight(), 0, false);
        round.addColour (0.35, juce::Colour (0xff3a3846));
        round.addColour (0.55, juce::Colour (0xff24232d));
        g.setGradientFill (round);
        g.fillRoundedRectangle (pipe, 9);
        for (float y = 90; y < hoodLine - 20; y += 150)
        {
            juce::Rectangle<float> clamp (x0 - 3, y, 24, 12);
            plate (g, clamp, 3, juce::Colour (0xff34323f), juce::Colour (0xff1a1920));
            screw (g, clamp.getCentre(), 2.6f, 0.4f + y * 0.01f);
        }
    }

    // The ceiling: a conduit across, and the cabin lamp's housing above the middle pane.
    {
        juce::Rectangle<float> pipe (60, 6, stage.w - 120, 14);
        juce::ColourGradient round (juce::Colour (0xff0b0b0f), 0, pipe.getY(), juce::Colour (0xff0b0b0f), 0, pipe.getBottom(), false);
        round.addColour (0.35, juce::Colour (0xff3a3846));
        round.addColour (0.6, juce::Colour (0xff23222c));
        g.setGradientFill (round);
        g.fillRoundedRectangle (pipe, 7);
        for (float x = 140; x < stage.w - 100; x += 232)
        {
            juce::Rectangle<float> clamp (x, 3, 12, 22);
            plate (g, clamp, 3, juce::Colour (0xff34323f), juce::Colour (0xff1a1920));
        }
    }

    // Gaskets and lips of the panes, and rivets along the frame.
    const auto glass = panes();
    g.setColour (juce::Colours::black.withAlpha (0.55f));
    g.strokePath (glass, juce::PathStrokeType (22.0f, juce::PathStrokeType::curved), juce::AffineTransform::translation (0, 2));
    g.setColour (juce::Colours::white.withAlpha (0.14f));
    g.strokePath (glass, juce::PathStrokeType (17.5f, juce::PathStrokeType::curved), juce::AffineTransform::translation (0, -0.6f));
    {
        juce::Path lip;
        juce::PathStrokeType (16.0f, juce::PathStrokeType::curved).createStrokedPath (lip, glass);
        juce::Graphics::ScopedSaveState saved (g);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3b3947), 0, glassTop, juce::Colour (0xff201f29), 0, hoodLine, false));
        g.fillPath (lip);
        innerShadow (g, lip, juce::Colours::black.withAlpha (0.7f), 3, { 0, 1 });
    }
    g.setColour (juce::Colour (0xff050507));
    g.strokePath (glass, juce::PathStrokeType (5.0f, juce::PathStrokeType::curved));

    // Mullions: a little rounder, lit from the left.
    for (bool left : { true, false })
    {
        juce::Path m;
        const float yt = glassTop - 4, yb = hoodLine + 10;
        m.startNewSubPath (mullionX (yt, left) - mullionHalf (yt) + 5, yt);
        m.lineTo (mullionX (yt, left) + mullionHalf (yt) - 5, yt);
        m.lineTo (mullionX (yb, left) + mullionHalf (yb) - 5, yb);
        m.lineTo (mullionX (yb, left) - mullionHalf (yb) + 5, yb);
        m.closeSubPath();
        const float xm = mullionX (hoodLine, left);
        juce::ColourGradient shade (juce::Colour (0xff3c3a48), xm - 8, 0, juce::Colour (0xff121118), xm + 8, 0, false);
        g.setGradientFill (shade);
        g.fillPath (m);
        for (float y = 80; y < hoodLine - 30; y += 64)
            screw (g, { mullionX (y, left), y }, 2.4f, y * 0.05f);
    }

    // Rivets: across the head of the panes and down the sides.
    for (float x = 64; x < stage.w - 50; x += 46)
    {
        const float y = glassTop - 6.5f;
        bool onMullion = false;
        for (bool left : { true, false })
            onMullion = onMullion || std::abs (x - mullionX (y, left)) < 22;
        if (! onMullion)
        {
            juce::Path r;
            r.addEllipse (x - 2.6f, y + 5.0f - 2.6f, 5.2f, 5.2f);
            juce::DropShadow (juce::Colours::black.withAlpha (0.8f), 2, { 0, 1 }).drawForPath (g, r);
            g.setGradientFill (juce::ColourGradient (juce::Colour (0xff57555f), x - 1, y + 3, juce::Colour (0xff19181f), x + 2, y + 8, true));
            g.fillPath (r);
        }
    }
    for (float y = 70; y < hoodLine - 10; y += 46)
        for (float x : { 30.0f, stage.w - 30.0f })
        {
            juce::Path r;
            r.addEllipse (x - 2.4f, y - 2.4f, 4.8f, 4.8f);
            juce::DropShadow (juce::Colours::black.withAlpha (0.8f), 2, { 0, 1 }).drawForPath (g, r);
            g.setGradientFill (juce::ColourGradient (juce::Colour (0xff57555f), x - 1, y - 2, juce::Colour (0xff19181f), x + 2, y + 3, true));
            g.fillPath (r);
        }
}

//==============================================================================
// The panel.

void drawPanelBody (juce::Graphics& g)
{
    const auto shape = panelShape();
    juce::DropShadow (juce::Colours::black.withAlpha (0.9f), 14, { 0, -4 }).drawForPath (g, shape);

    {
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (shape);
        // Upper tier: the hood, sloping away; lower tier: the deck.
        g.setGradientFill (juce::ColourGradient (hoodTop, 0, crestLine, hoodBottom, 0, tierLine, false));
        g.fillRect (0.0f, crestLine - 2, stage.w, tierLine - crestLine + 2);
        g.setGradientFill (juce::ColourGradient (deckTop, 0, tierLine, deckBottom, 0, stage.h, false));
        g.fillRect (0.0f, tierLine, stage.w, stage.h - tierLine);

        // The cabin lamp's pool of light on the panel, and darker ends.
        juce::ColourGradient pool (juce::Colours::white.withAlpha (0.055f), stage.w / 2, tierLine, juce::Colours::transparentWhite,
                                   stage.w / 2 + 880, tierLine, true);
        g.setGradientFill (pool);
        g.fillRect (rect (stage));
        juce::ColourGradient ends (juce::Colours::black.withAlpha (0.35f), 0, 0, juce::Colours::transparentBlack, 260, 0, false);
        g.setGradientFill (ends);
        g.fillRect (0.0f, crestLine, 260.0f, stage.h);
        juce::ColourGradient endsRight (juce::Colours::black.withAlpha (0.35f), stage.w, 0, juce::Colours::transparentBlack,
                                        stage.w - 260, 0, false);
        g.setGradientFill (endsRight);
        g.fillRect (stage.w - 260, crestLine, 260.0f, stage.h);
    }

    // The hood's lip against the glass: a dark gasket and a lit rounded edge just below it.
    const auto edge = panelTopEdge();
    g.setColour (juce::Colour (0xff040406));
    g.strokePath (edge, juce::PathStrokeType (3.0f));
    g.setColour (juce::Colours::white.withAlpha (0.22f));
    g.strokePath (edge, juce::PathStrokeType (1.2f), juce::AffineTransform::translation (0, 2.4f));
    g.setColour (juce::Colours::white.withAlpha (0.06f));
    g.strokePath (edge, juce::PathStrokeType (4.0f), juce::AffineTransform::translation (0, 5.0f));

    // The seam between the tiers: a chamfer with an amber line lit from inside the panel.
    g.setColour (juce::Colours::black.withAlpha (0.7f));
    g.fillRect (0.0f, tierLine - 2, stage.w, 2.0f);
    g.setColour (juce::Colours::white.withAlpha (0.07f));
    g.fillRect (0.0f, tierLine, stage.w, 1.5f);
    for (auto span : { std::pair<float, float> { 168, 760 }, std::pair<float, float> { 912, 1504 } })
    {
        // Its light spills a little onto the deck below.
        juce::ColourGradient spill (amber.withAlpha (0.07f), 0, tierLine, amber.withAlpha (0.0f), 0, tierLine + 22, false);
        g.setGradientFill (spill);
        g.fillRect (span.first + 30, tierLine, span.second - span.first - 60, 22.0f);
        juce::Path seam;
        seam.addRoundedRectangle (span.first, tierLine - 1.4f, span.second - span.first, 1.2f, 0.6f);
        juce::DropShadow (amber.withAlpha (0.45f), 7, {}).drawForPath (g, seam);
        juce::ColourGradient line (amber.withAlpha (0.0f), span.first, 0, amber.withAlpha (0.0f), span.second, 0, false);
        line.addColour (0.12, amber.withAlpha (0.75f));
        line.addColour (0.88, amber.withAlpha (0.75f));
        g.setGradientFill (line);
        g.fillPath (seam);
    }

    // The foot of the panel: a rounded front edge.
    g.setColour (juce::Colours::white.withAlpha (0.06f));
    g.fillRect (0.0f, 935.0f, stage.w, 1.2f);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff0c0b11), 0, 936, juce::Colour (0xff030305), 0, stage.h, false));
    g.fillRect (0.0f, 936.2f, stage.w, stage.h - 936.2f);
}

/** A lower-tier section: a shallow recess with four screws. */
void section (juce::Graphics& g, float x0, float x1)
{
    const juce::Rectangle<float> r (x0, 760, x1 - x0, 172);
    recess (g, r, 10, plateFloor, 0.7f);
    // A faint brushed grain running across the section.
    {
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (r.toNearestInt());
        for (int i = 0; i < 40; ++i)
        {
            const float y = r.getY() + 4.0f + hash01 (static_cast<int> (x0), i, 7) * (r.getHeight() - 8);
            g.setColour (juce::Colours::white.withAlpha (0.008f + 0.01f * hash01 (i, static_cast<int> (x1), 9)));
            g.fillRect (r.getX(), y, r.getWidth(), 0.7f);
        }
    }
    for (auto p : { juce::Point<float> (x0 + 7.5f, 767.5f), juce::Point<float> (x1 - 7.5f, 767.5f),
                    juce::Point<float> (x0 + 7.5f, 924.5f), juce::Point<float> (x1 - 7.5f, 924.5f) })
        screw (g, p, 3.1f, hash01 (static_cast<int> (p.x), static_cast<int> (p.y), 3) * pi);
}

/** Well of a column fader: a slot plate behind its track, with guide marks on its left. */
void faderWell (juce::Graphics& g, const Box& fader, int steps, float halfWidth, int major = -1)
{
    const float cx = fader.cx();
    const juce::Rectangle<float> well (cx - halfWidth, fader.y - 5, 2 * halfWidth, fader.h + 9);
    recess (g, well, 6, juce::Colour (0xff0d0c12), 0.8f);
    // The fader's own slot and ticks are drawn by the widget; the art adds faint guides on the left.
    const float margin = 8.0f, travel = fader.h - 2 * margin;
    for (int i = 0; i <= steps; ++i)
    {
        const float y = fader.bottom() - margin - travel * static_cast<float> (i) / static_cast<float> (steps);
        const bool end = i == 0 || i == steps || i == major;
        g.setColour (lilac.withAlpha (end ? 0.55f : 0.3f));
        g.fillRect (cx - halfWidth + 3.0f, y - 0.6f, end ? 6.0f : 4.0f, 1.2f);
    }
}

/** The dial of a knob: a shadow under its body, a channel for its ring, a rim, and a scale. */
void dial (juce::Graphics& g, Spot c, float bodyRadius, float ringRadius, float ringThickness, float tickInner, float tickOuter,
           bool numbered)
{
    // Shadow of the knob body on the panel.
    {
        juce::Path body;
        body.addEllipse (c.x - bodyRadius, c.y - bodyRadius + 3, 2 * bodyRadius, 2 * bodyRadius);
        juce::DropShadow (juce::Colours::black.withAlpha (0.95f), juce::roundToInt (bodyRadius * 0.28f), { 0, 4 }).drawForPath (g, body);
    }
    // The channel the value ring lights.
    const float r0 = ringRadius - ringThickness / 2 - 2.5f, r1 = ringRadius + ringThickness / 2 + 2.5f;
    juce::Path channel;
    channel.addEllipse (c.x - r1, c.y - r1, 2 * r1, 2 * r1);
    channel.addEllipse (c.x - r0, c.y - r0, 2 * r0, 2 * r0);
    channel.setUsingNonZeroWinding (false);
    recess (g, channel, juce::Colour (0xff07070a), 0.8f);
    // A turned metal rim outside the channel.
    {
        juce::Path rim;
        rim.addEllipse (c.x - r1 - 1.6f, c.y - r1 - 1.6f, 2 * r1 + 3.2f, 2 * r1 + 3.2f);
        juce::ColourGradient metal (juce::Colour (0xff6d6a7c), c.x - r1, c.y - r1, juce::Colour (0xff1b1a22), c.x + r1 * 0.7f,
                                    c.y + r1, false);
        g.setGradientFill (metal);
        g.strokePath (rim, juce::PathStrokeType (1.4f));
    }
    // Scale: eleven ticks over 270 degrees; none at the top where the label sits on the big dial.
    for (int i = 0; i <= 10; ++i)
    {
        const float a = (-135.0f + 27.0f * static_cast<float> (i)) * pi / 180.0f;
        if (numbered && std::abs (a) < 0.6f)
            continue;
        const bool major = numbered ? i % 2 == 0 : (i == 0 || i == 5 || i == 10);
        const float ri = major ? tickInner : tickInner + 0.35f * (tickOuter - tickInner);
        juce::Path t;
        t.startNewSubPath (c.x + ri * std::sin (a), c.y - ri * std::cos (a));
        t.lineTo (c.x + tickOuter * std::sin (a), c.y - tickOuter * std::cos (a));
        const bool centre = ! numbered && i == 5;
        g.setColour (centre ? amber.withAlpha (0.85f) : lilac.withAlpha (major ? 0.7f : 0.4f));
        g.strokePath (t, juce::PathStrokeType (major ? 1.6f : 1.1f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
    if (numbered)
    {
        for (int n : { 0, 2, 8, 10 })
        {
            const float a = (-135.0f + 27.0f * static_cast<float> (n)) * pi / 180.0f;
            const float rn = tickOuter + 9.0f;
            const juce::Rectangle<float> box (c.x + rn * std::sin (a) - 14, c.y - rn * std::cos (a) - 8, 28, 16);
            engrave (g, juce::String (n), box, 10.5f, 0.02f, lilac.withAlpha (0.75f));
        }
    }
}

void leverSlot (juce::Graphics& g)
{
    // Escutcheon: the plate the lever runs in, and its slot.
    const juce::Rectangle<float> esc (leverHandleX - 25, lever.y + 1, 50, lever.h - 2);
    recess (g, esc, 9, juce::Colour (0xff121119), 0.7f);
    const juce::Rectangle<float> slot (leverHandleX - 5, leverStops.front() - 10, 10, leverStops.back() - leverStops.front() + 20);
    recess (g, slot, 5, juce::Colour (0xff020203), 1.2f);
    // Detent marks between the plate and the names.
    for (float y : leverStops)
    {
        g.setColour (lilac.withAlpha (0.55f));
        g.fillRoundedRectangle (leverHandleX + 27, y - 0.7f, 5.0f, 1.4f, 0.7f);
        g.setColour (juce::Colours::black.withAlpha (0.6f));
        g.fillRect (leverHandleX - 10, y - 0.6f, 4.0f, 1.2f);
        g.fillRect (leverHandleX + 6, y - 0.6f, 4.0f, 1.2f);
    }
    // Its caption, smaller than the cabin's labels so that it keeps clear of COMP.
    engrave (g, "CHANNEL", { leverHandleX - 60, labelLine - 12, 120, 24 }, 13.0f, 0.12f, legend.withAlpha (0.85f));
}

void meterWell (juce::Graphics& g, const Box& well, bool scaleOnRight)
{
    recess (g, rect (well).expanded (2.5f, 3.0f), 5, wellFloor, 1.0f);
    // Graduations beside the meter, every tenth of its height.
    for (int i = 0; i <= 10; ++i)
    {
        const float y = inMeter.bottom() - inMeter.h * static_cast<float> (i) / 10.0f;
        const bool major = i % 5 == 0;
        const float len = major ? 5.0f : 3.0f;
        const float x = scaleOnRight ? well.right() + 5.0f : well.x - 5.0f - len;
        g.setColour ((i == 10 ? amber : lilac).withAlpha (major ? 0.6f : 0.32f));
        g.fillRect (x, y - 0.5f, len, 1.0f);
    }
}

void lampSocket (juce::Graphics& g, const Box& lamp)
{
    const auto c = rect (lamp).getCentre();
    juce::Path hole;
    hole.addEllipse (c.x - 6.5f, c.y - 6.5f, 13, 13);
    recess (g, hole, juce::Colour (0xff050507), 1.0f);
    juce::ColourGradient metal (juce::Colour (0xff807c90), c.x - 5, c.y - 6, juce::Colour (0xff1e1d25), c.x + 4, c.y + 6, false);
    g.setGradientFill (metal);
    g.drawEllipse (c.x - 7.3f, c.y - 7.3f, 14.6f, 14.6f, 1.3f);
}

void columnIn (juce::Graphics& g, bool input)
{
    const Box& fader = input ? inFader : outFader;
    const Box& meter = input ? inMeterWell : outMeterWell;
    // The console's trim levers keep their ten-step scale with the middle (no trim) marked.
    faderWell (g, fader, 10, 15, 5);
    meterWell (g, meter, input);
    lampSocket (g, input ? inClipLamp : outClipLamp);
    recess (g, rect (input ? inBox : outBox), 6, juce::Colour (0xff0b0a10), 0.9f);
    lampSocket (g, input ? gateLamp : limiterLamp);
}

void cabinet (juce::Graphics& g)
{
    // The screen: a bezel with a dark violet glass, faint scan lines and a reflection across the top.
    const auto screen = rect (cabinetScreen);
    plate (g, screen.expanded (6, 5), 9, juce::Colour (0xff363443), juce::Colour (0xff191820));
    recess (g, screen, 6, juce::Colour (0xff07060c), 1.2f);
    {
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (screen.reduced (1).toNearestInt());
        juce::ColourGradient glow (juce::Colour (0xff8b6cff).withAlpha (0.16f), screen.getCentreX(), screen.getCentreY(),
                                   juce::Colour (0xff8b6cff).withAlpha (0.0f), screen.getCentreX() + 150, screen.getCentreY(), true);
        g.setGradientFill (glow);
        g.fillRect (screen);
        for (float y = screen.getY() + 2; y < screen.getBottom(); y += 3)
        {
            g.setColour (juce::Colours::black.withAlpha (0.25f));
            g.fillRect (screen.getX(), y, screen.getWidth(), 1.0f);
        }
        juce::Path sheen;
        sheen.startNewSubPath (screen.getX(), screen.getY());
        sheen.lineTo (screen.getRight(), screen.getY());
        sheen.lineTo (screen.getRight(), screen.getY() + 9);
        sheen.quadraticTo (screen.getCentreX(), screen.getY() + 14, screen.getX(), screen.getY() + 11);
        sheen.closeSubPath();
        g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.07f), 0, screen.getY(),
                                                 juce::Colours::white.withAlpha (0.0f), 0, screen.getY() + 14, false));
        g.fillPath (sheen);
    }
    // The strip for the cabinet's name, above the screen.
    recess (g, rect (cabinetTitle).expanded (0, 1), 5, juce::Colour (0xff0d0c13), 0.6f);

    // The two switch grooves, and small tags for what they choose.
    for (const Box* t : { &stringsTrack, &touchTrack })
    {
        const auto r = rect (*t);
        recess (g, r, r.getHeight() / 2, juce::Colour (0xff050508), 1.2f);
        g.setColour (lilac.withAlpha (0.18f));
        g.fillRoundedRectangle (r.getX() + 14, r.getCentreY() - 0.6f, r.getWidth() - 28, 1.2f, 0.6f);
    }
    engrave (g, "STR", { 1214, stringsTrack.cy() - 10, 58, 20 }, 12.0f, 0.1f, lilac.withAlpha (0.5f));
    engrave (g, "STYL", { 1214, touchTrack.cy() - 10, 58, 20 }, 12.0f, 0.1f, lilac.withAlpha (0.5f));
}

void upperTier (juce::Graphics& g)
{
    // Tuner window.
    plate (g, rect (tunerGlass).expanded (6, 6), 10, juce::Colour (0xff34323f), juce::Colour (0xff17161d));
    recess (g, rect (tunerGlass), 7, juce::Colour (0xff050409), 1.2f);
    {
        juce::Graphics::ScopedSaveState saved (g);
        const auto glass = rect (tunerGlass).reduced (1);
        g.reduceClipRegion (glass.toNearestInt());
        g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.05f), 0, glass.getY(),
                                                 juce::Colours::white.withAlpha (0.0f), 0, glass.getCentreY(), false));
        g.fillRect (glass);
    }
    for (float x : { tunerGlass.x - 1.0f, tunerGlass.right() + 1.0f })
        screw (g, { x, tunerGlass.cy() }, 2.6f, x * 0.03f);

    // The binnacles either side of the emblem: legends above, a name plate below.
    for (const Box* p : { &makerPlate, &productPlate })
    {
        const juce::Rectangle<float> bay (p->x - 8, gateLegend.y - 4, p->w + 16, p->bottom() - gateLegend.y + 10);
        recess (g, bay, 9, juce::Colour (0xff121118), 0.7f);
        plate (g, rect (*p), 5, juce::Colour (0xff3a3847), juce::Colour (0xff22212b));
        // Brushed lines on the plate.
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (rect (*p).reduced (1.5f).toNearestInt());
        for (int i = 0; i < 22; ++i)
        {
            const float y = p->y + 1.5f + static_cast<float> (i) * (p->h - 3) / 22.0f;
            g.setColour (juce::Colours::white.withAlpha (0.012f + 0.02f * hash01 (i, static_cast<int> (p->x), 5)));
            g.fillRect (p->x, y, p->w, 0.8f);
        }
    }
    // Dividers between the legends.
    for (float x : { versionLegend.x - 1.0f, loadLegend.x - 2.0f })
    {
        g.setColour (juce::Colours::black.withAlpha (0.6f));
        g.fillRect (x, gateLegend.y + 5, 1.0f, gateLegend.h - 10);
        g.setColour (juce::Colours::white.withAlpha (0.06f));
        g.fillRect (x + 1, gateLegend.y + 5, 1.0f, gateLegend.h - 10);
    }

    // The emblem's octagonal boss on the crest.
    {
        juce::Path oct;
        oct.startNewSubPath (emblemOutline[0].x, emblemOutline[0].y);
        for (size_t i = 1; i < emblemOutline.size(); ++i)
            oct.lineTo (emblemOutline[i].x, emblemOutline[i].y);
        oct.closeSubPath();
        juce::DropShadow (juce::Colours::black.withAlpha (0.9f), 10, { 0, 4 }).drawForPath (g, oct);
        juce::ColourGradient metal (juce::Colour (0xff413f4f), 836, 645, juce::Colour (0xff17161e), 836, 752, false);
        g.setGradientFill (metal);
        g.fillPath (oct);
        g.setColour (juce::Colours::white.withAlpha (0.2f));
        g.strokePath (oct, juce::PathStrokeType (1.0f));
        juce::Path face = oct;
        face.applyTransform (juce::AffineTransform::scale (0.88f, 0.88f, 836, 698.5f));
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff2a2935), 836, 650, juce::Colour (0xff1f1e28), 836, 748, false));
        g.fillPath (face);
        innerShadow (g, face, juce::Colours::black.withAlpha (0.8f), 4, { 0, 2 });
        g.setColour (juce::Colours::white.withAlpha (0.08f));
        g.strokePath (face, juce::PathStrokeType (0.8f), juce::AffineTransform::translation (0, 1));
    }

    // The key bay.
    recess (g, rect (historyArea), 10, juce::Colour (0xff0b0a10), 1.0f);
    for (float x : { historyArea.x + 8.0f, historyArea.right() - 8.0f })
        for (float y : { historyArea.y + 8.0f, historyArea.bottom() - 8.0f })
            screw (g, { x, y }, 2.3f, x * 0.01f + y);
    // A slot between the history keys and the registers.
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.fillRect (1367.0f, historyArea.y + 9, 1.0f, historyArea.h - 18);
    g.setColour (juce::Colours::white.withAlpha (0.07f));
    g.fillRect (1368.0f, historyArea.y + 9, 1.0f, historyArea.h - 18);
}

void lowerTier (juce::Graphics& g)
{
    section (g, 34, 154);    // input
    section (g, 166, 616);   // lever, compressor, drive, blend
    section (g, 628, 934);   // channel knobs
    section (g, 942, 1196);  // octave, chorus, reverb
    section (g, 1210, 1498); // cabinet
    section (g, 1516, 1638); // output

    columnIn (g, true);
    columnIn (g, false);
    leverSlot (g);

    faderWell (g, compFader, 6, 16);
    recess (g, rect (squeezeWell), 3, juce::Colour (0xff040406), 1.2f);
    faderWell (g, blendFader, 4, 16);
    for (const Box* f : { &octaveFader, &chorusFader, &reverbFader })
        faderWell (g, *f, 6, 18);

    dial (g, driveCentre, driveKnob.w / 2, driveRingRadius, driveRingThickness, 60.0f, 66.5f, true);
    for (auto c : toneCentres)
        dial (g, c, 33.0f, toneRingRadius, toneRingThickness, 41.0f, 43.5f, false);

    cabinet (g);
}

void glassEffects (juce::Graphics& g)
{
    // Shade of the frame on the glass near its edge, and a faint reflection of the cabin lamp.
    const auto glass = panes();
    innerShadow (g, glass, juce::Colours::black.withAlpha (0.4f), 16, { 0, 3 });
    for (int i = 0; i < 3; ++i)
    {
        juce::Graphics::ScopedSaveState saved (g);
        const auto p = pane (i);
        g.reduceClipRegion (p);
        const auto b = p.getBounds();
        juce::Path streak;
        const float x0 = b.getX() + b.getWidth() * 0.12f;
        streak.startNewSubPath (x0, b.getY());
        streak.lineTo (x0 + 70, b.getY());
        streak.lineTo (x0 - 110, b.getY() + 330);
        streak.lineTo (x0 - 150, b.getY() + 330);
        streak.closeSubPath();
        g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.06f), 0, b.getY(), juce::Colours::white.withAlpha (0.0f),
                                                 0, b.getY() + 330, false));
        g.fillPath (streak);
    }
}
} // namespace

juce::Image drawDashboard (float scale)
{
    const int w = juce::roundToInt (stage.w * scale), h = juce::roundToInt (stage.h * scale);
    const auto toPixels = juce::AffineTransform::scale (scale);

    juce::Image image (juce::Image::ARGB, w, h, true);
    {
        juce::Graphics g (image);
        g.addTransform (toPixels);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        drawFrame (g);
        drawPanelBody (g);
        upperTier (g);
        lowerTier (g);
    }

    // Open the glass: panes less the panel that covers their feet.
    const auto glassMask = maskOf (panes(), w, h, toPixels);
    const auto panelMask = maskOf (panelShape(), w, h, toPixels);
    juce::Image effects (juce::Image::ARGB, w, h, true);
    {
        juce::Graphics g (effects);
        g.addTransform (toPixels);
        glassEffects (g);
    }
    {
        const juce::Image::BitmapData gm (glassMask, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData pm (panelMask, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData fx (effects, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData out (image, juce::Image::BitmapData::readWrite);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const float open = gm.getPixelPointer (x, y)[0] / 255.0f * (1.0f - pm.getPixelPointer (x, y)[0] / 255.0f);
                if (open <= 0.0f)
                    continue;
                auto* p = reinterpret_cast<juce::PixelARGB*> (out.getPixelPointer (x, y));
                const auto* e = reinterpret_cast<const juce::PixelARGB*> (fx.getPixelPointer (x, y));
                // Keep (1 - open) of the frame, and lay the glass effects over the opening.
                const float keep = 1.0f - open;
                const float ea = e->getAlpha() / 255.0f * open;
                auto mix = [&] (int frame, int effect) {
                    const float v = static_cast<float> (effect) * open + static_cast<float> (frame) * keep * (1.0f - ea);
                    return static_cast<juce::uint8> (juce::jlimit (0, 255, static_cast<int> (std::lround (v))));
                };
                p->setARGB (mix (p->getAlpha(), e->getAlpha()), mix (p->getRed(), e->getRed()), mix (p->getGreen(), e->getGreen()),
                            mix (p->getBlue(), e->getBlue()));
            }
    }

    // A fine grain over the metal, so the large fills do not band.
    eachPixel (image, 8, [] (int x, int y, float& r, float& g, float& b, float& a) {
        if (a < 1.0f)
            return;
        const float n = (hash01 (x, y, 11) - 0.5f) * 0.012f;
        r += n;
        g += n;
        b += n;
    });
    return image;
}
} // namespace zephyramp::art
