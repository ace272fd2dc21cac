/*
 * Checks the needle's pitch reading and the mains hum classification, mostly through whole ticks:
 * TickRig writes a synthetic signal into the ring, advances a fake clock and runs a tick, and the
 * tests then read PitchState. One test calls publish directly to pin the smoothing without any
 * signal. Each rig has its own product id, since a setting is read once per product and then kept;
 * a stored value therefore has to be in place before the first tick.
 */
#include "TunerFixture.h"
#include "testkit/AllocationGuard.h"
#include "tuner/TunerSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using tunertest::TickRig;

namespace
{
constexpr double pi = 3.14159265358979323846;

TEST (TunerNeedle, SteadySineGivesItsFrequencyAndNote)
{
    mbtest::ScopedHome home;
    TickRig rig (tunertest::product ("TunerNeedleA2"));
    rig.run (tunertest::sine (110.0), 0.5);
    EXPECT_NEAR (rig.pitch->frequency, 110.0f, 0.05f);
    EXPECT_NEAR (rig.pitch->cents, 0.0f, 0.5f);
    // Two octaves below 440 Hz: 12 * log2 (110 / 440) + 69 = -24 + 69 = 45.
    EXPECT_EQ (std::lround (12.0 * std::log2 (rig.pitch->frequency / 440.0) + 69.0), 45) << "A2";
    EXPECT_STREQ (rig.tuner->tuning.id, "bass-4") << "the first tick applies the product's tuning";

    // Other rates and a low bass string.
    for (const double rate : { 44100.0, 96000.0 })
    {
        TickRig other (tunertest::product (rate == 44100.0 ? "TunerNeedle441" : "TunerNeedle96"), rate);
        other.run (tunertest::sine (41.2034), 0.6);
        EXPECT_NEAR (other.pitch->frequency, 41.2034f, 0.05f) << rate;
    }
}

TEST (TunerNeedle, CentsFollowADetunedToneAndTheNoteIsHeld700ms)
{
    mbtest::ScopedHome home;
    TickRig rig (tunertest::product ("TunerNeedleSharp"));
    // Ten cents above 440 Hz, about 442.55 Hz.
    const double hz = 440.0 * std::pow (2.0, 10.0 / 1200.0);
    rig.step (tunertest::sine (hz));
    rig.run (tunertest::sine (hz), 0.6);
    EXPECT_NEAR (rig.pitch->frequency, hz, 0.1);
    EXPECT_NEAR (rig.pitch->cents, 10.0f, 0.3f);

    // After the tone stops the needle keeps its frequency until 700 ms have passed without an
    // estimate, then shows no note.
    const float held = rig.pitch->frequency;
    bool dropped = false;
    // The ring still holds the tone when the silence begins, so estimates can go on for some
    // ticks. The hold is therefore measured from lastEstimateMs and not from the first silent
    // step. Ninety steps are 3 s, which leaves room for both.
    for (int i = 0; i < 90 && ! dropped; ++i)
    {
        rig.step (tunertest::silence());
        const auto sinceEstimate = rig.now - rig.pitch->lastEstimateMs;
        if (rig.pitch->frequency == 0.0f)
        {
            dropped = true;
            EXPECT_GT (sinceEstimate, 700u);
            // Ticks are 33 or 34 ms apart after rounding, so the first one past 700 ms comes at
            // 734 ms at the latest.
            EXPECT_LE (sinceEstimate, 734u);
        }
        else
        {
            EXPECT_LE (sinceEstimate, 700u);
            EXPECT_GT (rig.pitch->frequency, 0.99f * held);
        }
    }
    EXPECT_TRUE (dropped);
    EXPECT_NEAR (rig.pitch->cents, 10.0f, 1.0f) << "cents keep their value";
}

TEST (TunerNeedle, FreshEstimateSetsCentsAndLaterOnesMoveThirtyPercent)
{
    auto pitch = std::make_unique<zephyramp::tuner::PitchState>();
    pitch->prepare (48000.0);
    pitch->referenceHz = 440.0f;
    const float sharp = 440.0f * std::pow (2.0f, 20.0f / 1200.0f);
    pitch->publish (440.0f, 1000);
    EXPECT_NEAR (pitch->cents, 0.0f, 1e-3f);
    pitch->publish (sharp, 1033);
    EXPECT_FLOAT_EQ (pitch->frequency, sharp) << "the upper median of two";
    EXPECT_NEAR (pitch->cents, 0.3f * 20.0f, 0.01f);
    pitch->publish (sharp, 1066);
    pitch->publish (sharp, 1100);
    // Starting from 0, each publish closes 30 % of the remaining distance to 20 cents: 6, then
    // 10.2, then 13.14. The gaps of 33 and 34 ms keep these estimates from counting as fresh.
    EXPECT_NEAR (pitch->cents, 20.0f * (1.0f - 0.7f * 0.7f * 0.7f), 0.01f) << "30 % of the way per tick";
    // After more than 100 ms without an estimate the next one is fresh: cents set directly.
    pitch->publish (sharp, 1300);
    EXPECT_NEAR (pitch->cents, 20.0f, 0.01f);
}

TEST (TunerNeedle, InputBelowTheFloorGivesNoEstimate)
{
    mbtest::ScopedHome home;
    struct Case
    {
        const char* id;
        int floorDb;
        double amplitude;
        bool estimate;
    };
    // The RMS of a sine is its amplitude divided by the square root of 2, so 0.002 is about -57
    // dBFS and lies under the -50 floor of the last row. The 0.0005 tone appears with two floors
    // to show that the stored setting decides, not the level alone.
    const Case cases[] {
        { "TunerFloorQuiet", -60, 0.0005, false }, // RMS about -69 dBFS
        { "TunerFloorAbove", -60, 0.005, true },   // about -49 dBFS
        { "TunerFloorLow", -80, 0.0005, true },
        { "TunerFloorHigh", -50, 0.002, false },
    };
    for (const auto& c : cases)
    {
        tunertest::store (c.id, "tuner_floor_db", c.floorDb);
        TickRig rig (tunertest::product (c.id));
        rig.run (tunertest::sine (110.0, c.amplitude), 0.5);
        EXPECT_EQ (rig.pitch->frequency > 0.0f, c.estimate) << c.id;
    }
}

TEST (TunerNeedle, IdleWithoutEditorOrTunerOffAndRestartOnARateChange)
{
    mbtest::ScopedHome home;
    TickRig rig (tunertest::product ("TunerIdle"));
    rig.editor = false;
    rig.run (tunertest::sine (110.0), 0.3);
    EXPECT_EQ (rig.pitch->preparedRate, 0.0) << "nothing runs without an editor";
    EXPECT_TRUE (rig.strobe->needsReset);

    rig.editor = true;
    rig.run (tunertest::sine (110.0), 0.3);
    ASSERT_GT (rig.pitch->frequency, 0.0f);
    rig.tunerOn = 0.0f;
    rig.run (tunertest::sine (220.0), 0.3);
    EXPECT_NEAR (rig.pitch->frequency, 110.0f, 0.5f) << "the needle keeps its last value while idle";

    rig.tunerOn = 1.0f;
    rig.rate = 44100.0;
    // No samples are written here, so the changed rate alone has to cause the new preparation.
    rig.tick();
    EXPECT_EQ (rig.pitch->preparedRate, 44100.0);
    EXPECT_EQ (rig.pitch->readingCount, 1) << "the hum history restarted";
    // No device rate: no preparation, no estimate.
    TickRig none (tunertest::product ("TunerNoRate"), 48000.0);
    none.rate = 0.0;
    // step() would write nothing at a rate of 0, because its block length is rate / 30, so one
    // 1600-sample block goes in by hand.
    none.ring->writeBlock (none.block, 1600);
    none.tick();
    EXPECT_EQ (none.pitch->preparedRate, 0.0);
    EXPECT_EQ (none.pitch->frequency, 0.0f);
}

TEST (TunerNeedle, TicksAllocateNothingOncePrepared)
{
    mbtest::ScopedHome home;
    for (const char* id : { "TunerAllocNeedle", "TunerAllocStrobe" })
    {
        if (std::string (id) == "TunerAllocStrobe")
            tunertest::store (id, "tuner_display", 1);
        TickRig rig (tunertest::product (id));
        // Preparation and the first reads of the settings happen in this run, before the guard
        // exists. The signal of the second run is built while the guard is alive, so its captures
        // have to stay small enough for std::function to hold without the heap.
        rig.run (tunertest::sine (110.0), 0.5);
        mbtest::AllocationGuard guard;
        rig.run (tunertest::sine (110.0), 0.2);
        EXPECT_EQ (guard.count(), 0) << id;
    }
}

TEST (TunerHum, SteadyMainsTonesAreClassifiedAndAPluckIsNot)
{
    mbtest::ScopedHome home;
    struct Case
    {
        double hz;
        int humHz;
    };
    // Multiples of 50 and 60 Hz map to their mains frequency. 55 Hz is just as steady and reaches
    // state 2 as well, but it belongs to neither and leaves humHz at 0.
    const Case cases[] { { 50, 50 }, { 100, 50 }, { 150, 50 }, { 60, 60 }, { 120, 60 }, { 240, 60 }, { 55, 0 } };
    int index = 0;
    for (const auto& c : cases)
    {
        const std::string id = "TunerHum" + std::to_string (index++);
        TickRig rig (tunertest::product (id.c_str()));
        rig.run (tunertest::sine (c.hz, 0.2), 2.0);
        EXPECT_EQ (rig.pitch->humState, 2) << c.hz;
        EXPECT_EQ (rig.pitch->humHz, c.humHz) << c.hz;
        if (c.humHz != 0)
        {
            // The level is an RMS value: an amplitude of 0.2 gives about -17 dB.
            EXPECT_NEAR (rig.pitch->humLevelDb, 20.0f * std::log10 (0.2f / std::sqrt (2.0f)), 0.2f) << c.hz;
        }
    }

    // A plucked 50 Hz note that decays: never steady, never hum.
    TickRig pluck (tunertest::product ("TunerHumPluck"));
    pluck.run (tunertest::silence(), 0.3);
    // Signals get absolute time, so the 0.3 s of silence is subtracted to make the pluck's age 0
    // at its first sample.
    const double start = static_cast<double> (pluck.written) / pluck.rate;
    bool everHum = false;
    const auto decaying = [start] (double t) {
        const double age = t - start;
        return static_cast<float> (0.5 * std::exp (-age / 0.8) * std::sin (2.0 * pi * 50.0 * age));
    };
    // 105 steps are 3.5 s. The tone loses about 10.9 dB per second, from about -9 to -47 dBFS, so
    // it stays above the default -60 floor and the frequency check after the loop still has a note
    // to find.
    for (int i = 0; i < 105; ++i)
    {
        pluck.step (decaying);
        // Collected on each tick, because a short false classification during the decay would no
        // longer show at the end.
        everHum = everHum || pluck.pitch->humHz != 0;
    }
    EXPECT_GT (pluck.pitch->frequency, 0.0f);
    EXPECT_FALSE (everHum);
    EXPECT_NE (pluck.pitch->humState, 2);
}

TEST (TunerHum, AHumThatStopsLeavesTheSteadyState)
{
    mbtest::ScopedHome home;
    TickRig rig (tunertest::product ("TunerHumStops"));
    rig.run (tunertest::sine (50.0, 0.2), 2.0);
    // Without this the checks below would also pass for a hum that was never found.
    ASSERT_EQ (rig.pitch->humHz, 50);
    // A 12 dB step down: a fall of more than 3 dB within 100 ms leaves the steady state.
    rig.run (tunertest::sine (50.0, 0.05), 0.2);
    EXPECT_NE (rig.pitch->humState, 2);
    EXPECT_EQ (rig.pitch->humHz, 0);
}
} // namespace
