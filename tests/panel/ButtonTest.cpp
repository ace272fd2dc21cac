/*
 * Tests the small panel widgets by sending them made-up mouse events, running their animation by
 * hand and sampling pixels from snapshots. No test waits for real time: timerCallback is called
 * directly, and the legend's flash reads a clock that the test moves. Interaction tests record
 * callbacks and compare counts or order; appearance tests first let the animation settle, then
 * compare colours at points worked out from the widget's geometry. The emblem tests also compare
 * pixel-data pointers to tell a cached rendering from a new one.
 */
#include "KitTestSupport.h"

#include "panel/Clock.h"
#include "panel/Emblem.h"
#include "panel/Legend.h"
#include "panel/PushButton.h"
#include "panel/Typography.h"
#include "panel/WordKey.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace face = zephyramp::face;

namespace
{
// Stands in for the message loop by calling timerCallback until the widget stops its own timer.
// The cap ends the loop for an animation that never settles; the return value is then equal to the
// cap, which is why a caller can check for fewer than 600 ticks.
template <typename Widget>
int tickUntilSettled (Widget& w, int most = 600)
{
    int ticks = 0;
    while (w.isTimerRunning() && ticks < most)
    {
        w.timerCallback();
        ++ticks;
    }
    return ticks;
}
} // namespace

TEST (PushButton, ATogglingButtonFlipsOnAClickReleasedInsideIt)
{
    face::PushButton button ("GATE");
    button.setSize (40, 40);
    std::vector<bool> toggles;
    // The callback gets the new state, so two clicks from off must record true and then false.
    button.onToggle = [&] (bool on) { toggles.push_back (on); };
    kit::Mouse mouse (button);

    mouse.click (20, 20);
    EXPECT_TRUE (button.isOn());
    mouse.click (20, 20);
    EXPECT_FALSE (button.isOn());
    EXPECT_EQ (toggles, (std::vector<bool> { true, false }));

    // Released outside: nothing changes, and the press still settles back.
    mouse.down (20, 20);
    EXPECT_TRUE (button.isPressed());
    // Ten ticks with the button held take the press beyond 0.5, deeper than the 0.45 at which a
    // switched-on button comes to rest.
    for (int i = 0; i < 10; ++i)
        button.timerCallback();
    EXPECT_GT (button.pressLevel(), 0.5f);
    // x = 80 lies outside the 40-pixel button, so this release must neither flip the state nor
    // call onToggle.
    mouse.up (80, 20);
    EXPECT_FALSE (button.isPressed());
    EXPECT_FALSE (button.isOn());
    EXPECT_EQ (toggles.size(), 2u);
    EXPECT_LT (tickUntilSettled (button), 600);
    EXPECT_FLOAT_EQ (button.pressLevel(), 0.0f);

    // On rests half pressed and fully lit; the light never overshoots.
    mouse.click (20, 20);
    float brightest = 0.0f;
    while (button.isTimerRunning())
    {
        // The peak is taken at every tick, because an overshoot in mid-animation would no longer
        // show in the settled value.
        button.timerCallback();
        brightest = std::max (brightest, button.lightLevel());
    }
    EXPECT_FLOAT_EQ (button.lightLevel(), 1.0f);
    EXPECT_FLOAT_EQ (button.pressLevel(), 0.45f);
    EXPECT_LE (brightest, 1.0f);
}

TEST (PushButton, MomentaryDisabledAndPopupPresses)
{
    face::PushButton button ("UNDO");
    button.setSize (40, 40);
    // With toggles off, a click calls onClick and leaves isOn false.
    button.toggles = false;
    int clicks = 0, popups = 0;
    button.onClick = [&] { ++clicks; };
    kit::Mouse mouse (button);
    mouse.click (20, 20);
    mouse.down (20, 20);
    // Released outside the button, so this second press is not counted and clicks stays at 1.
    mouse.up (60, 60);
    EXPECT_EQ (clicks, 1);
    EXPECT_FALSE (button.isOn());

    button.onPopup = [&] (const juce::MouseEvent&) { ++popups; };
    // The last argument makes this a popup press. It goes to onPopup without pressing the button,
    // and the release after it must not count as a click.
    mouse.down (20, 20, {}, true);
    EXPECT_FALSE (button.isPressed());
    mouse.up (20, 20);
    EXPECT_EQ (popups, 1);
    EXPECT_EQ (clicks, 1);

    // Disabled, the button ignores the mouse: both counts keep their values.
    button.setEnabled (false);
    mouse.click (20, 20);
    EXPECT_EQ (clicks, 1);
    EXPECT_EQ (popups, 1);
}

