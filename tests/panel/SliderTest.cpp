#include "KitTestSupport.h"

#include "panel/Clock.h"
#include "panel/Lamp.h"
#include "panel/SegmentMeter.h"
#include "panel/Sliders.h"
#include "panel/Typography.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace face = zephyramp::face;

namespace
{
const juce::Colour fillFrom (0xff3050ff), fillTo (0xff40e0ff);

/** A plate slider 252 pixels wide (200 of travel) with every hook recorded. */
struct Plate
{
    explicit Plate (int steps, int width = 252) : slider (nullptr, fillFrom, fillTo, steps)
    {
        slider.setSize (width, 40);
        slider.onGestureStart = [this] { log.push_back ("start"); };
        slider.onGestureEnd = [this] { log.push_back ("end"); };
        slider.onChange = [this] (float v) { changes.push_back (v); };
        slider.onStep = [this] (int s) { stepsSeen.push_back (s); };
    }
    face::PlateSlider slider;
    kit::Mouse mouse { slider };
    std::vector<std::string> log;
    std::vector<float> changes;
    std::vector<int> stepsSeen;
};
} // namespace

TEST (PlateSlider, SteppedSlidersLandOnStepsAndReportEachStepOnce)
{
    Plate p (5);
    p.mouse.down (26, 20); // on the cap at 0: no jump
    p.mouse.dragTo (146, 20); // 0.6 lands on 0.5
    EXPECT_FLOAT_EQ (p.slider.getValue(), 0.5f);
    p.mouse.dragTo (136, 20); // 0.55: the same step
    p.mouse.dragTo (140, 20);
    p.mouse.up (140, 20);
    EXPECT_EQ (p.stepsSeen, (std::vector<int> { 2 }));
    EXPECT_TRUE (p.changes.empty()); // a stepped slider never calls onChange
    EXPECT_EQ (p.log, (std::vector<std::string> { "start", "end" }));

    p.slider.mouseDoubleClick (p.mouse.event ({ 100, 20 }, {}, 2)); // no reset for stepped sliders
    EXPECT_FLOAT_EQ (p.slider.getValue(), 0.5f);
    EXPECT_EQ (p.log.size(), 2u);

    p.slider.setValue (0.6f); // from outside: not snapped, no hook
    EXPECT_FLOAT_EQ (p.slider.getValue(), 0.6f);
    EXPECT_EQ (p.stepsSeen.size(), 1u);
}

TEST (PlateSlider, APressAwayFromTheCapJumpsItThere)
{
    Plate p (0);
    p.slider.setValue (0.2f); // cap at 66
    p.mouse.down (80, 20);    // 14 pixels away: no jump
    EXPECT_TRUE (p.changes.empty());
    p.mouse.up (80, 20);
    p.mouse.down (126, 20);   // 60 pixels away: the cap jumps to 0.5
    EXPECT_FLOAT_EQ (p.slider.getValue(), 0.5f);
    p.mouse.dragTo (146, 20); // and the drag goes on from there
    EXPECT_FLOAT_EQ (p.slider.getValue(), 0.6f);
    p.mouse.dragTo (900, 20);
    EXPECT_FLOAT_EQ (p.slider.getValue(), 1.0f);
    p.mouse.up (900, 20);
    EXPECT_EQ (p.changes, (std::vector<float> { 0.5f, 0.6f, 1.0f }));

    p.slider.defaultValue = 0.25f;
    p.log.clear();
    p.changes.clear();
    p.slider.mouseDoubleClick (p.mouse.event ({ 100, 20 }, {}, 2));
    EXPECT_EQ (p.log, (std::vector<std::string> { "start", "end" }));
    EXPECT_EQ (p.changes, (std::vector<float> { 0.25f }));
}

