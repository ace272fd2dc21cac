// The processor as a host drives it: preparation, blocks of every size, MIDI capture, latency.

#include "testkit/AudioChecks.h"
#include "processor/AmpProcessor.h"
#include "processor/ChannelEngine.h"
#include "product/MarigoldBass.h"
#include "processor/ProcessorHost.h"
#include "ProcessorFixtures.h"

#include "testkit/AllocationGuard.h"
#include "testkit/JuceTest.h"
#include "testkit/TempDir.h"
#include "testkit/ProcessorProbe.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace zephyramp;

// Stands in for a host transport that is always playing at a fixed tempo. Only the tempo and the
// playing flag are set; the other optional fields of the position stay empty. The tempo of 96 BPM
// is the number the rate and block size test expects to find in the processor afterwards.
struct FakePlayHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setIsPlaying (true);
        return info;
    }
    double bpm = 96.0;
};

// Takes the value in the parameter's own units, such as 7.0 for "preamp_gain", and converts it,
// because setValueNotifyingHost expects a value from 0 to 1. An unknown id fails the test, but the
// ASSERT only leaves this helper, so the calling test runs on.
void setParam (AmpProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Writes the same sine to every channel. The phase counts samples and belongs to the caller, so
// successive buffers of different lengths join without a click. The tone is 110 Hz only at 48 kHz:
// the divisor is fixed, so at 44.1 kHz the same samples amount to about 101 Hz.
void fillSine (juce::AudioBuffer<float>& buffer, int& phase, float level = 0.3f)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i, ++phase)
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.setSample (c, i, level * std::sin (2.0f * juce::MathConstants<float>::pi * 110.0f * static_cast<float> (phase) / 48000.0f));
}

/** "Voiced Bass": one capture and a tone control of three options ("Dark", "Mid", "Bright") that
    carry no measured bands. */
void writeVoicedBass()
{
    const auto rig = proctest::userDevices().getChildFile ("Voiced Bass");
    rig.createDirectory();
    rig.getChildFile ("rig.json").replaceWithText (
        R"({"format":"zephyrrig","rig_id":"voiced-bass","name":"Voiced Bass","chain":[{"kind":"nam",)"
        R"("files":[{"file":"a.nam"}],"tone":[{"name":"Voice","reference":"Mid","grid":{"points":2},)"
        R"("positions":[{"value":"Dark","db":[0,0]},{"value":"Mid","db":[0,0]},{"value":"Bright","db":[0,0]}]}]}]})");
    // The name has to match the "a.nam" entry in rig.json. Tests write the rig before they
    // construct a processor, since they expect its device list to be filled straight after
    // construction.
    rig.getChildFile ("a.nam").replaceWithText (proctest::linearNam ({ 1.0f }, 48000.0));
}

/** Plays silence, ticks the timer and drains the message loop until a capture of the selected
    device is installed. */
bool settle (AmpProcessor& p, int block)
{
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (int i = 0; i < 600; ++i)
    {
        // processBlock writes its output into the same buffer, so without clearing, each round
        // would feed the previous output back in as input.
        buffer.clear();
        p.processBlock (buffer, midi);
        p.timerCallback();
        mbtest::drainMessages (2);
        // A capture may sit in either of the two slots, so one filled slot is enough.
        if (! probe (p).captured.stageModel (0).empty() || ! probe (p).captured.stageModel (1).empty())
        {
            // Let the player warm up and take over.
            for (int k = 0; k < 40; ++k)
                buffer.clear(), p.processBlock (buffer, midi);
            return true;
        }
    }
    return false;
}

TEST (ProcessorAudio, BlocksBeforeTheFirstPreparationAreSilent)
{
    mbtest::ScopedHome home;
    AmpProcessor processor (underwater::product);
    juce::AudioBuffer<float> buffer (2, 4096);
    int phase = 0;
    // The input is deliberately loud: the zeros checked below must then come from the processor
    // and cannot be left over from an empty buffer. The magnitude is taken over both channels and
    // compared exactly, with no tolerance.
    fillSine (buffer, phase);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 4096), 0.0f);
}

// Runs one processor through twelve combinations, three rates by four block sizes, so each
// preparation after the first also tests re-preparing an instance that has already played. The
// device and the cabinet must be on disk before the constructor runs, because the checks right
// after it expect both to be adopted.
TEST (ProcessorAudio, EveryRateAndBlockSizeRunsWithoutAllocating)
{
    mbtest::ScopedHome home;
    proctest::writeTinyDevice (proctest::userDevices());
    proctest::writeRenderedCabinet();
    AmpProcessor processor (underwater::product);
    // With the timer stopped, ticks happen only where the test calls timerCallback. Otherwise the
    // message loop that settle drains could run extra ones.
    processor.stopTimer();
    ASSERT_EQ (probe (processor).captured.devices().size(), 1);
    EXPECT_EQ (processor.parameters.state["preamp_device_dev"].toString(), "Tiny Bass");
    EXPECT_TRUE (processor.parameters.state["cab_ir_user"].toString().isNotEmpty());
    FakePlayHead head;
    processor.setPlayHead (&head);

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const int block : { 32, 64, 512, 2048 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, block " + juce::String (block));
            // The JUCE base class takes its sample rate and block size from this call and not from
            // prepareToPlay, so both are needed, in this order, as a host wrapper does it.
            processor.setRateAndBufferSizeDetails (rate, block);
            processor.prepareToPlay (rate, block);
            EXPECT_EQ (processor.preparedBlockSize(), block);
            EXPECT_EQ (processor.chainChannels(), 2);
            ASSERT_TRUE (settle (processor, block));
            EXPECT_FALSE (processor.cabIrMissing());

            // Host blocks of the prepared size, a shorter one and a longer one (split into pieces).
            juce::AudioBuffer<float> full (2, block), shorter (2, std::max (1, block / 2 - 3)), longer (2, 2 * block + 17);
            juce::MidiBuffer midi;
            // The same controller event goes along with every block below, so the MIDI path is
            // also covered by the allocation check.
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 0);
            int phase = 0;
            float peak = 0.0f;
            bool finite = true;
            {
                // The buffers, the MIDI events and the trace text are made before the guard
                // starts, because they allocate themselves. The inner scope ends the guard before
                // the remaining checks.
                mbtest::AllocationGuard guard;
                for (int b = 0; b < 24; ++b)
                {
                    // The three sizes take turns, eight blocks each. With a prepared size of 32
                    // they are 32, 13 (32 / 2 - 3) and 81 (2 * 32 + 17) samples, so the long one
                    // cannot be covered by two full pieces and leaves a remainder of 17.
                    auto& buffer = b % 3 == 0 ? full : (b % 3 == 1 ? shorter : longer);
                    fillSine (buffer, phase);
                    processor.processBlock (buffer, midi);
                    finite = finite && mbtest::allFinite (buffer);
                    peak = std::max (peak, buffer.getMagnitude (0, 0, buffer.getNumSamples()));
                }
                EXPECT_EQ (guard.count(), 0u);
            }
            EXPECT_TRUE (finite);
            // The lower bound proves that sound comes through at all, since silence would pass the
            // checks for finite values and allocations. The upper bound catches a runaway level.
            // Only the first channel is measured.
            EXPECT_GT (peak, 1.0e-4f);
            EXPECT_LT (peak, 4.0f);
            EXPECT_NEAR (probe (processor).hostTempoBpm.load(), 96.0f, 1.0e-3f);
        }
    }
    // The processor keeps a plain pointer to the play head. The head was declared later and is
    // therefore destroyed first, so the pointer is cleared while both still exist.
    processor.setPlayHead (nullptr);
}

