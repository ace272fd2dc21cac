#include "FakeDevice.h"

#include "standalone/InputPicker.h"
#include "standalone/PluginHolder.h"
#include "standalone/StandaloneSettings.h"

#include <testkit/AllocationGuard.h>
#include <testkit/JuceTest.h>
#include <testkit/TempDir.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <csignal>
#include <thread>

using zephyramp::standalone::PluginHolder;
namespace inputs = zephyramp::standaloneInputs;
using mbtest::FakeDevice;

namespace
{
/** A holder on in-memory settings, switched to a fake device type. */
struct Rig
{
    explicit Rig (std::vector<int> inputCounts, bool muted)
    {
        settings.setValue ("shouldMuteInput", muted);
        holder = std::make_unique<PluginHolder> (&settings, false);
        // The routing checks listen to the dry path: bypassed, the processor passes its routed
        // input on unchanged, only delayed by its latency.
        holder->processor->getBypassParameter()->setValueNotifyingHost (1.0f);
        holder->deviceManager.addAudioDeviceType (std::make_unique<mbtest::FakeDeviceType> (std::move (inputCounts)));
        holder->deviceManager.setCurrentAudioDeviceType ("Fake", true);
    }

    FakeDevice& device() { return *dynamic_cast<FakeDevice*> (holder->deviceManager.getCurrentAudioDevice()); }

    void pump (int blocks, int n = 256)
    {
        for (int b = 0; b < blocks; ++b)
            device().pump (n);
    }

    void useDevice (const juce::String& name)
    {
        auto setup = holder->deviceManager.getAudioDeviceSetup();
        setup.outputDeviceName = setup.inputDeviceName = name;
        holder->deviceManager.setAudioDeviceSetup (setup, true);
        inputs::refreshNow();
    }

    juce::String remembered (const juce::String& key) { return settings.getValue (key); }

    mbtest::ScopedHome home;
    juce::PropertySet settings;
    std::unique_ptr<PluginHolder> holder;
};
} // namespace

// These run before the picker test: the picker is one per process and, once made, lives on.
TEST (StandaloneHolder, MutedInputIsSilenceAndTheProcessorSeesItsOwnChannelCount)
{
    Rig rig ({ 8 }, true);
    ASSERT_NE (rig.holder->processor, nullptr);
    EXPECT_EQ (PluginHolder::getInstance(), rig.holder.get());
    EXPECT_TRUE (rig.holder->getProcessorHasPotentialFeedbackLoop());

    // Eight device inputs on, a stereo processor: two picked channels.
    auto setup = rig.holder->deviceManager.getAudioDeviceSetup();
    setup.useDefaultInputChannels = false;
    setup.inputChannels.setRange (0, 8, true);
    rig.holder->deviceManager.setAudioDeviceSetup (setup, true);
    EXPECT_EQ (rig.device().getActiveInputChannels().countNumberOfSetBits(), 8);
    EXPECT_EQ (rig.holder->pickedInputs.getNumChannels(), 2);
    EXPECT_EQ (rig.holder->pickedInputs.getNumSamples(), 256);

    rig.pump (2);
    EXPECT_EQ (rig.device().output (0, 100), 0.0f);
    EXPECT_EQ (rig.device().output (1, 100), 0.0f);

    // A block larger than announced while muted still gives silence, not stale memory.
    rig.pump (1, 512);
    EXPECT_EQ (rig.device().output (0, 400), 0.0f);

    rig.holder->getMuteInputValue() = false;
    mbtest::drainMessages (20); // the value tells its listeners asynchronously
    rig.pump (2);
    EXPECT_FLOAT_EQ (rig.device().output (0, 100), FakeDevice::inputValue (0));
    EXPECT_FLOAT_EQ (rig.device().output (1, 100), FakeDevice::inputValue (1));

    rig.holder.reset();
    EXPECT_EQ (PluginHolder::getInstance(), nullptr);
    EXPECT_EQ (rig.settings.getValue ("shouldMuteInput"), "0");
    EXPECT_TRUE (rig.settings.getXmlValue ("audioSetup") != nullptr);
}

TEST (StandaloneHolder, StateAndDeviceSetupGoToTheSettings)
{
    Rig rig ({ 4 }, false);
    rig.holder->savePluginState();
    EXPECT_TRUE (rig.settings.containsKey ("filterState"));
    rig.holder->saveAudioDeviceState();
    const auto xml = rig.settings.getXmlValue ("audioSetup");
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("deviceType"), "Fake");
    EXPECT_EQ (xml->getStringAttribute ("audioOutputDeviceName"), "Fake 4 in");
}