TEST (PlateSlider, WithoutTravelNothingMovesAndNoNaNEscapes)
{
    for (const int steps : { 0, 5 })
    {
        Plate p (steps, 40); // narrower than 52: zero travel
        EXPECT_FLOAT_EQ (p.slider.travel(), 0.0f);
        p.slider.setValue (0.5f);
        p.mouse.down (2, 20);
        p.mouse.dragTo (38, 20);
        p.mouse.dragTo (-100, 20);
        p.mouse.up (0, 20);
        EXPECT_FLOAT_EQ (p.slider.getValue(), 0.5f) << steps;
        EXPECT_TRUE (p.changes.empty());
        EXPECT_TRUE (p.stepsSeen.empty());
        EXPECT_EQ (p.log, (std::vector<std::string> { "start", "end" }));
        kit::snap (p.slider); // paints without travel
    }
    Plate p (0);
    p.slider.moveTo (std::nanf (""));
    p.slider.setValue (std::nanf (""));
    EXPECT_FLOAT_EQ (p.slider.getValue(), 0.0f);
    EXPECT_TRUE (p.changes.empty());
}

TEST (PlateSlider, HoverIsKeptWhileAButtonIsDown)
{
    Plate p (0);
    std::vector<bool> hovers;
    p.slider.onHover = [&] (bool h) { hovers.push_back (h); };
    p.mouse.enter();
    p.mouse.down (26, 20);
    p.slider.mouseExit (p.mouse.event ({ 400, 20 }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)));
    EXPECT_EQ (hovers, (std::vector<bool> { true }));
    p.mouse.up (400, 20); // released outside
    EXPECT_EQ (hovers, (std::vector<bool> { true, false }));
}

TEST (PlateSlider, PaintsGrooveFillStepsAndCap)
{
    struct Case { const char* state; int steps; float value; bool hover; };
    const Case cases[] = { { "rest", 0, 0.0f, false }, { "half", 0, 0.5f, false }, { "stepped", 5, 0.75f, false },
                           { "hover", 0, 0.5f, true } };
    const auto capArt = kit::drawn (20, 40, [] (juce::Graphics& g) {
        g.setColour (juce::Colours::white);
        g.fillRect (2, 4, 16, 32); // opaque 16 x 32
    });
    for (const auto& c : cases)
    {
        face::PlateSlider slider (&capArt, fillFrom, fillTo, c.steps);
        slider.setSize (252, 40);
        slider.glowColour = face::violet;
        slider.capSize = 16.0f;
        slider.setValue (c.value);
        if (c.hover)
            kit::Mouse (slider).enter();
        const auto image = kit::snap (slider);
        const int capX = 26 + juce::roundToInt (c.value * 200);
        EXPECT_TRUE (kit::near (kit::at (image, 229, 20), juce::Colour (0xff020205), 2)) << c.state; // the groove's end
        // The 16 x 32 cap lies on its side: 32 along the groove, 16 across it.
        const int tint = c.hover ? 70 : 2; // the hover glow's shadow falls on the cap too
        EXPECT_TRUE (kit::near (kit::at (image, capX + 12, 20), juce::Colours::white, tint)) << c.state;
        EXPECT_TRUE (kit::near (kit::at (image, capX, 16), juce::Colours::white, tint)) << c.state;
        EXPECT_FALSE (kit::near (kit::at (image, capX, 9), juce::Colours::white, 60)) << c.state;
        if (c.value > 0.1f && c.steps < 2) // the fill runs from fillFrom at 26 to fillTo at the cap
        {
            const auto nearStart = kit::at (image, 30, 20), nearCap = kit::at (image, capX - 12, 20);
            EXPECT_GT (nearStart.getBlue(), nearStart.getGreen() + 100) << c.state;
            EXPECT_GT (nearCap.getGreen(), nearStart.getGreen() + 50) << c.state;
        }
        if (c.steps == 5) // marks below the groove: the current one in fillTo, the others lilac
        {
            EXPECT_TRUE (kit::near (kit::at (image, 176, 35), fillTo, 3)) << c.state;
            const auto other = kit::at (image, 76, 35);
            EXPECT_TRUE (kit::near (other.withAlpha ((juce::uint8) 255), face::lilac, 6));
            EXPECT_NEAR (other.getFloatAlpha(), 0.45f, 0.03f);
        }
        // The hover outline glows just beyond the cap's long edge.
        const int glow = kit::at (image, capX + 10, 10).getAlpha();
        EXPECT_EQ (c.hover ? glow > 0 : glow == 0, true) << c.state;
    }

    // Without a cap picture: a grey bar at the cap.
    face::PlateSlider bare (nullptr, fillFrom, fillTo, 0);
    bare.setSize (252, 40);
    bare.setValue (1.0f);
    EXPECT_TRUE (kit::near (kit::at (kit::snap (bare), 226, 20), juce::Colour (0xff808080), 2));
}