TEST (ProcessorAudio, NarrowAndEmptyHostBuffers)
{
    mbtest::ScopedHome home;
    AmpProcessor processor (underwater::product);
    processor.setRateAndBufferSizeDetails (48000.0, 256);
    processor.prepareToPlay (48000.0, 256);
    ASSERT_EQ (processor.chainChannels(), 2);
    juce::MidiBuffer midi;

    // A mono host buffer is widened through the processor's own buffer, longer blocks in pieces.
    juce::AudioBuffer<float> mono (1, 1000);
    juce::AudioBuffer<float> none (0, 256);
    int phase = 0;
    // The guard starts after all buffers exist, and its count is read before the other checks. A
    // mono block of 1000 samples at a prepared size of 256 means three full pieces and one of 232.
    mbtest::AllocationGuard guard;
    float peak = 0.0f;
    for (int b = 0; b < 20; ++b)
    {
        // The phase advances only with the mono buffer, so the sine stays continuous from one mono
        // block to the next, although an empty block is processed in between.
        fillSine (mono, phase);
        processor.processBlock (mono, midi);
        peak = std::max (peak, mono.getMagnitude (0, 0, 1000));
        processor.processBlock (none, midi); // advances the time-dependent stages, writes nothing
    }
    EXPECT_EQ (guard.count(), 0u);
    EXPECT_TRUE (mbtest::allFinite (mono));
    EXPECT_GT (peak, 1.0e-4f);
}

TEST (ProcessorAudio, ADemoLoopReplacesTheInputWithoutAllocating)
{
    mbtest::ScopedHome home;
    proctest::writeTinyDevice (proctest::userDevices());
    AmpProcessor processor (underwater::product);
    processor.stopTimer();
    // The loop is loaded only after the processor is prepared and has a capture playing, so the
    // loading below meets a running chain.
    processor.setRateAndBufferSizeDetails (48000.0, 256);
    processor.prepareToPlay (48000.0, 256);
    ASSERT_TRUE (settle (processor, 256));

    // The last loop of the bass set, E1 at 44.1 kHz; a loop beyond the set loads the last one.
    const int length = proctest::writeDemoLoop (4);
    // -1 stands for no loop loaded. Writing the file alone changes nothing; only loadDemoLoop
    // does.
    EXPECT_EQ (processor.loadedDemoLoop(), -1);
    processor.loadDemoLoop (99);
    EXPECT_EQ (processor.loadedDemoLoop(), 4);
    EXPECT_EQ (probe (processor).chain.demoLoop.loopLength(), length);
    // A loop whose file is absent leaves the one loaded.
    processor.loadDemoLoop (0);
    EXPECT_EQ (processor.loadedDemoLoop(), 4);
    EXPECT_EQ (probe (processor).chain.demoLoop.loopLength(), length);

    // Plays 40 blocks, 10240 samples or about 0.21 s, and returns the peak of the first channel.
    // The buffer is cleared before each block, so any sound in the result must come from the loop.
    // Allocations are counted on each run, with the loop both stopped and playing.
    const auto play = [&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        float peak = 0.0f;
        mbtest::AllocationGuard guard;
        for (int b = 0; b < 40; ++b)
        {
            buffer.clear(); // no input
            processor.processBlock (buffer, midi);
            peak = std::max (peak, buffer.getMagnitude (0, 0, 256));
        }
        EXPECT_EQ (guard.count(), 0u);
        return peak;
    };
    // The first run shows that a loaded loop is silent until it is started. It also gives the base
    // level against which the second run is meaningful.
    EXPECT_LT (play(), 1.0e-6f);
    probe (processor).chain.demoLoop.setPlaying (true);
    EXPECT_GT (play(), 0.01f);
}

