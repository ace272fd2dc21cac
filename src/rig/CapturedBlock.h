#pragma once

// The captured-device block the processor owns: the device list, the selected device, the rig
// player, the message-thread side of model loading (pump, pool jobs, install) and what the
// processor's chain sync last handed to the player (the knobs, selectors, gain and smoothing).
//
// Threads: everything runs on the message thread, except the pool jobs (the model pool's thread),
// which touch only their own job and the immutable device copy its loader holds, and the readers
// marked "any thread". The audio thread reads muted and stageTrim (atomics) and plays the player's
// audio side.

#include "dsp/ChainSpec.h"
#include "rig/CaptureFit.h"
#include "rig/RigPlayer.h"
#include "stage/DeviceLibrary.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zephyramp::core
{
/** Where the gain control goes for a swept position t (0..steps) and how much drive is added on
    top: snap moves t to the nearest measured position; boost raises it two measured steps,
    3 dB a step past the top (6 dB when fewer than two positions are measured). */
struct GainPosition
{
    double position;
    float addedDb;
};
GainPosition gainPosition (double t, const std::vector<double>& measured, bool snap, bool boost);

class CapturedBlock
{
public:
    using Pack = device::DeviceLibrary::Pack;
    using Task = std::function<void()>;
    /** Runs a task on a background thread (the model pool). */
    using JobRunner = std::function<void (Task)>;
    /** Runs a task later on the message thread. */
    using Poster = std::function<void (Task)>;

    /** One selector the chain sync offers: a capture control with at least two values. */
    struct Selector
    {
        juce::String name;
        juce::StringArray options;
        int defaultIndex = 0;
    };

    /** One fitting request: a capture file of the selected device to fit against the clean signal. */
    using FitAsk = brightloom::rigplayer::FitRequest;

    /** The amp stage's input settings a gain knob asks for; an empty one stays as it is. */
    struct AmpInput
    {
        std::optional<float> gain;    // linear input gain
        std::optional<float> levelDb; // drive added on top of the amp input
    };

    CapturedBlock();
    ~CapturedBlock();
    CapturedBlock (const CapturedBlock&) = delete;
    CapturedBlock& operator= (const CapturedBlock&) = delete;

    /** Audio stopped: prepares the player for (rate, block, 1 or 2 channels). */
    void prepare (const dsp::ChainSpec& spec);

    /** The devices to choose from, in library order. */
    void setDevices (juce::Array<Pack> list) { deviceList = std::move (list); }
    void addDevice (const Pack& device) { deviceList.add (device); }
    /** Posts continuations to the message thread; juce::MessageManager::callAsync by default. */
    void setPoster (Poster post) { postToMessageThread = std::move (post); }
    /** Called on the message thread after each model install. */
    void setOnModelsInstalled (std::function<void()> callback) { onModelsInstalled = std::move (callback); }
    /** Jobs still out find the block gone and do nothing when they come back (the owner's
        teardown, once its pools have stopped). */
    void detachJobs() { aliveToken.reset(); }

    void select (int index);
    /** Plays no capture and keeps the name of a device the library lacks; selects again when the
        name or the index changed. */
    void markMissing (const juce::String& name, int index);
    /** Forgets a missing device's name so that the next sync selects again; nothing when none is
        missing. */
    void clearMissing();
    juce::Array<Selector> selectorList() const;
    static juce::String selectorParamId (const char* prefix, int index);
    void applyToneReferences();
    bool hasMeasuredTone() const;

    /** One chain-sync pass of the model step; jobs go to the pool (named "lambda"). */
    void pump (juce::ThreadPool* pool);
    /** The same with any job runner (tests run jobs inline or on their own thread). */
    void pump (const JobRunner& runJob);
    /** Starts the first queued fit on the pool (at most one is out); the result comes back through
        the poster and acceptFit. */
    void serveFit (juce::ThreadPool* pool);
    /** The same with any job runner. */
    void serveFit (const JobRunner& runJob);
    /** Pool thread: fits the request's files; the accepted results by file name. */
    static std::map<std::string, brightloom::rigplayer::CleanMatch> fitOne (const FitAsk& ask);
    /** Message thread: takes a fit result of the given generation (stale ones are dropped). */
    void acceptFit (int generation, std::map<std::string, brightloom::rigplayer::CleanMatch> results);
    /** Merges fit results into the player's measures and recomputes the delays and the table. */
    void updateStageDelays (const std::map<std::string, brightloom::rigplayer::CleanMatch>& fitted);
    /** Turns fitting on (once) and plans the fits of the selected device. */
    void enableFitting();
    void install (brightloom::rigplayer::RigPlayer::Loaded loaded, int generation);
    void applyStageTrims();

    /** The user's clean blend: the dry share (0..1) and the crossover (Hz) below which it plays. */
    void setDryAmount (float amount) { rig.setDryAmount (amount); }
    void setCrossoverHz (float hz) { rig.setCrossoverHz (hz); }

    //==========================================================================
    // The chain sync's hand-over: each takes a parameter value and passes it on to the player only
    // when it differs from the one last handed over (a selection or a prepare forgets the knobs).

    /** Holds the tone controls at their reference options, or lets the knobs move them again. */
    void setToneAtReference (bool atReference);
    /** The choice (an index into the selector's options) of selector `index` (0 or 1). */
    void applySelector (int index, const Selector& selector, int choice);
    /** Smoothing between captured positions: a full cross-fade, or the nearest position. */
    void setSmoothing (bool on);
    /** The gain knob (0..10, boost on or off): the gain control's position and the added drive,
        and what the amp stage's input takes. */
    AmpInput applyGainKnob (float knob, bool boost);
    /** Measurement knob n (0..5, value 0..1) on tone control n of the playing entry. */
    void applyToneKnob (int n, float value);

    //==========================================================================
    // Readers.

    const brightloom::rigplayer::RigPlayer& player() const noexcept { return rig; }
    /** The player for its own operations (tests and tools drive it directly). */
    brightloom::rigplayer::RigPlayer& player() noexcept { return rig; }
    const juce::Array<Pack>& devices() const noexcept { return deviceList; }
    /** The selected device; null for none. */
    const std::shared_ptr<const Pack>& pack() const noexcept { return selectedPack; }
    /** The fit queue, in-flight flag, results, rig matches and device cache. */
    const brightloom::rigplayer::FitBook& fitting() const noexcept { return fits; }
    int fitGeneration() const noexcept { return fitGen; }
    /** The name of a device the library lacks; empty for none. */
    const juce::String& missingDevice() const noexcept { return missingName; }
    /** Any thread: the loading mute. */
    bool muted() const noexcept { return mute.load (std::memory_order_relaxed); }
    /** Any thread: the output level trim of a slot's capture. */
    float stageTrim (int slot) const noexcept { return trims[slot & 1].load (std::memory_order_relaxed); }
    /** The capture file a slot holds for the current selection; empty until it is installed. */
    const std::string& stageModel (int slot) const noexcept { return stageModels[slot & 1]; }
    int loadGeneration() const noexcept { return loadGen; }
    /** Models installed for the selection of their time so far (tests and diagnostics). */
    int installs() const noexcept { return installCount; }
    int scanSetting() const noexcept { return scan; }
    int selected() const noexcept { return selectedIndex; }
    const juce::String& deviceName() const noexcept { return selectedName; }
    bool hasTone() const noexcept { return measuredTone; }
    bool toneAtReference() const noexcept { return sync.toneAtReference; }
    bool smoothing() const noexcept { return sync.smooth; }
    /** The position last handed to the gain control. */
    double gainPosition() const noexcept { return sync.gainPosition; }
    /** The drive added on top of the amp input (boost past the top). */
    float addedDriveDb() const noexcept { return sync.addedDriveDb; }

private:
    void clearSelection (bool muteOutput);
    void refreshRig();
    /** The hand-backs of a load and a fit: the posted continuations, and what a lost job gets. */
    void finishLoad (brightloom::rigplayer::RigPlayer::Loaded loaded, int generation);
    void finishFit (int generation, std::map<std::string, brightloom::rigplayer::CleanMatch> results);
    /** Hands back, without a result, a job that ended without its hand-back ever running. */
    void reclaimLostJobs();

    /** The job out of each kind. Its ticket is held by the pool job and by its posted hand-back,
        so it expires once both are gone; when that happens before the hand-back ran (a fallback
        or the post threw, the message was dropped) the in-flight flag would block every later
        job of that kind, and the next pump or serveFit hands the job back empty instead. */
    struct JobOut
    {
        std::weak_ptr<const int> ticket;
        int generation = 0;
        int slot = 0;
        std::uint64_t model = 0;
        std::uint64_t epoch = 0;
    };

    /** What the chain sync last handed to the player. */
    struct SyncMemory
    {
        float knobs[6] {};
        int selectors[2] { -1, -1 };
        float gain = -1.0f;        // gain applied to the gain control; -1 unknown
        bool boost = false;        // boost applied with it
        float addedDriveDb = 0.0f; // drive added on top of the amp input (boost past the top)
        double gainPosition = 0.0; // position handed to the gain control
        bool smooth = true;
        bool toneAtReference = false;
    };

    Poster postToMessageThread;
    std::function<void()> onModelsInstalled;
    brightloom::rigplayer::RigPlayer rig;
    juce::Array<Pack> deviceList;
    std::shared_ptr<const Pack> selectedPack;
    brightloom::rigplayer::FitBook fits;
    int fitGen = 0;
    juce::String missingName;
    std::atomic<bool> mute { false };
    bool unmuteOnInstall = false;
    std::string stageModels[2];
    std::atomic<float> trims[2] { 1.0f, 1.0f };
    int loadGen = 0;
    int installCount = 0;
    int scan = 2;
    SyncMemory sync;
    int selectedIndex = -1;
    juce::String selectedName;
    bool measuredTone = false;
    JobOut loadOut, fitOut;
    std::shared_ptr<int> aliveToken;
};
} // namespace zephyramp::core
