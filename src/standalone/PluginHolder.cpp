/*
 * Runs one audio processor on the current audio device and tries to keep a device open. Each block
 * goes from the device callback through the mute and the optional picker to the player, which
 * calls the processor. The device manager's change messages drive recovery: a stopped device is
 * closed, then a timer retries the last working setup until a device opens or the user chooses
 * none. The constructor restores device and processor state from the settings; the destructor
 * saves only the device state, so savePluginState has to be called while the processor still
 * exists.
 */
#include "standalone/PluginHolder.h"

#include "appkit/FileRead.h"
#include "appkit/FileWrite.h"
#include "processor/SavedState.h"
#include "standalone/StandaloneSettings.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace zephyramp::standalone
{
namespace
{
std::atomic<PluginHolder*> currentHolder { nullptr };

/** The settings dialog's content: the device selector and, when the processor could feed its
    output back into its input, the input-mute toggle. */
class SettingsComponent final : public juce::Component
{
public:
    // The minimum channel counts are 0, so the user may switch every channel off. The MIDI output
    // choice appears only for a processor that produces MIDI.
    SettingsComponent (PluginHolder& holder, int maxIns, int maxOuts)
        : selector (holder.deviceManager, 0, maxIns, 0, maxOuts, true,
                    holder.processor != nullptr && holder.processor->producesMidi(), true, false),
          feedbackLabel ({}, "Feedback Loop:"),
          muteToggle ("Mute audio input"),
          showFeedback (holder.getProcessorHasPotentialFeedbackLoop())
    {
        setOpaque (true);
        addAndMakeVisible (selector);
        if (showFeedback)
        {
            // The toggle shares the holder's value, so a click reaches valueChanged, and through
            // it the audio thread, with no apply step.
            muteToggle.getToggleStateValue().referTo (holder.getMuteInputValue());
            feedbackLabel.attachToComponent (&muteToggle, true);
            addAndMakeVisible (feedbackLabel);
            addAndMakeVisible (muteToggle);
        }
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
    }

    void resized() override
    {
        auto r = getLocalBounds();
        if (showFeedback)
        {
            auto row = r.removeFromTop (36).reduced (0, 6);
            // Leaves room for the label attached on the left. At 500 wide, 500 / 3 gives 166, so
            // the toggle starts at x 166 and is 334 wide; from 600 up the gap stays at 200.
            row.removeFromLeft (juce::jmin (r.getWidth() / 3, 200));
            muteToggle.setBounds (row);
        }
        selector.setBounds (r);
    }

    // The window is only ever made taller here, so folding a panel leaves its size alone.
    void childBoundsChanged (juce::Component*) override
    {
        // The selector grows when its device panels open; keep the dialog fitted to it.
        if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
            if (selector.getHeight() > 0)
                window->setSize (window->getWidth(), juce::jmax (window->getHeight(), selector.getHeight()));
    }

private:
    juce::AudioDeviceSelectorComponent selector;
    juce::Label feedbackLabel;
    juce::ToggleButton muteToggle;
    bool showFeedback;
};
} // namespace

PluginHolder::PluginHolder (juce::PropertySet* settingsToUse, bool takeOwnershipOfSettings,
                            const juce::String& preferredDefaultDeviceName,
                            const juce::AudioDeviceManager::AudioDeviceSetup* preferredSetupOptions,
                            const juce::Array<PluginInOuts>& channels, bool shouldAutoOpenMidiDevices)
    : settings (settingsToUse, takeOwnershipOfSettings),
      channelConfiguration (channels),
      autoOpenMidiDevices (shouldAutoOpenMidiDevices)
{
    // Published before the processor is made, so code run by the processor's constructor can
    // already find the holder, though its processor is still null then.
    currentHolder.store (this);
    shouldMuteInput.addListener (this);
    shouldMuteInput = true;

    // Comes before the device is opened, because the channel counts asked of the device are taken
    // from the processor.
    handleCreatePlugin();

    const auto inChannels = channelConfiguration.isEmpty() ? (processor != nullptr ? processor->getTotalNumInputChannels() : 0)
                                                           : channelConfiguration[0].numIns;
    if (preferredSetupOptions != nullptr)
        options = std::make_unique<juce::AudioDeviceManager::AudioDeviceSetup> (*preferredSetupOptions);

    // Registered before any device opens, so that its start reaches audioDeviceAboutToStart. The
    // empty identifier on the next line subscribes the player to every enabled MIDI input.
    deviceManager.addAudioCallback (this);
    deviceManager.addMidiInputDeviceCallback ({}, &player);
    deviceManager.addChangeListener (this);

    reloadAudioDeviceState (inChannels > 0, preferredDefaultDeviceName, options.get());
    // Restored before the player gets the processor, so the first processed block already uses the
    // saved state.
    reloadPluginState();
    startPlaying();

    if (autoOpenMidiDevices)
        startTimer (500);
}

PluginHolder::~PluginHolder()
{
    stopTimer();
    retryTimer.stopTimer();
    stopWatch.stopTimer();
    deviceManager.removeChangeListener (this);
    // The player lets go of the processor here, so device blocks that still arrive find none to
    // run.
    handleDeletePlugin();
    saveAudioDeviceState();
    deviceManager.removeMidiInputDeviceCallback ({}, &player);
    // The player and the buffers are declared after the device manager and so are destroyed before
    // it; a callback left registered would run on dead members.
    deviceManager.removeAudioCallback (this);
    // With holders A and then B built, B is current. Destroying A finds B in the pointer, not
    // itself, and leaves it there.
    auto* self = this;
    currentHolder.compare_exchange_strong (self, nullptr);
}

PluginHolder* PluginHolder::getInstance() noexcept
{
    return currentHolder.load();
}

namespace
{
PluginHolder::ProcessorFactory processorFactory = nullptr;
}

// Takes effect the next time a processor is made, and the holder's constructor makes one, so it
// must be called before that. Null brings back createPluginFilter.
void PluginHolder::setProcessorFactory (ProcessorFactory factory) noexcept
{
    processorFactory = factory;
}

// A new processor is not handed to the player: startPlaying must follow, and reloadPluginState if
// it is to have the saved state. Deleting detaches it by itself.
void PluginHolder::createPlugin() { handleCreatePlugin(); }
void PluginHolder::deletePlugin() { handleDeletePlugin(); }

void PluginHolder::handleCreatePlugin()
{
    // The AudioProcessor base constructor reads this type, so it is set just before the factory
    // runs and put back after, or later processors would count as standalone too.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    processor.reset (processorFactory != nullptr ? processorFactory() : createPluginFilter());
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    if (processor == nullptr)
        return;

    processor->disableNonMainBuses();
    // Stand-by values until a device starts and the player prepares the processor with the real
    // ones.
    processor->setRateAndBufferSizeDetails (44100.0, 512);
    // Sound can only loop back with both directions present: 2 in and 2 out gives true, a synth
    // with 0 in gives false.
    processorHasPotentialFeedbackLoop = getNumInputChannels() > 0 && getNumOutputChannels() > 0;
}

void PluginHolder::handleDeletePlugin()
{
    // The player holds a plain pointer, so it must let go before the processor is deleted.
    stopPlaying();
    processor = nullptr;
}

// The first channel configuration wins over the main bus. Without a processor the answer is 0 even
// if a configuration exists.
int PluginHolder::getNumInputChannels() const
{
    if (processor == nullptr)
        return 0;
    return channelConfiguration.isEmpty() ? processor->getMainBusNumInputChannels()
                                          : channelConfiguration[0].numIns;
}

int PluginHolder::getNumOutputChannels() const
{
    if (processor == nullptr)
        return 0;
    return channelConfiguration.isEmpty() ? processor->getMainBusNumOutputChannels()
                                          : channelConfiguration[0].numOuts;
}

void PluginHolder::startPlaying()
{
    player.setProcessor (processor.get());
}

void PluginHolder::stopPlaying()
{
    player.setProcessor (nullptr);
}

void PluginHolder::savePluginState()
{
    if (settings == nullptr || processor == nullptr)
        return;
    juce::MemoryBlock data;
    processor->getStateInformation (data);
    settings->setValue ("filterState", data.toBase64Encoding());
}

void PluginHolder::reloadPluginState()
{
    if (settings == nullptr || processor == nullptr)
        return;
    const auto data = savedPluginState (*settings);
    // An empty block means nothing to restore, and the processor keeps the state it was made with.
    if (data.getSize() > 0)
        processor->setStateInformation (data.getData(), static_cast<int> (data.getSize()));
}

void PluginHolder::saveAudioDeviceState()
{
    if (settings == nullptr)
        return;
    if (deviceManager.getCurrentAudioDevice() != nullptr)
    {
        // Null when the defaults were opened and nothing was explicitly chosen. The entry is then
        // stored empty, so the next start looks for a default device again, and workingSetup stays
        // as it was.
        auto xml = deviceManager.createStateXml();
        if (xml != nullptr)
            workingSetup = std::make_unique<juce::XmlElement> (*xml);
        settings->setValue ("audioSetup", xml.get());
    }
    else if (workingSetup != nullptr)
        settings->setValue ("audioSetup", workingSetup.get());
    settings->setValue ("shouldMuteInput", static_cast<bool> (shouldMuteInput.getValue()));
}

// One name is enough: a setup with only audioOutputDeviceName filled counts, one with only
// deviceType does not. Null is allowed, so callers can pass a state that was never saved.
bool PluginHolder::namesADevice (const juce::XmlElement* setup)
{
    if (setup == nullptr || ! setup->hasTagName ("DEVICESETUP"))
        return false;
    for (const auto* name : { "audioDeviceName", "audioInputDeviceName", "audioOutputDeviceName" })
        if (setup->getStringAttribute (name).isNotEmpty())
            return true;
    return false;
}

juce::String PluginHolder::openAudioDevice (const juce::XmlElement* setup)
{
    auto inputs = inputsWanted;
    auto outputs = getNumOutputChannels();
    // The device's blocks drive the processor, so a MIDI effect without audio outputs still asks
    // for one output to get a device running.
    if (processor != nullptr && processor->isMidiEffect() && outputs == 0)
        outputs = 1;

    // A setup that names no device (one chosen while its system had none, such as JACK without
    // a server) would open nothing: its system's default device is opened instead.
    const bool named = namesADevice (setup);
    // The true lets the manager fall back to a default device when the named one can't be opened.
    auto error = deviceManager.initialise (inputs, outputs, named ? setup : nullptr, true, preferredDeviceName, options.get());
    if (! named && setup != nullptr && deviceManager.getCurrentAudioDevice() == nullptr)
    {
        // An unnamed setup still says which system was in use. That system is switched to only if
        // nothing has opened so far and it now lists an output device.
        const auto type = setup->getStringAttribute ("deviceType");
        for (auto* t : deviceManager.getAvailableDeviceTypes())
            if (t->getTypeName() == type && ! t->getDeviceNames().isEmpty())
                deviceManager.setCurrentAudioDeviceType (type, true);
    }
    // With no system offering a device the manager keeps no type at all, and its settings would
    // show an empty one: the first system is shown (the user picks another there).
    if (deviceManager.getCurrentAudioDeviceType().isEmpty() && ! deviceManager.getAvailableDeviceTypes().isEmpty())
        deviceManager.setCurrentAudioDeviceType (deviceManager.getAvailableDeviceTypes().getFirst()->getTypeName(), false);
    // A device may have opened above after initialise failed, so the stored error is kept only
    // while none is open. The returned text is that of initialise in either case.
    lastOpenError = deviceManager.getCurrentAudioDevice() != nullptr ? juce::String() : error;
    return error;
}

void PluginHolder::retryAudioDevice()
{
    if (deviceManager.getCurrentAudioDevice() != nullptr || noneChosen)
    {
        retryTimer.stopTimer();
        return;
    }
    // The timer keeps running, so an open dialog only puts the try off to a later tick.
    if (juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0)
        return;
    // The systems list their devices anew: a JACK server that started since shows its ports.
    for (auto* type : deviceManager.getAvailableDeviceTypes())
        type->scanForDevices();
    // With no working setup this is null and a default device is tried. Success stops the timer
    // through changeListenerCallback, or at the next tick.
    openAudioDevice (workingSetup.get());
}

// The first cause that applies wins, so their order matters: after a JACK server stops, the answer
// is that it stopped, not that it isn't running, although both hold.
juce::String PluginHolder::deviceProblem() const
{
    if (auto* device = deviceManager.getCurrentAudioDevice())
    {
        // A processor without outputs has nothing to play, so any open device will do for it.
        if (! device->getActiveOutputChannels().isZero() || getNumOutputChannels() == 0)
            return {};
        if (deviceManager.getAudioDeviceSetup().outputDeviceName.isEmpty())
            return "no output is chosen in the audio settings";
        // JACK uses the outputs that are connected.
        return device->getTypeName() == "JACK" ? juce::String ("its outputs are connected to nothing")
                                               : "no output channel is on in the audio settings";
    }
    if (stoppedReason.isNotEmpty())
        return stoppedReason;
    if (noneChosen)
        return "none is chosen in the audio settings";
    auto* type = deviceManager.getCurrentDeviceTypeObject();
    if (type == nullptr)
        return "this computer has no audio system";
    // Both lists must be empty, since a system that offers only inputs still has a device.
    if (type->getDeviceNames (false).isEmpty() && type->getDeviceNames (true).isEmpty())
        return type->getTypeName() == "JACK" ? juce::String ("the JACK server is not running")
                                             : "no " + type->getTypeName() + " device was found";
    // Only the first line is kept: "Can't open\nDevice busy" gives "Can't open".
    if (lastOpenError.isNotEmpty())
        return lastOpenError.upToFirstOccurrenceOf ("\n", false, false).trim();
    return "none is chosen in the audio settings";
}

// Having no device does not count as stopped; a current device that is closed, or open but not
// playing, does.
bool PluginHolder::deviceStopped() const
{
    auto* device = deviceManager.getCurrentAudioDevice();
    return device != nullptr && ! (device->isOpen() && device->isPlaying());
}

void PluginHolder::closeStoppedDevice()
{
    auto* device = deviceManager.getCurrentAudioDevice();
    // The device may be null up to here; past this test it is not, since deviceStopped is true
    // only for an existing device.
    if (! deviceStopped())
    {
        stopWatch.stopTimer();
        return;
    }
    // The thread that stops a JACK device (the server's shutdown) still closes it after it told
    // the manager; it is deleted only once it says it is closed (or half a second on).
    if (device->isOpen() && ++stopWatch.looks < 5)
        return;
    // With a look every 100 ms, a device that still says it is open is left alone on looks 1 to 4
    // and closed on look 5, after 500 ms. One already closed doesn't wait for the count.
    stopWatch.stopTimer();
    // The text is built before closeAudioDevice, which deletes the device that its name comes
    // from.
    stoppedReason = device->getTypeName() == "JACK" ? juce::String ("the JACK server stopped")
                                                    : "the audio device " + device->getName() + " stopped";
    juce::Logger::writeToLog ("Audio device: " + stoppedReason);
    deviceManager.closeAudioDevice();
    deviceManager.sendChangeMessage(); // the window's strip says so, the retry starts
}

// Sorts the manager's state into three cases: a device that stopped goes to the stop watch, a
// working one ends the retries and is remembered, and none starts the retries unless the user
// wants none.
void PluginHolder::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (deviceStopped())
    {
        // Further changes may arrive while the watch runs; starting it again would reset the count
        // and put off the close.
        if (! stopWatch.isTimerRunning())
        {
            stopWatch.looks = 0;
            stopWatch.startTimer (100);
        }
        return;
    }
    if (deviceManager.getCurrentAudioDevice() != nullptr)
    {
        lastOpenError.clear();
        stoppedReason.clear();
        noneChosen = false;
        // A setup without a device name would open nothing later, so it never replaces a
        // remembered one.
        if (auto xml = deviceManager.createStateXml(); namesADevice (xml.get()))
            workingSetup = std::move (xml);
        retryTimer.stopTimer();
        return;
    }
    // No device while the settings are open and none named: the user chose none, and it stands.
    if (settingsWindow != nullptr)
    {
        // Empty names count as the user's choice only while the settings window exists. At other
        // times noneChosen keeps its last value.
        const auto setup = deviceManager.getAudioDeviceSetup();
        noneChosen = setup.inputDeviceName.isEmpty() && setup.outputDeviceName.isEmpty();
        if (noneChosen)
            stoppedReason.clear();
    }
    // A running timer is left alone, because startTimer would begin its 3000 ms anew with each
    // change.
    if (noneChosen)
        retryTimer.stopTimer();
    else if (! retryTimer.isTimerRunning())
        retryTimer.startTimer (deviceRetryMs);
}

