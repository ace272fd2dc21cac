/*
 * Drives the face's widgets directly: the tests call mouse handlers, timer callbacks and slider
 * gestures by hand, then read back the widget's fields, its reported callbacks or the pixels of a
 * snapshot. Callbacks append to local vectors, so both the values and the number of reports can be
 * checked. Since no timer is waited for, anything a widget does over time has to be stepped
 * explicitly, and a source that changes shows only after the matching callback or refresh. Each
 * test builds its own widgets, so none depends on another having run.
 */
#include "FaceFixture.h"

#include "underwater/Cabin.h"
#include "underwater/FaceWidgets.h"

namespace facetests
{
namespace
{
// With 8-bit alpha the default threshold counts a pixel from alpha 6 upwards (0.02 * 255 = 5.1),
// so a barely tinted pixel still passes as empty.
int litPixels (const juce::Image& image, float threshold = 0.02f)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            n += image.getPixelAt (x, y).getFloatAlpha() > threshold ? 1 : 0;
    return n;
}

/** The product face's lever at its place, stops in local units. */
std::unique_ptr<harrow::ChannelLever> faceLever()
{
    auto lever = std::make_unique<harrow::ChannelLever> (juce::StringArray { "PARK", "CLEAN", "DIRT", "DRIVE" });
    // Stop i is the handle's y at position i, rising down the lever; fractional positions are
    // interpolated between neighbours.
    lever->stops = { 18.5f, 47.2f, 75.9f, 104.5f };
    lever->handleX = 26.0f;
    lever->setBounds (0, 0, 104, 122);
    return lever;
}
} // namespace

TEST (FaceWidgets, GainReductionColumnShowsOnlyRealChanges)
{
    float gr = 0.0f;
    harrow::GrColumn column ([&gr] { return gr; });
    column.setBounds (0, 0, 10, 70);
    gr = -0.04f;
    column.timerCallback();
    EXPECT_EQ (column.reduction, 0.0f) << "under 0.05 dB is not shown";
    // Beyond the column's range: the value is held at -24, the full length of the column.
    gr = -30.0f;
    column.timerCallback();
    EXPECT_EQ (column.reduction, -24.0f);
    // The column has 10 * 70 = 700 pixels; asking for 600 leaves room for edges that are not
    // filled.
    EXPECT_GT (litPixels (column.createComponentSnapshot (column.getLocalBounds(), true, 1.0f)), 600) << "a full column";
    gr = -0.12f; // 0.35 units of column: nothing drawn, not even the bar
    column.timerCallback();
    EXPECT_EQ (litPixels (column.createComponentSnapshot (column.getLocalBounds(), true, 1.0f)), 0);
    // With an empty source the timer callback must leave the reduction at zero rather than call
    // the function, which would throw.
    harrow::GrColumn silent ({});
    silent.timerCallback();
    EXPECT_EQ (silent.reduction, 0.0f);
}

TEST (FaceWidgets, LeverMapsPositionsToStops)
{
    auto lever = faceLever();
    // Position 1.5 lies midway between 47.2 and 75.9, hence 61.55. Positions 7 and -1 are held at
    // the last and first stop.
    const std::pair<float, float> cases[] { { 0.0f, 18.5f }, { 1.0f, 47.2f }, { 1.5f, 61.55f }, { 3.0f, 104.5f }, { 7.0f, 104.5f }, { -1.0f, 18.5f } };
    for (auto [p, y] : cases)
    {
        EXPECT_NEAR (lever->positionToCoordinate (p), y, 1e-4f) << p;
        // Only positions in range survive the way back: 7 maps to 104.5, which reads as 3.
        if (p >= 0.0f && p <= 3.0f)
        {
            EXPECT_NEAR (lever->coordinateToPosition (y), p, 1e-4f) << y;
        }
    }
    EXPECT_EQ (lever->coordinateToPosition (0.0f), 0.0f);
    EXPECT_EQ (lever->coordinateToPosition (200.0f), 3.0f);
}

