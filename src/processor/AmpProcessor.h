#pragma once

#include "appkit/UpdateChecker.h"
#include "processor/CabIrSlot.h"
#include "processor/CabIrSources.h"
#include "dsp/CabIrStage.h"
#include "dsp/Chain.h"
#include "dsp/EffectStages.h"
#include "dsp/EmbeddedIrStore.h"
#include "processor/CabRequests.h"
#include "processor/ChainSync.h"
#include "processor/ConsoleViews.h"
#include "processor/DeviceSync.h"
#include "processor/FaceView.h"
#include "processor/MessageThreadHold.h"
#include "processor/Product.h"
#include "processor/ProductEngine.h"
#include "processor/StateKeeper.h"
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

namespace zephyramp
{
/** The plug-in processor, built for one constant product record: buses "Input" and "Output", the
    parameter tree "state", the signal chain and its stages, two one-thread job pools, the MIDI
    capture slots and a 30 Hz timer. It is the shell over three parts with their own state: the
    chain sync (parameters to rig and cabinet, the latency report), the device sync (device pick-up,
    measurement positions) and the state keeper (the "Workspace" blob, restores, migrations).

    Threads: processBlock runs on the audio thread and takes no lock, allocates nothing and never
    waits. The timer, editor creation and the apply step of a restore run on the message thread.
    prepareToPlay may run on another thread while no block is processed; the chain sync serialises
    itself against the timer with its own lock, which the audio thread never takes.

    Allocated 64-byte aligned: the class is declared so, which makes new and delete agree. */
class alignas (64) AmpProcessor : public juce::AudioProcessor,
                                  public juce::Timer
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
    /** The host's bypass: the processor's "Bypass" parameter, except in the LV2, whose wrapper
        writes the host's Enabled port into this parameter on every block; there it is a switch
        of its own, so that the "Bypass" parameter keeps the value the host or the face gives it. */
    juce::AudioProcessorParameter* getBypassParameter() const override
    {
        return hostEnabledBypass != nullptr ? hostEnabledBypass.get() : bypassParameter;
    }
    /** The processor's own "Bypass" parameter, which the face switches. */
    juce::AudioParameterBool& bypassSwitch() const noexcept { return *bypassParameter; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    /** The one program is the LV2's preset "Default": every parameter goes to its default, as one
        step of the history. Applied on the message thread (posted from another). */
    void setCurrentProgram (int index) override;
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
    void syncChain() { chainSyncer.sync(); }
    /** Hands the amp blend ("amp_blend_wet", "amp_blend_hz") to the rig player's clean blend. */
    void pickUpRigMix() { chainSyncer.pickUpRigMix(); }

    /** The tuner's analysis step: reads the chain's tuner ring into the tuner records. Message thread. */
    void tunerTick();

    /** Outside a restore's window, a device the user picked is followed into the state at once,
        and a moved measurement knob writes the option it selects into "preamp_meas<n>_pos". */
    void syncMeasurementPositions() { deviceSyncer.syncMeasurementPositions(); }
    /** Writes the selected device's name into "preamp_device_dev"; false while the block has not
        selected the device the parameter names. Message thread. */
    bool adoptSelectedDevice (bool clearPositions) { return deviceSyncer.adoptSelectedDevice (clearPositions); }
    /** Index of a device by display name (alias when that is empty), then by rig id; -1 for none. */
    int findDeviceIndex (const juce::String& name) const { return deviceSyncer.findDeviceIndex (name); }

    /** The "Workspace" tree the blob holds (without the binary conversion). Message thread. */
    juce::ValueTree buildStateTree() { return keeper.buildStateTree(); }
    /** Sets "product" and "chain" on a saved tree. */
    void addProductTags (juce::ValueTree& tree) const { keeper.addProductTags (tree); }
    /** Whether a saved tree's "chain" tag suits this product's chain kind. */
    bool chainMatches (const juce::ValueTree& tree) const { return keeper.chainMatches (tree); }
    /** Older-state repairs: the cabinet choice, and the product's legacy level offset. */
    void migrateLegacyCabinet (juce::ValueTree& tree) const { keeper.migrateLegacyCabinet (tree); }
    void migrateLegacyParameters (juce::ValueTree& tree) const { keeper.migrateLegacyParameters (tree); }

    /** Brings what derives from the parameter tree in step after the tree was replaced. */
    void resyncAfterStateChange();

    /** The missing-file notice for the editor: empty when nothing is missing. Message thread. */
    juce::String missingFileMessage() const;

    /** Reads loop n (clamped to the product kind's set, demoLoops) from its folder below the home
        folder into the chain's demo loop player, which swaps it in without the audio thread ever
        waiting. A missing, oversized or unreadable file leaves the player and the loaded index as
        they were. Message thread. */
    void loadDemoLoop (int n);
    /** The index of the loaded demo loop; -1 before the first load. Message thread. */
    int loadedDemoLoop() const noexcept { return demoLoopIndex; }

    //==========================================================================
    // Cabinets from outside the state. Message thread.

    /** Reads an IR file of at most 8 MiB that decodes into the IR store and names it as the
        state's user IR; the host hears of the change. False, with nothing changed, otherwise. */
    bool loadUserIr (const juce::File& file);
    /** Renders a drawn cabinet once in the background (the process-wide cache serves a recipe
        text rendered before) and installs it while the state still names that text and no user
        IR; a state whose named user IR lost its bytes gets them back from the render. */
    void requestDrawnOnce (const cabir::State& recipe, const juce::String& text);
    /** After a restore: every "state" tree that names a drawn cabinet by its recipe without the
        IR bytes to play it has the cabinet drawn again (requestDrawnOnce). Products whose
        channels choose cabinets only. */
    void redrawCabinets (const juce::ValueTree& tree);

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

    //==========================================================================
    // The parts, for the processor's own tests and diagnostics.
    ChainSync& chainSync() noexcept { return chainSyncer; }
    DeviceSync& deviceSync() noexcept { return deviceSyncer; }
    StateKeeper& stateKeeper() noexcept { return keeper; }

    /** Largest prepared block, at least 1; 0 before the first preparation (blocks are then silenced). */
    int preparedBlockSize() const noexcept { return preparedBlock; }
    /** Channels the chain was prepared for (1 or 2); 0 until prepared. */
    int chainChannels() const noexcept { return chainChannelCount; }
    /** The total latency of the last latency update; the bypass path delays by it. Any thread. */
    int reportedLatency() const noexcept { return chainSyncer.reportedLatency(); }
    /** Which selector of the selected device is its boost switch; -1 for none. Any thread. */
    int boostSelector() const noexcept { return chainSyncer.boostSelector(); }
    /** The state names a cabinet IR file this computer lacks. Any thread. */
    bool cabIrMissing() const noexcept { return chainSyncer.cabIrMissing(); }
    /** Ticks left in a restore's device window; 0 outside it. Message thread. */
    int deviceSyncCountdown() const noexcept { return deviceSyncer.deviceSyncCountdown(); }
    /** The workspace revision last saved. Message thread. */
    std::uint64_t savedRevision() const noexcept { return keeper.savedRevision(); }
    void setSavedRevision (std::uint64_t revision) noexcept { keeper.setSavedRevision (revision); }
    /** Number of resyncs after a replaced live tree (tests). */
    int resyncs() const noexcept { return resyncCount; }
    /** Number of chain syncs run (tests). */
    int chainSyncs() const noexcept { return chainSyncer.syncCount(); }
    /** The last drawn cabinet stored as the user IR. Message thread. */
    const juce::String& lastRenderKey() const noexcept { return renderKey; }
    /** Cabinet renders this processor ran (renders served by the process-wide cache not counted).
        Any thread. */
    int cabinetRenders() const noexcept { return cabRenderCount.load(); }
    /** A model or cabinet pool has a job queued or running, or a deck's load or a fit is out or
        waits for its hand-back. Message thread. */
    bool backgroundWorkPending() const noexcept
    {
        return modelPool.getNumJobs() > 0 || cabPool.getNumJobs() > 0 || captured.jobsOut();
    }
    /** No cabinet render is queued, running, waiting for its hand-back or due again, and the
        cabinet stage plays the IR the state names, committed and past its cross-fade. A host
        without a sound card (the offline renderer) waits for this before it starts the input.
        Message thread. */
    bool cabinetSettled() const;
    /** The selected device plays its captures, fitted, and every device kept built has all its
        captures (or plays none: no device, or one the library lacks). Message thread. */
    bool devicesInPlace() const;
    /** Everything the message side builds is in place: devicesInPlace, the cabinet the state names
        is loaded into its stage and no background work is out. The timer publishes it for a
        non-real-time render, which waits for it before its first block. Message thread. */
    bool buildsInPlace() const;
    /** The longest a non-real-time render waits for the builds after a preparation (wall clock);
        then it plays on as they are. */
    static constexpr double maxBuildWaitSeconds = 30.0;
    /** The most silence a non-real-time render runs, once the builds are in place, for the audio
        side to take them up (the cabinet's switches move on only with audio, and an impulse staged
        behind a switch commits after it); then it plays on as they are. */
    static constexpr double maxTakeUpSeconds = 10.0;
    /** Silence run through the chain before the host's first block once the builds are in place and
        taken up (and after a preparation that follows them): the installs' fades, whose length
        depends on nothing but the audio. */
    static constexpr double afterBuildSeconds = 0.5;
    /** The device index a reset to defaults picks: the device parameter's default. */
    int defaultDeviceIndex() const;
    /** The device's sample rate as the last preparation set it; 0 before. Any thread. */
    double deviceSampleRate() const noexcept { return deviceRate.load(); }
    /** The channel engine of products with channels; null otherwise. */
    ProductEngine* engine() const noexcept { return productEngine.get(); }

    //==========================================================================
    /** The console's and the product face's way in. */
    FaceView& faceView() noexcept { return face; }
    /** The captured-device block, for hosts that wait until the device plays (the offline renderer). */
    const core::CapturedBlock& capturedBlock() const noexcept { return captured; }

private:
    /** Engaged by the destructor when a host destroys the processor off the message thread; being
        the first member it is released last, after every other member is gone. */
    MessageThreadHold teardownHold;

public:
    const Product& product;
    juce::AudioProcessorValueTreeState parameters;

private:
    /** Four registers over the live tree, with undo history and gestures. */
    Workspace workspace;
    /** The product's "update.settings" holder, shared by every processor of the product. */
    std::shared_ptr<prefs::UpdateStore> updateStore;
    /** Idle until something asks it to check; nothing in the processor does. */
    brightloom::appkit::UpdateChecker updateChecker;

    juce::ThreadPool modelPool { 1 };
    juce::ThreadPool cabPool { 1 };

    dsp::Chain chain;
    /** The ring the chain's TUNER tap fills from the audio thread; tunerTick reads it. */
    zephyramp::tuner::Ring tunerRing;
    /** The tuner records: needle and hum, strobe, tuning and per-string display. Written by
        tunerTick, read by the tuner face. Message thread. */
    zephyramp::tuner::PitchState tunerPitch;
    zephyramp::tuner::StrobeState tunerStrobe;
    zephyramp::tuner::Tuner tuner;

    /** The captured-device block: device list, selection, rig player with its two model stages. */
    core::CapturedBlock captured;
    /** The chain's AMP slot around the rig player. */
    dsp::AmpStage ampStage { captured };

    /** User cabinet IRs by content key; they travel in the saved state. */
    EmbeddedIrStore irStore;
    /** Recipe renders for the channels' cabinets: previews and the project's drawn cabinet. */
    std::unique_ptr<CabRequests> cabRequests;

    /** Last program change (0..127) and last value of each controller; -1 when none arrived since
        the last read. The console takes each by exchanging it with -1. */
    std::atomic<int> midiProgram { -1 };
    std::array<std::atomic<int>, 128> midiControllers;

    /** Index into the input mode names "left", "right", "both"; saved as "input". */
    std::atomic<int> inputMode { 0 };
    /** The output level published for the product face's scene: the peak in dB (at least -90)
        over windows of 2^exponent samples (exponent clamped to 0..14). */
    std::atomic<int> sceneWindowExponent { 0 };
    std::atomic<float> sceneLevelDb { -90.0f };
    /** Copy of the product's process-wide "view lit by guitar" flag, refreshed by the timer. */
    std::atomic<bool> viewLitByGuitar { true };
    /** Host tempo in bpm as the chain last read it; 0 when the host gives none. */
    std::atomic<float> hostTempoBpm { 0.0f };

    /** The one adapter through which the chain sync, the device sync and the state keeper meet
        the processor. */
    class Hosts;
    friend class Hosts;

    juce::AudioProcessorValueTreeState::ParameterLayout makeLayout() const;
    void captureMidi (const juce::MidiBuffer& midi) noexcept;
    /** The first block of a non-real-time render after a preparation: waits (bounded) until the
        timer has published that the builds are in place and no restore is pending, runs silence
        through the chain until the timer has also found the cabinet settled (the switches an
        install starts need the audio side to run), then runs afterBuildSeconds of silence. The
        output therefore depends on the audio alone, not on when the builds landed. On the message
        thread (a host rendering there) the message loop runs meanwhile, since the builds come back
        through it. Audio thread. */
    void waitForBuilds() noexcept;
    /** cabinetSettled, or with switchedIn false only what the message side does: the stage holds
        the IR the state names, the audio side may still be switching it in. Message thread. */
    bool cabinetLoaded (bool switchedIn) const;
    void runSilence (int samples) noexcept;
    void runPieces (juce::AudioBuffer<float>& buffer) noexcept;
    void publishSceneLevel (const juce::AudioBuffer<float>& buffer) noexcept;
    void wireCabinetRequests();
    void wireEngineHost();
    /** The one render function of both render paths; pool thread. */
    cabir::synth::CabRender renderCabinet (const cabir::State& recipe, bool quick);
    /** Stores a full render as the state's user IR (drawnKey and parts included) and tells the
        host. The caller holds the workspace gesture. */
    void installDrawnCabinet (juce::ValueTree state, const cabir::State& recipe, const juce::MemoryBlock& wav,
                              std::shared_ptr<const cabir::synth::CabParts> parts, const juce::String& requestText);
    /** The processor as requestDrawnOnce's host. */
    class DrawnHost;
    friend class DrawnHost;

    /** The effect stages in the chain's slots (amp EQ, octave, envelope, drive, chorus, phaser,
        delay, reverb). */
    dsp::EffectStages effects;
    zephyramp::tuner::RingTap tunerTap { tunerRing };
    CabIrStage cabStage;
    CabIrSources cabSources { cabStage, irStore, juce::String (product.id), product.isBass() };
    CabIrSlot cabSlot { cabSources, cabStage, product.isBass() };
    /** The cabinet renderer's reused state; only the cabinet pool's thread touches it. */
    std::unique_ptr<cabir::synth::PairRenderer> cabRenderer;
    juce::String renderKey;
    std::shared_ptr<const cabir::synth::CabParts> renderParts;
    std::shared_ptr<int> cabAlive = std::make_shared<int> (0);
    std::unique_ptr<DrawnHost> drawnHost;
    std::atomic<int> cabRenderCount { 0 };

    /** Widening buffer for hosts with fewer channels than the chain: chainChannels x preparedBlockSize. */
    juce::AudioBuffer<float> chainBuffer;
    int preparedBlock = 0;
    int chainChannelCount = 0;
    float scenePeak = 0.0f; // audio thread
    int sceneSamples = 0;

    /** The device rate of the last preparation (0 before it); the framework's own copy is a plain
        field that a preparation on another thread writes while the timer reads. */
    std::atomic<double> deviceRate { 0.0 };
    juce::AudioParameterBool* bypassParameter = nullptr;
    std::unique_ptr<juce::AudioParameterBool> hostEnabledBypass; // the LV2's Enabled port, inverted
    /** An LV2 host learns parameter values only from what the plug-in sends it: after the load and
        after each restore every value is announced once (message thread). */
    bool announceParameters = false;
    int lastAutoStereoMode = 0;
    int resyncCount = 0;
    /** buildEpoch is raised by every preparation and restore; the timer publishes in buildsReadyAt
        the value it saw when it found the builds in place (another value when it did not).
        preparation counts the preparations; waitedFor (audio thread) is the one whose first block
        has been played. */
    std::atomic<std::uint32_t> buildEpoch { 0 };
    std::atomic<std::uint32_t> buildsReadyAt { ~std::uint32_t { 0 } };
    /** The same for the builds in place with the cabinet settled too. */
    std::atomic<std::uint32_t> buildsSettledAt { ~std::uint32_t { 0 } };
    std::atomic<std::uint32_t> preparation { 0 };
    std::uint32_t waitedFor = ~std::uint32_t { 0 };
    /** The builds have been in place once: later preparations settle the stages they reset. */
    std::atomic<bool> buildsReadyOnce { false };
    int demoLoopIndex = -1;

    std::unique_ptr<Hosts> hosts;
    ChainSync chainSyncer;
    DeviceSync deviceSyncer;
    StateKeeper keeper;

    /** The channel engine of products with channels; empty otherwise. */
    std::unique_ptr<ProductEngine> productEngine;

    FaceView face { *this };
    friend class FaceView;
    friend class ProcessorHost;
    /** The processor tests' way to the engine members (tests/support/testkit/ProcessorProbe.h). */
    friend struct ProcessorProbe;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AmpProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AmpProcessor)
};
} // namespace zephyramp