TEST (PushButton, LooksOfItsStates)
{
    // u = 2 on an 80 x 80 button: bezel 68, well 56, cap ring 50, cap 40 across.
    struct Case { const char* state; bool on, press, disabled; juce::Colour ring; int bezelAlpha; };
    const Case cases[] = {
        { "rest", false, false, false, juce::Colour (0xff2a2140), 255 },
        { "lit", true, false, false, face::violet, 255 },
        { "pressed", false, true, false, juce::Colour (0xff2a2140), 255 },
        { "disabled", false, false, true, juce::Colour (0xff2a2140), 77 },
    };
    for (const auto& c : cases)
    {
        face::PushButton button ("A");
        button.setSize (80, 80);
        kit::Mouse mouse (button);
        if (c.on)
            button.setOn (true);
        if (c.press)
            mouse.down (40, 40);
        // Light and press level move over several ticks, so the snapshot has to wait until they
        // have stopped.
        tickUntilSettled (button);
        button.setEnabled (! c.disabled);
        const auto image = kit::snap (button);
        // Centre y is 40. The bezel starts at 40 - 34 = 6 and the well at 40 - 28 = 12, so y = 9
        // falls between them.
        EXPECT_NEAR (kit::at (image, 40, 9).getAlpha(), c.bezelAlpha, 3) << c.state; // bezel, outside the well
        if (! c.disabled)
        {
            EXPECT_TRUE (kit::near (kit::at (image, 40, 15), c.ring, 12)) << c.state; // cap ring at radius 25
        }
        // The cap's radius is 20, so at rest its top edge is at y = 20 and this sample lies just
        // inside it. When the cap is pressed, the same point shows the dark well.
        const auto capTop = kit::at (image, 40, 22);
        if (c.press)
        {
            EXPECT_TRUE (kit::near (capTop, juce::Colour (0xff07060a), 10)) << "the pressed cap sinks away from its top";
        }
        else if (! c.disabled)
        {
            EXPECT_GT (capTop.getBrightness(), 0.3f) << c.state;
        }
        if (c.on) // the inner glow tints the cap's centre lilac
        {
            EXPECT_GT (kit::at (image, 40, 40).getBlue(), kit::at (image, 40, 40).getGreen() + 10);
        }
    }

    // A painter replaces the look and is told whether the button is lit and how bright.
    face::PushButton painted ("B");
    painted.setSize (30, 30);
    std::vector<std::pair<bool, float>> calls;
    painted.painter = [&] (juce::Graphics&, juce::Rectangle<float> r, bool lit, float level) {
        // The painter is given the button's whole bounds, with no inset.
        EXPECT_EQ (r, juce::Rectangle<float> (0, 0, 30, 30));
        calls.emplace_back (lit, level);
    };
    kit::snap (painted);
    // Pressed and not released, so the second snapshot sees a held button that was never switched
    // on. The painter must still be told that it is lit.
    kit::Mouse (painted).down (15, 15);
    kit::snap (painted);
    ASSERT_EQ (calls.size(), 2u);
    EXPECT_EQ (calls[0], std::make_pair (false, 0.0f));
    EXPECT_TRUE (calls[1].first);
}

