// Drawn cabinets rendered once: the per-text cache, the pool job, its hand-back and installation.
#include "synth/DrawnCab.h"
#include "synth/Recipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace zephyramp;

namespace
{
// Every field but the box keeps the default of `cabir::State`, so two recipes made here differ in
// their box alone.
cabir::State recipeOf (const std::string& box)
{
    cabir::State r;
    r.box = box;
    return r;
}

// A processor stand-in: its state tree, a workspace revision, an IR store and a fake render.
class FakeHost final : public DrawnCabHost
{
public:
    // Called from the pool's thread, so the count is atomic. The plain flags read here are set by
    // a test before it posts its request and stay unchanged until the job is done. `realRender` is
    // looked at before `throwing`, and the count goes up first, so a render that throws is still
    // counted.
    CabRender renderCab (const cabir::State& recipe, bool quick) override
    {
        ++renders;
        EXPECT_FALSE (quick);
        if (realRender)
            return cabir::synth::renderCab (renderer, recipe, quick);
        if (throwing)
            throw std::runtime_error ("render failed");
        // Three bytes give the store key "key-3", which the tests look for. The parts are empty
        // but not null, so a test can tell that they were handed on.
        CabRender r;
        r.wav = std::make_shared<juce::MemoryBlock> (bytes, 3);
        r.parts = std::make_shared<CabParts>();
        return r;
    }

    juce::ValueTree cabState() override { return state; }
    void beginGesture() override { ++gestures; }
    // The gesture count returns to zero when begin and end are balanced, and only the end adds a
    // workspace step. One complete gesture therefore moves the revision from 5 to 6.
    void endGesture() override
    {
        --gestures;
        ++revision;
    }
    int64_t workspaceRevision() const override { return revision; }
    bool workspaceBusy() const override { return busy; }
    int64_t savedRevision() const override { return saved; }
    void setSavedRevision (int64_t r) override { saved = r; }
    // Counts the call and then runs the real installation on this host's slots. The namespace must
    // be spelled out, because inside the class the plain name finds this method and would call it
    // again.
    void installDrawnCab (juce::ValueTree tree, const cabir::State& recipe, const juce::MemoryBlock& wav,
                          std::shared_ptr<const CabParts> parts, const juce::String& text) override
    {
        ++installs;
        zephyramp::installDrawnCab (slots, tree, recipe, wav, std::move (parts), text);
    }
    void nonParameterStateChanged() override { ++hostUpdates; }
    void renderFailed (const cabir::State&, const juce::String&, const juce::String& why) override { failures.add (why); }
    // Answers with whatever the test put in `lostIr`, without looking at the name or the bytes.
    LostIr restoreLostIr (const juce::String&, const juce::MemoryBlock&) override { return lostIr; }

