#pragma once

// How an impulse response reaches the processor's cabinet from outside the state: recipe renders
// on the cabinet pool (a quick render is a live preview that goes straight to the stage; a full
// render becomes the project's user IR), user IR files read from disk into the embedded IR store,
// and, in developer builds only, practice loops for the loop player.

#include "synth/CabState.h"
#include "synth/CabSynth.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

#ifndef ZEPHYRAMP_DEVELOPER_LOOPS
#define ZEPHYRAMP_DEVELOPER_LOOPS 0
#endif

namespace zephyramp
{
class EmbeddedIrStore;

/** Recipe render requests. Only the newest request is rendered; a preview is shown only when it is
    newer than the last one shown or installed, and a full render is installed only while it is the
    newest request and no restore came in between (unless the restored state may take it). A full
    render comes out of the process-wide drawn-cabinet cache when its recipe was rendered before.

    A full render that throws or gives no bytes is written to the log and asked for again by a
    later tick that finds no render in flight, at least a second after it failed (a newer full
    request replaces that retry).

    request, noteRestore, tick and every hand-back run on the message thread; renders run on the
    pool, whose single thread serialises them. The owner empties the pool before the render
    function's referents go; hand-backs that arrive after this object is gone do nothing. */
class CabRequests
{
public:
    using Render = std::function<cabir::synth::CabRender (const cabir::State& recipe, bool quick)>;
    /** Milliseconds of a monotonic clock. */
    using Clock = std::function<double()>;

    /** Where results go, all called on the message thread. */
    struct Target
    {
        /** A live preview: load the bytes into the cabinet stage and record them as "live:" + g. */
        std::function<void (const juce::MemoryBlock& wav, std::shared_ptr<const cabir::synth::CabParts> parts, int g)> showPreview;
        /** A full render: store the bytes and name them in the state as the user IR with the recipe. */
        std::function<void (const cabir::State& recipe, std::shared_ptr<juce::MemoryBlock> wav,
                            std::shared_ptr<const cabir::synth::CabParts> parts)> installDrawn;
        /** After a restore: whether the restored state may still take a full render (cabinet slots in
            use, no user IR named, nothing missing). */
        std::function<bool()> mayInstallAfterRestore;
        /** A full render was not installed: the engine should ask again. */
        std::function<void()> renderDropped;
    };

    CabRequests (juce::ThreadPool& pool, Render render, Target target, Clock clock = {});
    ~CabRequests();

    CabRequests (const CabRequests&) = delete;
    CabRequests& operator= (const CabRequests&) = delete;

    void request (const cabir::State& recipe, bool quick);
    /** A state restore happened: earlier previews are never shown. */
    void noteRestore() { ++irGeneration; }

    /** The message-thread half of a request (also run by tests). */
    void handBack (int g, bool quick, int requestIrGeneration, const cabir::State& recipe,
                   const cabir::synth::CabRender& render);

    /** Request g failed: the log says why, and a full render of the newest request is asked for
        again later (also run by tests). */
    void renderFailed (int g, bool quick, const cabir::State& recipe, const juce::String& why);

    /** Has `ask` run by a tick at least a second from now that finds no render in flight. */
    void retryLater (std::function<void()> ask);

    /** The processor's timer: runs the retries that are due. */
    void tick();

    /** A request is queued, rendering, or waiting for its hand-back; or the pool has other work. */
    bool busy() const { return shared->inFlight.load() > 0 || pool.getNumJobs() > 0; }
    /** Retries waiting for their tick. */
    int pendingRetries() const { return static_cast<int> (retries.size()); }

    int newestGeneration() const { return shared->generation.load(); }
    int lastPreviewGeneration = 0;
    int irGeneration = 0;
    bool previewShown = false;

private:
    struct Shared
    {
        std::atomic<int> generation { 0 };
        std::atomic<int> inFlight { 0 };
    };

    struct Retry
    {
        std::function<void()> ask;
        double failedAt = 0.0;
        bool fullRender = false; // a retry of this object's own full render
    };

    juce::ThreadPool& pool;
    Render render;
    Target target;
    Clock clock;
    std::vector<Retry> retries;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::shared_ptr<int> alive = std::make_shared<int> (0);
};

/** The log line of a failed cabinet render: the recipe's box and why. Any thread. */
void logRenderFailure (const cabir::State& recipe, const juce::String& why);

/** Reads an IR file of at most 8 MiB that decodes as an IR into the store and names it in the
    state as the user IR ("cab_ir_name", "cab_ir_from" relative to the user IR folder with forward
    slashes, "cab_ir_user"). False, with nothing changed, for anything else. Message thread. */
bool loadUserIrFile (const juce::File& file, EmbeddedIrStore& store, juce::ValueTree& state,
                     const juce::File& userIrFolder);

/** A practice loop set of the developer loop player: a folder below the home folder and its loops. */
struct DemoLoopSet
{
    struct Loop
    {
        const char* title;
        const char* fileName;
    };

    const char* folder;
    std::vector<Loop> loops;
};

/** The bass set (five loops) or the guitar set (nine loops). */
const DemoLoopSet& demoLoops (bool bass);

#if ZEPHYRAMP_DEVELOPER_LOOPS
/** The developer loop player's buffer; the audio thread only ever tries the lock. */
struct DemoLoopPlayer
{
    juce::SpinLock lock;
    juce::AudioBuffer<float> buffer;
    double rate = 48000.0;
    double position = 0.0;
    int index = 0;
};

/** Loads loop n (clamped to the set) of the product's set; a missing or unreadable file leaves the
    player as it was. Message thread. */
void loadDemoLoop (DemoLoopPlayer& player, bool bass, int n, double currentSampleRate);
#endif
} // namespace zephyramp
