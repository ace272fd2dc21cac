#include "RigFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace rigtest;
using zephyramp::core::CapturedBlock;

TEST (CapturedBlock, SelectionStatesAndModelIds)
{
    mbtest::TempDir dir;
    CapturedBlock block;
    block.select (3); // empty list
    EXPECT_EQ (block.selected(), 3);
    EXPECT_TRUE (block.deviceName().isEmpty());
    EXPECT_EQ (block.pack(), nullptr);
    EXPECT_FALSE (block.muted());
    EXPECT_EQ (block.loadGeneration(), 1);
    EXPECT_EQ (block.fitGeneration(), 1);

    RigSpec::ChainEntry e;
    e.inputDb = -6.0;
    e.outputDb = 0.0004;
    e.capture.controls = { control ("Ch", { "a", "b" }, RigSpec::Role::channel), control ("Gain", { "x", "y" }, RigSpec::Role::gain, 8),
                           control ("Drive", { "2", "6" }, RigSpec::Role::gain, 8), control ("Solo", { "only" }, RigSpec::Role::generic) };
    e.capture.files = { file ("A.nam", { { "Ch", "a" }, { "Gain", "x" }, { "Drive", "6" }, { "Solo", "only" } }),
                        file ("a.nam", { { "Ch", "b" }, { "Gain", "x" }, { "Drive", "6" }, { "Solo", "only" } }),
                        file ("A.nam", { { "Ch", "a" }, { "Gain", "y" }, { "Drive", "2" }, { "Solo", "only" } }) };
    block.addDevice (rigFolder (dir, "rig", {}, e));
    block.addDevice (singleCapture (dir, "other", gainCapture (1.0f)));

    // Past the end plays the last device, below the start the first.
    block.select (2);
    EXPECT_EQ (block.selected(), 2);
    EXPECT_EQ (block.deviceName(), "other");
    block.select (-1);
    EXPECT_EQ (block.selected(), -1);
    EXPECT_EQ (block.deviceName(), "rig");
    auto& p = block.player();
    ASSERT_TRUE (p.active());
    ASSERT_EQ (p.models().size(), 2u); // "A.nam" twice is one model; "a.nam" is another
    EXPECT_EQ (p.fileModel(), (std::vector<int> { 0, 1, 0 }));
    EXPECT_EQ (p.shared().inputTrim.load(), static_cast<float> (std::pow (10.0, -0.3)));
    EXPECT_EQ (p.shared().outputTrim.load(), 1.0f);
    EXPECT_EQ (p.sweepControl(), "Drive"); // the first gain control with a numeric value
    EXPECT_EQ (p.rigKey().rfind ("load:", 0), 0u);

    const auto selectors = block.selectorList();
    ASSERT_EQ (selectors.size(), 1); // gain controls and one-value controls are no selectors
    EXPECT_EQ (selectors[0].name, "Ch");
    EXPECT_EQ (CapturedBlock::selectorParamId ("preamp", 1), "preamp_sel2");

    // Another device plays in a player of its own; coming back finds the first one as it was.
    const auto before = block.loadGeneration();
    const auto epoch = p.epoch();
    block.select (1);
    EXPECT_EQ (block.loadGeneration(), before + 1);
    const auto& other = block.player();
    EXPECT_NE (&other, &p);
    EXPECT_EQ (other.rigKey(), "load:" + std::to_string (other.epoch()));
    block.select (0);
    EXPECT_EQ (&block.player(), &p);
    EXPECT_EQ (p.epoch(), epoch);
}

