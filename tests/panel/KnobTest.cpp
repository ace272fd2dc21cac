#include "KitTestSupport.h"

#include "panel/ArtKnob.h"
#include "panel/Clock.h"
#include "panel/DetentLever.h"
#include "panel/Typography.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace face = zephyramp::face;

namespace
{
/** A knob with every hook recording into one log. */
struct Knob
{
    explicit Knob (const juce::Image* art = nullptr, int w = 100, int h = 100) : knob (art, { 0.3f, 0.8f }, 0.12f)
    {
        knob.setSize (w, h);
        knob.onGestureStart = [this] { log.push_back ("start"); };
        knob.onGestureEnd = [this] { log.push_back ("end"); };
        knob.onChange = [this] (float v) {
            log.push_back ("change");
            changes.push_back (v);
        };
    }

    face::ArtKnob knob;
    kit::Mouse mouse { knob };
    std::vector<std::string> log;
    std::vector<float> changes;
};

using Log = std::vector<std::string>;
} // namespace

TEST (ArtKnob, VerticalDragsSweepTheRangeIn280ScreenPixels)
{
    struct Case { float start; float up; bool shift; float expected; };
    const Case cases[] = {
        { 0.0f, 280.0f, false, 1.0f },
        { 0.0f, 280.0f, true, 0.2f },    // fine drag: 1400 pixels for the range
        { 0.5f, -140.0f, false, 0.0f },
        { 0.5f, -400.0f, false, 0.0f },  // clamped
        { 0.25f, 70.0f, false, 0.5f },
    };
    for (const auto& c : cases)
    {
        Knob k;
        k.knob.setValue (c.start);
        k.mouse.down (50, 300, c.shift ? kit::shift : juce::ModifierKeys());
        k.mouse.dragTo (50, 300 - c.up / 2);
        k.mouse.dragTo (50, 300 - c.up);
        k.mouse.up (50, 300 - c.up);
        EXPECT_NEAR (k.knob.getValue(), c.expected, 1e-5) << c.start << " up " << c.up;
        EXPECT_EQ (k.log.front(), "start");
        EXPECT_EQ (k.log.back(), "end");
        EXPECT_FALSE (k.knob.isDragging());
    }

    // A drag that moves nothing tells nobody of a change.
    Knob still;
    still.knob.setValue (0.4f);
    still.mouse.down (50, 50);
    still.mouse.dragTo (60, 50);
    still.mouse.up (60, 50);
    EXPECT_EQ (still.log, (Log { "start", "end" }));
}

TEST (ArtKnob, AMappingStepsTheValueWhileTheRawPositionMovesOn)
{
    Knob k;
    k.knob.mapping = [] (float raw) { return std::round (raw * 4.0f) / 4.0f; };
    k.knob.setValue (0.0f);
    k.mouse.down (50, 200);
    k.mouse.dragTo (50, 190); // raw 0.036: still step 0
    EXPECT_TRUE (k.changes.empty());
    k.mouse.dragTo (50, 160); // raw 0.143: step 1/4
    EXPECT_FLOAT_EQ (k.knob.getValue(), 0.25f);
    k.mouse.dragTo (50, 150); // raw 0.179: same step, no change
    EXPECT_EQ (k.changes.size(), 1u);
    k.mouse.up (50, 150);
    EXPECT_NEAR (k.knob.getRawValue(), 50.0f / 280.0f, 1e-5);

    // The wheel continues from the raw position (0.179 + 0.12 = 0.298: step 1/4 again), not
    // from the shown step (0.25 + 0.12 = 0.37 would reach 1/2 only when rounded from there).
    k.mouse.wheel (1.0f);
    EXPECT_FLOAT_EQ (k.knob.getValue(), 0.25f);
    k.mouse.wheel (1.0f); // raw 0.418: step 1/2
    EXPECT_FLOAT_EQ (k.knob.getValue(), 0.5f);
    k.mouse.wheel (1.0f, true); // reversed: back down to raw 0.298
    EXPECT_FLOAT_EQ (k.knob.getValue(), 0.25f);
    EXPECT_NEAR (k.knob.getRawValue(), 50.0f / 280.0f + 0.12f, 1e-5);
}

