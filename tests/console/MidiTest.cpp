// MIDI commands through the real block function and the console's 100 Hz poll: program change n
// picks channel n, controllers 20 to 26 switch and set the console's controls, all of one poll
// one undo step.

#include "ConsoleFixture.h"

#include "panel/ConsoleProbe.h"

#include <gtest/gtest.h>

namespace
{
using namespace consoletest;

class MidiFixture : public ConsoleFixture
{
public:
    MidiFixture()
    {
        processor->prepareToPlay (48000.0, 256);
        buffer.clear();
    }
    ~MidiFixture() { processor->releaseResources(); }

    /** One block carrying the messages, then one poll. */
    void play (std::initializer_list<juce::MidiMessage> messages)
    {
        juce::MidiBuffer midi;
        int at = 0;
        for (const auto& m : messages)
            midi.addEvent (m, at++);
        processor->processBlock (buffer, midi);
        face->applyMidiCommands();
    }

    static juce::MidiMessage cc (int controller, int value, int midiChannel = 1)
    {
        return juce::MidiMessage::controllerEvent (midiChannel, controller, value);
    }

    juce::AudioBuffer<float> buffer { 2, 256 };
};

TEST (ConsoleMidi, ControllersOfOnePollAreOneUndoStep)
{
    MidiFixture f;
    f.setReal ("cab_hpf_on", 0.0f);
    f.setReal ("preamp_gain", 5.0f);
    const auto before = f.undoSteps();

    f.play ({ MidiFixture::cc (21, 64), MidiFixture::cc (23, 127, 9) }); // any MIDI channel
    EXPECT_FLOAT_EQ (f.parameter ("cab_hpf_on").getValue(), 1.0f);
    EXPECT_FLOAT_EQ (f.real ("preamp_gain"), 10.0f);
    EXPECT_TRUE (face::ConsoleProbe::keys (*f.face)[0]->isOn());
    EXPECT_NEAR (face::ConsoleProbe::driveKnob (*f.face).getValue(), 1.0f, 1e-6f);
    EXPECT_EQ (f.undoSteps(), before + 1);

    f.face->undo();
    EXPECT_FLOAT_EQ (f.parameter ("cab_hpf_on").getValue(), 0.0f);
    EXPECT_FLOAT_EQ (f.real ("preamp_gain"), 5.0f);

    // Nothing arrived: the poll changes nothing.
    const auto state = f.processor->parameters.copyState();
    f.face->applyMidiCommands();
    EXPECT_TRUE (f.processor->parameters.copyState().isEquivalentTo (state));
}

TEST (ConsoleMidi, ValuesMapAsTheCommandTableSays)
{
    MidiFixture f; // the default channel DIRT: Bass, Middle, Treble on preamp_meas1..3
    struct Case
    {
        int controller, value;
        const char* id;
        float normalised;
    };
    const Case cases[] = {
        { 24, 64, "preamp_meas1", 0.5f },        { 24, 65, "preamp_meas1", 0.5f + 0.5f / 63.0f },
        { 24, 127, "preamp_meas1", 1.0f },       { 24, 0, "preamp_meas1", 0.0f },
        { 25, 32, "preamp_meas2", 0.25f },       { 26, 96, "preamp_meas3", 0.5f + 32.0f * 0.5f / 63.0f },
        { 23, 0, "preamp_gain", 0.0f },          { 23, 127, "preamp_gain", 1.0f },
        { 23, 64, "preamp_gain", 64.0f / 127.0f }, { 21, 63, "cab_hpf_on", 0.0f },
        { 21, 64, "cab_hpf_on", 1.0f },          { 22, 127, "cab_lpf_on", 1.0f },
        { 22, 10, "cab_lpf_on", 0.0f },
    };
    for (const auto& c : cases)
    {
        f.play ({ MidiFixture::cc (c.controller, c.value) });
        // Parameters keep their own steps: compare at the parameter's resolution.
        auto& p = f.parameter (c.id);
        EXPECT_NEAR (p.getValue(), p.convertTo0to1 (p.convertFrom0to1 (c.normalised)), 1e-6f) << c.controller << " = " << c.value;
    }

    // Only the last of three values of one poll counts.
    f.play ({ MidiFixture::cc (23, 10), MidiFixture::cc (23, 90), MidiFixture::cc (23, 20) });
    EXPECT_NEAR (f.parameter ("preamp_gain").getValue(), 20.0f / 127.0f, 0.001f);

    // A device without a Middle knob ignores controller 25.
    f.face->selectChannel (0);
    const auto state = f.processor->parameters.copyState();
    f.play ({ MidiFixture::cc (25, 100) });
    EXPECT_TRUE (f.processor->parameters.copyState().isEquivalentTo (state));
    f.play ({ MidiFixture::cc (26, 127) }); // Treble is the second knob here
    EXPECT_FLOAT_EQ (f.parameter ("preamp_meas2").getValue(), 1.0f);
}

TEST (ConsoleMidi, ProgramChangesPickChannelsAndController20ReachesTheFace)
{
    struct SwitchFace : facetest::TestFace
    {
        using facetest::TestFace::TestFace;
        void midiSwitch (bool on) override { switches.push_back (on); }
        std::vector<bool> switches;
    };
    MidiFixture f;
    f.editor.reset();
    auto face = std::make_unique<SwitchFace> (*f.processor);
    f.face = face.get();

    f.play ({ juce::MidiMessage::programChange (1, 2) });
    EXPECT_EQ (face->activeChannel(), 2);
    f.play ({ juce::MidiMessage::programChange (3, 9) }); // beyond the three channels
    EXPECT_EQ (face->activeChannel(), 2);
    f.play ({ juce::MidiMessage::programChange (1, 0) });
    EXPECT_EQ (face->activeChannel(), 0);

    f.play ({ MidiFixture::cc (20, 64) });
    f.play ({ MidiFixture::cc (20, 63) });
    EXPECT_EQ (face->switches, (std::vector<bool> { true, false }));
    face.reset();
    f.face = nullptr;
}
} // namespace