TEST (WordKey, BordersAndWordsOfItsStates)
{
    struct Case { const char* state; bool accent, hover, disabled; juce::Colour border; float borderAlpha; };
    const Case cases[] = {
        { "rest", false, false, false, face::violet, 0.55f },
        { "hover", false, true, false, face::violet, 0.9f },
        { "disabled", false, false, true, face::violet, 0.22f },
        { "accent", true, false, false, face::saffron, 0.85f },
        { "accent hover", true, true, false, face::saffron, 1.0f },
    };
    for (const auto& c : cases)
    {
        face::panel::WordKey key ("Copy");
        key.setSize (90, 30);
        key.accent = c.accent;
        key.setEnabled (! c.disabled);
        if (c.hover)
            kit::Mouse (key).enter();
        const auto image = kit::snap (key);
        // A point on the left edge, halfway down the 30-pixel key, where only the border is drawn.
        const auto border = kit::at (image, 0, 15);
        // Alpha is forced to full here so that hue and opacity are checked separately.
        EXPECT_TRUE (kit::near (border.withAlpha ((juce::uint8) 255), c.border, 6)) << c.state;
        // The tolerance still keeps the plain states apart: disabled reaches at most 0.22 + 0.12 =
        // 0.34, while rest starts at 0.55 - 0.12 = 0.43.
        EXPECT_NEAR (border.getFloatAlpha(), c.borderAlpha, 0.12) << c.state;
        // This point is inside the border but clear of the word, so it has ink only when the fill
        // is drawn.
        EXPECT_EQ (kit::at (image, 3, 4).getAlpha() > 0, c.hover) << c.state; // the hover fill
    }

    // A feedback word shows in saffron and upper case until the timer fires.
    face::panel::WordKey key ("Copy");
    key.setSize (90, 30);
    const auto before = kit::snap (key);
    key.say ("Copied", 1400);
    EXPECT_TRUE (key.isTimerRunning());
    const auto during = kit::snap (key);
    const auto word = kit::mean (during, { 10, 5, 70, 20 });
    EXPECT_TRUE (kit::near (word.withAlpha ((juce::uint8) 255), face::saffron, 10));
    // The crop leaves out the border, which would otherwise set the width of the ink in both
    // snapshots.
    const auto wide = kit::inkBounds (during.getClippedImage ({ 5, 5, 80, 20 }), 100);
    EXPECT_GT (wide.getWidth(), kit::inkBounds (before.getClippedImage ({ 5, 5, 80, 20 }), 100).getWidth()); // COPIED > COPY
    // Fires the timer by hand instead of waiting 1400 ms. It must stop itself, clear the word and
    // bring back the very same pixels as before.
    key.timerCallback();
    EXPECT_FALSE (key.isTimerRunning());
    EXPECT_TRUE (key.said.isEmpty());
    EXPECT_TRUE (kit::samePixels (kit::snap (key), before));

    // Clicks count only inside an enabled key.
    int clicks = 0;
    key.onClick = [&] { ++clicks; };
    kit::Mouse mouse (key);
    mouse.click (40, 15);
    mouse.down (40, 15);
    // x = 120 is beyond the 90-pixel key, so of the three presses only the first counts.
    mouse.up (120, 15);
    key.setEnabled (false);
    mouse.click (40, 15);
    EXPECT_EQ (clicks, 1);
}

namespace
{
/** A parent that records the wheel events that reach it. */
struct WheelCatcher : juce::Component
{
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& w) override { deltas.push_back (w.deltaY); }
    std::vector<float> deltas;
};
} // namespace

TEST (Legend, ClicksDragsAndWheel)
{
    WheelCatcher parent;
    parent.setSize (400, 100);
    face::Legend legend (21.2265625f);
    legend.setBounds (10, 10, 200, 30);
    parent.addAndMakeVisible (legend);
    std::vector<std::string> log;
    legend.onClick = [&] { log.push_back ("click"); };
    kit::Mouse mouse (legend);

    // Without onDrag the legend never drags and its wheel goes to the parent.
    mouse.down (50, 15);
    // A move of 25 pixels would be far enough for a drag, but with no onDrag set, the release
    // inside still makes a click.
    mouse.dragTo (50, 40);
    mouse.up (50, 15);
    legend.mouseWheelMove (mouse.event ({ 5, 5 }, {}), juce::MouseWheelDetails { 0, 0.5f, false, false, false });
    EXPECT_EQ (log, (std::vector<std::string> { "click" }));
    EXPECT_EQ (parent.deltas, (std::vector<float> { 0.5f }));

    float moved = 0.0f;
    legend.onDragStart = [&] { log.push_back ("start"); };
    legend.onDragEnd = [&] { log.push_back ("end"); };
    // The amount is positive for upward movement, in pixels since the previous report.
    legend.onDrag = [&] (float up) {
        log.push_back ("drag");
        moved += up;
    };
    log.clear();
    mouse.down (50, 15);
    mouse.dragTo (50, 12); // 3 pixels: still a click
    mouse.up (50, 12);
    EXPECT_EQ (log, (std::vector<std::string> { "click" }));

    log.clear();
    mouse.down (50, 15);
    mouse.dragTo (50, 11); // 4 pixels up: the drag starts here
    mouse.dragTo (50, 1);
    mouse.dragTo (50, 21);
    mouse.up (50, 21);
    EXPECT_EQ (log, (std::vector<std::string> { "start", "drag", "drag", "end" }));
    // The 4 pixels that start the drag are not reported. Counted from the press at 15, the sum
    // would be 15 - 21 = -6; counted from 11 it is 11 - 21 = -10.
    EXPECT_FLOAT_EQ (moved, -10.0f); // +10 up from 11 to 1, then 20 down

    log.clear();
    moved = 0.0f;
    // With onDrag set, each wheel event forms a complete gesture of start, drag and end. A delta
    // of 0.25 moves by 10, and the reversed flag turns the sign round.
    legend.mouseWheelMove (mouse.event ({ 5, 5 }, {}), juce::MouseWheelDetails { 0, 0.25f, false, false, false });
    legend.mouseWheelMove (mouse.event ({ 5, 5 }, {}), juce::MouseWheelDetails { 0, 0.25f, true, false, false });
    EXPECT_EQ (log, (std::vector<std::string> { "start", "drag", "end", "start", "drag", "end" }));
    EXPECT_FLOAT_EQ (moved, 0.0f); // +10, then -10 reversed
    // Still the one event from the first part: the legend now keeps the wheel for itself.
    EXPECT_EQ (parent.deltas.size(), 1u);
}