TEST (ArtKnob, DoubleClickRestoresTheDefaultInsideOneGesture)
{
    Knob k;
    k.knob.defaultValue = 0.7f;
    k.knob.setValue (0.2f);
    k.knob.mouseDoubleClick (k.mouse.event ({ 50, 50 }, {}, 2));
    EXPECT_EQ (k.log, (Log { "start", "change", "end" }));
    EXPECT_FLOAT_EQ (k.knob.getValue(), 0.7f);

    k.log.clear(); // already at the default: no change
    k.knob.mouseDoubleClick (k.mouse.event ({ 50, 50 }, {}, 2));
    EXPECT_EQ (k.log, (Log { "start", "end" }));
}

TEST (ArtKnob, APopupPressNeverStartsADrag)
{
    Knob k;
    int popups = 0;
    k.knob.onPopup = [&] (const juce::MouseEvent&) { ++popups; };
    k.knob.setValue (0.5f);
    for (const bool right : { true, false })
    {
        k.mouse.down (50, 100, right ? juce::ModifierKeys() : kit::ctrl, right);
        k.mouse.dragTo (50, 0);
        k.mouse.up (50, 0);
    }
    EXPECT_EQ (popups, 2);
    EXPECT_TRUE (k.log.empty());
    EXPECT_FLOAT_EQ (k.knob.getValue(), 0.5f);

    // Without a popup function the same press drags.
    Knob plain;
    plain.knob.setValue (0.5f);
    plain.mouse.down (50, 100, {}, true);
    plain.mouse.dragTo (50, 30);
    EXPECT_NEAR (plain.knob.getValue(), 0.75f, 1e-5);
}

