#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

namespace zephyramp::standalone
{
/** Runs the plug-in processor on the audio device: owns the processor, the audio and MIDI device
    manager and the processor player, keeps the device and plug-in state in the standalone
    settings, and lets an installed input picker choose which device inputs reach the
    processor's inputs.

    One holder is current per process (getInstance). Everything runs on the message thread
    except the device callbacks: audioDeviceIOCallbackWithContext on the audio thread, and the
    device start and stop callbacks under the device manager's audio callback lock. */
class PluginHolder : public juce::AudioIODeviceCallback,
                     private juce::Value::Listener,
                     private juce::ChangeListener,
                     private juce::Timer
{
public:
    /** A pair of input and output channel counts the processor may be offered. */
    struct PluginInOuts
    {
        short numIns, numOuts;
    };

    /** Routes device inputs into the processor's input channels. */
    class InputPicker
    {
    public:
        virtual ~InputPicker() = default;
        /** Under the device manager's audio callback lock, with the device about to run. */
        virtual void prepare (juce::AudioIODevice* device) = 0;
        /** Audio thread, once per device block, before the processor: fill the processor
            inputs from the device inputs. Must not lock, allocate or wait. */
        virtual void process (const float* const* deviceInputs, int numDeviceInputs,
                              float* const* processorInputs, int numProcessorInputs, int numSamples) = 0;
    };

    PluginHolder (juce::PropertySet* settingsToUse,
                  bool takeOwnershipOfSettings,
                  const juce::String& preferredDefaultDeviceName = {},
                  const juce::AudioDeviceManager::AudioDeviceSetup* preferredSetupOptions = nullptr,
                  const juce::Array<PluginInOuts>& channels = {},
                  bool shouldAutoOpenMidiDevices = false);
    ~PluginHolder() override;

    /** The current holder of the process, or null. */
    static PluginHolder* getInstance() noexcept;

    /** What makes the processor: the plug-in entry point unless replaced before the holder is
        built (a program that runs another product record in this shell). Message thread. */
    using ProcessorFactory = juce::AudioProcessor* (*) ();
    static void setProcessorFactory (ProcessorFactory factory) noexcept;

    void createPlugin();
    void deletePlugin();
    void startPlaying();
    void stopPlaying();

    /** Writes the processor's state blob in base 64 under "filterState". */
    void savePluginState();
    /** Restores "filterState" when it is not empty. */
    void reloadPluginState();
    /** Writes "audioSetup" and "shouldMuteInput". While no device is open, "audioSetup" keeps the
        last setup that opened one (a setup that opened nothing would open nothing at the next
        start either, even with the device back). */
    void saveAudioDeviceState();
    /** Opens the device from "audioSetup" (or the default device) and reads "shouldMuteInput". */
    void reloadAudioDeviceState (bool enableAudioInput, const juce::String& preferredDefaultDeviceName,
                                 const juce::AudioDeviceManager::AudioDeviceSetup* preferredSetupOptions);

    /** Why nothing can be heard: why no audio device is open ("the JACK server is not running",
        "the JACK server stopped", "none is chosen in the audio settings" ...), or, with one open,
        that it has no output ("no output is chosen in the audio settings"); empty while a device
        with outputs plays. */
    juce::String deviceProblem() const;
    /** While no device is open, the holder tries the last setup that opened one (or the default
        device) again every this many milliseconds, so that a device or JACK server that comes
        later is joined; not while a dialog (the settings) is open, and not while the user has
        chosen no device in the settings: that choice stands until the user makes another. */
    static constexpr int deviceRetryMs = 3000;
    /** One such try, at once. */
    void retryAudioDevice();
    /** Whether the user chose no device in the audio settings. */
    bool noDeviceChosen() const noexcept { return noneChosen; }

    void showAudioSettingsDialog();
    void askUserToSaveState (const juce::String& fileSuffix = {});
    void askUserToLoadState (const juce::String& fileSuffix = {});
    /** Hands the file's bytes to the processor's state restore; false (nothing handed over) when
        the file cannot be read or is larger than the state reader takes (maxSavedStateBytes). */
    bool loadStateFile (const juce::File& file);

    juce::File getLastFile() const;
    void setLastFile (const juce::FileChooser& chooser);

    juce::Value& getMuteInputValue() noexcept { return shouldMuteInput; }
    bool getProcessorHasPotentialFeedbackLoop() const noexcept { return processorHasPotentialFeedbackLoop; }
    /** Input channels the processor is given (the first configuration, else the main input bus). */
    int getNumInputChannels() const;
    int getNumOutputChannels() const;

    // juce::AudioIODeviceCallback
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels,
                                           int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

    juce::OptionalScopedPointer<juce::PropertySet> settings;
    std::unique_ptr<juce::AudioProcessor> processor;
    juce::AudioDeviceManager deviceManager;
    juce::AudioProcessorPlayer player;
    juce::Array<PluginInOuts> channelConfiguration;

    bool processorHasPotentialFeedbackLoop = true;
    std::atomic<bool> muteInput { true };
    juce::Value shouldMuteInput;
    juce::AudioBuffer<float> emptyBuffer;

    /** The installed picker, not owned. Written only while the device manager's audio callback
        lock is held; never cleared by the holder (the picker lives for the process). */
    InputPicker* inputPicker = nullptr;
    juce::AudioBuffer<float> pickedInputs;

    bool autoOpenMidiDevices = false;
    std::unique_ptr<juce::AudioDeviceManager::AudioDeviceSetup> options;
    juce::Array<juce::MidiDeviceInfo> lastMidiDevices;

private:
    void valueChanged (juce::Value& value) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;
    juce::String openAudioDevice (const juce::XmlElement* setup);
    static bool namesADevice (const juce::XmlElement* setup);

    /** A device that stopped under the holder: a JACK server that stops closes its client, and the
        device stays current though it plays no more. */
    bool deviceStopped() const;
    /** Closes such a device once its own thread is done with it, so that it counts as none and
        the retry starts. */
    void closeStoppedDevice();

    /** The last device setup that opened a device: from "audioSetup", or seen open since. */
    std::unique_ptr<juce::XmlElement> workingSetup;
    juce::String lastOpenError;
    /** Why the last device went: it stopped under the holder; empty once one is open again. */
    juce::String stoppedReason;
    /** The user chose no device in the audio settings. */
    bool noneChosen = false;
    juce::Component::SafePointer<juce::Component> settingsWindow;
    int inputsWanted = 0;
    juce::String preferredDeviceName;
    struct RetryTimer final : juce::Timer
    {
        explicit RetryTimer (PluginHolder& h) : holder (h) {}
        void timerCallback() override { holder.retryAudioDevice(); }
        PluginHolder& holder;
    } retryTimer { *this };
    struct StopWatch final : juce::Timer
    {
        explicit StopWatch (PluginHolder& h) : holder (h) {}
        void timerCallback() override { holder.closeStoppedDevice(); }
        PluginHolder& holder;
        int looks = 0;
    } stopWatch { *this };
    void handleCreatePlugin();
    void handleDeletePlugin();

    std::unique_ptr<juce::FileChooser> stateFileChooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginHolder)
};
} // namespace zephyramp::standalone

namespace juce
{
// The names the rest of the program uses for the standalone holder.
using StandalonePluginHolder = zephyramp::standalone::PluginHolder;
} // namespace juce