TEST (Legend, MeasuresAndDrawsItsTwoTexts)
{
    face::Legend legend (20.0f);
    legend.setSize (300, 30);
    legend.setTexts ("Delay", "1/8");
    const auto m = legend.measure();
    // The name is measured in upper case with wider letter spacing than the value, and the value
    // is taken as given.
    EXPECT_NEAR (m.nameWidth, face::textBounds (face::faceFont (20.0f).withExtraKerningFactor (0.08f), "DELAY").getWidth(), 0.01);
    EXPECT_NEAR (m.valueWidth, face::textBounds (face::faceFont (20.0f).withExtraKerningFactor (0.03f), "1/8").getWidth(), 0.01);
    // A gap of 14 pixels separates the two texts.
    EXPECT_FLOAT_EQ (m.total, m.nameWidth + 14.0f + m.valueWidth);
    legend.changedMark = true;
    // The mark adds a gap of 9 and a dot 7 across, 16 in all.
    EXPECT_FLOAT_EQ (legend.measure().total, m.total + 16.0f);
    legend.changedMark = false;

    // Centred block: the name in its colour on the left, the value on the right.
    auto image = kit::snap (legend);
    const auto ink = kit::inkBounds (image, 100);
    EXPECT_NEAR (ink.getCentreX(), 150, 3);
    EXPECT_NEAR (ink.getWidth(), m.total, 4);
    // Both sample areas start from the left end of the centred block, half of the free width.
    const float left = (300 - m.total) / 2;
    const auto name = kit::mean (image, juce::Rectangle<float> (left, 0, m.nameWidth, 30).toNearestInt());
    const auto value = kit::mean (image, juce::Rectangle<float> (left + m.nameWidth + 14, 0, m.valueWidth, 30).toNearestInt());
    EXPECT_TRUE (kit::near (name.withAlpha ((juce::uint8) 255), legend.wordsColour, 10));
    EXPECT_TRUE (kit::near (value.withAlpha ((juce::uint8) 255), legend.valuesColour, 10));

    // Left aligned, it starts at the left edge.
    legend.leftAligned = true;
    EXPECT_LE (kit::inkBounds (kit::snap (legend), 100).getX(), 2);
    legend.leftAligned = false;

    // Too wide with shrinkToFit: squeezed horizontally only.
    face::Legend narrow (20.0f);
    narrow.setSize (80, 30);
    narrow.setTexts ("Reverb", "Plate");
    narrow.shrinkToFit = true;
    const auto squeezed = kit::inkBounds (kit::snap (narrow), 60);
    EXPECT_GE (squeezed.getX(), 0);
    EXPECT_LE (squeezed.getRight(), 80);
    // The lower bound shows that the texts are squeezed just enough to fit and still fill most of
    // the 80 pixels.
    EXPECT_GT (squeezed.getWidth(), 70);
    narrow.setSize (400, 30);
    const auto natural = kit::inkBounds (kit::snap (narrow), 60);
    // The same legend with room to spare serves as the reference: equal top and height prove that
    // the squeeze leaves the vertical scale alone.
    EXPECT_EQ (squeezed.getY(), natural.getY());
    EXPECT_EQ (squeezed.getHeight(), natural.getHeight());

    // The changed mark is a saffron dot 9 pixels after the texts.
    legend.changedMark = true;
    image = kit::snap (legend);
    // measure() now includes the mark, so the block starts 8 pixels further left than before. m
    // was taken without the mark and gives the width of the texts alone; 3.5 is the dot's radius.
    const float dotX = (300 - legend.measure().total) / 2 + m.total + 9 + 3.5f;
    EXPECT_TRUE (kit::near (kit::at (image, juce::roundToInt (dotX), 15), face::saffron, 6));
}

