#include "TunerFixture.h"
#include "tuner/TunerSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using tunertest::TickRig;

namespace
{
TEST (TunerStrobe, DriftShowsHowFarTheToneIsFromItsNote)
{
    mbtest::ScopedHome home;
    struct Case
    {
        double note; // MIDI
        double cents;
        double drift;
    };
    // Drift is the beat rate scaled to a 440 Hz target: 5 cents is about 1.27 at any pitch.
    const Case cases[] { { 45, 5.0, 1.272 }, { 45, 0.0, 0.0 }, { 45, -5.0, -1.270 }, { 57, 5.0, 1.272 } };
    int index = 0;
    for (const auto& c : cases)
    {
        const std::string id = "TunerStrobe" + std::to_string (index++);
        tunertest::store (id.c_str(), "tuner_display", 1);
        TickRig rig (tunertest::product (id.c_str()));
        const double hz = 440.0 * std::pow (2.0, (c.note - 69.0 + c.cents / 100.0) / 12.0);
        rig.run (tunertest::sine (hz), 2.0);

        const auto& s = *rig.strobe;
        EXPECT_TRUE (s.active);
        EXPECT_TRUE (s.tracking);
        EXPECT_EQ (s.note, static_cast<int> (c.note));
        ASSERT_TRUE (s.partials[0].locked) << id;
        EXPECT_FLOAT_EQ (s.partials[0].level, 1.0f);
        EXPECT_NEAR (s.partials[0].drift, c.drift, 0.03) << id;
        EXPECT_LT (s.partials[1].level, 0.1f) << "a pure tone has no second harmonic";

        // The display phase moves with the drift: about drift x 1/30 cycles per tick.
        const double before = s.partials[0].displayPhase;
        rig.step (tunertest::sine (hz));
        double moved = s.partials[0].displayPhase - before;
        moved -= std::round (moved);
        EXPECT_NEAR (moved, c.drift / 30.0, 0.005) << id;
    }
}

TEST (TunerStrobe, StopsOnSilenceRetunesOnAReferenceChangeAndRestartsInOtherModes)
{
    mbtest::ScopedHome home;
    tunertest::store ("TunerStrobeLife", "tuner_display", 1);
    TickRig rig (tunertest::product ("TunerStrobeLife"));
    rig.run (tunertest::sine (110.0), 1.5);
    ASSERT_TRUE (rig.strobe->partials[0].locked);

    // A 1 Hz reference change retunes on the next tick even though the note stays.
    zephyramp::tuner::referenceSetting (rig.product) = 441;
    rig.step (tunertest::sine (110.0));
    EXPECT_EQ (rig.strobe->note, 45);
    EXPECT_FLOAT_EQ (rig.strobe->noteReferenceHz, 441.0f);
    EXPECT_NEAR (rig.strobe->targetHz, 110.25, 1e-9);
    zephyramp::tuner::referenceSetting (rig.product) = 440;
    rig.run (tunertest::sine (110.0), 1.0);
    ASSERT_TRUE (rig.strobe->partials[0].locked);

    // Silence: once the power fell 24 dB under the held power every level and drift reads 0.
    rig.run (tunertest::silence(), 0.2);
    for (const auto& p : rig.strobe->partials)
    {
        EXPECT_EQ (p.level, 0.0f);
        EXPECT_EQ (p.drift, 0.0);
    }

    // Another mode, or the tuner idle, makes the next strobe tick start over on new samples only.
    zephyramp::tuner::displaySetting (rig.product) = 0;
    rig.step (tunertest::sine (110.0));
    EXPECT_FALSE (rig.strobe->active);
    EXPECT_TRUE (rig.strobe->needsReset);
    zephyramp::tuner::displaySetting (rig.product) = 1;
    rig.step (tunertest::sine (110.0));
    EXPECT_TRUE (rig.strobe->active);
    EXPECT_FALSE (rig.strobe->needsReset);
    EXPECT_EQ (rig.strobe->lastTotal, rig.ring->total.load());
    rig.editor = false;
    rig.step (tunertest::sine (110.0));
    EXPECT_TRUE (rig.strobe->active) << "idle in strobe mode still shows the strobe";
    EXPECT_TRUE (rig.strobe->needsReset);
}

TEST (TunerStrobe, PartialsAtOrAboveNearNyquistAreDisabled)
{
    auto strobe = std::make_unique<zephyramp::tuner::StrobeState>();
    strobe->reset (48000.0);
    // MIDI 113 is about 5588 Hz: its fourth harmonic lies above 0.45 x 48000.
    strobe->retune (113, 440.0f);
    EXPECT_TRUE (strobe->partials[0].active);
    EXPECT_TRUE (strobe->partials[1].active);
    EXPECT_FALSE (strobe->partials[2].active);
    EXPECT_EQ (strobe->partials[2].inc, 0.0);
    // MIDI 125 (about 11175 Hz): the fundamental alone.
    strobe->retune (125, 440.0f);
    EXPECT_TRUE (strobe->partials[0].active);
    EXPECT_FALSE (strobe->partials[1].active);

    // advancePhases keeps the oscillators in time: n samples move the phase by n x inc.
    strobe->retune (45, 440.0f);
    const double inc = strobe->partials[0].inc;
    strobe->partials[0].phase = 0.25;
    strobe->advancePhases (1000);
    EXPECT_NEAR (strobe->partials[0].phase, std::fmod (0.25 + 1000 * inc, 1.0), 1e-9);
    EXPECT_NEAR (strobe->partials[0].phasorRe, std::cos (2.0 * 3.14159265358979323846 * strobe->partials[0].phase), 1e-12);
    EXPECT_EQ (strobe->sampleCounter, 1000);
}
} // namespace
