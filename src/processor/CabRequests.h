#pragma once

// How an impulse response reaches the processor's cabinet from outside the state: recipe renders
// on the cabinet pool (a quick render is a live preview that goes straight to the stage; a full
// render becomes the project's user IR), user IR files read from disk into the embedded IR store,
// and the practice loops of the demo loop player, read from a developer folder below the home
// folder.

#include "synth/CabState.h"
#include "synth/CabSynth.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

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

/** A practice loop set of the demo loop player: a folder below the home folder and its loops. */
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

/** The file of loop n (clamped to the set) of a set, below the user's home folder. */
juce::File demoLoopFile (bool bass, int n);

/** The first loop of the set, in list order, whose file exists; -1 when none does. */
int firstDemoLoop (bool bass);

/** The largest loop file read (32 MiB: about two minutes of stereo 24-bit audio at 48 kHz). */
inline constexpr juce::int64 maxDemoLoopBytes = 32 * 1024 * 1024;

/** A loop file decoded whole: every channel, and the file's rate (0 when it reports none). */
struct DemoLoopAudio
{
    juce::AudioBuffer<float> samples;
    double rate = 0.0;
};

/** Reads a loop file of at most maxDemoLoopBytes whose WAV or AIFF header passes the header check
    before the framework's reader sees it; nothing for anything else or for a file without
    samples. Message thread. */
std::optional<DemoLoopAudio> readDemoLoop (const juce::File& file);
} // namespace zephyramp