void PluginHolder::reloadAudioDeviceState (bool enableAudioInput, const juce::String& preferredDefaultDeviceName,
                                           const juce::AudioDeviceManager::AudioDeviceSetup* preferredSetupOptions)
{
    std::unique_ptr<juce::XmlElement> savedState;
    if (settings != nullptr)
    {
        savedState = settings->getXmlValue ("audioSetup");
        // Muted when nothing is stored, so a first start doesn't send a microphone straight to the
        // speakers.
        shouldMuteInput.setValue (settings->getBoolValue ("shouldMuteInput", true));
        // The value tells its listeners asynchronously; the first blocks must already know.
        muteInput.store (static_cast<bool> (shouldMuteInput.getValue()));
    }

    inputsWanted = enableAudioInput ? getNumInputChannels() : 0;
    preferredDeviceName = preferredDefaultDeviceName;
    // The constructor passes the holder's own options, which need no copy.
    if (preferredSetupOptions != nullptr && preferredSetupOptions != options.get())
        options = std::make_unique<juce::AudioDeviceManager::AudioDeviceSetup> (*preferredSetupOptions);
    // Remembered before the device is tried, so a setup whose device is absent now is still there
    // for the retries and the next save.
    if (namesADevice (savedState.get()))
        workingSetup = std::make_unique<juce::XmlElement> (*savedState);

    const auto error = openAudioDevice (savedState.get());
    if (error.isNotEmpty())
        juce::Logger::writeToLog ("Audio device: " + error);
    // Called directly, since the manager's own message comes later, if at all, and the retries
    // must start even when nothing opened.
    changeListenerCallback (&deviceManager);
}