TEST (ColumnFader, TravelsFromBottomToTopAndSidewaysFromLeftToRight)
{
    face::ColumnFader fader (nullptr);
    fader.setSize (40, 252); // margin 26: travel 200 from y 226 up to 26
    std::vector<float> changes;
    fader.onChange = [&] (float v) { changes.push_back (v); };
    kit::Mouse mouse (fader);
    auto capY = [&] {
        const auto image = kit::snap (fader);
        int best = -1;
        for (int y = 0; y < 252; ++y) // the grey cap across the middle of the column
            if (kit::near (kit::at (image, 20, y), juce::Colour (0xff808080), 2))
                best = best < 0 ? y : best;
        return best + 6; // the bar is 0.4 x 32 = 12.8 high
    };
    fader.setValue (0.0f);
    EXPECT_NEAR (capY(), 226, 1);
    fader.setValue (1.0f);
    EXPECT_NEAR (capY(), 26, 1);
    EXPECT_TRUE (changes.empty());

    fader.setValue (0.5f); // cap at 126
    mouse.down (20, 126);
    mouse.dragTo (20, 76);
    EXPECT_FLOAT_EQ (fader.getValue(), 0.75f);
    mouse.up (20, 76);
    mouse.down (20, 206); // far from the cap: jump to 0.1
    EXPECT_NEAR (fader.getValue(), 0.1f, 1e-6);
    mouse.up (20, 206);
    fader.mouseDoubleClick (mouse.event ({ 20, 20 }, {}, 2));
    EXPECT_FLOAT_EQ (fader.getValue(), 0.5f);
    EXPECT_EQ (changes.size(), 3u);

    // Sideways: larger values to the right, ticks along the lower edge.
    face::ColumnFader side (nullptr);
    side.sideways = true;
    side.setSize (252, 40);
    side.setValue (1.0f);
    auto image = kit::snap (side);
    EXPECT_TRUE (kit::near (kit::at (image, 226, 20), juce::Colour (0xff808080), 2));
    const auto tick = kit::at (image, 126, 40 - 6 - 2); // the major tick, 1.6 pixels across two columns
    EXPECT_TRUE (kit::near (tick.withAlpha ((juce::uint8) 255), face::saffron, 8));
    EXPECT_GT (tick.getAlpha(), 100);
    EXPECT_EQ (kit::at (image, 126, 6).getAlpha(), 0);
    kit::Mouse sideMouse (side);
    sideMouse.down (226, 20);
    sideMouse.dragTo (126, 20); // 100 pixels left: half the travel down
    EXPECT_FLOAT_EQ (side.getValue(), 0.5f);
    sideMouse.up (126, 20);
}

TEST (ColumnFader, WithoutTravelNothingMoves)
{
    face::ColumnFader fader (nullptr);
    fader.setSize (40, 50); // shorter than twice the margin of 26
    EXPECT_FLOAT_EQ (fader.geometry().travel, 0.0f);
    int changes = 0;
    fader.onChange = [&] (float) { ++changes; };
    fader.setValue (0.3f);
    kit::Mouse mouse (fader);
    mouse.down (20, 0);
    mouse.dragTo (20, -300);
    mouse.up (20, -300);
    EXPECT_FLOAT_EQ (fader.getValue(), 0.3f);
    EXPECT_EQ (changes, 0);
    fader.ticks = 0;
    kit::snap (fader);

    // A squashed cap picture sets the margin from its own height.
    const auto capArt = kit::drawn (40, 80, [] (juce::Graphics& g) {
        g.setColour (juce::Colours::white);
        g.fillRect (0, 0, 40, 80);
    });
    face::ColumnFader squashed (&capArt);
    squashed.setSize (48, 300);
    squashed.capAspect = 0.5f;
    // (80 / 2) x 40 / 40 x 0.5 + 3 = 23
    EXPECT_FLOAT_EQ (squashed.geometry().margin, 23.0f);
    EXPECT_FLOAT_EQ (squashed.geometry().travel, 300.0f - 46.0f);
}