TEST (Legend, HoverAndFlashColours)
{
    double now = 50000.0;
    // The legend's sense of time comes from now, so a flash lasts exactly until the test moves the
    // variable on.
    face::ScopedClock clock ([&] { return now; });
    // Averages the area of the name in a 200-pixel legend and drops the alpha, so that soft glyph
    // edges do not count as a change of colour.
    auto nameColour = [] (face::Legend& legend) {
        const auto image = kit::snap (legend);
        const auto m = legend.measure();
        return kit::mean (image, juce::Rectangle<float> ((200 - m.total) / 2, 0, m.nameWidth, 30).toNearestInt()).withAlpha ((juce::uint8) 255);
    };
    face::Legend legend (20.0f);
    legend.setSize (200, 30);
    legend.setTexts ("Gate", "");
    const auto rest = nameColour (legend);

    kit::Mouse (legend).enter();
    EXPECT_TRUE (kit::near (nameColour (legend), legend.wordsColour.brighter (0.5f), 12));
    // The mouse is still over the legend here, so this is the hovered look with an edge colour.
    legend.edgeColour = juce::Colour (0xaa000000);
    EXPECT_LT (nameColour (legend).getBrightness(), rest.getBrightness() - 0.2f); // darker with an edge
    kit::Mouse (legend).exit();
    // A transparent edge again, so that the flash is compared under the same conditions as rest.
    legend.edgeColour = {};

    legend.flash();
    EXPECT_TRUE (legend.isFlashing());
    EXPECT_TRUE (kit::near (nameColour (legend), legend.wordsColour.interpolatedWith (juce::Colours::white, 0.85f), 12));
    now += 111.0;
    EXPECT_FALSE (legend.isFlashing());
    EXPECT_TRUE (kit::near (nameColour (legend), rest, 2));
}

TEST (Emblem, LightsUnderTheMouseAndClicksOnlyOnItsFace)
{
    juce::Component parent;
    parent.setSize (300, 200);
    face::Emblem emblem;
    emblem.setBounds (50, 40, 120, 100);
    // The face and the mark area are given in the parent's coordinates. The emblem sits at (50,
    // 40), so the mark at (80, 70) appears at (30, 30) in its own snapshot.
    emblem.face.addTriangle (50, 140, 110, 40, 170, 140);
    emblem.markArea = { 80, 70, 60, 60 };
    parent.addAndMakeVisible (emblem);
    int clicks = 0;
    emblem.onClick = [&] { ++clicks; };
    kit::Mouse mouse (emblem);

    EXPECT_TRUE (emblem.hitTest (60, 80));  // (110, 120) in the parent: inside the triangle
    EXPECT_FALSE (emblem.hitTest (2, 2));   // a corner of the bounds outside the triangle
    mouse.click (60, 80);
    // Inside the bounds but off the triangle, so this click is not counted.
    mouse.click (2, 2);
    EXPECT_EQ (clicks, 1);

    // Dark until lit; then the plain look tints the logo inside the mark area only.
    EXPECT_EQ (kit::inkCount (kit::snap (emblem)), 0);
    mouse.enter();
    float highest = 0.0f;
    while (emblem.isTimerRunning())
    {
        emblem.timerCallback();
        // The highest level of all ticks is kept, as an overshoot would be gone by the end.
        highest = std::max (highest, emblem.lightLevel());
    }
    EXPECT_FLOAT_EQ (emblem.lightLevel(), 1.0f);
    EXPECT_LE (highest, 1.0f); // no overshoot
    auto image = kit::snap (emblem);
    const auto ink = kit::inkBounds (image);
    ASSERT_FALSE (ink.isEmpty());
    EXPECT_TRUE (juce::Rectangle<int> (30, 30, 60, 60).contains (ink));
    const auto tint = kit::mean (image, ink);
    EXPECT_TRUE (kit::near (tint.withAlpha ((juce::uint8) 255), juce::Colour (0xff4a36a2), 12));
    EXPECT_LE (kit::at (image, ink.getCentreX(), ink.getCentreY()).getAlpha(), 128); // half alpha at most

    mouse.exit();
    float lowest = 1.0f;
    while (emblem.isTimerRunning())
    {
        emblem.timerCallback();
        // The same check downwards: the fading light must not dip below zero on its way to dark.
        lowest = std::min (lowest, emblem.lightLevel());
    }
    EXPECT_GE (lowest, 0.0f);
    EXPECT_EQ (kit::inkCount (kit::snap (emblem)), 0);

    // With a lamp it draws its glow rendering, beyond the mark by the glow's margin.
    emblem.setLook (juce::Colour (0xff40ffb0), {});
    mouse.enter();
    tickUntilSettled (emblem);
    image = kit::snap (emblem);
    const auto glow = kit::inkBounds (image);
    EXPECT_LT (glow.getX(), ink.getX());
    const auto lit = kit::mean (image, glow);
    EXPECT_GT (lit.getGreen(), lit.getRed());
}

