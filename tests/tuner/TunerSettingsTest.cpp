/*
 * Checks how stored settings become usable values and how these reach the tuner's note table. The
 * setting functions turn what the file holds into an allowed value and keep the first result per
 * product. applyTuning carries the tuning and the reference into the tuner and leaves the table
 * alone while neither has changed. Because results are kept, each case uses a product id of its
 * own and stores its value before the first read.
 */
#include "TunerFixture.h"
#include "tuner/TunerSettings.h"

#include <gtest/gtest.h>

#include <string>

using namespace zephyramp::tuner;

namespace
{
TEST (TunerSettings, StoredValuesSnapToTheAllowedOnes)
{
    mbtest::ScopedHome home;
    struct Case
    {
        const char* key;
        juce::var stored; // void: no key in the file
        int expected;
    };
    // Numbers go to the nearest allowed value and a tie goes to the lower one: 434 lies midway
    // between 432 and 436 and gives 432, and -65 gives -70. 440.6 becomes 441, so fractions are
    // not cut off. Text holding a number is read as that number, while "loud" gives the default of
    // -60 and not the -50 that a 0 would give. For the display only 1 is kept; the other values
    // here become 0.
    const Case cases[] {
        { "tuner_display", {}, 0 },       { "tuner_display", 1, 1 },          { "tuner_display", 2, 0 },
        { "tuner_display", 3, 0 },        { "tuner_display", -1, 0 },         { "tuner_display", 7, 0 },
        { "tuner_reference_hz", {}, 440 }, { "tuner_reference_hz", 434, 432 }, { "tuner_reference_hz", 436, 436 },
        { "tuner_reference_hz", 500, 445 }, { "tuner_reference_hz", 300, 432 }, { "tuner_reference_hz", 0, 432 },
        { "tuner_reference_hz", "442", 442 }, { "tuner_reference_hz", 440.6, 441 },
        { "tuner_floor_db", {}, -60 },    { "tuner_floor_db", -65, -70 },     { "tuner_floor_db", -45, -50 },
        { "tuner_floor_db", -75, -80 },   { "tuner_floor_db", -55, -60 },     { "tuner_floor_db", 0, -50 },
        { "tuner_floor_db", -200, -80 },  { "tuner_floor_db", "loud", -60 },
    };

    int index = 0;
    for (const auto& c : cases)
    {
        const std::string id = "TunerSnap" + std::to_string (index++);
        if (! c.stored.isVoid())
            tunertest::store (id.c_str(), c.key, c.stored);
        const auto p = tunertest::product (id.c_str());
        const std::string key (c.key);
        const int value = key == "tuner_display" ? displaySetting (p)
                          : key == "tuner_reference_hz" ? referenceSetting (p)
                                                        : floorSetting (p);
        EXPECT_EQ (value, c.expected) << c.key << " = " << c.stored.toString();
    }
}

TEST (TunerSettings, ReadOncePerProductThenKept)
{
    mbtest::ScopedHome home;
    tunertest::store ("TunerOnce", "tuner_reference_hz", 436);
    const auto p = tunertest::product ("TunerOnce");
    // Held as a reference so that its address can be compared below and a write through it lands
    // in the kept value.
    int& reference = referenceSetting (p);
    EXPECT_EQ (reference, 436);

    // The file is not read again; the menu's writes through the reference stick.
    tunertest::store ("TunerOnce", "tuner_reference_hz", 444);
    EXPECT_EQ (&referenceSetting (p), &reference);
    EXPECT_EQ (referenceSetting (p), 436);
    reference = 441;
    EXPECT_EQ (referenceSetting (p), 441);
}

TEST (TunerSettings, TuningRowsOfTheProductsKindOnly)
{
    mbtest::ScopedHome home;
    struct Case
    {
        const char* id;
        int kind;
        const char* stored; // null: no key
        int row;
    };
    // The row is an index into one table shared by both kinds, where guitars fall back to row 0
    // and basses to row 4. An id of the other kind is treated like an unknown one: "guitar-drop-d"
    // gives row 1 for a guitar but row 4 for a bass.
    const Case cases[] {
        { "TunerRowBassNone", 1, nullptr, 4 },      { "TunerRowBassGuitarId", 1, "guitar-drop-d", 4 },
        { "TunerRowBass5", 1, "bass-5", 5 },        { "TunerRowBassHalf", 1, "bass-half-down", 8 },
        { "TunerRowBassJunk", 1, "ukulele", 4 },    { "TunerRowGuitarNone", 0, nullptr, 0 },
        { "TunerRowGuitarBassId", 0, "bass-5", 0 }, { "TunerRowGuitarDrop", 0, "guitar-drop-d", 1 },
    };
    for (const auto& c : cases)
    {
        if (c.stored != nullptr)
            tunertest::store (c.id, "tuner_tuning", c.stored);
        EXPECT_EQ (tuningSetting (tunertest::product (c.id, c.kind)), c.row) << c.id;
    }
}

TEST (TunerNotes, TheTickAppliesTheProductsTuningAndRebuildsOnAReferenceChange)
{
    mbtest::ScopedHome home;
    tunertest::store ("TunerNotesBass5", "tuner_tuning", "bass-5");
    const auto p = tunertest::product ("TunerNotesBass5");
    auto tuner = std::make_unique<Tuner>();

    // Starting state: the first row at 440.
    tuner->buildNotes();
    EXPECT_STREQ (tuner->tuning.id, "guitar");
    EXPECT_EQ (tuner->slotCount, 6);
    EXPECT_NEAR (tuner->stringHz[0], 82.41, 0.01);

    applyTuning (*tuner, p);
    EXPECT_STREQ (tuner->shownTuningId, "bass-5");
    ASSERT_EQ (tuner->slotCount, 5);
    const double expected[] { 30.87, 41.20, 55.00, 73.42, 98.00 };
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_NEAR (tuner->stringHz[i], expected[i], 0.01) << i;
        EXPECT_EQ (tuner->order[i], i);
        EXPECT_FLOAT_EQ (tuner->slots[i].targetHz, static_cast<float> (tuner->stringHz[i]));
        EXPECT_EQ (tuner->slots[i].levelDb, -200.0f);
    }
    // Slot 5 held a string under the six-string starting tuning, so the rebuild has to clear slots
    // the new tuning does not use.
    EXPECT_EQ (tuner->slots[5].targetHz, 0.0f);
    // Twice the highest string times a fixed factor: 2 * 97.9989 * 1.1355 is about 222.56.
    EXPECT_NEAR (tuner->searchTopHz, 2.0 * 97.9989 * 1.1355044290708773, 1e-3);
    EXPECT_NEAR (tuner->searchTopHz, 222.6, 0.05);