TEST (ProcessorAudio, MidiProgramAndControllersLandInTheirSlots)
{
    mbtest::ScopedHome home;
    AmpProcessor processor (underwater::product);
    processor.prepareToPlay (48000.0, 128);
    // -1 marks a slot that has received nothing. It cannot be confused with a real value, since
    // MIDI data bytes run from 0 to 127.
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ (probe (processor).midiControllers[static_cast<size_t> (i)].load(), -1);
    ASSERT_EQ (probe (processor).midiProgram.load(), -1);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::programChange (3, 5), 0);
    // The buffer keeps its events ordered by sample position, so this one at sample 10 is read
    // after the one at sample 0, wherever it was added. The two are on different channels, yet
    // share one slot.
    midi.addEvent (juce::MidiMessage::programChange (9, 2), 10); // the later one wins
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 21, 64), 1);
    // Status 0xB4 is a controller message on channel 5. Masking 0xFF with 0x7F gives 127 for both
    // the controller number and its value, hence the check of slot 127 below. Without the mask the
    // number 255 would lie beyond the 128 slots.
    const juce::uint8 raw[] = { 0xB4, 0xFF, 0xFF };                // both bytes masked to 7 bits
    midi.addEvent (raw, 3, 2);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 3);    // ignored
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 9000), 4);   // ignored
    midi.addEvent (juce::MidiMessage::allNotesOff (2), 5);        // a controller (123) all the same
    const auto eventsBefore = midi.getNumEvents();

    juce::AudioBuffer<float> buffer (2, 128);
    buffer.clear();
    processor.processBlock (buffer, midi);

    // exchange takes the value out and leaves -1 behind, so the slot counts as empty again; the
    // load a few checks further down confirms it.
    EXPECT_EQ (probe (processor).midiProgram.exchange (-1), 2);
    EXPECT_EQ (probe (processor).midiControllers[21].exchange (-1), 64);
    EXPECT_EQ (probe (processor).midiControllers[127].exchange (-1), 127);
    EXPECT_EQ (probe (processor).midiControllers[123].exchange (-1), 0);
    // 60 is the note number sent above. Its slot must stay empty, or a note would have been taken
    // for a controller.
    EXPECT_EQ (probe (processor).midiControllers[60].load(), -1);
    EXPECT_EQ (probe (processor).midiProgram.load(), -1);
    // Capturing only reads the host's MIDI buffer: no event is removed or added.
    EXPECT_EQ (midi.getNumEvents(), eventsBefore);
}

TEST (ProcessorAudio, ReportedLatencyIsTheMeasuredDelayOfAnImpulse)
{
    mbtest::ScopedHome home;
    AmpProcessor processor (underwater::product);
    // The limiter is switched on before the preparation, so that the latency read afterwards
    // includes it.
    setParam (processor, "limiter_on", 1.0f);
    processor.setRateAndBufferSizeDetails (48000.0, 64);
    processor.prepareToPlay (48000.0, 64);
    const int latency = processor.getLatencySamples();
    EXPECT_EQ (latency, processor.reportedLatency());
    EXPECT_EQ (latency, 63); // the limiter at 48 kHz

    // Bypassed, the dry path is delayed by exactly the reported latency: an impulse comes out there.
    processor.getBypassParameter()->setValueNotifyingHost (1.0f);
    processor.prepareToPlay (48000.0, 64);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 64);
    int found = -1;
    // Searches up to 16 blocks, 1024 samples, and stops at the first sample above half of the
    // impulse's height. The position is counted over block borders: the expected 63 is block 0,
    // sample 63, and a result of 64 would be block 1, sample 0. If nothing arrives, found stays -1
    // and the comparison fails.
    for (int b = 0; b < 16 && found < 0; ++b)
    {
        buffer.clear();
        if (b == 0)
            buffer.setSample (0, 0, 1.0f), buffer.setSample (1, 0, 1.0f);
        processor.processBlock (buffer, midi);
        for (int i = 0; i < 64 && found < 0; ++i)
            if (std::abs (buffer.getSample (0, i)) > 0.5f)
                found = b * 64 + i;
    }
    EXPECT_EQ (found, latency);
}

TEST (ProcessorAudio, TailAndFixedQueries)
{
    mbtest::ScopedHome home;
    AmpProcessor processor (underwater::product);
    EXPECT_GE (processor.getTailLengthSeconds(), 8.0);
    EXPECT_LE (processor.getTailLengthSeconds(), 30.0);
    // The processor declares no MIDI input, although processBlock picks up program changes and
    // controllers when a buffer contains them, as the MIDI test above shows.
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_TRUE (processor.getProgramName (0).isEmpty());
    ASSERT_NE (processor.getBypassParameter(), nullptr);
    EXPECT_EQ (processor.getBypassParameter()->getName (100), "Bypass");
    EXPECT_EQ (processor.getBypassParameter()->getValue(), 0.0f);
}

// The chain width follows the bus layout, one channel here against two with the default buses in
// the tests above, while the "stereo_mode" parameter stays at 0 before and after the change. The
// layout is set before prepareToPlay, and the width is read after it.
TEST (ProcessorAudio, BassProductStaysMonoWhateverTheLayout)
{
    mbtest::ScopedHome home;
    AmpProcessor processor (underwater::product);
    auto* mode = processor.parameters.getRawParameterValue ("stereo_mode");
    ASSERT_NE (mode, nullptr);
    EXPECT_EQ (mode->load(), 0.0f);
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (processor.setBusesLayout (mono));
    EXPECT_EQ (mode->load(), 0.0f);
    processor.prepareToPlay (48000.0, 128);
    EXPECT_EQ (processor.chainChannels(), 1);
}

// Compares the level after a stretch of sine with the level after silence. settle plays only
// silence, so the loud reading is built up entirely by the 40 blocks of sine, about 0.21 s at 48
// kHz.
TEST (ProcessorAudio, SceneLevelFollowsTheOutputOverItsWindow)
{
    mbtest::ScopedHome home;
    proctest::writeTinyDevice (proctest::userDevices());
    AmpProcessor processor (underwater::product);
    processor.stopTimer();
    EXPECT_EQ (probe (processor).sceneWindowExponent.load(), 11);
    processor.prepareToPlay (48000.0, 256);
    ASSERT_TRUE (settle (processor, 256));
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    int phase = 0;
    for (int b = 0; b < 40; ++b)
    {
        fillSine (buffer, phase, 0.5f);
        processor.processBlock (buffer, midi);
    }
    const float loud = probe (processor).sceneLevelDb.load();
    EXPECT_GT (loud, -60.0f);
    EXPECT_LE (loud, 0.0f);
    // 200 blocks of 256 samples are about 1.07 s at 48 kHz. The processor is not prepared again in
    // between, so the level must fall by itself.
    for (int b = 0; b < 200; ++b) // long enough for every tail to die away
    {
        buffer.clear();
        processor.processBlock (buffer, midi);
    }
    // The limit is relative, so it does not depend on how loud the capture is: a loud reading of
    // -10 dB, for example, requires less than -50 dB here.
    EXPECT_LT (probe (processor).sceneLevelDb.load(), loud - 40.0f);
}