TEST (Emblem, RenderingsAreCachedPerScaleAndArea)
{
    const juce::Rectangle<float> area (0, 0, 40, 40);
    const auto first = face::Emblem::logoImage (1.0f, area);
    ASSERT_TRUE (first.isValid());
    EXPECT_EQ (first.getFormat(), juce::Image::SingleChannel);
    EXPECT_EQ (first.getBounds(), juce::Rectangle<int> (0, 0, 40, 40));
    // Equal pixel-data pointers mean that the cached image was handed out again. Scales that
    // differ by 0.0005 share one rendering, and a difference of 0.002 makes a new one. The earlier
    // images are still held, so an address cannot be reused by chance.
    EXPECT_EQ (face::Emblem::logoImage (1.0005f, area).getPixelData(), first.getPixelData());
    const auto sharper = face::Emblem::logoImage (1.002f, area);
    EXPECT_NE (sharper.getPixelData(), first.getPixelData());
    EXPECT_EQ (face::Emblem::logoImage (2.0f, area).getBounds(), juce::Rectangle<int> (0, 0, 80, 80));
    // 0.4 pixels wide at scale 1 leaves nothing to draw, and the result is a null image.
    EXPECT_FALSE (face::Emblem::logoImage (1.0f, { 0, 0, 0.4f, 20 }).isValid()); // below one pixel

    face::Emblem emblem;
    emblem.markArea = { 10, 10, 40, 40 };
    emblem.face.addRectangle (0, 0, 60, 60);
    EXPECT_FALSE (emblem.litImage (1.0f).isValid()); // transparent lamp: the plain look
    emblem.setLook (face::violet, {});
    const auto simple = emblem.litImage (1.0f);
    ASSERT_TRUE (simple.isValid());
    EXPECT_EQ (simple.getBounds(), juce::Rectangle<int> (0, 0, 50, 50)); // the mark plus 5 each way
    EXPECT_EQ (emblem.litImage (1.0005f).getPixelData(), simple.getPixelData());
    EXPECT_NE (emblem.litImage (1.5f).getPixelData(), simple.getPixelData());

    face::EmblemGlow full;
    full.centre = juce::Colours::white;
    full.corner = face::lilac;
    full.outerGlow = face::violet;
    full.plate = juce::Colour (0xff202040);
    // The scale below is the same 1.0 as before, so the 50 x 50 image cached for the old look must
    // not come back.
    emblem.setLook (face::violet, full);
    const auto plated = emblem.litImage (1.0f);
    EXPECT_EQ (plated.getBounds(), juce::Rectangle<int> (0, 0, 60, 60)); // the face's bounds
    EXPECT_GT (kit::at (plated, 2, 2).getAlpha(), 0);                    // the plate fills the face
}