TEST (StandaloneHolder, ASetupThatOpensNothingNeverReplacesOneThatWorked)
{
    Rig rig ({ 4 }, false);
    mbtest::drainMessages (20);
    EXPECT_EQ (rig.holder->deviceProblem(), "");

    // The device goes (as when its system has none to offer): the holder says why, and what it
    // saves is still the setup that played.
    auto setup = rig.holder->deviceManager.getAudioDeviceSetup();
    setup.outputDeviceName = setup.inputDeviceName = {};
    rig.holder->deviceManager.setAudioDeviceSetup (setup, true);
    mbtest::drainMessages (20);
    ASSERT_EQ (rig.holder->deviceManager.getCurrentAudioDevice(), nullptr);
    EXPECT_NE (rig.holder->deviceProblem(), "");
    rig.holder->saveAudioDeviceState();
    auto saved = rig.settings.getXmlValue ("audioSetup");
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getStringAttribute ("audioOutputDeviceName"), "Fake 4 in");

    // The next try opens that setup again.
    rig.holder->retryAudioDevice();
    ASSERT_NE (rig.holder->deviceManager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (rig.holder->deviceManager.getCurrentAudioDevice()->getName(), "Fake 4 in");
    EXPECT_EQ (rig.holder->deviceProblem(), "");
}

