// The channel key layout as pure functions: rows of keys, which switch each key stands for, the
// knobs' tone curves and the assembled layout.

#include "panel/KeyPlan.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace zephyramp;
using namespace zephyramp::face;

TEST (KeyPlan, RowsPackSpreadCutAndShrink)
{
    struct Case
    {
        const char* what;
        ConsoleRow row;
        int n;
        std::vector<float> centres; // relative to the strip's left edge
        float scale;
    };
    const Case cases[] = {
        { "packed at scale 1, 100 apart", { { 0, 0, 1000, 80 }, 100, 80, 0.5f, false, false }, 4, { 350, 450, 550, 650 }, 1.0f },
        { "even cells", { { 0, 0, 1000, 80 }, 100, 80, 0.5f, false, true }, 4, { 125, 375, 625, 875 }, 1.0f },
        { "shrunk to fit", { { 0, 0, 300, 80 }, 100, 80, 0.5f, false, false }, 4, { 31.5789f, 110.5263f, 189.4737f, 268.4211f }, 300.0f / 380.0f },
        // At the smallest scale 0.5 only (120 / 0.5 - 80) / 100 + 1 = 2 keys fit.
        { "too narrow: fewer keys, never smaller", { { 0, 0, 120, 80 }, 100, 80, 0.5f, false, false }, 4, { 35, 85 }, 0.5f },
        // Spread over the room there is at scale 1: nine key widths between the outer centres.
        { "spread over the room", { { 0, 0, 1000, 80 }, 100, 80, 0.5f, true, false }, 3, { 50, 500, 950 }, 1.0f },
        { "even cells too narrow", { { 0, 0, 150, 80 }, 100, 80, 0.5f, false, true }, 4, { 25, 75, 125 }, 0.5f },
        { "no key width", { { 0, 0, 1000, 80 }, 0, 80, 0.5f, false, false }, 4, {}, 1.0f },
        { "nothing to lay", { { 0, 0, 1000, 80 }, 100, 80, 0.5f, false, false }, 0, {}, 1.0f },
    };
    for (const auto& c : cases)
    {
        auto row = c.row;
        row.area = row.area.withPosition (200.0f, 40.0f);
        const auto placed = layRow (row, c.n);
        ASSERT_EQ (placed.centres.size(), c.centres.size()) << c.what;
        for (size_t i = 0; i < c.centres.size(); ++i)
        {
            EXPECT_NEAR (placed.centres[i].x, 200.0f + c.centres[i], 0.01f) << c.what << " key " << i;
            EXPECT_FLOAT_EQ (placed.centres[i].y, 80.0f) << c.what; // the strip's centre line
        }
        EXPECT_NEAR (placed.scale, c.scale, 1e-5f) << c.what;
    }
}