TEST (FaceWidgets, LeverDragSnapsIntoDetents)
{
    struct Case
    {
        float to;       // position dragged to
        int picks;      // picks reported during the drag
        float shown;    // position while held
        int released;   // detent after the release
    };
    const Case cases[] {
        { 1.21f, 1, 1.0f, 1 },  // 0.21 from CLEAN: snaps, one pick
        { 1.23f, 0, 1.23f, 1 }, // 0.23 away: between detents until the release
        { 1.5f, 0, 1.5f, 2 },   // halfway rounds to even: DIRT
        { 2.5f, 0, 2.5f, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.to);
        // A new lever for each case, so every drag starts from PARK with the handle at 18.5.
        auto lever = faceLever();
        std::vector<int> picks;
        int releases = 0;
        lever->onDetent = [&] (int d) { picks.push_back (d); };
        lever->onRelease = [&] { ++releases; };
        const juce::Point<float> handle (26.0f, 18.5f);
        lever->mouseDown (mouseAt (*lever, handle));
        const juce::Point<float> to (26.0f, lever->positionToCoordinate (c.to));
        lever->mouseDrag (mouseAt (*lever, to, juce::ModifierKeys::leftButtonModifier, handle, true));
        // Counted before the release, so a pick made by the press or by the drag shows here, and
        // one made on letting go does not.
        EXPECT_EQ (static_cast<int> (picks.size()), c.picks);
        EXPECT_NEAR (lever->getPosition(), c.shown, 1e-3f);
        lever->mouseUp (mouseAt (*lever, to, juce::ModifierKeys(), handle, true));
        EXPECT_EQ (lever->getDetent(), c.released);
        // Where the drag reported nothing, this pick comes from the release: 1.23 is held as it is
        // and settles on 1 only then.
        EXPECT_EQ (picks.back(), c.released) << "the pick is the detent it comes to rest on";
        EXPECT_EQ (releases, 1);
    }
}

TEST (FaceWidgets, LeverClickPicksTheNearestDetent)
{
    auto lever = faceLever();
    std::vector<int> picks;
    lever->onDetent = [&] (int d) { picks.push_back (d); };
    // At y 73 DIRT's stop is 2.9 away and CLEAN's 25.8.
    const juce::Point<float> below (60.0f, 73.0f); // off the handle, near DIRT
    lever->mouseDown (mouseAt (*lever, below));
    lever->mouseUp (mouseAt (*lever, below));
    EXPECT_EQ (picks, std::vector<int> { 2 });
    for (int i = 0; i < 240; ++i) // the spring carries the handle to DIRT
        lever->timerCallback();
    EXPECT_NEAR (lever->getPosition(), 2.0f, 1e-3f);
    // Taken from the current position, not from the stop, because the spring may end a small
    // fraction away from it.
    const juce::Point<float> handle (26.0f, lever->positionToCoordinate (lever->getPosition()));
    lever->mouseDown (mouseAt (*lever, handle));
    lever->mouseUp (mouseAt (*lever, handle));
    EXPECT_EQ (picks.size(), 1u) << "a click on the handle picks the detent it rests on";

    int silent = 0;
    lever->onDetent = [&] (int) { ++silent; };
    lever->follow (3);
    EXPECT_EQ (lever->getDetent(), 3);
    EXPECT_EQ (silent, 0) << "following reports nothing";
}

