#pragma once

#include "appkit/UpdateChecker.h"
#include "processor/CabIrSlot.h"
#include "processor/CabIrSources.h"
#include "dsp/CabIrStage.h"
#include "dsp/Chain.h"
#include "dsp/EffectStages.h"
#include "dsp/EmbeddedIrStore.h"
#include "processor/CabRequests.h"
#include "processor/ConsoleViews.h"
#include "processor/Product.h"
#include "processor/ProductEngine.h"
#include "processor/UpdateStore.h"
#include "processor/Workspace.h"
#include "rig/AmpStage.h"
#include "rig/CapturedBlock.h"
#include "tuner/PitchState.h"
#include "tuner/StrobeState.h"
#include "tuner/Tuner.h"
#include "tuner/TunerRing.h"
#include "tuner/TunerTap.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace zephyramp
{
/** The plug-in processor, built for one constant product record: buses "Input" and "Output", the
    parameter tree "state", the signal chain and its stages, two one-thread job pools, the MIDI
    capture slots, a 30 Hz timer that turns parameter changes into chain configuration, the latency
    report and the saved state (one "Workspace" blob).

    Threads: processBlock runs on the audio thread and takes no lock, allocates nothing and never
    waits. The timer, editor creation and the apply step of a restore run on the message thread.
    prepareToPlay may run on another thread while no block is processed; syncChain serialises itself
    against the timer with syncMutex, which the audio thread never takes.

    Allocated 64-byte aligned: the class is declared so, which makes new and delete agree. */
class alignas (64) AmpProcessor : public juce::AudioProcessor,
                                  public juce::Timer,
                                  public juce::ValueTree::Listener
{
public:
    explicit AmpProcessor (const Product& product);
    ~AmpProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    /** Audio thread. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    /** Delay, reverb and cabinet tails plus the chain's own, clamped to 8..30 s. */
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypassParameter; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    /** Copies the cached blob; on the message thread (no restore pending) it syncs and rebuilds first. */
    void getStateInformation (juce::MemoryBlock& destData) override;
    /** Any thread: parses and checks the blob here, applies it on the message thread. */
    void setStateInformation (const void* data, int sizeInBytes) override;

    void processorLayoutsChanged() override;
    /** Accepts a mono or stereo main output with the same main input. */
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** Message thread, 30 Hz: workspace, deferred restore, chain sync, state blob refresh. */
    void timerCallback() override;

    //==========================================================================
    /** The "stereo_mode" index this processor chooses by itself: Mono for bass products;
        otherwise Stereo Space in the standalone application, else Stereo with a stereo input. */
    int automaticStereoMode() const;

    /** Turns parameter values into stage configuration and recomputes the latency. Any thread but
        audio; never runs twice at once. Off the message thread it leaves the state tree alone. */
    void syncChain();

    /** The tuner's analysis step: reads the chain's tuner ring into the tuner records. Message thread. */
    void tunerTick();

    /** Recomputes the reported latency: the larger model latency plus the limiter's. */
    void updateLatency();

    /** Rebuilds the cached blob: at once when forced, otherwise on every tenth call after a change.
        Message thread. Nothing happens while a restore is pending. */
    void refreshStateBlob (bool force);

    /** The "Workspace" tree the blob holds (without the binary conversion). Message thread. */
    juce::ValueTree buildStateTree();

    /** Sets "product" and "chain" on a saved tree. */
    void addProductTags (juce::ValueTree& tree) const;
    /** Whether a saved tree's "chain" tag suits this product's chain kind. */
    bool chainMatches (const juce::ValueTree& tree) const;
    /** Older-state repair of the cabinet choice ("cab_opening", "cab_ir"), every "state" node. */
    void migrateLegacyCabinet (juce::ValueTree& tree) const;
    /** Older-state repair of the product's legacy level offset, when the record names one. */
    void migrateLegacyParameters (juce::ValueTree& tree) const;

    /** Hands the amp blend ("amp_blend_wet", "amp_blend_hz") to the rig player's clean blend. */
    void pickUpRigMix();

    /** While a restore's window runs (deviceSyncCountdown), maps the saved device name back onto
        "preamp_device", or marks the device missing when this computer's library lacks it. */
    void syncDeviceSelection();

    /** Writes the selected device's name into "preamp_device_dev" (the missing device's name while
        one is missing). False, and nothing written, while the block has not selected the device
        the parameter names. Message thread. */
    bool adoptSelectedDevice (bool clearPositions);

    /** Outside a restore's window, a device the user picked is followed into the state at once,
        and a moved measurement knob writes the option it selects into "preamp_meas<n>_pos". */
    void syncMeasurementPositions();

    /** Writes the option name measurement n (0..5) selects into "preamp_meas<n+1>_pos", or removes
        the property when the knob selects no named option. */
    void storeMeasPosition (int n);
    float rawMeasValue (int n) const;

    /** Index of a device by display name (alias when that is empty), then by rig id; -1 for none. */
    int findDeviceIndex (const juce::String& name) const;

    /** Brings what derives from the parameter tree in step after the tree was replaced. */
    void resyncAfterStateChange();

    /** The missing-file notice for the editor: empty when nothing is missing. Message thread. */
    juce::String missingFileMessage() const;

    //==========================================================================
    // What the console reads of the devices and the update check. Message thread.

    /** The tone controls of channel n's device, in the order of Channels::deviceControls, with
        their bands and correction tables from the device's rig description; empty for a channel
        without a device or for a product without channels. */
    std::vector<ToneControlView> toneControls (int channel) const;
    /** The playing device's captures along its swept control, with each file's settings. */
    CaptureView captureView() const;
    /** A copy of the update checker's configuration. */
    brightloom::appkit::UpdateChecker::Config updateCheckerConfig() const;

    /** Any thread: the largest input peak (linear) and attack ratio since the last call, while the
        product's lighting flag is set; -1 when nothing new was heard. */
    float takeHeardPeak() noexcept { return chain.meters.learnPeak.exchange (-1.0f); }
    float takeHeardRatio() noexcept { return chain.meters.learnRatio.exchange (-1.0f); }

    /** The text of "preamp_device_dev" of a parameter tree. */
    static juce::String deviceNameOf (const juce::ValueTree& state);
    /** Removes "product" and "chain" from the root. */
    static void stripProductTags (juce::ValueTree& tree);
    /** Adds a delta to the "value" of the PARAM child with the id, clamped to the bounds. */
    static void nudgeParamValue (juce::ValueTree& state, const char* id, float delta, float lower, float upper);

    //==========================================================================
    const Product& product;
    juce::AudioProcessorValueTreeState parameters;
    /** Four registers over the live tree, with undo history and gestures. */
    Workspace workspace;
    /** The product's "update.settings" holder, shared by every processor of the product. */
    std::shared_ptr<prefs::UpdateStore> updateStore;
    /** Idle until something asks it to check; nothing in the processor does. */
    brightloom::appkit::UpdateChecker updateChecker;

    /** Largest prepared block, at least 1; 0 before the first preparation (blocks are then silenced). */
    int preparedBlockSize = 0;
    /** Channels the chain was prepared for (1 or 2); 0 until prepared. */
    int chainChannels = 0;
    /** Widening buffer for hosts with fewer channels than the chain: chainChannels x preparedBlockSize. */
    juce::AudioBuffer<float> chainBuffer;

    juce::ThreadPool modelPool { 1 };
    juce::ThreadPool cabPool { 1 };
    std::shared_ptr<int> cabAlive = std::make_shared<int> (0);

    dsp::Chain chain;
    /** The ring the chain's TUNER tap fills from the audio thread; tunerTick reads it. */
    zephyramp::tuner::Ring tunerRing;
    zephyramp::tuner::RingTap tunerTap { tunerRing };
    /** The tuner records: needle and hum, strobe, tuning and per-string display. Written by
        tunerTick, read by the tuner face. Message thread. */
    zephyramp::tuner::PitchState tunerPitch;
    zephyramp::tuner::StrobeState tunerStrobe;
    zephyramp::tuner::Tuner tuner;
    /** The effect stages in the chain's slots (amp EQ, octave, envelope, drive, chorus, phaser,
        delay, reverb). */
    dsp::EffectStages effects;

    /** The captured-device block: device list, selection, rig player with its two model stages. */
    core::CapturedBlock captured;
    /** The chain's AMP slot around the rig player. */
    dsp::AmpStage ampStage { captured };

    /** User cabinet IRs by content key; they travel in the saved state. */
    EmbeddedIrStore irStore;
    CabIrStage cabStage;
    CabIrSources cabSources { cabStage, irStore, juce::String (product.id), product.isBass() };
    CabIrSlot cabSlot { cabSources, cabStage, product.isBass() };
    /** The cabinet renderer's reused state; only the cabinet pool's thread touches it. */
    std::unique_ptr<cabir::synth::PairRenderer> cabRenderer;
    /** Recipe renders for the channels' cabinets: previews and the project's drawn cabinet. */
    std::unique_ptr<CabRequests> cabRequests;
    /** The last drawn cabinet stored as the user IR. Message thread. */
    juce::String lastRenderKey;
    std::shared_ptr<const cabir::synth::CabParts> lastRenderParts;

    /** Last program change (0..127) and last value of each controller; -1 when none arrived since
        the last read. The console takes each by exchanging it with -1. */
    std::atomic<int> midiProgram { -1 };
    std::array<std::atomic<int>, 128> midiControllers;

    /** Index into the input mode names "left", "right", "both"; saved as "input". */
    std::atomic<int> inputMode { 0 };
    /** Which selector of the selected device is its boost switch; -1 for none. */
    std::atomic<int> boostSelector { -1 };
    /** The state names a cabinet IR file this computer lacks. */
    std::atomic<bool> cabIrMissing { false };
    /** Host tempo in bpm as the chain last read it; 0 when the host gives none. */
    std::atomic<float> hostTempoBpm { 0.0f };
    /** The device rate of the last preparation (0 before it); the framework's own copy is a plain
        field that a preparation on another thread writes while the timer reads. */
    std::atomic<double> deviceRate { 0.0 };
    /** The total latency of the last updateLatency; the bypass path delays by it. */
    std::atomic<int> reportedLatency { 0 };
    /** The output level published for the product face's scene: the peak in dB (at least -90)
        over windows of 2^exponent samples (exponent clamped to 0..14). */
    std::atomic<int> sceneWindowExponent { 0 };
    std::atomic<float> sceneLevelDb { -90.0f };
    /** Copy of the product's process-wide "view lit by guitar" flag, refreshed by the timer. */
    std::atomic<bool> viewLitByGuitar { true };
    /** Set by every preparation: the next chain sync installs the cabinet IR again. */
    std::atomic<bool> cabIrReinstall { true };

    juce::AudioParameterBool* bypassParameter = nullptr;

    int lastAutoStereoMode = 0;
    std::atomic<bool> stateHandedIn { false };
    std::uint64_t savedRevision = 0;
    int deviceSyncCountdown = 0;

    // State blob.
    juce::CriticalSection stateBlobLock;
    juce::MemoryBlock stateBlob;
    std::atomic<bool> stateDirty { true };
    int lastBlobActive = -1;
    std::vector<juce::ValueTree> lastBlobSnaps;
    int blobTicks = 0;
    std::atomic<int> pendingRestores { 0 };
    /** Counts state blob rebuilds (tests and diagnostics). */
    int blobBuilds = 0;

    /** "preamp_device" as the measurement sync last saw it; -1 before the first look. */
    float lastDeviceValue = -1.0f;
    /** "preamp_meas1" to "preamp_meas6" as the measurement sync last saw them. */
    std::array<float, 6> lastMeasValues {};
    /** "preamp_device" and "preamp_meas1".."preamp_meas6", normalised, as the device-selection
        sync last handled them. */
    float lastDeviceNorm = -1.0f;
    std::array<float, 6> lastMeasNorms {};
    /** The caches above hold a baseline (set once the constructor has taken one). */
    bool measurementsSynced = false;

    /** Number of resyncs after a replaced live tree (tests). */
    int resyncs = 0;

    /** Serialises syncChain between the message thread and a preparing thread. */
    std::mutex syncMutex;
    /** Taken for the whole of pickUpRigMix. */
    std::mutex rigMixLock;
    float lastDryAmount = 0.0f, lastCrossoverHz = 150.0f;
    /** The bypass wire's shortfall line was written (once per processor). */
    bool latencyShortfallLogged = false;

    /** The channel engine of products with channels; empty otherwise. */
    std::unique_ptr<ProductEngine> engine;

    /** Index of the default device ("Soldano X88-IR Crunch" when the library has it), else 0. */
    int defaultDeviceIndex = 0;

    /** Number of chain syncs run (tests). */
    std::atomic<int> chainSyncs { 0 };

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { markDirty(); }
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { markDirty(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { markDirty(); }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override { markDirty(); }
    void valueTreeRedirected (juce::ValueTree&) override { markDirty(); }
    void markDirty() noexcept { stateDirty.exchange (true); }

    juce::AudioProcessorValueTreeState::ParameterLayout makeLayout() const;
    void captureMidi (const juce::MidiBuffer& midi) noexcept;
    void runPieces (juce::AudioBuffer<float>& buffer) noexcept;
    void publishSceneLevel (const juce::AudioBuffer<float>& buffer) noexcept;
    float scenePeak = 0.0f; // audio thread
    int sceneSamples = 0;
    void applyRestore (juce::ValueTree tree);
    void applyDeferredRestores();
    void syncChainLocked();
    /** The gain step of the chain sync: drive gain, gain-control position and added drive level. */
    void syncGain (bool parameterBoost);
    std::vector<juce::ValueTree> currentSnapTrees() const;

    /** Restores that found the workspace busy; a later tick applies them. Message thread. */
    std::vector<juce::ValueTree> deferredRestores;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AmpProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AmpProcessor)
};
/** Name of the option that position x (0..1) selects on control n of the selected device's rig;
    empty for a missing control, a swept one or one without options. */
juce::String optionNameAt (const core::CapturedBlock& block, int n, float x);

} // namespace zephyramp