TEST (KeyPlan, SwitchesBecomeKeysOnlyWhenTheyFitWhole)
{
    const std::vector<DeviceSwitch> switches {
        { 0, "Bright", { "Off", "On" }, 0, false },     // one key, lit at 1
        { 1, "Mode", { "Normal", "off" }, 0, false },   // one key, lit at 0
        { 2, "Voice", { "1", "2", "3" }, 0, false },    // three plain keys under one word
        { 3, "Held", { "Off", "On" }, 0, true },        // held: never on a key
        { 4, "Shape", { "A", "B", "C", "D" }, 0, false }, // four keys: only one free, skipped whole
        { 5, "Fat", { "Off", "On" }, 0, false },        // still gets the last key
    };
    const auto spots = switchSpots ({}, 0, switches);
    ASSERT_EQ (spots.size(), 6u);
    struct Expect
    {
        int button, control, lit, off;
        const char *text, *sub;
    };
    const Expect expected[] = {
        { 2, 0, 1, 0, "BRIGHT", "" }, { 3, 1, 0, 1, "MODE", "" }, { 4, 2, 0, -1, "1", "VOICE" },
        { 5, 2, 1, -1, "2", "VOICE" }, { 6, 2, 2, -1, "3", "VOICE" }, { 7, 5, 1, 0, "FAT", "" },
    };
    for (size_t i = 0; i < spots.size(); ++i)
    {
        EXPECT_EQ (spots[i].button, expected[i].button) << i;
        EXPECT_EQ (spots[i].control, expected[i].control) << i;
        EXPECT_EQ (spots[i].litValue, expected[i].lit) << i;
        EXPECT_EQ (spots[i].offIndex, expected[i].off) << i;
        EXPECT_EQ (spots[i].text, expected[i].text) << i;
        EXPECT_EQ (spots[i].sub, expected[i].sub) << i;
        EXPECT_FALSE (spots[i].dead);
    }

    // Values that are not all plain carry the switch's name on the plain ones only.
    const auto mixed = switchSpots ({}, 0, { { 0, "Tone", { "Dark", "2" }, 0, false } });
    ASSERT_EQ (mixed.size(), 2u);
    EXPECT_EQ (mixed[0].text, "DARK");
    EXPECT_EQ (mixed[1].text, "TONE 2");
    EXPECT_TRUE (mixed[1].sub.isEmpty());
}

TEST (KeyPlan, AFaceNamesItsSwitchesAndALackingOneIsDead)
{
    const std::vector<DeviceSwitch> switches { { 0, "Bright", { "On", "Off" }, 0, false }, { 1, "Deep", { "Off", "On" }, 0, true } };
    const std::vector<juce::StringArray> words { { "bright " }, { "Deep", "Bright" } };

    const auto first = switchSpots (words, 0, switches);
    ASSERT_EQ (first.size(), 1u);
    EXPECT_EQ (first[0].control, 0);
    EXPECT_EQ (first[0].offIndex, 1);
    EXPECT_EQ (first[0].litValue, 0);
    EXPECT_EQ (first[0].text, "BRIGHT");

    // Beyond the list the last entry counts; a held switch is not found, so its key is dead.
    const auto last = switchSpots (words, 7, switches);
    ASSERT_EQ (last.size(), 2u);
    EXPECT_TRUE (last[0].dead);
    EXPECT_EQ (last[0].text, "DEEP");
    EXPECT_EQ (last[0].control, -1);
    EXPECT_EQ (last[0].litValue, -1);
    EXPECT_FALSE (last[1].dead);
    EXPECT_EQ (last[1].button, 3);
}

TEST (KeyPlan, ToneCurvesFollowTheBandsOrTheTable)
{
    ToneControlView flat;
    flat.bands = { { 1, 1000.0, 1.0, 0.0, 0.0, 0.5 } };
    EXPECT_EQ (toneCurve (flat), std::vector<float> (40, 0.5f));
    EXPECT_EQ (toneCurve (ToneControlView {}), std::vector<float> (40, 0.5f));

    // A low shelf swinging 24 dB: highest at the low end, lowest at the top.
    ToneControlView shelf;
    shelf.bands = { { 0, 150.0, 0.7, 12.0, 24.0, 0.5 } };
    const auto low = toneCurve (shelf);
    ASSERT_EQ (low.size(), 40u);
    EXPECT_NEAR (low.front(), 1.0f, 1e-3f);
    EXPECT_NEAR (low.back(), 0.0f, 1e-3f);
    for (size_t i = 1; i < low.size(); ++i)
        EXPECT_LE (low[i], low[i - 1] + 1e-6f);

    // Without bands: the last position's bands, else its correction table (here rising linearly
    // in log frequency between 20 Hz and 20 kHz).
    ToneControlView table;
    table.positions = { { "0", {}, { 5.0, 5.0 } }, { "100", {}, { -6.0, 0.0, 6.0 } } };
    const auto rising = toneCurve (table);
    EXPECT_NEAR (rising.front(), 0.0f, 1e-6f);
    EXPECT_NEAR (rising.back(), 1.0f, 1e-6f);
    const double mid = std::log (30.0 * std::pow (16000.0 / 30.0, 20.0 / 39.0) / 20.0) / std::log (1000.0);
    EXPECT_NEAR (rising[20], static_cast<float> ((mid - std::log (30.0 / 20.0) / std::log (1000.0))
                                                 / (std::log (16000.0 / 20.0) / std::log (1000.0) - std::log (30.0 / 20.0) / std::log (1000.0))),
                 1e-4f);
}