TEST (FaceWidgets, SlideSwitchTogglesAndShowsItsEnd)
{
    harrow::SlideSwitch s;
    s.reversed = true;
    s.leftLabel = "4 STR";
    s.rightLabel = "5 STR";
    s.track = { 54, 3, 52, 28 };
    s.setBounds (0, 0, 160, 34);
    std::vector<int> changes;
    s.onChange = [&] (int p) { changes.push_back (p); };
    EXPECT_EQ (s.shownEnd(), 1) << "position 0 (five strings) at the right";
    // This point and the next one lie outside the track, so the whole component takes clicks,
    // labels included.
    s.mouseDown (mouseAt (s, { 2, 2 }));
    EXPECT_EQ (s.position, 1);
    EXPECT_EQ (s.shownEnd(), 0);
    s.mouseDown (mouseAt (s, { 150, 30 }));
    EXPECT_EQ (changes, (std::vector<int> { 1, 0 }));
    // The same point moved the switch to 1 before; with ctrl held it must stay at 0.
    s.mouseDown (mouseAt (s, { 2, 2 }, juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ (s.position, 0) << "a ctrl-click is a pop-up click";
}

TEST (FaceWidgets, CabinetScreenSplitsSlotDigits)
{
    harrow::CabinetScreen screen (harrow::productInk(), nullptr, 16.0f, 0.5f);
    harrow::Readout name, slot;
    screen.nameLabel = &name;
    screen.slotLabel = &slot;
    // The tail is split off only if it is all digits: "1a" keeps the whole text in the name and
    // leaves the slot empty.
    const std::tuple<const char*, const char*, const char*> cases[] {
        { "BIG BOX: 12", "BIG BOX", "12" }, { "BIG BOX: 1a", "BIG BOX: 1a", "" }, { "PLAIN", "PLAIN", "" }, { "OFF", "OFF", "" },
    };
    for (auto [text, shownName, digits] : cases)
    {
        screen.nameSource = [t = juce::String (text)] { return t; };
        screen.refresh();
        EXPECT_EQ (name.text, juce::String (shownName)) << text;
        EXPECT_EQ (slot.text, juce::String (digits)) << text;
    }
    // The screen still holds the loop's last case, so these two levels belong to "OFF"; keep that
    // case last.
    EXPECT_NEAR (name.colour.getFloatAlpha(), 0.45f, 0.01f);
    EXPECT_NEAR (screen.slider.getAlpha(), 0.5f, 0.01f);
}

TEST (FaceWidgets, CabinetSliderSnapsToSlots)
{
    harrow::CabinetScreen screen (harrow::productInk(), nullptr, 16.0f, 0.5f);
    screen.setBounds (0, 0, 220, 38);
    int slot = 0;
    std::vector<int> drags, picks;
    screen.slotSource = [&slot] { return slot; };
    screen.onSlotDrag = [&] (int i) { drags.push_back (i); };
    screen.onSlotPick = [&] (int i) { picks.push_back (i); };
    screen.slotCount = 6;
    // The slot count was set after the bounds, so the layout is run again to update the ticks: six
    // slots make five steps.
    screen.resized();
    EXPECT_EQ (screen.slider.ticks, 5);

    auto& slider = screen.slider;
    slider.onGestureStart();
    // 0.5 * 5 = 2.5 goes to slot 2, and the slider is put back to 2 / 5 = 0.4. The drag reports at
    // once, the pick only when the gesture ends.
    slider.onChange (0.5f); // 2.5 slots: ties to even
    EXPECT_EQ (drags, std::vector<int> { 2 });
    EXPECT_FLOAT_EQ (slider.getValue(), 0.4f);
    slider.onGestureEnd();
    EXPECT_EQ (picks, std::vector<int> { 2 });

    slot = 5;
    screen.refresh();
    EXPECT_FLOAT_EQ (slider.getValue(), 1.0f) << "the slider follows the slot in use";

    // Without slots the clamp range would be empty: nothing is previewed or picked.
    screen.slotCount = 0;
    slider.onGestureStart();
    slider.onChange (0.3f);
    slider.onGestureEnd();
    // Both counts are still those of the first gesture.
    EXPECT_EQ (drags.size(), 1u);
    EXPECT_EQ (picks.size(), 1u);
}

TEST (FaceWidgets, ReadoutSqueezesATextTooWide)
{
    harrow::Readout readout;
    readout.ink = harrow::productInk();
    readout.colour = juce::Colours::white;
    readout.text = "0.0 dB";
    readout.setBounds (0, 0, 200, 26);
    const auto wide = readout.createComponentSnapshot (readout.getLocalBounds(), true, 1.0f);
    // Returns the first and last lit column, both inclusive. An image with nothing lit gives its
    // width and -1, a negative span that the assertion on the text width catches.
    auto columnsLit = [] (const juce::Image& image) {
        int left = image.getWidth(), right = -1;
        for (int x = 0; x < image.getWidth(); ++x)
            for (int y = 0; y < image.getHeight(); ++y)
                if (image.getPixelAt (x, y).getFloatAlpha() > 0.3f)
                {
                    left = std::min (left, x);
                    right = std::max (right, x);
                }
        return std::pair { left, right };
    };
    const auto [l, r] = columnsLit (wide);
    const int textWidth = r - l;
    ASSERT_GT (textWidth, 20);
    readout.setSize (textWidth * 10 / 12, 26); // 20 % too narrow
    const auto narrow = readout.createComponentSnapshot (readout.getLocalBounds(), true, 1.0f);
    const auto [nl, nr] = columnsLit (narrow);
    EXPECT_GE (nl, 0);
    EXPECT_LE (nr, readout.getWidth() - 1) << "squeezed to the readout, not clipped";
    // Guards against squeezing too far: a 60 pixel text in a 50 pixel readout must still span more
    // than 40.
    EXPECT_GT (nr - nl, readout.getWidth() * 8 / 10);
}

TEST (FaceWidgets, PlateHeightFitsTheName)
{
    const float full = 21.2265625f;
    const juce::String name ("HERON'S WAKE");
    // Measured with the same font and kerning as the last check, so the widths compare like with
    // like.
    const float w = face::textBounds (face::faceFont (full).withExtraKerningFactor (0.08f), name).getWidth();
    // Compared exactly: a name that fits keeps the full height untouched, and spare room does not
    // enlarge it.
    EXPECT_EQ (underwater::fitPlateHeight (name, w), full);
    EXPECT_EQ (underwater::fitPlateHeight (name, w + 10.0f), full);
    const float half = underwater::fitPlateHeight (name, w / 2.0f);
    // Half the width gives about half the height, 10.6 within 1.06; the check after it holds the
    // strict rule, that the name fits.
    EXPECT_NEAR (half, full / 2.0f, full * 0.05f);
    EXPECT_LE (face::textBounds (face::faceFont (half).withExtraKerningFactor (0.08f), name).getWidth(), w / 2.0f + 0.01f);
}
} // namespace facetests