TEST (ProcessorAudio, EditorIsTheProductsOwn)
{
    mbtest::ScopedHome home;
    AmpProcessor processor (underwater::product);
    // createEditor hands ownership to the caller. The editor refers back to its processor, so it
    // must be destroyed first, which the explicit reset at the end makes visible.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getAudioProcessor(), &processor);
    EXPECT_TRUE (processor.missingFileMessage().isEmpty());
    editor.reset();
}

} // namespace

namespace
{
using namespace zephyramp;

// A state that names a device absent from the library must not lose that name: another device
// stays selected, the user is told, and the saved name survives for a machine that has the device.
// The source processor only serves to produce such a state.
TEST (ProcessorSync, AbsentDeviceOfARestoreIsNamedAndKept)
{
    mbtest::ScopedHome home;
    proctest::writeTinyDevice (proctest::userDevices());
    AmpProcessor source (underwater::product);
    source.parameters.state.setProperty ("preamp_device_dev", "Absent Rig", nullptr);
    juce::MemoryBlock blob;
    source.getStateInformation (blob);

    AmpProcessor processor (underwater::product);
    processor.stopTimer();
    EXPECT_TRUE (processor.missingFileMessage().isEmpty());
    processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
    // Named at once by the restore, whose own device sync keeps the window open.
    EXPECT_EQ (probe (processor).captured.missingDevice(), "Absent Rig");
    EXPECT_EQ (probe (processor).captured.selected(), 0);
    // The restore leaves 149 ticks of the window. The 160 ticks below outlast it, and the
    // countdown must then rest at 0 instead of going negative.
    EXPECT_EQ (processor.deviceSyncCountdown(), 149);
    for (int i = 0; i < 160; ++i)
        processor.timerCallback();
    EXPECT_EQ (processor.deviceSyncCountdown(), 0);
    EXPECT_EQ (probe (processor).captured.missingDevice(), "Absent Rig");
    EXPECT_EQ (processor.parameters.state["preamp_device_dev"].toString(), "Absent Rig");
    // The escapes are the UTF-8 bytes of curly quotes. The literal is split before "Absent Rig"
    // because a hex escape takes in every hex digit that follows, and the A would otherwise become
    // part of it.
    EXPECT_EQ (processor.missingFileMessage(),
               juce::String (juce::CharPointer_UTF8 ("This project uses \xe2\x80\x9c" "Absent Rig" "\xe2\x80\x9d, which is not on this "
                                                     "computer. Ask whoever sent the project for it, or choose another channel.")));

    // The device comes back with a later restore naming it: the notice goes.
    source.parameters.state.setProperty ("preamp_device_dev", "Tiny Bass", nullptr);
    source.getStateInformation (blob);
    processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
    processor.timerCallback();
    EXPECT_TRUE (probe (processor).captured.missingDevice().isEmpty());
    EXPECT_TRUE (processor.missingFileMessage().isEmpty());
}

TEST (ProcessorSync, APickedDeviceIsNamedInTheStateAndComesBackByName)
{
    mbtest::ScopedHome home;
    proctest::writeTinyDevice (proctest::userDevices());
    proctest::writeTinyDevice (proctest::userDevices(), 48000.0, "Other Bass", "other-bass");

    juce::MemoryBlock blob;
    juce::String picked;
    {
        // The inner scope destroys this processor before the next one is made, so only the blob
        // carries the choice over.
        AmpProcessor processor (underwater::product);
        processor.stopTimer();
        ASSERT_EQ (probe (processor).captured.devices().size(), 2);
        const int other = processor.findDeviceIndex ("Other Bass");
        ASSERT_GE (other, 0);
        EXPECT_EQ (processor.findDeviceIndex ("other-bass"), other); // by rig id too
        EXPECT_EQ (processor.findDeviceIndex ("Nothing"), -1);
        const int first = probe (processor).captured.selected();
        // Picks whichever of the two devices is not selected yet, so that the parameter really
        // changes. If "Other Bass" is device 1 and already selected, the target is 1 - 1 = 0; if
        // device 0 is selected, the target is 1.
        const int target = first == other ? 1 - other : other;
        setParam (processor, "preamp_device", static_cast<float> (target));
        processor.timerCallback();
        picked = probe (processor).captured.devices().getReference (target).displayName();
        EXPECT_EQ (probe (processor).captured.deviceName(), picked);
        EXPECT_EQ (processor.parameters.state["preamp_device_dev"].toString(), picked);
        processor.getStateInformation (blob);
    }

    // A fresh processor starts from its own default selection, which the target was chosen to
    // differ from. Finding the picked name here therefore shows that the restore worked.
    AmpProcessor restored (underwater::product);
    restored.stopTimer();
    restored.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
    for (int i = 0; i < 3; ++i)
        restored.timerCallback();
    EXPECT_EQ (probe (restored).captured.deviceName(), picked);
    EXPECT_EQ (restored.parameters.state["preamp_device_dev"].toString(), picked);
}

TEST (ProcessorSync, AmpBlendReachesTheRigPlayer)
{
    mbtest::ScopedHome home;
    AmpProcessor processor (underwater::product);
    processor.stopTimer();
    auto* wet = processor.parameters.getParameter ("amp_blend_wet");
    ASSERT_NE (wet, nullptr);
    // The player stores the dry share, the complement of the wet parameter: 0.8 wet gives 0.2 dry.
    // The small tolerance allows for rounding on the way through the 0 to 1 range.
    for (const auto& [value, dry] : { std::pair { 0.8f, 0.2f }, std::pair { 0.0f, 1.0f }, std::pair { 1.0f, 0.0f } })
    {
        wet->setValueNotifyingHost (wet->convertTo0to1 (value));
        processor.syncChain();
        EXPECT_NEAR (probe (processor).captured.player().shared().blend.dryAmount.load(), dry, 1.0e-6f);
    }
    // A NaN never reaches the player.
    processor.parameters.getRawParameterValue ("amp_blend_wet")->store (std::numeric_limits<float>::quiet_NaN());
    processor.pickUpRigMix();
    EXPECT_TRUE (std::isfinite (probe (processor).captured.player().shared().blend.dryAmount.load()));
}

TEST (ProcessorSync, GainOfARigWithoutAGainControlIsTheAmpInputGain)
{
    mbtest::ScopedHome home;
    proctest::writeTinyDevice (proctest::userDevices());
    AmpProcessor processor (underwater::product);
    processor.stopTimer();
    processor.prepareToPlay (48000.0, 256);
    ASSERT_TRUE (settle (processor, 256));
    // The limiter would hold back the louder run and shrink the difference that is measured below.
    setParam (processor, "limiter_on", 0.0f);

    // Output level of a quiet sine against "preamp_gain": 4 dB per step.
    const auto levelAt = [&] (float gain) {
        setParam (processor, "preamp_gain", gain);
        processor.syncChain();
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        int phase = 0;
        float peak = 0.0f;
        for (int b = 0; b < 60; ++b)
        {
            fillSine (buffer, phase, 0.01f);
            processor.processBlock (buffer, midi);
            if (b >= 40)
                peak = std::max (peak, buffer.getMagnitude (0, 0, 256));
        }
        return peak;
    };
    const float at5 = levelAt (5.0f), at6 = levelAt (6.0f);
    // Without this check a silent output would make the comparison below say nothing useful. A
    // step of 4 dB is a factor of about 1.58, so the required 1.2, about 1.6 dB, leaves room for
    // the compressor.
    ASSERT_GT (at5, 0.0f);
    EXPECT_GT (at6, at5 * 1.2f); // louder by about 4 dB, less what the compressor takes
}

TEST (ProcessorSync, ValuesSetAfterAChannelSwitchWasAskedForStand)
{
    // The host (or a script) moves the channel and at once sets the gain and the blend; the switch
    // lands on the next tick. DIRT (the default channel) keeps what it had before the switch.
    mbtest::ScopedHome home;
    AmpProcessor processor (underwater::product);
    processor.stopTimer();
    // One tick before any change, so that the processor has dealt with its starting channel and
    // the later switch is seen as a new one.
    processor.timerCallback();
    setParam (processor, "preamp_gain", 7.0f); // before the switch: DRIVE's default replaces it
    setParam (processor, "underwater_channel", 2.0f);
    setParam (processor, "preamp_gain", 2.0f);
    setParam (processor, "amp_blend_wet", 1.0f);
    processor.timerCallback();
    processor.timerCallback();

    // Reads a parameter back in its own units, the reverse of setParam.
    const auto real = [&] (const char* id) {
        auto* p = processor.parameters.getParameter (id);
        return p->convertFrom0to1 (p->getValue());
    };
    EXPECT_FLOAT_EQ (real ("underwater_channel"), 2.0f);
    EXPECT_FLOAT_EQ (real ("preamp_gain"), 2.0f);
    EXPECT_FLOAT_EQ (real ("amp_blend_wet"), 1.0f);
    EXPECT_FLOAT_EQ (real ("reverb_mix"), 0.0f); // not set after the switch: DRIVE's default

    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), static_cast<int> (blob.getSize()));
    ASSERT_NE (xml, nullptr);
    // The saved state keeps the sounding values apart from those stored per channel. They sit
    // under the first child of "Live", as children with an "id" and a "value" each.
    const auto live = juce::ValueTree::fromXml (*xml).getChildWithName ("Live").getChild (0);
    ASSERT_TRUE (live.isValid());
    // -1 means the id was not found; neither value expected below can be mistaken for it.
    const auto param = [&] (const char* id) {
        for (const auto& child : live)
            if (child["id"].toString() == id)
                return static_cast<float> (child["value"]);
        return -1.0f;
    };
    EXPECT_FLOAT_EQ (param ("preamp_gain"), 2.0f);
    EXPECT_FLOAT_EQ (param ("amp_blend_wet"), 1.0f);
    // Channel 1 is DIRT, the one that was left. It must hold the gain of 7 set before the switch,
    // but a blend of 0.8, since the 1.0 was set after the switch and belongs to channel 2.
    const auto dirt = channels::findChannelChild (processor.parameters.state.getChildWithName ("underwater"), 1);
    ASSERT_TRUE (dirt.isValid());
    EXPECT_DOUBLE_EQ (static_cast<double> (dirt["preamp_gain"]), 7.0);
    EXPECT_FLOAT_EQ (static_cast<float> (dirt["amp_blend_wet"]), 0.8f);

    // A switch with nothing set after it gives the channel all its kept values back.
    setParam (processor, "underwater_channel", 1.0f);
    processor.timerCallback();
    EXPECT_FLOAT_EQ (real ("preamp_gain"), 7.0f);
    EXPECT_FLOAT_EQ (real ("amp_blend_wet"), 0.8f);
}

