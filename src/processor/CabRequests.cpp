/*
 * Runs cabinet renders on a thread pool and brings each outcome back to the message thread, where
 * it becomes a preview, an install or a retry. A request takes a new generation number, the pool
 * job renders from copies, and a posted callback compares that number with the current ones before
 * anything reaches the target. The generation and the in-flight count sit in a shared block that
 * jobs keep alive beyond the object. Failed full renders wait in a list that a repeated call to
 * tick empties. The free functions at the end load a user's IR file into the store and find and
 * read demo loops.
 */
#include "processor/CabRequests.h"

#include "processor/CabIrSources.h"
#include "dsp/AudioFileRead.h"
#include "dsp/CabIrStage.h"
#include "dsp/EmbeddedIrStore.h"
#include "synth/DrawnCab.h"
#include "synth/Recipe.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <exception>
#include <limits>

namespace zephyramp
{
namespace
{
bool hasBytes (const cabir::synth::CabRender& r) { return r.wav != nullptr && r.wav->getSize() > 0; }

juce::String recipeText (const cabir::State& recipe)
{
    const auto text = cabir::writeToml (recipe);
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}
} // namespace

CabRequests::CabRequests (juce::ThreadPool& p, Render r, Target t, Clock c)
    : pool (p), render (std::move (r)), target (std::move (t)), clock (std::move (c))
{
    // Times are compared in milliseconds, so a clock passed in must count in that unit too.
    if (clock == nullptr)
        clock = [] { return juce::Time::getMillisecondCounterHiRes(); };
}

CabRequests::~CabRequests()
{
    // Jobs still queued find a newer generation and return at once.
    shared->generation.fetch_add (1);
    // Callbacks already posted hold a weak pointer to this and return when it is gone. That check
    // holds only if the object is destroyed on the message thread, where the callbacks run.
    alive.reset();
}

void CabRequests::request (const cabir::State& recipe, bool quick)
{
    const auto g = shared->generation.fetch_add (1) + 1;
    const auto requestIrGeneration = irGeneration;
    // The job works on copies of these, because the object may be destroyed while a render is
    // still running.
    std::weak_ptr<int> weakAlive = alive;
    auto sharedState = shared;
    auto renderer = render;
    // Full renders share the process-wide cache under the recipe's written text.
    const auto text = quick ? juce::String() : recipeText (recipe);
    // A new full render replaces a full one waiting for its retry, so an old recipe cannot come
    // back later and supersede it. Retries queued through retryLater by others stay.
    if (! quick)
        retries.erase (std::remove_if (retries.begin(), retries.end(), [] (const Retry& r) { return r.fullRender; }),
                       retries.end());

    // Counted before the job is queued, since the job may finish at once. Each way out takes the
    // count down exactly once: superseded, callback run, or callback not posted.
    sharedState->inFlight.fetch_add (1);
    pool.addJob ([this, g, quick, requestIrGeneration, recipe, text, weakAlive, sharedState, renderer] {
        // Tested only before rendering. A render that has started runs to its end, and handBack
        // decides whether its result still counts.
        if (g != sharedState->generation.load() || renderer == nullptr)
        {
            sharedState->inFlight.fetch_sub (1);
            return;
        }
        cabir::synth::CabRender result;
        juce::String why;
        try
        {
            if (text.isEmpty())
                result = renderer (recipe, quick);
            else
                result = renderDrawnOnce (text, [&] { return renderer (recipe, false); });
        }
        catch (const std::exception& e)
        {
            why = e.what();
        }
        catch (...)
        {
            why = "an unknown error";
        }
        // A render that returns normally but without bytes counts as a failure too; the text of a
        // caught exception is kept.
        if (! hasBytes (result) && why.isEmpty())
            why = "the render gave no impulse response";

        bool posted = false;
        try
        {
            posted = juce::MessageManager::callAsync ([this, g, quick, requestIrGeneration, recipe, weakAlive, sharedState, result, why] {
                // Goes through the shared block and comes before the alive check, because the
                // object may already be gone here.
                sharedState->inFlight.fetch_sub (1);
                if (weakAlive.lock() == nullptr)
                    return;
                if (hasBytes (result))
                    handBack (g, quick, requestIrGeneration, recipe, result);
                else
                    renderFailed (g, quick, recipe, why);
            });
        }
        catch (...)
        {
        }
        // Without a posted message the callback never runs, so the count is taken down here;
        // otherwise tick could take the queue for busy forever.
        if (! posted)
            sharedState->inFlight.fetch_sub (1);
    });
}

void CabRequests::handBack (int g, bool quick, int requestIrGeneration, const cabir::State& recipe,
                            const cabir::synth::CabRender& result)
{
    if (! hasBytes (result))
        return;

    if (quick)
    {
        // A preview need not be the newest request, only newer than the last one shown, so a
        // moving control keeps updating. With 5 and 6 both rendering, 5 then 6 shows both, but 5
        // arriving after 6 is dropped.
        if (g <= lastPreviewGeneration || requestIrGeneration != irGeneration)
            return;
        lastPreviewGeneration = g;
        if (target.showPreview != nullptr)
            target.showPreview (*result.wav, result.parts, g);
        previewShown = true;
        return;
    }

    // A full render is stricter: any later request, even a quick one, discards it.
    if (g != shared->generation.load())
        return;
    // A changed irGeneration means the IR was changed after the request, so the target decides
    // whether this render may still replace it.
    const auto install = requestIrGeneration == irGeneration
                      || (target.mayInstallAfterRestore != nullptr && target.mayInstallAfterRestore());
    if (install)
    {
        // Keeps an older preview that arrives late from covering the installed cabinet.
        lastPreviewGeneration = g;
        if (target.installDrawn != nullptr)
            target.installDrawn (recipe, result.wav, result.parts);
    }
    else if (target.renderDropped != nullptr)
        target.renderDropped();
}

void CabRequests::renderFailed (int g, bool quick, const cabir::State& recipe, const juce::String& why)
{
    // A preview is gone with its gesture, and a superseded render is wanted by nobody.
    if (quick || g != shared->generation.load())
        return;
    logRenderFailure (recipe, why);
    // The captured pointer cannot outlive the object, as the retry list is its member. The new
    // request takes a fresh generation.
    retryLater ([this, recipe] { request (recipe, false); });
    // Marks the entry retryLater has just appended, so that the next full request removes it.
    retries.back().fullRender = true;
}

void logRenderFailure (const cabir::State& recipe, const juce::String& why)
{
    juce::Logger::writeToLog (juce::String (juce::CharPointer_UTF8 ("Cabinet render of \xe2\x80\x9c"))
                              + juce::String::fromUTF8 (recipe.box.data(), static_cast<int> (recipe.box.size()))
                              + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x9d failed: ")) + why
                              + "; it is asked for again in a second.");
}

void CabRequests::retryLater (std::function<void()> ask)
{
    retries.push_back ({ std::move (ask), clock(), false });
}

void CabRequests::tick()
{
    if (retries.empty() || busy())
        return;
    const double now = clock();
    // Due entries are moved out before any is called, because asking can reach request, which
    // erases from the list, or add a new retry. An entry that failed at 5000 stays at 5900 and is
    // due at 6000.
    std::vector<Retry> due;
    for (auto it = retries.begin(); it != retries.end();)
    {
        if (now - it->failedAt >= 1000.0)
        {
            due.push_back (std::move (*it));
            it = retries.erase (it);
        }
        else
            ++it;
    }
    for (auto& r : due)
        if (r.ask != nullptr)
            r.ask();
}

//==============================================================================
bool loadUserIrFile (const juce::File& file, EmbeddedIrStore& store, juce::ValueTree& state,
                     const juce::File& userIrFolder)
{
    // The state is written last, after reading, decoding and storing have succeeded, so a failure
    // leaves the previous user IR in place.
    juce::MemoryBlock bytes;
    if (! readWholeFile (file, static_cast<juce::int64> (EmbeddedIrStore::maxIrBytes), bytes))
        return false;
    if (decodeIr (bytes.getData(), bytes.getSize()) == nullptr)
        return false;

    const auto key = store.add (bytes);
    if (key.isEmpty())
        return false;

    if (! userIrFolder.isDirectory())
        userIrFolder.createDirectory();
    setCabIrProperties (state, file, userIrFolder, key);
    return true;
}

const DemoLoopSet& demoLoops (bool bass)
{
    static const DemoLoopSet bassSet { "IdeaProjects/zephyr-amp/.private/loops/bass-clean",
                                       { { "Root Walk", "01-root-walk.wav" },
                                         { "Octave Pump", "02-octave-pump.wav" },
                                         { "Slow Groove", "03-slow-groove.wav" },
                                         { "Sixteenths", "04-sixteenths.wav" },
                                         { "Ballad", "05-ballad.wav" } } };
    static const DemoLoopSet guitarSet { "IdeaProjects/zephyr-amp/.private/loops",
                                         { { "Chug 1", "01-chug-1.wav" },
                                           { "Chug 2", "01-chug-2.wav" },
                                           { "Arpeggio", "02-arpeggio.wav" },
                                           { "Lead 1", "03-lead-1.wav" },
                                           { "Lead 2", "03-lead-2.wav" },
                                           { "Funk", "04-funk.wav" },
                                           { "Open Chords", "05-open-chords.wav" },
                                           { "Palm Mute", "06-palm-mute.wav" },
                                           { "Clean Picking", "07-clean-picking.wav" } } };
    return bass ? bassSet : guitarSet;
}

juce::File demoLoopFile (bool bass, int n)
{
    const auto& set = demoLoops (bass);
    // Out-of-range numbers are clamped: with the five bass loops, 9 gives index 4 and -1 gives 0.
    // Callers of firstDemoLoop must therefore test for -1 themselves, or they get the first loop's
    // path.
    const auto index = juce::jlimit (0, static_cast<int> (set.loops.size()) - 1, n);
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
        .getChildFile (set.folder)
        .getChildFile (set.loops[static_cast<size_t> (index)].fileName);
}

int firstDemoLoop (bool bass)
{
    const auto count = static_cast<int> (demoLoops (bass).loops.size());
    for (int n = 0; n < count; ++n)
        if (demoLoopFile (bass, n).existsAsFile())
            return n;
    return -1;
}

std::optional<DemoLoopAudio> readDemoLoop (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! readWholeFile (file, maxDemoLoopBytes, bytes))
        return std::nullopt;
    const auto reader = openCheckedAudio (bytes.getData(), bytes.getSize());
    // The buffer takes its length as an int, so longer files are refused before the cast below
    // could cut the value.
    if (reader == nullptr || reader->numChannels < 1 || reader->lengthInSamples <= 0
        || reader->lengthInSamples > std::numeric_limits<int>::max())
        return std::nullopt;

    DemoLoopAudio audio;
    audio.samples.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    if (! reader->read (&audio.samples, 0, audio.samples.getNumSamples(), 0, true, true))
        return std::nullopt;
    // Samples are kept at the file's own rate; any conversion is left to the caller.
    audio.rate = reader->sampleRate;
    return audio;
}
} // namespace zephyramp
