/*
 * Tests which display the tuner shows and what that choice does to the analyses behind it. The
 * first test fills in pluck and slot fields by hand and calls decideAuto alone. The second drives
 * whole ticks through TickRig, changing the mode, the floor and the editor flag between steps, and
 * the next tick has to pick each change up.
 */
#include "TunerFixture.h"
#include "tuner/TunerSettings.h"

#include <gtest/gtest.h>

#include <cmath>

using tunertest::TickRig;
using zephyramp::tuner::Tuner;

namespace
{
TEST (TunerModes, AutoChoosesThePerStringDisplayOncePerPluck)
{
    auto tuner = std::make_unique<Tuner>();
    tuner->buildNotes();
    struct Step
    {
        float windowMs;
        int pluck;
        int strings; // slots with a reading (state 2 or 3)
        bool poly;
        const char* why;
    };
    // One tuner runs through all rows, so each row starts from the choice the previous ones left.
    // The fourth stays true with a single string only because the third chose the per-string
    // display for pluck 1.
    const Step steps[] {
        { 0.0f, 0, 2, false, "no result yet" },
        { 40.0f, 1, 1, false, "one string of a new pluck" },
        { 40.0f, 1, 2, true, "a second string of the same pluck" },
        { 40.0f, 1, 1, true, "the choice holds within the pluck" },
        { 40.0f, 1, 0, true, "no readings: nothing decided" },
        { 40.0f, 2, 1, false, "a later pluck with one string decides anew" },
        { 0.0f, 3, 3, false, "a result without a window decides nothing" },
        { 40.0f, 3, 3, true, "three strings" },
    };
    for (const auto& s : steps)
    {
        tuner->poly.windowMs = s.windowMs;
        tuner->poly.pluckId = s.pluck;
        // Readings alternate between states 2 and 3 because both count; the slot after them gets
        // state 1, which must not. One string gives 2, 1, 0, 0, 0, 0.
        for (int i = 0; i < 6; ++i)
            tuner->slots[i].state = static_cast<std::uint8_t> (i < s.strings ? (i % 2 == 0 ? 2 : 3) : (i == s.strings ? 1 : 0));
        zephyramp::tuner::decideAuto (*tuner);
        EXPECT_EQ (tuner->autoPoly, s.poly) << s.why;
        EXPECT_EQ (tuner->polyShown, s.poly) << s.why;
    }
}

TEST (TunerModes, PolyModeFeedsThePolyAnalysisAndNeedleModeResetsIt)
{
    mbtest::ScopedHome home;
    TickRig rig (tunertest::product ("TunerModesPoly"));
    // The mode is written through this reference because a stored tuner_display of 2 reads back as
    // 0.
    int& mode = zephyramp::tuner::displaySetting (rig.product);
    mode = 2;
    rig.run (tunertest::sine (55.0), 0.3);
    EXPECT_TRUE (rig.tuner->polyShown);
    EXPECT_TRUE (rig.tuner->polyRan);
    EXPECT_EQ (rig.tuner->poly.preparedRate, 48000.0);
    EXPECT_NEAR (rig.tuner->poly.floorGain, 0.001, 1e-12);
    EXPECT_FALSE (rig.strobe->active);
    EXPECT_TRUE (rig.strobe->needsReset);
    EXPECT_GT (rig.pitch->frequency, 0.0f) << "the needle runs in every mode";

    // A floor change reaches the poly analysis on the next tick.
    zephyramp::tuner::floorSetting (rig.product) = -80;
    rig.step (tunertest::sine (55.0));
    EXPECT_NEAR (rig.tuner->poly.floorGain, 1e-4, 1e-12);

    // Idle in Poly mode keeps the Poly display.
    rig.editor = false;
    rig.step (tunertest::sine (55.0));
    EXPECT_TRUE (rig.tuner->polyShown);
    EXPECT_FALSE (rig.tuner->polyRan) << "idle resets the poly outputs";
    rig.editor = true;
    rig.step (tunertest::sine (55.0));
    ASSERT_TRUE (rig.tuner->polyRan);

    // Back to the needle: the poly outputs and the slots are reset.
    rig.tuner->slots[1].state = 2;
    mode = 0;
    rig.step (tunertest::sine (55.0));
    EXPECT_FALSE (rig.tuner->polyShown);
    EXPECT_FALSE (rig.tuner->polyRan);
    // The 2 planted above is gone, while the slot keeps its target, the second string of the
    // four-string bass tuning.
    EXPECT_EQ (rig.tuner->slots[1].state, 0);
    EXPECT_EQ (rig.tuner->slotCount, 4);
    EXPECT_NEAR (rig.tuner->slots[1].targetHz, 55.0f, 0.01f);
}
} // namespace