TEST (SegmentMeter, LightsTheSegmentsOfKnownLevels)
{
    float level = 0.0f;
    face::SegmentMeter meter ([&] { return level; });
    meter.setSize (40, 288); // 260 usable: segments 10 pixels apart
    struct Case { float db; int lit; };
    const Case cases[] = { { 0.0f, 24 }, { -6.0f, 21 }, { -60.0f, 0 }, { 6.0f, 26 }, { -20.0f, 16 } };
    for (const auto& c : cases)
    {
        face::SegmentMeter m ([&] { return c.db; });
        m.setSize (40, 288);
        m.timerCallback();
        EXPECT_FLOAT_EQ (m.shownLevel(), c.db); // rises at once
        const auto image = kit::snap (m);
        int lit = 0;
        for (int i = 1; i <= 26; ++i)
        {
            const auto centre = m.segmentArea (i).getCentre().roundToInt();
            const auto pixel = kit::at (image, centre.x, centre.y);
            const bool on = pixel.getAlpha() > 200;
            lit += on ? 1 : 0;
            EXPECT_EQ (on, i <= c.lit) << c.db << " dB, segment " << i;
            if (! on)
            {
                EXPECT_NEAR (pixel.getFloatAlpha(), 0.1f, 0.01f);
            }
            const auto expected = i >= 25 ? juce::Colour (0xffff4646) : (i >= 22 ? face::saffron : face::violet);
            // Unlit segments are faint, so their colour comes back from 26 levels of alpha only.
            EXPECT_TRUE (kit::near (pixel.withAlpha ((juce::uint8) 255), expected, on ? 3 : 14)) << c.db << " dB, segment " << i;
        }
        EXPECT_EQ (lit, c.lit) << c.db;
    }

    // Narrow meters keep a fifth of their width as side margins.
    meter.setSize (30, 288);
    EXPECT_FLOAT_EQ (meter.segmentArea (1).getX(), 6.0f);
}

TEST (SegmentMeter, FallsAtMost1Point3DbATickAndOnlyRepaintsOnAMove)
{
    float level = -20.0f;
    face::SegmentMeter meter ([&] { return level; });
    meter.setSize (20, 200);
    EXPECT_TRUE (meter.isTimerRunning());
    meter.timerCallback();
    EXPECT_FLOAT_EQ (meter.shownLevel(), -20.0f);
    level = -90.0f;
    for (int tick = 1; tick <= 10; ++tick)
    {
        meter.timerCallback();
        EXPECT_NEAR (meter.shownLevel(), -20.0f - 1.3f * tick, 1e-4) << tick;
    }
    level = -31.0f; // higher than the falling display: shown at once
    meter.timerCallback();
    EXPECT_FLOAT_EQ (meter.shownLevel(), -31.0f);
    level = -31.04f; // a move of 0.05 dB or less is not shown
    meter.timerCallback();
    EXPECT_FLOAT_EQ (meter.shownLevel(), -31.0f);

    face::SegmentMeter silent ({});
    silent.timerCallback();
    EXPECT_FLOAT_EQ (silent.shownLevel(), -90.0f);
    face::SegmentMeter broken ([] { return std::nanf (""); });
    broken.timerCallback();
    EXPECT_FLOAT_EQ (broken.shownLevel(), -90.0f);
    EXPECT_EQ (kit::inkCount (kit::snap (silent), 100), 0);

    // Dots: f > i / n lights dot i.
    struct Case { float db; int dots; };
    for (const auto c : { Case { 0.0f, 8 }, Case { -30.0f, 4 }, Case { -60.0f, 0 } })
    {
        face::SegmentMeter dots ([&] { return c.db; });
        dots.dots = 8;
        dots.dotSize = 6.0f;
        dots.setSize (20, 160); // dot i centred at y 150 - 20 i
        dots.timerCallback();
        const auto image = kit::snap (dots);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ (kit::at (image, 10, 150 - 20 * i).getAlpha() > 200, i < c.dots) << c.db << " dB dot " << i;
    }
}