TEST (ArtKnob, ValuesFromOutsideAreClampedAndCallNoHook)
{
    Knob k;
    k.knob.setValue (1.7f);
    EXPECT_FLOAT_EQ (k.knob.getValue(), 1.0f);
    k.knob.setValue (-3.0f);
    EXPECT_FLOAT_EQ (k.knob.getValue(), 0.0f);
    k.knob.setValue (std::nanf (""));
    k.knob.setValue (std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ (k.knob.getValue(), 0.0f);
    EXPECT_TRUE (k.log.empty());

    // A mapping that answers NaN shows the raw position instead.
    k.knob.mapping = [] (float) { return std::nanf (""); };
    k.knob.setValue (0.3f);
    kit::snap (k.knob);
    EXPECT_FLOAT_EQ (k.knob.getDrawnValue(), 0.3f);
}

TEST (ArtKnob, PaintsTheBodyAndAPointerThatTurnsWithTheValue)
{
    const juce::Colour pointer (0xffd9c8ff), disc (0xff1a1822);
    struct Case { float value; juce::Point<int> tip, away; };
    const Case cases[] = {
        { 0.5f, { 50, 22 }, { 50, 78 } }, // straight up
        { 0.0f, { 30, 70 }, { 70, 70 } }, // down-left
        { 1.0f, { 70, 70 }, { 30, 70 } }, // down-right
    };
    for (const auto& c : cases)
    {
        Knob k; // no picture: a dark disc
        k.knob.setValue (c.value);
        const auto image = kit::snap (k.knob);
        EXPECT_TRUE (kit::near (kit::at (image, c.tip.x, c.tip.y), pointer, 4)) << c.value;
        EXPECT_TRUE (kit::near (kit::at (image, c.away.x, c.away.y), disc, 2)) << c.value;
        EXPECT_FLOAT_EQ (k.knob.getDrawnValue(), c.value);
    }

    // Hot (hovered or dragged): the pointer is brighter.
    Knob rest, hovered, dragged;
    hovered.mouse.enter();
    dragged.mouse.down (50, 50);
    const auto restTip = kit::at (kit::snap (rest.knob), 50, 22);
    for (auto* hot : { &hovered, &dragged })
    {
        const auto tip = kit::at (kit::snap (hot->knob), 50, 22);
        // 0xffd9c8ff made brighter by 0.15: 0xffdecfff.
        EXPECT_TRUE (kit::near (tip, juce::Colour (0xffd9c8ff).brighter (0.15f), 2));
        EXPECT_GE (tip.getRed(), restTip.getRed() + 4);
        EXPECT_GE (tip.getGreen(), restTip.getGreen() + 6);
    }

    // A picture is scaled by its opaque area into the knob square, centred in wider bounds.
    const auto art = kit::discPicture (64, 8, juce::Colours::teal); // opaque 48 x 48 in the middle
    Knob wide (&art, 160, 100);
    wide.knob.setValue (0.5f);
    const auto image = kit::snap (wide.knob);
    EXPECT_TRUE (kit::near (kit::at (image, 80, 85), juce::Colours::teal, 3));  // body, below the centre
    EXPECT_EQ (kit::at (image, 25, 50).getAlpha(), 0);                           // outside the square
    EXPECT_TRUE (kit::near (kit::at (image, 80, 22), pointer, 4));               // pointer of the 100 px square
    const auto body = kit::inkBounds (image, 200);
    EXPECT_NEAR (body.getX(), 30, 1);
    EXPECT_NEAR (body.getRight(), 130, 1);

    // A picture with nothing opaque counts as missing.
    const juce::Image clear (juce::Image::ARGB, 20, 20, true);
    Knob blank (&clear);
    EXPECT_TRUE (kit::near (kit::at (kit::snap (blank.knob), 50, 78), disc, 2));
}

TEST (KnobRing, ArcFollowsTheKnobAndTheGlowLingersASecondAfterTheHover)
{
    double now = 100000.0;
    face::ScopedClock clock ([&] { return now; });

    juce::Component parent;
    parent.setSize (200, 200);
    face::ArtKnob knob (nullptr, { 0.3f, 0.8f }, 0.1f);
    knob.setBounds (60, 60, 80, 80);
    parent.addAndMakeVisible (knob);
    const juce::Colour ring (0xff40c0ff);
    face::KnobRing halo (knob, ring, { 100, 100 }, 50, 4);
    parent.addAndMakeVisible (halo);
    EXPECT_EQ (halo.getBounds(), juce::Rectangle<int> (38, 38, 124, 124));
    bool self = true, children = true;
    halo.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_TRUE (halo.isTimerRunning());

    auto tick = [&] (int n) {
        for (int i = 0; i < n; ++i)
        {
            now += 1000.0 / 30.0;
            halo.timerCallback();
        }
    };
    knob.setValue (0.5f);
    tick (1);
    EXPECT_FLOAT_EQ (halo.shownValue(), 0.5f);
    auto image = kit::snap (halo);
    // Ring centre (62, 62) in the ring's picture: the arc reaches 12 o'clock at value 0.5, the
    // track alone shows at 3 o'clock.
    const auto track = ring.interpolatedWith (juce::Colour (0xff05090b), 0.62f);
    EXPECT_TRUE (kit::near (kit::at (image, 62, 12).withAlpha ((juce::uint8) 255), ring, 40));
    EXPECT_GT (kit::at (image, 62, 12).getAlpha(), 160);
    EXPECT_TRUE (kit::near (kit::at (image, 112, 62), track, 30));

    // Value 0: an empty arc, the track only.
    knob.setValue (0.0f);
    tick (1);
    image = kit::snap (halo);
    EXPECT_TRUE (kit::near (kit::at (image, 62, 12), track, 30));

    // Hover: the glow rises; it stays up for a second after the mouse left, then falls.
    kit::Mouse mouse (knob);
    mouse.enter();
    tick (30);
    EXPECT_GT (halo.glowLevel(), 0.9f);
    mouse.exit();
    tick (25); // 0.83 s
    EXPECT_GT (halo.glowLevel(), 0.9f);
    tick (60);
    EXPECT_LT (halo.glowLevel(), 0.05f);
    tick (120);
    EXPECT_FLOAT_EQ (halo.glowLevel(), 0.0f);
}

TEST (KnobRing, ShowsAValueInTheSameFrameAsTheKnobWithoutWaitingForItsTimer)
{
    face::ArtKnob knob (nullptr, { 0.3f, 0.8f }, 0.1f);
    knob.setBounds (60, 60, 80, 80);
    auto first = std::make_unique<face::KnobRing> (knob, juce::Colours::white, juce::Point<float> (100, 100), 50, 4);
    knob.setValue (0.8f); // a preset load or an automation move: no timer tick in between
    EXPECT_FLOAT_EQ (first->shownValue(), 0.8f);

    // A face that rebuilds a ring makes the new one before dropping the old: the new one follows.
    face::KnobRing second (knob, juce::Colours::white, { 100, 100 }, 50, 4);
    first.reset();
    kit::Mouse (knob).wheel (-0.5f); // a gesture moves the value too
    EXPECT_NEAR (second.shownValue(), knob.getValue(), 1.0e-6f);
    EXPECT_LT (knob.getValue(), 0.8f);
}

namespace
{
/** A lever drawn as nothing, 20 pixels a detent. */
struct TestLever final : face::DetentLever
{
    TestLever() : DetentLever (5) {}
    float positionToCoordinate (float p) const override { return 10.0f + 20.0f * p; }
    float coordinateToPosition (float y) const override { return (y - 10.0f) / 20.0f; }
};
} // namespace

TEST (DetentLever, WheelStepsOneDetentAndTheSpringSettlesOnIt)
{
    TestLever lever;
    lever.setSize (40, 120);
    std::vector<int> picks;
    std::vector<float> travel;
    lever.onDetent = [&] (int d) { picks.push_back (d); };
    lever.onTravel = [&] (float p) { travel.push_back (p); };
    kit::Mouse mouse (lever);

    mouse.wheel (0.0f); // no movement: ignored
    EXPECT_FALSE (lever.isTimerRunning());
    mouse.wheel (-0.5f); // down: the next detent
    mouse.wheel (-0.5f);
    EXPECT_EQ (lever.getDetent(), 2);
    mouse.wheel (0.5f, true); // reversed: also down
    EXPECT_EQ (picks, (std::vector<int> { 1, 2, 3 }));
    EXPECT_TRUE (lever.isTimerRunning());

    int ticks = 0;
    while (lever.isTimerRunning() && ticks < 600)
    {
        lever.timerCallback();
        ++ticks;
    }
    EXPECT_LT (ticks, 120); // two seconds at most
    EXPECT_FLOAT_EQ (lever.getPosition(), 3.0f);
    ASSERT_EQ (travel.size(), static_cast<size_t> (ticks));
    EXPECT_FLOAT_EQ (travel.back(), 3.0f);
    float highest = 0.0f;
    for (float p : travel)
        highest = std::max (highest, p);
    EXPECT_LT (highest, 3.3f); // damped: a small overshoot at most

    // The ends hold: no detent beyond them and no call.
    picks.clear();
    mouse.wheel (-1.0f);
    mouse.wheel (-1.0f);
    mouse.wheel (-1.0f);
    EXPECT_EQ (lever.getDetent(), 4);
    EXPECT_EQ (picks, (std::vector<int> { 4 }));
    for (int i = 0; i < 6; ++i)
        mouse.wheel (1.0f);
    EXPECT_EQ (lever.getDetent(), 0);
    EXPECT_EQ (picks, (std::vector<int> { 4, 3, 2, 1, 0 }));
}