// A device that stops under the holder (as a JACK server's shutdown closes its client and leaves the
// device current) counts as no device: the holder closes it, says why, and the retry opens it again.
TEST (StandaloneHolder, ADeviceThatStoppedCountsAsNoneUntilTheRetryOpensItAgain)
{
    Rig rig ({ 4 }, false);
    mbtest::drainMessages (20);
    ASSERT_EQ (rig.holder->deviceProblem(), "");
    rig.device().close();
    ASSERT_TRUE (mbtest::drainUntil ([&] { return rig.holder->deviceManager.getCurrentAudioDevice() == nullptr; }, 3000));
    EXPECT_EQ (rig.holder->deviceProblem(), "the audio device Fake 4 in stopped");
    rig.holder->retryAudioDevice();
    ASSERT_NE (rig.holder->deviceManager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (rig.holder->deviceProblem(), "");
    rig.pump (2);
    EXPECT_FLOAT_EQ (rig.device().output (0, 100), FakeDevice::inputValue (0));
}

// "Load a saved state" reads the chosen file only within the state reader's own limit; a larger
// file is refused before any of it is read, and the user is told.
TEST (StandaloneHolder, LoadingAStateFileStaysWithinTheStateReadersLimit)
{
    Rig rig ({ 4 }, false);
    mbtest::TempDir dir;
    const auto file = [&dir] (const char* name) { return juce::File (juce::String ((dir.path() / name).string())); };
    juce::MemoryBlock state;
    rig.holder->processor->getStateInformation (state);
    ASSERT_TRUE (file ("saved.state").replaceWithData (state.getData(), state.getSize()));
    EXPECT_TRUE (rig.holder->loadStateFile (file ("saved.state")));

    dir.write ("huge.state", "x");
    std::filesystem::resize_file (dir.path() / "huge.state", (std::uintmax_t (256) << 20) + 1); // the reader's limit + 1, sparse
    EXPECT_FALSE (rig.holder->loadStateFile (file ("huge.state")));
    EXPECT_FALSE (rig.holder->loadStateFile (file ("missing.state")));
}

TEST (StandalonePicker, RemembersAndRoutesTheChosenInputsPerDevice)
{
    Rig rig ({ 4, 8 }, false);
    ASSERT_FALSE (inputs::hasPicker());
    inputs::ensurePicker();
    ASSERT_TRUE (inputs::hasPicker());
    EXPECT_NE (rig.holder->inputPicker, nullptr);

    // First sight of the device: defaults remembered, every input switched on.
    EXPECT_EQ (rig.remembered ("inputOf Fake 4 in"), "1");
    EXPECT_EQ (rig.remembered ("inputOf Fake 4 in (STEREO)"), "1/2");
    EXPECT_EQ (rig.device().getActiveInputChannels().countNumberOfSetBits(), 4);
    EXPECT_EQ (inputs::inputCount(), 4);
    EXPECT_FALSE (inputs::stereoChoiceApplies());
    EXPECT_EQ (inputs::inputSummary(), "IN 1");

    rig.pump (4);
    EXPECT_FLOAT_EQ (rig.device().output (0, 10), FakeDevice::inputValue (0));
    EXPECT_FLOAT_EQ (rig.device().output (1, 10), FakeDevice::inputValue (0));

    {
        mbtest::AllocationGuard guard;
        rig.pump (8);
        EXPECT_EQ (guard.count(), 0u);
    }

    // A plain click on input 4 fades over to it without a jump.
    inputs::clickInput (3, {});
    EXPECT_EQ (rig.remembered ("inputOf Fake 4 in"), "4");
    rig.pump (1);
    EXPECT_NEAR (rig.device().output (0, 0), FakeDevice::inputValue (0), 0.01);
    EXPECT_GT (rig.device().output (0, 255), rig.device().output (0, 0));
    rig.pump (4);
    EXPECT_FLOAT_EQ (rig.device().output (0, 10), FakeDevice::inputValue (3));

    // Shift-clicks: 2+4, kept by 4, back to 2 by 2.
    const juce::ModifierKeys shift (juce::ModifierKeys::shiftModifier);
    inputs::clickInput (1, shift);
    EXPECT_EQ (rig.remembered ("inputOf Fake 4 in"), "2+4");
    EXPECT_EQ (inputs::inputSummary(), "IN 2 + IN 4");
    rig.pump (5);
    EXPECT_FLOAT_EQ (rig.device().output (1, 10), 0.5f * (FakeDevice::inputValue (1) + FakeDevice::inputValue (3)));
    inputs::clickInput (3, shift);
    EXPECT_EQ (rig.remembered ("inputOf Fake 4 in"), "2+4");
    inputs::clickInput (1, shift);
    EXPECT_EQ (rig.remembered ("inputOf Fake 4 in"), "2");
    inputs::clickInput (7, {}); // beyond the device's inputs: ignored
    EXPECT_EQ (rig.remembered ("inputOf Fake 4 in"), "2");

    // Another interface gets its own defaults; coming back restores this one's choice.
    rig.useDevice ("Fake 8 in");
    EXPECT_EQ (rig.remembered ("inputOf Fake 8 in"), "1");
    EXPECT_EQ (inputs::inputCount(), 8);
    EXPECT_EQ (rig.device().getActiveInputChannels().countNumberOfSetBits(), 8);
    rig.useDevice ("Fake 4 in");
    EXPECT_EQ (inputs::inputSummary(), "IN 2");
    rig.pump (5);
    EXPECT_FLOAT_EQ (rig.device().output (0, 10), FakeDevice::inputValue (1));

    // A damaged remembered text counts as a first sight and is written over.
    rig.settings.setValue ("inputOf Fake 8 in", "65");
    rig.useDevice ("Fake 8 in");
    EXPECT_EQ (rig.remembered ("inputOf Fake 8 in"), "1");
    rig.useDevice ("Fake 4 in");

    // A new buffer size restarts the device; the picker is prepared again and keeps routing.
    auto setup = rig.holder->deviceManager.getAudioDeviceSetup();
    setup.bufferSize = 128;
    rig.holder->deviceManager.setAudioDeviceSetup (setup, true);
    EXPECT_EQ (rig.holder->pickedInputs.getNumSamples(), 128);
    rig.pump (2, 128);
    EXPECT_FLOAT_EQ (rig.device().output (0, 10), FakeDevice::inputValue (1));

    // A fresh processor (the window's "Reset to default state") keeps the picker and its choice.
    auto* picker = rig.holder->inputPicker;
    rig.holder->deletePlugin();
    rig.holder->createPlugin();
    rig.holder->processor->getBypassParameter()->setValueNotifyingHost (1.0f); // the dry path, as above
    rig.holder->startPlaying();
    EXPECT_EQ (rig.holder->inputPicker, picker);
    rig.pump (2, 128);
    EXPECT_FLOAT_EQ (rig.device().output (0, 10), FakeDevice::inputValue (1));

    // Muted input: the picker hears silence, its meters fall to nothing.
    rig.holder->getMuteInputValue() = true;
    mbtest::drainMessages (20);
    for (int i = 0; i < 150; ++i)
    {
        rig.pump (2, 128);
        mbtest::drainMessages (10);
    }
    EXPECT_LT (inputs::displayLevel (1), 0.002f);
    EXPECT_EQ (rig.device().output (0, 10), 0.0f);

    // The holder goes first at shutdown; the picker outlives it without touching it.
    rig.holder.reset();
    inputs::refreshNow();
    EXPECT_EQ (inputs::inputCount(), 0);
    EXPECT_EQ (inputs::inputSummary(), "");
}

TEST (StandaloneSettings, MalformedFileIsKeptBeforeTheFirstSave)
{
    mbtest::TempDir dir;
    const auto file = juce::File (juce::String (dir.path().string())).getChildFile ("standalone.settings");
    for (const char* bad : { "<PROPERTIES><VALUE name=", "{\"json\": true}", "<OTHER/>" })
    {
        SCOPED_TRACE (bad);
        file.replaceWithText (bad);
        zephyramp::standalone::malformedBackupOf (file).deleteFile();
        {
            auto props = zephyramp::standalone::openStandaloneSettings (file);
            props->setValue ("windowX", 12);
            EXPECT_TRUE (props->save());
        }
        EXPECT_EQ (zephyramp::standalone::malformedBackupOf (file).loadFileAsString(), bad);
        auto again = zephyramp::standalone::openStandaloneSettings (file);
        EXPECT_EQ (again->getIntValue ("windowX"), 12);
    }
    // A good file makes no backup.
    zephyramp::standalone::malformedBackupOf (file).deleteFile();
    zephyramp::standalone::openStandaloneSettings (file);
    EXPECT_FALSE (zephyramp::standalone::malformedBackupOf (file).exists());
    EXPECT_TRUE (zephyramp::standalone::standaloneSettingsFile().getFullPathName().endsWith (
        "Heron's Wake/Amps/Marigold Bass/standalone.settings"));
}

TEST (StandaloneSettings, SavedStateIsDecodedOnlyWhenItsTextFits)
{
    juce::PropertySet settings;
    const juce::MemoryBlock blob ("state bytes", 11);
    settings.setValue ("filterState", blob.toBase64Encoding());
    EXPECT_EQ (zephyramp::standalone::savedPluginState (settings), blob);
    // A negative or oversized count would make the framework's decoder allocate by it.
    for (const char* bad : { "-3.VMjLgTw", "2000000000.AAAA", "0.", "", "garbage" })
    {
        settings.setValue ("filterState", bad);
        EXPECT_TRUE (zephyramp::standalone::savedPluginState (settings).isEmpty()) << bad;
    }
}

TEST (StandaloneSettings, QuitSignalsAreCaughtAndTakenOnce)
{
    zephyramp::standalone::installQuitSignals();
    EXPECT_FALSE (zephyramp::standalone::takeQuitSignal());
    for (int sig : { SIGTERM, SIGINT })
    {
        std::raise (sig);
        EXPECT_TRUE (zephyramp::standalone::takeQuitSignal());
        EXPECT_FALSE (zephyramp::standalone::takeQuitSignal());
    }
    std::signal (SIGTERM, SIG_DFL);
    std::signal (SIGINT, SIG_DFL);
}

TEST (StandalonePickerConcurrency, RoutingAndMuteChangeWhileAudioRuns)
{
    Rig rig ({ 4 }, false);
    inputs::ensurePicker(); // installs into this holder when this suite runs alone
    rig.pump (1);           // first sight of the device switches its inputs on before audio runs

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> finite { true };
    std::thread audio ([&] {
        while (! stop.load())
        {
            rig.device().pump (256);
            const float v = rig.device().output (0, 100);
            if (! std::isfinite (v))
                finite = false;
            blocks.fetch_add (1);
        }
    });

    const juce::ModifierKeys shift (juce::ModifierKeys::shiftModifier);
    for (int i = 0; i < 40; ++i)
    {
        inputs::clickInput (i % 4, (i & 1) != 0 ? shift : juce::ModifierKeys());
        if (i % 10 == 9)
            rig.holder->getMuteInputValue() = ! static_cast<bool> (rig.holder->getMuteInputValue().getValue());
        mbtest::drainMessages (5);
    }
    stop = true;
    audio.join();
    EXPECT_GT (blocks.load(), 10);
    EXPECT_TRUE (finite.load());
}
