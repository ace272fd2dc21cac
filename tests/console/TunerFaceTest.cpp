// The tuner face over the processor's tuner records, fed through the real block function and the
// tuner's 30 Hz analysis step with a clock of its own: the note and its cents, the strobe's drift
// with detune, and silence showing no note.

#include "ConsoleFixture.h"

#include "panel/ConsoleProbe.h"
#include "tuner/TunerSettings.h"
#include "tuner/TunerTick.h"
#include "testkit/ProcessorProbe.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace consoletest;

class TunerFixture : public ConsoleFixture
{
public:
    static constexpr double rate = 48000.0;
    static constexpr int block = 320, blocksPerTick = 5; // 1600 samples: one tick at 30 Hz

    explicit TunerFixture (int display = 0) : displayed (zephyramp::tuner::displaySetting (product())), kept (displayed)
    {
        displayed = display;
        setReal ("tuner_on", 1.0f);
        processor->prepareToPlay (rate, block);
    }
    ~TunerFixture()
    {
        processor->releaseResources();
        displayed = kept;
    }

    zephyramp::tuner::TunerProduct product() const
    {
        return { processor->product.id, processor->product.isBass(), processor->product.tunerLowestHz };
    }

    /** Plays a sine (0 Hz: silence) for the given seconds, one analysis step every 1600 samples. */
    void play (double hz, double seconds)
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        const int ticks = (int) std::ceil (seconds * 30.0);
        for (int t = 0; t < ticks; ++t)
        {
            for (int b = 0; b < blocksPerTick; ++b)
            {
                for (int i = 0; i < block; ++i)
                {
                    const float v = hz > 0.0 ? 0.3f * (float) std::sin (phase) : 0.0f;
                    phase = std::fmod (phase + 2.0 * juce::MathConstants<double>::pi * hz / rate, 2.0 * juce::MathConstants<double>::pi);
                    buffer.setSample (0, i, v);
                    buffer.setSample (1, i, v);
                }
                processor->processBlock (buffer, midi);
            }
            tick();
        }
    }

    /** The processor's tuner step with the test's clock in place of the system's. */
    void tick()
    {
        zephyramp::tuner::TickInputs in;
        in.product = product();
        in.editorPresent = processor->getActiveEditor() != nullptr;
        in.tunerOn = processor->parameters.getRawParameterValue ("tuner_on")->load();
        in.deviceRate = rate;
        nowMs += 1000 / 30;
        in.nowMs = nowMs;
        zephyramp::tuner::runTunerTick (in, probe (*processor).tunerRing, probe (*processor).tunerPitch, probe (*processor).tunerStrobe, probe (*processor).tuner);
    }

    zephyramp::face::TunerFace& tuner() { return zephyramp::face::ConsoleProbe::tunerFace (*face); }

    int& displayed;
    const int kept;
    double phase = 0.0;
    std::uint32_t nowMs = 100000;
};

double centsBetween (double hz, double referenceHz) { return 1200.0 * std::log2 (hz / referenceHz); }

TEST (ConsoleTunerFace, TheNoteAndItsCentsOfARealTone)
{
    struct Case
    {
        double hz;
        const char* note;
        double noteHz;
    };
    const Case cases[] = { { 41.2, "E1", 41.2034 }, { 110.0, "A2", 110.0 }, { 110.0 * std::pow (2.0, 20.0 / 1200.0), "A2", 110.0 } };
    for (const auto& c : cases)
    {
        TunerFixture f;
        f.play (c.hz, 1.5);
        const auto r = f.tuner().reading();
        EXPECT_TRUE (r.showNote) << c.hz;
        EXPECT_EQ (r.noteText, c.note) << c.hz;
        EXPECT_EQ (r.state, "ON");
        EXPECT_NEAR (r.cents, centsBetween (c.hz, c.noteHz), 1.0) << c.hz;
        EXPECT_NEAR (probe (*f.processor).tunerPitch.frequency, c.hz, c.hz * 0.0006) << c.hz; // a cent
    }
}

TEST (ConsoleTunerFace, SilenceShowsNoNote)
{
    TunerFixture f;
    f.play (0.0, 1.0);
    EXPECT_FALSE (f.tuner().reading().showNote);
    EXPECT_TRUE (f.tuner().reading().noteText.isEmpty());

    // A note, then silence: the note goes.
    f.play (110.0, 1.0);
    ASSERT_EQ (f.tuner().reading().noteText, "A2");
    f.play (0.0, 3.0);
    EXPECT_FALSE (f.tuner().reading().showNote);
    EXPECT_TRUE (f.tuner().reading().noteText.isEmpty());
}

TEST (ConsoleTunerFace, TheStrobeDriftsWithDetune)
{
    // Drift of the fundamental's strobe band after two seconds of a tone detuned from A2.
    auto driftAt = [] (double cents) {
        TunerFixture f (1);
        f.play (110.0 * std::pow (2.0, cents / 1200.0), 2.0);
        EXPECT_TRUE (f.tuner().reading().strobeActive) << cents;
        EXPECT_EQ (f.tuner().reading().noteText, "A2") << cents;
        const auto& partial = probe (*f.processor).tunerStrobe.partials[0];
        // The band itself moves: its shown phase changes over a few ticks unless in tune.
        const double before = partial.displayPhase;
        f.play (110.0 * std::pow (2.0, cents / 1200.0), 0.3);
        const double moved = std::abs (std::remainder (partial.displayPhase - before, 1.0));
        return std::pair { partial.drift, moved };
    };
    const auto [inTune, stillMove] = driftAt (0.0);
    const auto [sharp, sharpMove] = driftAt (15.0);
    const auto [flat, flatMove] = driftAt (-15.0);
    EXPECT_LT (std::abs (inTune), std::abs (sharp) * 0.2);
    EXPECT_LT (std::abs (inTune), std::abs (flat) * 0.2);
    EXPECT_LT (sharp * flat, 0.0) << "sharp and flat drift in opposite directions";
    EXPECT_GT (sharpMove, stillMove);
    EXPECT_GT (flatMove, stillMove);
}
} // namespace