    // An unchanged tuning leaves the table (and the slots) alone; a new reference rebuilds it.
    tuner->slots[0].state = 2;
    applyTuning (*tuner, p);
    // The planted 2 works as a marker: it survives as long as the table is not rebuilt, and the 0
    // after the reference change proves that it was.
    EXPECT_EQ (tuner->slots[0].state, 2);
    referenceSetting (p) = 442;
    applyTuning (*tuner, p);
    EXPECT_EQ (tuner->referenceHz, 442.0);
    EXPECT_EQ (tuner->slots[0].state, 0);
    // String frequencies scale with the reference: 55 * 442 / 440 = 55.25.
    EXPECT_NEAR (tuner->stringHz[2], 55.25, 0.01);

    // The band top follows the analysis rate.
    tuner->analysisRate = 400.0;
    tuner->buildNotes();
    // The reference is 442 by now, so the search top is about 223.6 Hz and the formula below would
    // give about 277 Hz. At an analysis rate of 400 Hz the band stops at 144 Hz instead, which is
    // 0.36 of the rate; at 48 kHz the formula applies.
    EXPECT_DOUBLE_EQ (tuner->bandTopHz, 144.0);
    tuner->analysisRate = 48000.0;
    tuner->buildNotes();
    EXPECT_DOUBLE_EQ (tuner->bandTopHz, 1.15 * tuner->searchTopHz + 20.0);
}

TEST (TunerNotes, OrderSortsByFrequency)
{
    auto tuner = std::make_unique<Tuner>();
    // order lists string indices from the lowest note to the highest: note 40 is at index 1, 45 at
    // 2 and 50 at 0. Only the first three entries belong to the tuning, so the zeros after them
    // must not be sorted in.
    tuner->tuning = { "test", "Test", 3, { 50, 40, 45, 0, 0, 0 } };
    tuner->buildNotes();
    EXPECT_EQ (tuner->order[0], 1);
    EXPECT_EQ (tuner->order[1], 2);
    EXPECT_EQ (tuner->order[2], 0);
    EXPECT_EQ (tuner->slotCount, 3);
}
} // namespace