TEST (ProcessorSync, ChannelCabinetIsRenderedAndBecomesTheUserIr)
{
    mbtest::ScopedHome home;
    AmpProcessor processor (underwater::product);
    processor.stopTimer();
    ASSERT_NE (processor.engine(), nullptr);
    auto* host = processorHostOf (processor.engine());
    ASSERT_NE (host, nullptr);
    // The channel engine asks for cabinets through this callback of its host. If it were not
    // connected, the wait below could only run out.
    ASSERT_TRUE (host->onRequestCabSynth != nullptr);
    processor.timerCallback();
    setParam (processor, "underwater_channel", 0.0f); // a channel switch asks for that channel's cabinet
    // The render finishes in the background and is taken in by a tick, so the condition ticks the
    // processor itself each time it is polled. A render key that is no longer empty shows that the
    // result has arrived. On failure, the number of requests tells a render that was not asked for
    // from one that did not finish.
    const bool installed = mbtest::drainUntil ([&] {
        processor.timerCallback();
        return processor.lastRenderKey().isNotEmpty();
    }, 10000);
    ASSERT_TRUE (installed) << "requests made: " << probe (processor).cabRequests->newestGeneration();
    processor.timerCallback();
    // The state names the impulse response by its render key, and the same key must find it in the
    // store; otherwise the cabinet would count as missing.
    EXPECT_EQ (processor.parameters.state["cab_ir_user"].toString(), processor.lastRenderKey());
    EXPECT_NE (probe (processor).irStore.find (processor.lastRenderKey()), nullptr);
    EXPECT_FALSE (processor.cabIrMissing());
}