TEST (CapturedBlock, ModelsLoadOneAtATimeWantedFirstAndStaleResultsAreDropped)
{
    mbtest::TempDir dir;
    Harness h;
    RigSpec::ChainEntry e;
    e.capture.controls.push_back (control ("V", { "a", "b", "c" }, RigSpec::Role::channel));
    e.capture.files = { file ("a.nam", { { "V", "a" } }), file ("b.nam", { { "V", "b" } }), file ("c.nam", { { "V", "c" } }) };
    h.captured.addDevice (rigFolder (dir, "three", { { "a.nam", gainCapture (1.0f) }, { "b.nam", gainCapture (0.5f) }, { "c.nam", gainCapture (0.2f) } }, e));
    h.captured.addDevice (singleCapture (dir, "one", gainCapture (1.0f)));
    h.prepare();
    h.captured.select (0);
    auto& p = h.captured.player();
    ASSERT_TRUE (p.chooseOption ("V", "c"));

    std::vector<std::string> read;
    auto inner = p.loader();
    p.setLoader ([&read, inner] (const std::string& name) {
        read.push_back (name);
        return inner (name);
    });

    // One job at a time: the wanted capture first, then the others in order, each read once.
    std::vector<CapturedBlock::Task> jobs;
    const auto runner = [&] (CapturedBlock::Task t) { jobs.push_back (std::move (t)); };
    for (int i = 0; i < 3; ++i)
    {
        h.captured.pump (runner);
        h.captured.pump (runner);
        ASSERT_EQ (jobs.size(), 1u) << i;
        EXPECT_TRUE (p.loadInFlight());
        EXPECT_TRUE (h.captured.jobsOut());
        jobs[0]();
        jobs.clear();
        ASSERT_EQ (h.posted.size(), 1u);
        EXPECT_TRUE (h.captured.jobsOut()) << "its hand-back has not run";
        h.posted[0]();
        h.posted.clear();
        EXPECT_FALSE (p.loadInFlight());
        EXPECT_FALSE (h.captured.jobsOut());
    }
    EXPECT_EQ (read, (std::vector<std::string> { "c.nam", "a.nam", "b.nam" }));
    EXPECT_TRUE (p.allLoaded());
    EXPECT_EQ (p.installedModels(), 3);
    EXPECT_EQ (h.captured.installs(), 3);
    EXPECT_EQ (h.captured.stageModel (0), "c.nam");
    h.captured.pump (runner);
    EXPECT_TRUE (jobs.empty());

    // A result that comes back after its player started another entry installs nothing.
    h.captured.select (1);
    auto& q = h.captured.player();
    auto job = q.takeLoadJob();
    ASSERT_TRUE (job.has_value());
    auto loaded = brightloom::rigplayer::RigPlayer::prepareLoad (std::move (*job));
    q.reset();
    q.start (h.captured.pack()->rig.chain.front(), q.loader());
    EXPECT_FALSE (q.installLoaded (std::move (loaded)));
    EXPECT_FALSE (q.loadInFlight());
    EXPECT_EQ (q.installedModels(), 0);
}

namespace
{
/** The harness with one device of one capture selected. */
struct OneCapture
{
    OneCapture()
    {
        h.captured.addDevice (singleCapture (dir, "one", gainCapture (1.0f)));
        h.prepare();
        h.captured.select (0);
    }

    mbtest::TempDir dir;
    Harness h;
};
} // namespace

TEST (CapturedBlock, PoolJobsNeverLetExceptionsOut)
{
    OneCapture one;
    auto& h = one.h;
    auto& p = h.captured.player();
    int calls = 0;
    p.setLoader ([&calls] (const std::string&) -> std::vector<std::byte> {
        ++calls;
        throw std::runtime_error ("disk gone");
    });
    h.sync();
    h.sync();
    EXPECT_FALSE (p.loadInFlight());
    EXPECT_EQ (calls, 1); // refused once, not asked again
    EXPECT_EQ (p.refusedModels(), 1);
    const auto* refused = p.shared().refused.current();
    ASSERT_NE (refused, nullptr);
    EXPECT_TRUE (refused->has (1));
}