TEST (KeyPlan, TheLayoutPlacesKnobsFilterKeysSwitchKeysCaptionsAndFrame)
{
    ConsolePlaces places;
    places.toneRow = { { 0, 100, 600, 200 }, 150, 130, 0.6f, false, false };
    places.toneGeometry = { 120, 330, 0, 50, 9 };
    places.keys = { juce::Point<float> (1000, 200), juce::Point<float> (1100, 200) };
    places.keySize = 50;
    places.keyWidth = 0;
    places.keyHeight = 40;
    places.keyRow = { { 1000, 300, 600, 100 }, 100, 60, 0.5f, false, false };
    places.keyGeometry.values = { 10, 12, 80, 270, 390, 84 };
    places.hasFilterKeys = true;

    ChannelKnobs knobs;
    knobs.names = { "Bass", "Treble" };
    knobs.parameterIds = { "preamp_meas1", "preamp_meas2" };
    knobs.controls.resize (1);
    knobs.controls[0].bands = { { 0, 150.0, 0.7, 12.0, 24.0, 0.5 } };
    const auto spots = switchSpots ({}, 0, { { 0, "Voice", { "1", "2" }, 0, false } });

    const auto layout = keyLayout (places, knobs, spots);
    ASSERT_EQ (layout.tones.size(), 2u);
    EXPECT_EQ (layout.tones[0].text, "BASS");
    EXPECT_EQ (layout.tones[1].param, "preamp_meas2");
    EXPECT_EQ (layout.tones[0].box, juce::Rectangle<float> (165, 140, 120, 120));
    EXPECT_EQ (layout.tones[0].label, juce::Rectangle<float> (225 - 71, 366, 142, 28));
    EXPECT_EQ (layout.tones[0].curve.size(), 40u);
    EXPECT_TRUE (layout.tones[1].curve.empty()); // no tone control for it
    EXPECT_FLOAT_EQ (layout.toneExtra, 9.0f);

    ASSERT_EQ (layout.keys.size(), 4u);
    EXPECT_EQ (layout.firstSwitch, 2);
    EXPECT_EQ (layout.keys[0].text, "HPF");
    EXPECT_EQ (layout.keys[0].box, juce::Rectangle<float> (975, 180, 50, 40)); // keySize wide, keyHeight high
    EXPECT_TRUE (layout.keys[0].capsOnly);
    EXPECT_EQ (layout.keys[2].box, juce::Rectangle<float> (1225, 325, 50, 50));
    EXPECT_EQ (layout.keys[2].label, juce::Rectangle<float> (1208, 380, 84, 20));

    ASSERT_EQ (layout.groupCaptions.size(), 1u);
    EXPECT_EQ (layout.groupCaptions[0].text, "VOICE");
    EXPECT_EQ (layout.groupCaptions[0].box, juce::Rectangle<float> (1200, 260, 200, 20));
    EXPECT_EQ (layout.frame, juce::Rectangle<float> (1250 - 60, 310, 100 + 122, 80));

    // Equal inputs give equal layouts; a changed word does not.
    EXPECT_TRUE (layout == keyLayout (places, knobs, spots));
    auto other = spots;
    other[1].text = "TWO";
    EXPECT_TRUE (layout != keyLayout (places, knobs, other));

    places.hasFilterKeys = false;
    EXPECT_EQ (keyLayout (places, knobs, spots).firstSwitch, 0);
}
} // namespace