TEST (ProcessorSync, FreshProcessorRendersTheActiveChannelsCabinet)
{
    // Without any channel switch, the cabinet slot of the starting channel is rendered on the
    // cabinet pool and installed, replacing the user IR a fresh state adopted from the folder.
    mbtest::ScopedHome home;
    proctest::writeRenderedCabinet();
    AmpProcessor processor (underwater::product);
    processor.stopTimer();
    auto* engine = dynamic_cast<channels::Engine*> (processor.engine());
    ASSERT_NE (engine, nullptr);
    // The recipe text identifies what a cabinet is rendered from. Comparing it with "cab_ir_from"
    // before and after shows whether the installed response belongs to the active channel.
    const auto wanted = engine->channels.cabinetRecipeText (engine->channels.cabinetIndex());
    ASSERT_TRUE (wanted.isNotEmpty());
    EXPECT_NE (processor.parameters.state["cab_ir_from"].toString(), wanted); // still the adopted file

    const bool installed = mbtest::drainUntil ([&] {
        processor.timerCallback();
        return processor.lastRenderKey().isNotEmpty();
    }, 10000);
    ASSERT_TRUE (installed) << "requests made: " << probe (processor).cabRequests->newestGeneration();
    processor.timerCallback();
    EXPECT_EQ (processor.parameters.state["cab_ir_from"].toString(), wanted);
    EXPECT_EQ (processor.parameters.state["cab_ir_user"].toString(), processor.lastRenderKey());
    EXPECT_FALSE (processor.cabIrMissing());

    // Later ticks see the rendered recipe in use and ask for nothing more.
    const auto requests = probe (processor).cabRequests->newestGeneration();
    for (int i = 0; i < 5; ++i)
        processor.timerCallback();
    EXPECT_EQ (probe (processor).cabRequests->newestGeneration(), requests);
}

TEST (ProcessorSync, MeasurementKnobsNameTheOptionTheySelect)
{
    mbtest::ScopedHome home;
    writeVoicedBass();

    AmpProcessor processor (underwater::product);
    processor.stopTimer();
    processor.prepareToPlay (48000.0, 256);
    ASSERT_EQ (probe (processor).captured.devices().size(), 1) << probe (processor).captured.deviceName();
    ASSERT_TRUE (settle (processor, 256)) << probe (processor).captured.deviceName() << " " << probe (processor).captured.player().controls().size();
    ASSERT_EQ (probe (processor).captured.player().controls().size(), 1u);
    auto& state = processor.parameters.state;
    EXPECT_EQ (state["preamp_device_dev"].toString(), "Voiced Bass");

    // (knob, position) -> the option text on the same tick; no control behind the knob: no text.
    const struct { const char* id; float value; const char* expected; } cases[] = {
        { "preamp_meas1", 1.0f, "Bright" }, { "preamp_meas1", 0.0f, "Dark" },
        { "preamp_meas1", 0.45f, "Mid" },   { "preamp_meas2", 0.7f, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " = " + juce::String (c.value));
        setParam (processor, c.id, c.value);
        processor.timerCallback();
        const auto pos = juce::Identifier (juce::String (c.id) + "_pos");
        if (c.expected != nullptr)
            EXPECT_EQ (state[pos].toString(), c.expected);
        else
            EXPECT_FALSE (state.hasProperty (pos));
    }
    // Adopting the device again with clearing drops stale texts and rewrites the live ones.
    state.setProperty ("preamp_meas3_pos", "Stale", nullptr);
    ASSERT_TRUE (processor.adoptSelectedDevice (true));
    EXPECT_FALSE (state.hasProperty ("preamp_meas3_pos"));
    // "Mid" is the option for 0.45, the last value the first knob was given in the loop.
    EXPECT_EQ (state["preamp_meas1_pos"].toString(), "Mid");

    // 0.9 * 2 = 1.8 rounds to the last option. Control numbers outside the list, above or below,
    // give an empty text.
    EXPECT_EQ (optionNameAt (probe (processor).captured, 0, 0.9f), "Bright");
    EXPECT_TRUE (optionNameAt (probe (processor).captured, 1, 0.5f).isEmpty());
    EXPECT_TRUE (optionNameAt (probe (processor).captured, -1, 0.5f).isEmpty());
}