// A job whose hand-back never runs (its post throws, the message is dropped, the pool drops the
// job) left the block's load flag set, and no capture of any device loaded again until a restart.
TEST (CapturedBlock, AJobWhoseHandBackIsLostDoesNotBlockTheNext)
{
    using Task = CapturedBlock::Task;
    const std::pair<const char*, std::function<void (Harness&)>> losses[] = {
        { "the post throws", [] (Harness& h) {
             h.captured.setPoster ([] (Task) { throw std::runtime_error ("no queue"); });
             h.captured.pump ([] (Task t) { t(); });
         } },
        { "the message is dropped", [] (Harness& h) {
             h.captured.setPoster ([] (Task) {});
             h.captured.pump ([] (Task t) { t(); });
         } },
        { "the pool drops the job", [] (Harness& h) { h.captured.pump ([] (Task) {}); } },
    };
    for (const auto& [name, lose] : losses)
    {
        SCOPED_TRACE (name);
        mbtest::TempDir dir;
        Harness h;
        RigSpec::ChainEntry e;
        e.capture.controls.push_back (control ("V", { "a", "b" }, RigSpec::Role::channel));
        e.capture.files = { file ("a.nam", { { "V", "a" } }), file ("b.nam", { { "V", "b" } }) };
        h.captured.addDevice (singleCapture (dir, "one", gainCapture (1.0f)));
        h.captured.addDevice (rigFolder (dir, "two", { { "a.nam", gainCapture (1.0f) }, { "b.nam", gainCapture (0.5f) } }, e));
        h.prepare();
        h.captured.keepBuilt ({ 1 });
        h.captured.select (0);
        auto& p = h.captured.player();
        int keptDeck = -1;
        for (int d = 0; d < CapturedBlock::maxDecks; ++d)
            if (d != h.captured.currentDeck() && h.captured.deckDevice (d) == 1)
                keptDeck = d;
        ASSERT_GE (keptDeck, 0);
        const auto& kept = h.captured.deckPlayer (keptDeck);
        // A kept device that is not selected builds the capture its knob plays and reads the others' bytes.
        const auto read = [&kept] {
            return std::count_if (kept.models().begin(), kept.models().end(), [] (const auto& m) { return m.bytes != nullptr; });
        };
        const auto handBack = [&h] { h.captured.setPoster ([&h] (Task t) { h.posted.push_back (std::move (t)); }); };

        // The selected device's job is lost; the next pass hands it back without a model and the
        // kept device's first capture loads.
        lose (h);
        EXPECT_TRUE (h.captured.stageModel (0).empty());
        EXPECT_FALSE (h.captured.jobsOut()) << "a lost job is no work still out";
        handBack();
        h.sync();
        EXPECT_FALSE (p.loadInFlight());
        EXPECT_EQ (p.refusedModels(), 1);
        EXPECT_EQ (read(), 1);

        // The same for a job of the kept device: its own player's flag goes too.
        lose (h);
        handBack();
        h.sync();
        EXPECT_FALSE (kept.loadInFlight());
        EXPECT_EQ (read(), 1);
        EXPECT_EQ (kept.installedModels(), 1);
        EXPECT_EQ (kept.refusedModels(), 1);
        EXPECT_TRUE (h.captured.built());
        EXPECT_FALSE (h.captured.jobsOut());
    }
}

TEST (CapturedBlock, GainPositionSnapsAndBoosts)
{
    const std::vector<double> four { 0.0, 2.0, 4.0, 6.0 };
    const struct
    {
        double t;
        std::vector<double> measured;
        bool snap, boost;
        double position;
        float addedDb;
    } cases[] = {
        { 3.0, four, false, false, 3.0, 0.0f },   // smooth: the knob's own position
        { 3.0, four, true, false, 2.0, 0.0f },    // snap: equally near 2 and 4, the first wins
        { 5.1, four, true, false, 6.0, 0.0f },
        { 9.0, four, true, false, 6.0, 0.0f },
        { 10.0, four, false, true, 6.0, 6.0f },   // f = 3, K = 5: the top and 2 steps of 3 dB
        { 1.0, four, false, true, 5.0, 0.0f },    // f = 0.5, K = 2.5: between 4 and 6
        { 3.0, four, false, true, 6.0, 1.5f },    // f = 1.5, K = 3.5
        { 0.0, four, false, true, 4.0, 0.0f },
        { -6.0, four, false, true, -2.0, 0.0f },  // below the list: extrapolated from the first interval
        { 4.0, { 3.0 }, false, true, 3.0, 6.0f }, // one measured position
        { 4.0, {}, true, true, 4.0, 6.0f },       // none
        { 4.0, {}, true, false, 4.0, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "t " << c.t << " snap " << c.snap << " boost " << c.boost);
        const auto r = zephyramp::core::gainPosition (c.t, c.measured, c.snap, c.boost);
        EXPECT_NEAR (r.position, c.position, 1e-9);
        EXPECT_NEAR (r.addedDb, c.addedDb, 1e-6f);
    }
}