TEST (Lamp, HoldsItsPeakThenFadesLinearly)
{
    double now = 10000.0;
    face::ScopedClock clock ([&] { return now; });
    struct Case { const char* lamp; double hold, fade; };
    for (const auto& c : { Case { "gate", 150, 350 }, Case { "clip", 1000, 500 } })
    {
        float level = 1.0f;
        face::Lamp lamp (nullptr, [&] { return level; }, c.hold, c.fade);
        const double start = now;
        lamp.timerCallback();
        EXPECT_FLOAT_EQ (lamp.getBrightness(), 1.0f) << c.lamp;
        level = 0.0f;
        auto at = [&] (double ms) {
            now = start + ms;
            lamp.timerCallback();
            return lamp.getBrightness();
        };
        EXPECT_FLOAT_EQ (at (c.hold - 1), 1.0f) << c.lamp;
        EXPECT_NEAR (at (c.hold + c.fade / 2), 0.5f, 0.011f) << c.lamp;
        EXPECT_NEAR (at (c.hold + c.fade * 0.9), 0.1f, 0.011f) << c.lamp;
        level = 0.3f; // never less than the level now
        EXPECT_NEAR (at (c.hold + c.fade * 0.95), 0.3f, 1e-6) << c.lamp;
        level = 0.0f;
        EXPECT_FLOAT_EQ (at (c.hold + c.fade + 1), 0.0f) << c.lamp;
        now += 1000.0;
    }

    // A broken feed reads as dark; a missing one too.
    face::Lamp broken (nullptr, [] { return std::nanf (""); }, 100, 0);
    broken.timerCallback();
    EXPECT_FLOAT_EQ (broken.getBrightness(), 0.0f);
    face::Lamp none (nullptr, {}, 100, 100);
    none.timerCallback();
    EXPECT_FLOAT_EQ (none.getBrightness(), 0.0f);
}

TEST (Lamp, DrawsADotOrItsPicture)
{
    double now = 5000.0;
    face::ScopedClock clock ([&] { return now; });
    float level = 0.0f;
    face::Lamp dot (nullptr, [&] { return level; }, 0, 1);
    dot.size = 20.0f;
    dot.colour = juce::Colour (0xffff3030);
    dot.setSize (30, 30);
    auto image = kit::snap (dot);
    EXPECT_TRUE (kit::near (kit::at (image, 15, 15), juce::Colour (0xff070709), 2)); // dark when off
    EXPECT_EQ (kit::at (image, 1, 1).getAlpha(), 0);
    level = 1.0f;
    dot.timerCallback();
    image = kit::snap (dot);
    EXPECT_TRUE (kit::near (kit::at (image, 15, 15), dot.colour, 3));
    EXPECT_GT (kit::at (image, 3, 15).getAlpha(), 0); // the glow beyond the dot

    const auto art = kit::discPicture (16, 0, juce::Colours::lime);
    face::Lamp pictured (&art, [&] { return level; }, 0, 1);
    pictured.setSize (32, 32);
    level = 0.5f;
    pictured.timerCallback();
    image = kit::snap (pictured);
    EXPECT_NEAR (kit::at (image, 16, 16).getFloatAlpha(), 0.5f, 0.02f); // stretched, at the brightness
    EXPECT_TRUE (kit::near (kit::at (image, 16, 16).withAlpha ((juce::uint8) 255), juce::Colours::lime, 3));
    level = 0.0f;
    now += 2.0; // past the hold of 0 and the fade of 1 ms
    pictured.timerCallback();
    EXPECT_EQ (kit::inkCount (kit::snap (pictured)), 0);
}