    // Runs the posted hand-backs once the pool has finished its jobs.
    void settle (juce::ThreadPool& pool)
    {
        // A job counts until it has finished, so once the number reaches zero everything it posted
        // is already in the queue.
        while (pool.getNumJobs() > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        std::deque<std::function<void()>> ready;
        {
            const std::lock_guard<std::mutex> guard (lock);
            // The queue is emptied under the lock but run outside it. A function that posts again
            // would otherwise block on the mutex its own thread holds; such a post waits for the
            // next `settle`.
            ready.swap (posted);
        }
        for (auto& f : ready)
            f();
    }

    // The returned function holds a bare `this`, so the host must outlive the jobs that use it.
    // The tests ensure this by waiting for the pool before the host goes out of scope.
    PostToMessageThread poster()
    {
        return [this] (std::function<void()> f)
        {
            const std::lock_guard<std::mutex> guard (lock);
            posted.push_back (std::move (f));
        };
    }

    juce::ValueTree state { "state" };
    // The token handed over with each request. Resetting it plays the processor's destruction
    // while the object itself stays valid, so its counters can still be checked.
    std::shared_ptr<int> alive = std::make_shared<int> (0);
    std::atomic<int> renders { 0 };
    int installs = 0, gestures = 0, hostUpdates = 0;
    // Equal values mean a saved workspace; a test that wants unsaved changes sets `saved` to
    // something else.
    int64_t revision = 5, saved = 5;
    bool busy = false, throwing = false, realRender = false;
    juce::StringArray failures;
    LostIr lostIr = LostIr::present;
    char bytes[3] = { 1, 2, 3 };
    std::unique_ptr<cabir::synth::PairRenderer> renderer;

    // This and the members down to `storeLimit` stand before `slots`, which is built from them.
    // Members are initialised in order of declaration, so moving `slots` up would hand it objects
    // that do not exist yet.
    std::atomic<bool> reload { false };
    juce::String drawnKey;
    std::shared_ptr<const CabParts> drawnParts;
    std::map<juce::String, juce::MemoryBlock> store;
    // 8 MiB by default; a test lowers it to make the store refuse a block.
    size_t storeLimit = 8388608;
    DrawnCabSlots slots { reload, drawnKey, drawnParts, [this] (const juce::MemoryBlock& b) -> juce::String
                          {
                              // An empty key is how the store says no, both for an empty block and
                              // for one above the limit.
                              if (b.getSize() == 0 || b.getSize() > storeLimit)
                                  return {};
                              // The key depends on the size alone: 3 bytes become "key-3" and 4
                              // become "key-4". Two blocks of one size share a key, and `emplace`
                              // keeps the first.
                              const auto key = "key-" + juce::String (static_cast<int> (b.getSize()));
                              store.emplace (key, b);
                              return key;
                          } };

private:
    // Guards `posted`, which the pool threads fill and the test thread empties.
    std::mutex lock;
    std::deque<std::function<void()>> posted;
};

juce::String uniqueText (const char* name)
{
    // The cache outlives a single test, so a text used twice would be found there and not
    // rendered. The running number keeps the texts apart even when the name repeats.
    static std::atomic<int> n { 0 };
    return juce::String ("cabir = 1\n# ") + name + " " + juce::String (++n) + "\n";
}
} // namespace

TEST (DrawnCab, RendersATextOnceAndInstallsIt)
{
    juce::ThreadPool pool (1);
    FakeHost host;
    const auto recipe = recipeOf ("4x10-classic");
    const auto text = uniqueText ("once");
    // A result is installed only while the state still names the text that was asked for, so this
    // has to be set before the hand-back runs.
    host.state.setProperty ("cab_ir_from", text, nullptr);

    // A restored state whose live tree and two snapshots name the same text: three jobs, one render.
    for (int i = 0; i < 3; ++i)
        requestDrawnOnce (pool, host, host.alive, recipe, text, host.poster());
    host.settle (pool);
    EXPECT_EQ (host.renders, 1);
    // The first install sets the user IR and replaces the requested text with the written recipe,
    // so the other two requests no longer match the state.
    EXPECT_EQ (host.installs, 1);
    // Zero means that begins and ends are balanced, not that no gesture was opened; the revision
    // below shows that one was closed.
    EXPECT_EQ (host.gestures, 0);
    EXPECT_EQ (host.hostUpdates, 1);
    EXPECT_TRUE (host.reload.load());
    EXPECT_EQ (host.state["cab_ir_user"].toString(), "key-3");
    EXPECT_EQ (host.state["cab_ir_name"].toString(), "4x10-classic");
    EXPECT_EQ (host.state["cab_ir_from"].toString(), juce::String (cabir::writeToml (recipe)));
    EXPECT_EQ (host.drawnKey, "key-3");
    EXPECT_NE (host.drawnParts, nullptr);
    // The saved revision followed the install, which was one workspace step.
    EXPECT_EQ (host.revision, 6);
    EXPECT_EQ (host.saved, 6);

    // Without a second argument the cache is only looked up, and a missing text gives a null
    // `wav`.
    const auto cached = drawnOnceCache (text);
    ASSERT_NE (cached.wav, nullptr);
    EXPECT_EQ (cached.wav->getSize(), 3u);

    // A second processor finds the text in the cache and renders nothing.
    FakeHost second;
    second.state.setProperty ("cab_ir_from", text, nullptr);
    requestDrawnOnce (pool, second, second.alive, recipe, text, second.poster());
    second.settle (pool);
    EXPECT_EQ (second.renders, 0);
    EXPECT_EQ (second.installs, 1);
}

TEST (DrawnCab, DropsResultsTheStateNoLongerWants)
{
    juce::ThreadPool pool (1);
    const auto recipe = recipeOf ("2x10-round");

    struct Case
    {
        const char* name;
        // The change made to the host between the end of the render and its hand-back.
        std::function<void (FakeHost&, const juce::String&)> meanwhile;
    };
    const Case cases[] = {
        { "user IR chosen", [] (FakeHost& h, const juce::String&) { h.state.setProperty ("cab_ir_user", "chosen.wav", nullptr); } },
        { "other cabinet", [] (FakeHost& h, const juce::String&) { h.state.setProperty ("cab_ir_from", "other", nullptr); } },
        { "processor gone", [] (FakeHost& h, const juce::String&) { h.alive.reset(); } },
    };
    for (const auto& c : cases)
    {
        FakeHost host;
        const auto text = uniqueText (c.name);
        host.state.setProperty ("cab_ir_from", text, nullptr);
        requestDrawnOnce (pool, host, host.alive, recipe, text, host.poster());
        // Waits for the pool without `settle`, which would run the hand-back at once. The result
        // is now queued, and the change below happens before anyone looks at it.
        while (pool.getNumJobs() > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        c.meanwhile (host, text);
        host.settle (pool);
        EXPECT_EQ (host.renders, 1) << c.name;
        EXPECT_EQ (host.installs, 0) << c.name;
        EXPECT_EQ (host.hostUpdates, 0) << c.name;
        // The render itself was good, so a later request for the text can use it although this
        // host dropped it.
        EXPECT_NE (drawnOnceCache (text).wav, nullptr) << c.name << ": still cached";
        EXPECT_NE (host.state["cab_ir_user"].toString(), "key-3") << c.name;
    }
}

TEST (DrawnCab, AFailedRenderPostsNothingToInstall)
{
    juce::ThreadPool pool (1);
    FakeHost host;
    host.throwing = true;
    const auto text = uniqueText ("throws");
    host.state.setProperty ("cab_ir_from", text, nullptr);
    requestDrawnOnce (pool, host, host.alive, recipeOf ("1x12-round"), text, host.poster());
    host.settle (pool);
    EXPECT_EQ (host.renders, 1);
    EXPECT_EQ (host.installs, 0);
    EXPECT_EQ (host.failures, juce::StringArray { "render failed" }); // the host hears why
    EXPECT_EQ (drawnOnceCache (text).wav, nullptr);

    // An empty render is neither cached nor installed.
    CabRender empty;
    // The pointer is set but the block has no bytes, so a null check alone would let this into the
    // cache.
    empty.wav = std::make_shared<juce::MemoryBlock>();
    drawnOnceCache (text, &empty);
    EXPECT_EQ (drawnOnceCache (text).wav, nullptr);
}

TEST (DrawnCab, AUserIrWhoseBytesWereLostComesBackFromTheRender)
{
    juce::ThreadPool pool (1);
    struct Case
    {
        DrawnCabHost::LostIr lost;
        int installs;
    };
    // A state that already names a user IR normally drops the render, as with the fake's default
    // answer `present`. Here the host reports lost bytes: `stored` leaves the old name and
    // installs nothing, while `different` makes the render the new user IR.
    for (const auto& c : { Case { DrawnCabHost::LostIr::stored, 0 }, Case { DrawnCabHost::LostIr::different, 1 } })
    {
        FakeHost host;
        host.lostIr = c.lost;
        const auto text = uniqueText ("lost");
        host.state.setProperty ("cab_ir_from", text, nullptr);
        host.state.setProperty ("cab_ir_user", "gone-14444", nullptr);
        requestDrawnOnce (pool, host, host.alive, recipeOf ("2x10-round"), text, host.poster());
        host.settle (pool);
        EXPECT_EQ (host.installs, c.installs);
        EXPECT_EQ (host.state["cab_ir_user"].toString(), c.installs > 0 ? "key-3" : "gone-14444");
    }
}

TEST (DrawnCab, InstallKeepsWhatItCannotWriteAndTheSavedRevision)
{
    FakeHost host;
    auto recipe = recipeOf ("4x10-classic");
    const juce::MemoryBlock wav ("abcd", 4);

    // The store refuses the bytes: a reload is asked for and nothing else changes.
    host.storeLimit = 2;
    installDrawnCab (host.slots, host.state, recipe, wav, nullptr, "text");
    EXPECT_TRUE (host.reload.load());
    EXPECT_FALSE (host.state.hasProperty ("cab_ir_user"));
    EXPECT_FALSE (host.state.hasProperty ("cab_ir_from"));
    EXPECT_TRUE (host.drawnKey.isEmpty());

    // A recipe the writer cannot express keeps the request's own text.
    host.storeLimit = 100;
    // The writer gives an empty text for a horn level that is not a number. The assertion below
    // pins that down, since the fallback is only reached in that case.
    recipe.horn_db = std::nan ("");
    ASSERT_TRUE (cabir::writeToml (recipe).empty());
    installDrawnCab (host.slots, host.state, recipe, wav, nullptr, "requested text");
    EXPECT_EQ (host.state["cab_ir_from"].toString(), "requested text");
    EXPECT_EQ (host.state["cab_ir_user"].toString(), "key-4");

    // An unsaved workspace stays unsaved after the install.
    juce::ThreadPool pool (1);
    FakeHost dirty;
    // Revision 5 with 3 saved is a workspace with changes. The install moves the revision on but
    // must leave 3, or those changes would pass as saved.
    dirty.saved = 3;
    const auto text = uniqueText ("dirty");
    dirty.state.setProperty ("cab_ir_from", text, nullptr);
    requestDrawnOnce (pool, dirty, dirty.alive, recipeOf ("4x10-classic"), text, dirty.poster());
    dirty.settle (pool);
    EXPECT_EQ (dirty.installs, 1);
    EXPECT_EQ (dirty.saved, 3);
}

TEST (DrawnCab, RealRenderBecomesTheUserIr)
{
    juce::ThreadPool pool (1);
    FakeHost host;
    host.realRender = true;
    const auto recipe = recipeOf ("1x12-round");
    const auto text = uniqueText ("real");
    host.state.setProperty ("cab_ir_from", text, nullptr);
    requestDrawnOnce (pool, host, host.alive, recipe, text, host.poster());
    host.settle (pool);
    ASSERT_EQ (host.installs, 1);
    EXPECT_EQ (host.state["cab_ir_user"].toString(), "key-14444");
    // The default recipe has its second microphone off, so there are no separate parts to keep.
    EXPECT_EQ (host.drawnParts, nullptr);  // one microphone
    EXPECT_EQ (drawnOnceCache (text).wav->getSize(), 14444u);
}

TEST (CabRenderConcurrency, RendersAndCacheFromSeveralThreads)
{
    cabir::synth::Cab cab = cabir::synth::readCab ({ { "driver_xy", "0/0, 0.2/0" }, { "mode_count", "3" },
                                                     { "floor_reflection", "0.8" }, { "cone_decouple_floor", "0.3" },
                                                     { "length_ms", "5" } });
    // Rendered before any thread starts, so it shows the result without concurrency.
    const auto reference = cabir::synth::render (cab, 512);
    // Sized up front: each thread writes its own element and the vector never moves while they
    // run.
    std::vector<std::vector<double>> outs (3);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < outs.size(); ++t)
        threads.emplace_back ([&, t] { outs[t] = cabir::synth::render (cab, 512); });

    const auto text = uniqueText ("concurrent");
    std::vector<std::thread> cachers;
    for (int t = 0; t < 4; ++t)
        cachers.emplace_back ([&text, t]
                              {
                                  CabRender r;
                                  // Sizes run from 1 to 4, since a render of no bytes would not be
                                  // cached.
                                  r.wav = std::make_shared<juce::MemoryBlock> (static_cast<size_t> (t + 1), true);
                                  for (int i = 0; i < 50; ++i)
                                  {
                                      drawnOnceCache (text, &r);
                                      const auto got = drawnOnceCache (text);
                                      // All four threads store under one text, so the render found
                                      // may be another thread's. Only its presence can be checked,
                                      // not its size.
                                      EXPECT_NE (got.wav, nullptr);
                                  }
                              });
    for (auto& t : threads)
        t.join();
    for (auto& t : cachers)
        t.join();
    // Compared exactly and without a tolerance, so state shared between renders shows up as soon
    // as it alters one sample.
    for (const auto& out : outs)
        EXPECT_TRUE (out == reference);
}

TEST (DrawnCabConcurrency, JobsOfSeveralProcessorsShareTheCache)
{
    // Two processors, each with its own pool, ask for the same texts at once.
    juce::ThreadPool poolA (1), poolB (1);
    FakeHost a, b;
    std::vector<juce::String> texts;
    for (int i = 0; i < 4; ++i)
        texts.push_back (uniqueText ("shared"));
    // Only the last text is named by the states, so of four results for each host just one is
    // installed.
    a.state.setProperty ("cab_ir_from", texts.back(), nullptr);
    b.state.setProperty ("cab_ir_from", texts.back(), nullptr);
    for (const auto& text : texts)
    {
        requestDrawnOnce (poolA, a, a.alive, recipeOf ("4x10-classic"), text, a.poster());
        requestDrawnOnce (poolB, b, b.alive, recipeOf ("4x10-classic"), text, b.poster());
    }
    a.settle (poolA);
    b.settle (poolB);
    EXPECT_EQ (a.installs, 1);
    EXPECT_EQ (b.installs, 1);
    // Eight is the case where both hosts render each of the four texts before the other has cached
    // it; four is the case where every text is rendered once and then shared.
    EXPECT_LE (a.renders + b.renders, 8);
    EXPECT_GE (a.renders + b.renders, 4);
    for (const auto& text : texts)
        EXPECT_NE (drawnOnceCache (text).wav, nullptr);
}
