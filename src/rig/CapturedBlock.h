#pragma once

// The captured-device block the processor owns: the device list, the selected device, a few rig
// players (decks) that keep devices built, the message-thread side of model loading (pump, pool
// jobs, install) and what the processor's chain sync last handed to the player (the knobs,
// selectors, gain and smoothing).
//
// Decks: every device the block is asked to keep (the channels' devices) has a rig player of its
// own. The selected device's deck (and the one still heard while a switch crosses over) builds its
// captures in the background, one at a time; the other kept decks build only the captures their
// knob plays and read the others' bytes, so that selecting one reads no file and plays at once (even
// when nothing played before): the block's audio side (DeckMix) keeps the old device playing while
// the new one builds the rest from those bytes and warms, then cross-fades. A device no deck keeps
// takes a spare deck and loads.
//
// Threads: everything runs on the message thread, except the pool jobs (the model pool's thread),
// which touch only their own job and the immutable device copy its loader holds, and the readers
// marked "any thread". The audio thread reads muted (an atomic) and plays the decks through
// mixer().

#include "dsp/ChainSpec.h"
#include "rig/CaptureFit.h"
#include "rig/DeckMix.h"
#include "rig/RigPlayer.h"
#include "stage/DeviceLibrary.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zephyramp::core
{
using brightloom::rigplayer::GainPosition;

/** The gain control's position for a swept position t over the measured positions (see
    brightloom::rigplayer::gainPosition). */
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
    using Controls = brightloom::rigplayer::ControlSource;

    static constexpr int maxDecks = DeckMix::maxDecks;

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

    /** Audio stopped: prepares every deck for (rate, block, 1 or 2 channels). */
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
    /** The parameters every deck's audio side reads itself; set once, before audio runs. */
    Controls& controls() noexcept { return controlSource; }
    void useControls();

    /** Keeps the devices at these library indices ready (each in a deck of its own, its captures
        read in the background) while decks last; -1 entries are skipped. */
    void keepBuilt (const std::vector<int>& indices);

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

    /** One chain-sync pass of the model step: the decks' chores, then at most one load job (the
        selected device's models first) to the pool (named "lambda"). */
    void pump (juce::ThreadPool* pool);
    /** The same with any job runner (tests run jobs inline or on their own thread). */
    void pump (const JobRunner& runJob);
    /** A load or fit job is out, or its hand-back has not run yet (a job lost on the way is not:
        the next pump or serveFit hands it back). */
    bool jobsOut() const noexcept;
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
    /** Installs a load result into the deck it was made for (stale ones are dropped). */
    void install (int deck, brightloom::rigplayer::RigPlayer::Loaded loaded);

    /** The user's clean blend: the dry share (0..1) and the crossover (Hz) below which it plays,
        for every deck (a player without the control source takes these). */
    void setDryAmount (float amount);
    void setCrossoverHz (float hz);

    //==========================================================================
    // The chain sync's hand-over: each takes a parameter value and passes it on to the player only
    // when it differs from the one last handed over (a selection or a prepare forgets the knobs).
    // With the control source the audio side follows the same parameters at every block; these keep
    // the message side's view (the face, the capture list) in step.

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

    /** The selected device's player. */
    const brightloom::rigplayer::RigPlayer& player() const noexcept { return decks[static_cast<size_t> (currentDeck())].player; }
    /** The player for its own operations (tests and tools drive it directly). */
    brightloom::rigplayer::RigPlayer& player() noexcept { return decks[static_cast<size_t> (currentDeck())].player; }
    /** Any thread: the largest model latency of the selected device. */
    int latencySamples() const noexcept { return decks[static_cast<size_t> (currentDeck())].player.latencySamples(); }
    /** Audio thread: whether the input level follows the captures' input levels, in every deck. */
    void setLevelCompensation (bool on) noexcept
    {
        for (auto& d : decks)
            d.player.audio().setLevelCompensation (on);
    }
    /** Deck d's player (0..maxDecks - 1). */
    const brightloom::rigplayer::RigPlayer& deckPlayer (int d) const noexcept { return decks[static_cast<size_t> (d)].player; }
    /** The library index deck d plays; -1 for none. */
    int deckDevice (int d) const noexcept { return decks[static_cast<size_t> (d)].device; }
    /** Any thread: the deck of the selected device. */
    int currentDeck() const noexcept { return current.load (std::memory_order_relaxed); }
    /** The audio side of the decks (the amp stage plays through it). */
    DeckMix& mixer() noexcept { return mix; }
    const DeckMix& mixer() const noexcept { return mix; }
    /** Nothing is left to load: the selected device's captures near the knob are built, every kept
        device's captures its knob plays built and the others read (or given up on). */
    bool built() const;
    const juce::Array<Pack>& devices() const noexcept { return deviceList; }
    /** The selected device; null for none. */
    const std::shared_ptr<const Pack>& pack() const noexcept { return decks[static_cast<size_t> (currentDeck())].pack; }
    /** The fit queue, in-flight flag, results, rig matches and device cache. */
    const brightloom::rigplayer::FitBook& fitting() const noexcept { return fits; }
    int fitGeneration() const noexcept { return fitGen; }
    /** The name of a device the library lacks; empty for none. */
    const juce::String& missingDevice() const noexcept { return missingName; }
    /** Any thread: the loading mute. */
    bool muted() const noexcept { return mute.load (std::memory_order_relaxed); }
    /** The capture file a slot's wanted voice plays for the current selection once it is built;
        empty before. */
    std::string stageModel (int slot) const;
    int loadGeneration() const noexcept { return loadGen; }
    /** Models installed into the selected device's deck since it was built (tests and diagnostics). */
    int installs() const noexcept { return decks[static_cast<size_t> (currentDeck())].installs; }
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
    /** The line last written to the log for a capture refused as too heavy to play, naming its
        file and device; empty before any. */
    const juce::String& lastRefusal() const noexcept { return refusal; }

private:
    struct Deck
    {
        brightloom::rigplayer::RigPlayer player;
        int device = -1;
        std::shared_ptr<const Pack> pack;
        bool kept = false;
        std::uint64_t lastUse = 0;
        int installs = 0;
    };

    void clearSelection (bool muteOutput);
    void refreshRig();
    /** The deck that builds a device: the one that has it, else a free one (reset). */
    int deckFor (int index, bool forSelection);
    /** Resets deck d and starts it on device `index`. */
    void build (int d, int index);
    /** The hand-backs of a load and a fit: the posted continuations, and what a lost job gets. */
    void finishLoad (int deck, brightloom::rigplayer::RigPlayer::Loaded loaded);
    void finishFit (int generation, std::map<std::string, brightloom::rigplayer::CleanMatch> results);
    /** Hands back, without a result, a job that ended without its hand-back ever running. */
    void reclaimLostJobs();

    /** The job out of each kind. Its ticket is held by the pool job and by its posted hand-back,
        so it expires once both are gone; when that happens before the hand-back ran (a fallback
        or the post threw, the message was dropped, the pool dropped the job) the in-flight flag
        would block every later job of that kind, and the next pump or serveFit hands the job back
        empty instead. A load names its deck, model and epoch; a fit its generation. */
    struct JobOut
    {
        std::weak_ptr<const int> ticket;
        int generation = 0;
        int deck = 0;
        std::uint64_t model = 0;
        std::uint64_t epoch = 0;
        std::uint64_t voice = 0;
        int entry = -1;
        bool fetchOnly = false;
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
    Controls controlSource;
    std::array<Deck, maxDecks> decks;
    DeckMix mix;
    /** Written on the message thread; read by the latency on any thread. */
    std::atomic<int> current { 0 };
    std::uint64_t uses = 0;
    bool loadInFlight = false;
    juce::Array<Pack> deviceList;
    brightloom::rigplayer::FitBook fits;
    int fitGen = 0;
    juce::String missingName;
    std::atomic<bool> mute { false };
    bool unmuteOnInstall = false;
    int loadGen = 0;
    int scan = 2;
    SyncMemory sync;
    int selectedIndex = -1;
    juce::String selectedName;
    bool measuredTone = false;
    float dryAmount = 0.0f, crossoverHz = 20000.0f;
    JobOut loadOut, fitOut;
    juce::String refusal;
    std::shared_ptr<int> aliveToken;
};
} // namespace zephyramp::core