void PluginHolder::valueChanged (juce::Value& value)
{
    muteInput.store (static_cast<bool> (value.getValue()));
}

void PluginHolder::timerCallback()
{
    // Opens MIDI inputs that appeared since the last look.
    const auto devices = juce::MidiInput::getAvailableDevices();
    if (devices == lastMidiDevices)
        return;
    // Only newcomers are switched on, so an input the user turned off stays off while it remains
    // connected. The list starts empty, so the first look enables every input present, and one
    // that is unplugged and returns counts as new.
    for (const auto& device : devices)
        if (! lastMidiDevices.contains (device))
            deviceManager.setMidiInputDeviceEnabled (device.identifier, true);
    lastMidiDevices = devices;
}

void PluginHolder::audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                                     float* const* outputChannelData, int numOutputChannels,
                                                     int numSamples,
                                                     const juce::AudioIODeviceCallbackContext& context)
{
    // The flag guards no other data, so a relaxed read is enough; a change is heard from the next
    // block that sees it.
    if (muteInput.load (std::memory_order_relaxed))
    {
        if (numSamples <= emptyBuffer.getNumSamples())
        {
            if (! emptyBuffer.hasBeenCleared())
                emptyBuffer.clear();
            inputChannelData = emptyBuffer.getArrayOfReadPointers();
            numInputChannels = juce::jmin (numInputChannels, emptyBuffer.getNumChannels());
        }
        else
        {
            // A block larger than announced: no silent buffer fits, so give no inputs at all.
            numInputChannels = 0;
        }
    }

    // The picker comes after the mute and so gets silence while muted. If a block is larger than
    // the prepared buffer, say 1024 samples against 512, the picker is skipped and the player gets
    // the inputs as they stand.
    if (inputPicker != nullptr && numSamples <= pickedInputs.getNumSamples())
    {
        auto* const* picked = pickedInputs.getArrayOfWritePointers(); // also marks it not clear
        inputPicker->process (inputChannelData, numInputChannels, picked, pickedInputs.getNumChannels(), numSamples);
        inputChannelData = pickedInputs.getArrayOfReadPointers();
        // The count is now the processor's, not the device's: 8 device inputs picked for a stereo
        // processor arrive as 2.
        numInputChannels = pickedInputs.getNumChannels();
    }

    player.audioDeviceIOCallbackWithContext (inputChannelData, numInputChannels, outputChannelData,
                                             numOutputChannels, numSamples, context);
}