TEST (ProcessorSync, RestoreMovesMeasurementKnobsToTheSavedOptions)
{
    mbtest::ScopedHome home;
    writeVoicedBass();

    // A project whose knob value and saved option text disagree (the device's options moved):
    // the text wins once the rig is there.
    const auto savedWith = [&] (const char* text) {
        AmpProcessor source (underwater::product);
        source.stopTimer();
        source.prepareToPlay (48000.0, 256);
        EXPECT_TRUE (settle (source, 256));
        setParam (source, "preamp_meas1", 0.0f);
        source.timerCallback();
        EXPECT_EQ (source.parameters.state["preamp_meas1_pos"].toString(), "Dark");
        source.parameters.state.setProperty ("preamp_meas1_pos", text, nullptr);
        juce::MemoryBlock blob;
        source.getStateInformation (blob);
        return blob;
    };

    // "Gone" is no option of the device, so there is nothing to move to: the knob keeps its saved
    // 0, and the saved text is kept as well.
    const struct { const char* text; float expected; } cases[] = { { "Bright", 1.0f }, { "Mid", 0.5f }, { "Gone", 0.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto blob = savedWith (c.text);
        AmpProcessor restored (underwater::product);
        restored.stopTimer();
        restored.prepareToPlay (48000.0, 256);
        // Restored before the rig is active: the window keeps running until the rig arrives.
        restored.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
        ASSERT_TRUE (settle (restored, 256));
        for (int i = 0; i < 3; ++i)
            restored.timerCallback();
        auto* knob = restored.parameters.getParameter ("preamp_meas1");
        EXPECT_NEAR (knob->convertFrom0to1 (knob->getValue()), c.expected, 1e-6f);
        EXPECT_EQ (restored.parameters.state["preamp_meas1_pos"].toString(), c.text);
        // The window closes as soon as the rig has been dealt with, even for the unknown option,
        // and does not run its full length.
        EXPECT_EQ (restored.deviceSyncCountdown(), 0);

        // After the window a knob move is the user's again and rewrites the text.
        const bool toTop = c.expected < 1.0f;
        setParam (restored, "preamp_meas1", toTop ? 1.0f : 0.0f);
        restored.timerCallback();
        EXPECT_EQ (restored.parameters.state["preamp_meas1_pos"].toString(), toTop ? "Bright" : "Dark");
    }
}

TEST (ProcessorSync, GainKnobDrivesTheRigsGainControl)
{
    mbtest::ScopedHome home;
    proctest::writeSweptBass ({ 0.5f, 0.5f, 0.5f, 0.5f });

    AmpProcessor processor (underwater::product);
    processor.stopTimer();
    processor.prepareToPlay (48000.0, 256);
    ASSERT_TRUE (settle (processor, 256));
    auto& player = probe (processor).captured.player();
    ASSERT_EQ (player.sweepControl(), "Drive");
    ASSERT_EQ (player.sweepCount(), 10);
    ASSERT_EQ (player.pick().candidates.size(), 4u);

    // Smooth: the knob sweeps the control; off, it sits on the nearest captured position.
    const struct { float smooth, gain; double position; } cases[] = {
        { 1.0f, 3.0f, 3.0 }, { 1.0f, 7.5f, 7.5 }, { 0.0f, 3.0f, 2.0 }, { 0.0f, 4.9f, 4.0 }, { 0.0f, 10.0f, 6.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "smooth " << c.smooth << " gain " << c.gain);
        setParam (processor, "preamp_smooth", c.smooth);
        setParam (processor, "preamp_gain", c.gain);
        processor.timerCallback();
        EXPECT_NEAR (player.sweepPosition(), c.position, 1e-9);
        EXPECT_NEAR (probe (processor).captured.gainPosition(), std::min (c.position, 10.0), 1e-9);
        // The knob already acts through the rig's own control, so the amp input gain must stay at
        // 1. Otherwise the same knob would count twice.
        EXPECT_FLOAT_EQ (probe (processor).captured.player().shared().ampInputGain.load(), 1.0f);
        // The bass has no parameter boost: nothing is added on top.
        EXPECT_FLOAT_EQ (probe (processor).captured.player().shared().ampInputLevelDb.load(), 0.0f);
    }
}

TEST (ProcessorSync, GuitarBoostRaisesTheGainControlOrAddsDrive)
{
    mbtest::ScopedHome home;
    // A copy of the bass product with only its kind changed, so the boost can be tested without a
    // second product definition.
    Product guitar = underwater::product;
    guitar.kind = 0;
    const auto devices = proctest::userDevices();
    // Writes a rig folder from its name and the two JSON pieces for controls and files. All four
    // model files are written for every rig, whether its list uses them or not.
    const auto writeRig = [&] (const char* name, const std::string& controls, const std::string& files) {
        const auto rig = devices.getChildFile (name);
        rig.createDirectory();
        rig.getChildFile ("rig.json").replaceWithText (std::string (R"({"format":"zephyrrig","rig_id":")") + name
                                                       + R"(","name":")" + name + R"(","chain":[{"kind":"nam","controls":)"
                                                       + controls + R"(,"files":)" + files + "}]}");
        for (const char* file : { "g0.nam", "g2.nam", "g4.nam", "g6.nam" })
            rig.getChildFile (file).replaceWithText (proctest::linearNam ({ 0.5f }, 48000.0));
    };
    // Library order: "A Swept", "B Plain", "C Switched".
    writeRig ("A Swept", R"([{"name":"Drive","role":"gain","values":["0","2","4","6"],"sweep":10}])",
              R"([{"file":"g0.nam","settings":{"Drive":"0"}},{"file":"g2.nam","settings":{"Drive":"2"}},)"
              R"({"file":"g4.nam","settings":{"Drive":"4"}},{"file":"g6.nam","settings":{"Drive":"6"}}])");
    writeRig ("B Plain", "[]", R"([{"file":"g0.nam"}])");
    writeRig ("C Switched", R"([{"name":"Boost","values":["off","on"]}])",
              R"([{"file":"g0.nam","settings":{"Boost":"off"}},{"file":"g2.nam","settings":{"Boost":"on"}}])");

    AmpProcessor processor (guitar);
    processor.stopTimer();
    processor.prepareToPlay (48000.0, 256);
    setParam (processor, "preamp_boost", 1.0f);
    setParam (processor, "preamp_smooth", 1.0f);

    // The boost is worth two measured steps. At gain 10 no step is left above the capture at 6, so
    // both become drive: 2 * 3 = 6 dB. At gain 1 there is room: the captures 0, 2, 4, 6 have
    // indices 0 to 3, so index 0.5 + 2 = 2.5 lies halfway between 4 and 6, which is 5, with
    // nothing added. A selector of -1 means the device has no boost switch of its own.
    const struct { int device; float gain; double position; float addedDb; int boostSelector; } cases[] = {
        { 0, 10.0f, 6.0, 6.0f, -1 }, // the top captured position and 3 dB for each step past it
        { 0, 1.0f, 5.0, 0.0f, -1 },  // two measured steps up: from 1 (index 0.5) to index 2.5
        { 1, 5.0f, 0.0, 6.0f, -1 },  // no gain control: a flat 6 dB
        { 2, 5.0f, 0.0, 0.0f, 0 },   // the device's own boost switch replaces the parameter
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.device);
        setParam (processor, "preamp_device", static_cast<float> (c.device));
        ASSERT_TRUE (settle (processor, 256));
        setParam (processor, "preamp_gain", c.gain);
        processor.timerCallback();
        EXPECT_EQ (processor.boostSelector(), c.boostSelector);
        EXPECT_NEAR (probe (processor).captured.player().shared().ampInputLevelDb.load(), c.addedDb, 1e-5f);
        // Only the first rig has a gain control to sweep; the position in the other rows is just a
        // filler.
        if (c.device == 0)
        {
            EXPECT_NEAR (probe (processor).captured.player().sweepPosition(), c.position, 1e-9);
        }
    }

    // Switching the boost off takes the added drive away on the next tick.
    setParam (processor, "preamp_device", 0.0f);
    ASSERT_TRUE (settle (processor, 256));
    setParam (processor, "preamp_gain", 10.0f);
    setParam (processor, "preamp_boost", 0.0f);
    processor.timerCallback();
    EXPECT_FLOAT_EQ (probe (processor).captured.player().shared().ampInputLevelDb.load(), 0.0f);
    // Without the boost, the smooth knob reaches 10 again, where the boost had held the position
    // at 6.
    EXPECT_NEAR (probe (processor).captured.player().sweepPosition(), 10.0, 1e-9);
}

TEST (ProcessorSync, MeasurementKnobsMoveMeasuredToneControls)
{
    mbtest::ScopedHome home;
    // Makes one option whose tone is a bell filter at 400 Hz with the given gain. Here "Dark" and
    // "Bright" differ from the reference by 6 dB, unlike the flat options of writeVoicedBass, so
    // the device counts as having a measured tone.
    const auto position = [] (const char* value, int db) {
        return std::string (R"({"value":")") + value + R"(","sections":[{"type":"bell","hz":400,"q":1,"gain_db":)"
             + std::to_string (db) + "}]}";
    };
    const auto rig = proctest::userDevices().getChildFile ("Toned Bass");
    rig.createDirectory();
    rig.getChildFile ("rig.json").replaceWithText (
        R"({"format":"zephyrrig","rig_id":"toned-bass","name":"Toned Bass","chain":[{"kind":"nam",)"
        R"("files":[{"file":"a.nam"}],"tone":[{"name":"Voice","reference":"Mid","positions":[)"
        + position ("Dark", -6) + "," + position ("Mid", 0) + "," + position ("Bright", 6) + "]}]}]}");
    rig.getChildFile ("a.nam").replaceWithText (proctest::linearNam ({ 1.0f }, 48000.0));

    AmpProcessor processor (underwater::product);
    processor.stopTimer();
    processor.prepareToPlay (48000.0, 256);
    ASSERT_TRUE (settle (processor, 256));
    ASSERT_TRUE (probe (processor).captured.hasTone());
    EXPECT_FALSE (probe (processor).captured.toneAtReference());

    // A reference into the player, read again after each tick. The last case, 0.2 * 2 = 0.4,
    // rounds down to "Dark" and shows that the nearest option is chosen between the marked points
    // too.
    auto& tones = probe (processor).captured.player().tonePositions();
    for (const auto& [knob, option] : { std::pair { 0.0f, "Dark" }, { 1.0f, "Bright" }, { 0.5f, "Mid" }, { 0.2f, "Dark" } })
    {
        SCOPED_TRACE (option);
        setParam (processor, "preamp_meas1", knob);
        processor.timerCallback();
        EXPECT_EQ (tones.at ("Voice"), option);
        EXPECT_EQ (processor.parameters.state["preamp_meas1_pos"].toString(), option);
    }
}

// Turns the knob to the place of "Bright" on a rig whose options are all flat. The state would
// name that option, as the test of the option texts shows, but the player must stay at "Mid", the
// reference.
TEST (ProcessorSync, UnmeasuredToneStaysAtItsReference)
{
    mbtest::ScopedHome home;
    writeVoicedBass();

    AmpProcessor processor (underwater::product);
    processor.stopTimer();
    processor.prepareToPlay (48000.0, 256);
    ASSERT_TRUE (settle (processor, 256));
    ASSERT_FALSE (probe (processor).captured.hasTone());
    EXPECT_TRUE (probe (processor).captured.toneAtReference());
    setParam (processor, "preamp_meas1", 1.0f);
    processor.timerCallback();
    EXPECT_EQ (probe (processor).captured.player().tonePositions().at ("Voice"), "Mid");
}

TEST (ProcessorTeardown, PoolsAreEmptiedBeforeTheMembersGo)
{
    mbtest::ScopedHome home;
    auto processor = std::make_unique<AmpProcessor> (underwater::product);
    // Waits until the pool is idle, so that the job added next is not held up behind the
    // processor's own render.
    while (probe (*processor).cabPool.getNumJobs() > 0) // the starting channel's cabinet render goes first
        juce::Thread::sleep (1);
    // The jobs write to these flags by reference. The explicit reset below ends the jobs while the
    // flags still exist; at the end of the scope the flags would be destroyed before the
    // processor.
    std::atomic<bool> renderRunning { false }, renderDone { false }, fitRan { false };
    probe (*processor).cabPool.addJob ([&] {
        renderRunning.store (true);
        juce::Thread::sleep (150); // a render that ignores the interruption
        renderDone.store (true);
    });
    probe (*processor).modelPool.addJob ([] {
        // Runs until the teardown interrupts it, so the job queued behind it is still waiting then.
        auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
        // Gives up after 1000 sleeps of 5 ms, about 5 s, so the test still ends if the
        // interruption does not come.
        for (int i = 0; i < 1000 && job != nullptr && ! job->shouldExit(); ++i)
            juce::Thread::sleep (5);
    });
    probe (*processor).modelPool.addJob ([&] { fitRan.store (true); }); // still queued: removed, never run
    // The teardown may start only once the render is running. A job still waiting in the queue
    // could be removed unrun, and renderDone would then stay false.
    while (! renderRunning.load())
        juce::Thread::sleep (1);
    processor.reset();
    EXPECT_TRUE (renderDone.load()); // waited for
    EXPECT_FALSE (fitRan.load());
}
} // namespace
