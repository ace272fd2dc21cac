/*
 * Checks how cabinet render requests are numbered, run on a thread pool and handed back through
 * the target's callbacks, and how demo loop files are read. Some tests call `handBack` directly,
 * passing the request's generation, whether it was a quick preview, the restore count it was made
 * under, the recipe and the render. Others go through `request` and must drain messages before
 * results reach the callbacks. The outcome is read from what those callbacks recorded, so the
 * generation and the recipe's `box` serve as identities.
 */
#include "processor/CabRequests.h"

#include "dsp/EmbeddedIrStore.h"
#include "synth/DrawnCab.h"
#include "synth/FactoryCabinets.h"
#include "synth/Recipe.h"

#include "testkit/IrFixtures.h"
#include "testkit/JuceTest.h"
#include "testkit/LogLines.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace
{
using zephyramp::CabRequests;
using cabir::synth::CabRender;

// The sixteen bytes only need to exist, since a render without a `wav` counts as having no result.
// Nothing here is decoded as audio.
CabRender renderOf (char fill)
{
    CabRender r;
    r.wav = std::make_shared<juce::MemoryBlock> (16, false);
    r.wav->fillWith (static_cast<juce::uint8> (fill));
    return r;
}

// The callbacks from `target()` capture `this`, so a recorder must stay in place and outlive the
// requests that use it. The tests declare it before the `CabRequests` object, which is therefore
// destroyed first.
struct Recorder
{
    std::vector<int> previews;
    std::vector<std::string> installs;
    int dropped = 0;
    // Read each time the callback runs, so a test can change the answer after `target()` has been
    // handed over.
    bool mayInstall = false;

    CabRequests::Target target()
    {
        CabRequests::Target t;
        t.showPreview = [this] (const juce::MemoryBlock&, std::shared_ptr<const cabir::synth::CabParts>, int g) {
            previews.push_back (g);
        };
        t.installDrawn = [this] (const cabir::State& recipe, std::shared_ptr<juce::MemoryBlock>,
                                 std::shared_ptr<const cabir::synth::CabParts>) { installs.push_back (recipe.box); };
        t.mayInstallAfterRestore = [this] { return mayInstall; };
        t.renderDropped = [this] { ++dropped; };
        return t;
    }
};

cabir::State recipe (std::string box)
{
    cabir::State s;
    s.box = std::move (box);
    return s;
}

TEST (CabRequests, NewerPreviewsOnlyAndNoneFromBeforeARestore)
{
    juce::ThreadPool pool (1);
    Recorder r;
    // The render function may be null here because this test calls `handBack` itself and never
    // `request`.
    CabRequests requests (pool, nullptr, r.target());

    // Generation 6 is shown first, so 5 arrives as an older preview and is skipped.
    requests.handBack (6, true, 0, recipe ("a"), renderOf (1));
    requests.handBack (5, true, 0, recipe ("a"), renderOf (1));
    EXPECT_EQ (r.previews, std::vector<int> { 6 });
    EXPECT_TRUE (requests.previewShown);

    // The restore count goes from 0 to 1. Generation 7 is newer than 6 but still carries count 0,
    // so it is refused.
    requests.noteRestore();
    requests.handBack (7, true, 0, recipe ("a"), renderOf (1));
    // An empty render must not count as shown: if it moved the last shown generation to 10, the
    // valid preview 9 below would be refused.
    requests.handBack (10, true, 1, recipe ("a"), CabRender {}); // no bytes
    EXPECT_EQ (r.previews, std::vector<int> { 6 });
    requests.handBack (9, true, 1, recipe ("a"), renderOf (1));
    EXPECT_EQ (r.previews, (std::vector<int> { 6, 9 }));
}

TEST (CabRequests, FullRenderOfTheNewestRequestInstalls)
{
    juce::ThreadPool pool (1);
    Recorder r;
    // Atomic because the pool's thread increments it while the test thread reads it.
    std::atomic<int> rendered { 0 };
    CabRequests requests (pool, [&] (const cabir::State&, bool quick) {
        EXPECT_FALSE (quick);
        ++rendered;
        return renderOf (2);
    }, r.target());

    // With one worker asleep, both requests are made before either can render. The first is then
    // already superseded and is skipped without calling the renderer, which is why the count ends
    // at 1.
    pool.addJob ([] { juce::Thread::sleep (50); }); // the requests queue up behind it
    requests.request (recipe ("old"), false);
    requests.request (recipe ("new"), false);
    ASSERT_TRUE (mbtest::drainUntil ([&] { return ! r.installs.empty(); }));
    // Keeps delivering messages after the first install, so that a second, unwanted one would show
    // up in the list.
    mbtest::drainMessages (30);
    EXPECT_EQ (r.installs, std::vector<std::string> { "new" });
    EXPECT_EQ (rendered.load(), 1);
    // An install also advances the preview mark, here to generation 2, which is what turns away
    // preview 1 below.
    EXPECT_EQ (requests.lastPreviewGeneration, 2);

    // An older preview arriving after the install is not shown.
    requests.handBack (1, true, 0, recipe ("p"), renderOf (1));
    EXPECT_TRUE (r.previews.empty());

    // A full render requested before a restore: installed only when the restored state may take it.
    const auto g = requests.newestGeneration();
    requests.noteRestore();
    // The count 0 is behind the restore just noted, so `mayInstallAfterRestore` decides. It
    // answers false here, giving one `renderDropped` and no install; the same call succeeds once
    // it answers true.
    requests.handBack (g, false, 0, recipe ("late"), renderOf (1));
    EXPECT_EQ (r.installs.size(), 1u);
    EXPECT_EQ (r.dropped, 1);
    r.mayInstall = true;
    requests.handBack (g, false, 0, recipe ("late"), renderOf (1));
    EXPECT_EQ (r.installs.back(), "late");

    // A superseded full render is dropped on arrival; empty bytes do nothing.
    requests.handBack (g - 1, false, 1, recipe ("stale"), renderOf (1));
    requests.handBack (g, false, 1, recipe ("empty"), CabRender {});
    EXPECT_EQ (r.installs.size(), 2u);
}

TEST (CabRequests, FullRenderBecomesTheUserIrWithItsRecipe)
{
    juce::ThreadPool pool (1);
    zephyramp::EmbeddedIrStore store;
    juce::ValueTree state ("state");
    std::atomic<bool> reload { false };
    juce::String drawnKey;
    std::shared_ptr<const cabir::synth::CabParts> drawnParts;
    // The slots work on the locals above, so these must live as long as the install callback can
    // run.
    zephyramp::DrawnCabSlots slots { reload, drawnKey, drawnParts,
                                     [&] (const juce::MemoryBlock& b) { return store.add (b); } };

    CabRequests::Target target;
    // The other callbacks stay unset, as this test asks for no preview and notes no restore.
    target.installDrawn = [&] (const cabir::State& r, std::shared_ptr<juce::MemoryBlock> wav,
                               std::shared_ptr<const cabir::synth::CabParts> parts) {
        zephyramp::installDrawnCab (slots, state, r, *wav, std::move (parts), {});
    };
    // One fixed render is returned for the request, so the expected key can be computed from the
    // same bytes.
    const auto rendered = renderOf (5);
    CabRequests requests (pool, [&] (const cabir::State&, bool) { return rendered; }, target);

    // A recipe of its own: the process-wide cache may hold the factory cabinet's real render.
    auto cabinet = cabir::factoryCabinets (1).front().recipe;
    cabinet.blend = 0.123;
    requests.request (cabinet, false);
    ASSERT_TRUE (mbtest::drainUntil ([&] { return state.hasProperty ("cab_ir_user"); }));
    EXPECT_EQ (state["cab_ir_user"].toString(), zephyramp::irKey (*rendered.wav));
    EXPECT_EQ (state["cab_ir_name"].toString(), juce::String (cabinet.box));
    EXPECT_EQ (state["cab_ir_from"].toString(), juce::String (cabir::writeToml (cabinet)));
    EXPECT_NE (store.find (state["cab_ir_user"].toString()), nullptr);
    EXPECT_TRUE (reload.load());
}

TEST (CabRequests, AFailedFullRenderIsAskedForAgainAtMostOnceASecondWhenNothingIsInFlight)
{
    juce::ThreadPool pool (1);
    Recorder r;
    mbtest::LogLines log;
    std::atomic<int> calls { 0 };
    // The clock is passed in as a function reading this variable, so the test steps through the
    // retry interval without waiting for it.
    double now = 0.0;
    CabRequests requests (pool, [&] (const cabir::State&, bool) {
        // Calls 1 and 2 throw and call 3 succeeds. The exception has to end as a log line and a
        // pending retry, not escape from the pool's thread.
        if (++calls <= 2)
            throw std::runtime_error ("out of transforms");
        return renderOf (7);
    }, r.target(), [&] { return now; });
    const auto settle = [&] { ASSERT_TRUE (mbtest::drainUntil ([&] { return ! requests.busy(); })); };

    // A unique name keeps the process-wide cache from answering in place of the renderer, which
    // would leave `calls` unchanged.
    const auto failing = recipe ("failing-" + juce::Uuid().toString().toStdString());
    requests.request (failing, false);
    settle();
    EXPECT_EQ (calls.load(), 1);
    EXPECT_TRUE (r.installs.empty());
    ASSERT_EQ (log.copy().size(), 1);
    EXPECT_TRUE (log.copy()[0].contains ("out of transforms")) << log.copy()[0];

    now = 999.0; // not yet a second
    requests.tick();
    settle();
    EXPECT_EQ (calls.load(), 1);

    // The retry is due at 1000, but a tick while the pool is occupied must not start it. Once
    // `settle` has waited out the sleeping job, the next tick at the same time does.
    pool.addJob ([] { juce::Thread::sleep (50); }); // something in flight: no retry
    now = 1000.0;
    requests.tick();
    settle();
    EXPECT_EQ (calls.load(), 1);
    requests.tick();
    settle();
    EXPECT_EQ (calls.load(), 2); // failed again at 1000 ms

    // The interval restarts with the second failure at 1000, so 1999 is too early and 2000 is due.
    now = 1999.0;
    requests.tick();
    settle();
    EXPECT_EQ (calls.load(), 2);
    now = 2000.0;
    requests.tick();
    settle();
    EXPECT_EQ (calls.load(), 3);
    EXPECT_EQ (r.installs, std::vector<std::string> { failing.box });
    EXPECT_EQ (requests.pendingRetries(), 0);

    // A newer full request replaces the retry of a failed one.
    calls = 0;
    const auto again = recipe ("failing-" + juce::Uuid().toString().toStdString());
    // With `calls` back at 0 this request fails once and leaves one retry pending. The next full
    // request clears it at once, before its own render has run.
    requests.request (again, false);
    settle();
    ASSERT_EQ (requests.pendingRetries(), 1);
    requests.request (recipe ("wanted-" + juce::Uuid().toString().toStdString()), false);
    EXPECT_EQ (requests.pendingRetries(), 0);
    settle();
}

TEST (CabRequests, HandBacksAfterDestructionDoNothing)
{
    juce::ThreadPool pool (1);
    Recorder r;
    {
        CabRequests requests (pool, [] (const cabir::State&, bool) { return renderOf (3); }, r.target());
        requests.request (recipe ("x"), true);
        // No messages are delivered inside this scope, so a hand-back posted by the finished job
        // is still queued when `requests` is destroyed. The drain after the scope then delivers
        // it.
        pool.removeAllJobs (false, 5000);
        ASSERT_TRUE (pool.getNumJobs() == 0);
    }
    mbtest::drainMessages (30);
    EXPECT_TRUE (r.previews.empty());
}

TEST (CabRequests, DemoLoopSets)
{
    EXPECT_EQ (zephyramp::demoLoops (true).loops.size(), 5u);
    EXPECT_EQ (zephyramp::demoLoops (false).loops.size(), 9u);
    EXPECT_STREQ (zephyramp::demoLoops (true).folder, "IdeaProjects/zephyr-amp/.private/loops/bass-clean");
    EXPECT_STREQ (zephyramp::demoLoops (false).folder, "IdeaProjects/zephyr-amp/.private/loops");
}

/** A plain 16-bit PCM WAV: a 44-byte header declaring `declared` frames (the frames present when
    negative), then `frames` frames of silence. */
juce::MemoryBlock plainWav (int channels, juce::int64 frames, juce::int64 declared = -1)
{
    // Sized from the declared frames, while the silence at the end follows `frames`. With 100 mono
    // frames and 1000000 declared, the header promises 2000000 bytes and only 200 follow.
    const auto dataBytes = static_cast<juce::uint32> ((declared < 0 ? frames : declared) * channels * 2);
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, so the 44-byte header contributes 36.
    out.writeInt (static_cast<int> (36 + dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (static_cast<short> (channels));
    out.writeInt (48000);
    out.writeInt (48000 * channels * 2);
    out.writeShort (static_cast<short> (channels * 2));
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt (static_cast<int> (dataBytes));
    out.writeRepeatedByte (0, static_cast<size_t> (frames * channels * 2));
    return out.getMemoryBlock();
}

TEST (DemoLoops, LoopFilesAreReadWholeWithinTheirLimitsAndChecks)
{
    mbtest::TempDir dir;
    const auto write = [&] (const char* name, const juce::MemoryBlock& bytes) {
        const juce::File file (juce::String ((dir.path() / name).string()));
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    };

    // Every channel of the whole file, at the file's rate.
    const auto stereo = zephyramp::readDemoLoop (write ("stereo.wav", irtest::audioFile ({ 0.25f, -0.125f, 0.0625f }, 44100.0, 16, 2)));
    ASSERT_TRUE (stereo.has_value());
    EXPECT_EQ (stereo->samples.getNumChannels(), 2);
    EXPECT_EQ (stereo->samples.getNumSamples(), 3);
    EXPECT_EQ (stereo->rate, 44100.0);
    EXPECT_FLOAT_EQ (stereo->samples.getSample (0, 1), -0.125f);
    // The second channel differs from the first, whose sample here is 0.25, so a reader that
    // merely copied channel 0 would fail.
    EXPECT_FLOAT_EQ (stereo->samples.getSample (1, 0), 0.5f);

    // Takes off the 44 header bytes and divides by the 2 bytes of a mono frame. One more frame
    // puts the file 2 bytes further, past the limit.
    const auto limitFrames = (zephyramp::maxDemoLoopBytes - 44) / 2;
    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        bool taken;
    };
    const Case cases[] = {
        { "a file of exactly the size limit", plainWav (1, limitFrames), true },
        { "one frame over the limit", plainWav (1, limitFrames + 1), false },
        { "a header promising frames the file lacks", plainWav (1, 100, 1000000), false },
        { "no audio at all", juce::MemoryBlock ("RIFF loop", 9), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto loop = zephyramp::readDemoLoop (write ("loop.wav", c.bytes));
        EXPECT_EQ (loop.has_value(), c.taken);
    }
    EXPECT_FALSE (zephyramp::readDemoLoop (juce::File (juce::String ((dir.path() / "absent.wav").string()))).has_value());
}
} // namespace

namespace
{
TEST (CabRequestsConcurrency, OnlyTheNewestOfManyRequestsInstalls)
{
    juce::ThreadPool pool (1);
    Recorder r;
    std::atomic<int> rendered { 0 };
    CabRequests requests (pool, [&] (const cabir::State&, bool) {
        ++rendered;
        // Slows each render so that the requests overtake it and some are skipped, which the count
        // below 40 relies on.
        juce::Thread::sleep (1);
        return renderOf (4);
    }, r.target());

    // Generations run from 1 to 40. The last index, 39, is divisible by 3 and would become a
    // preview, so it is excluded to make "last" a full request.
    for (int i = 0; i < 40; ++i)
        requests.request (recipe (i == 39 ? "last" : "early"), (i % 3) == 0 && i != 39);
    ASSERT_TRUE (mbtest::drainUntil ([&] { return ! r.installs.empty(); }));
    pool.removeAllJobs (false, 5000);
    mbtest::drainMessages (30);
    // Hand-backs are delivered only while the test drains, after all 40 requests exist. Even an
    // "early" full render that finished is superseded by then.
    EXPECT_EQ (r.installs, std::vector<std::string> { "last" });
    EXPECT_LT (rendered.load(), 40);
    // How many previews get through depends on timing, so only their generations are checked: 40
    // was the full request.
    for (auto g : r.previews)
        EXPECT_LT (g, 40);
}
} // namespace