void PluginHolder::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    // All memory the audio callback needs is set up here. With 8 active inputs, a stereo processor
    // and blocks of 256, the silent buffer is 8 by 256 and the picked one 2 by 256.
    const auto blockSize = device->getCurrentBufferSizeSamples();
    emptyBuffer.setSize (device->getActiveInputChannels().countNumberOfSetBits(), blockSize);
    emptyBuffer.clear();

    pickedInputs.setSize (getNumInputChannels(), blockSize);
    pickedInputs.clear();

    if (inputPicker != nullptr)
        inputPicker->prepare (device);

    player.audioDeviceAboutToStart (device);
    // Set at each start, because audioDeviceStopped takes the output away.
    player.setMidiOutput (deviceManager.getDefaultMidiOutput());
}

void PluginHolder::audioDeviceStopped()
{
    player.setMidiOutput (nullptr);
    player.audioDeviceStopped();
    emptyBuffer.setSize (0, 0);
    pickedInputs.setSize (0, 0);
}

void PluginHolder::showAudioSettingsDialog()
{
    juce::DialogWindow::LaunchOptions o;
    int maxIns = 256, maxOuts = 256;
    if (! channelConfiguration.isEmpty())
    {
        // A fixed configuration caps the channels on offer; otherwise the main buses' default
        // layouts do, with 256 where neither gives a count.
        maxIns = channelConfiguration[0].numIns;
        maxOuts = channelConfiguration[0].numOuts;
    }
    else if (processor != nullptr)
    {
        if (auto* bus = processor->getBus (true, 0))
            maxIns = juce::jmax (0, bus->getDefaultLayout().size());
        if (auto* bus = processor->getBus (false, 0))
            maxOuts = juce::jmax (0, bus->getDefaultLayout().size());
    }

    auto content = std::make_unique<SettingsComponent> (*this, maxIns, maxOuts);
    content->setSize (500, 550);
    o.content.setOwned (content.release());
    o.dialogTitle = "Audio/MIDI Settings";
    o.dialogBackgroundColour = o.content->getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    o.escapeKeyTriggersCloseButton = true;
    o.useNativeTitleBar = true;
    o.resizable = false;
    // The safe pointer turns null when the window is deleted, which is how changeListenerCallback
    // knows whether the settings are open.
    settingsWindow = o.launchAsync();
}

juce::File PluginHolder::getLastFile() const
{
    juce::File f;
    if (settings != nullptr)
        f = juce::File (settings->getValue ("lastStateFile"));
    // Reached without settings and also with no stored path, as an empty path makes an empty File.
    if (f == juce::File())
        f = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    return f;
}

void PluginHolder::setLastFile (const juce::FileChooser& chooser)
{
    if (settings != nullptr)
        settings->setValue ("lastStateFile", chooser.getResult().getFullPathName());
}

void PluginHolder::askUserToSaveState (const juce::String& fileSuffix)
{
    // Kept as a member because launchAsync returns at once and the chooser must live until its
    // callback. A suffix of ".state" gives the pattern "*.state".
    stateFileChooser = std::make_unique<juce::FileChooser> ("Save current state", getLastFile(),
                                                            fileSuffix.isEmpty() ? juce::String ("*") : "*" + fileSuffix);
    const auto flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                       | juce::FileBrowserComponent::warnAboutOverwriting;
    stateFileChooser->launchAsync (flags, [this] (const juce::FileChooser& chooser) {
        // Cancelling gives an empty File, and the processor may have been deleted while the
        // chooser was open.
        if (chooser.getResult() == juce::File() || processor == nullptr)
            return;
        setLastFile (chooser);
        juce::MemoryBlock data;
        processor->getStateInformation (data);
        if (! brightloom::appkit::replaceFileContents (chooser.getResult(), data))
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Error whilst saving",
                                                    "Couldn't write to the specified file!");
    });
}

void PluginHolder::askUserToLoadState (const juce::String& fileSuffix)
{
    // Shares the member with the save chooser, so opening either one replaces the other.
    stateFileChooser = std::make_unique<juce::FileChooser> ("Load a saved state", getLastFile(),
                                                            fileSuffix.isEmpty() ? juce::String ("*") : "*" + fileSuffix);
    const auto flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    stateFileChooser->launchAsync (flags, [this] (const juce::FileChooser& chooser) {
        if (chooser.getResult() == juce::File() || processor == nullptr)
            return;
        setLastFile (chooser);
        if (! loadStateFile (chooser.getResult()))
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Error whilst loading",
                                                    "Couldn't read from the specified file!");
    });
}

bool PluginHolder::loadStateFile (const juce::File& file)
{
    // A state larger than the state reader takes is refused before any of it is read.
    juce::MemoryBlock data;
    if (processor == nullptr || ! brightloom::appkit::readWholeFile (file, static_cast<juce::int64> (maxSavedStateBytes), data))
        return false;
    // The restore reports nothing back, so true means the bytes were handed over, not that the
    // processor accepted them.
    processor->setStateInformation (data.getData(), static_cast<int> (data.getSize()));
    return true;
}
} // namespace zephyramp::standalone
