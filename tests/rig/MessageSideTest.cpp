#include "RigFixtures.h"

#include <gtest/gtest.h>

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

    for (int index : { -1, 2 })
    {
        block.select (index);
        EXPECT_EQ (block.selected(), index);
        EXPECT_EQ (block.deviceName(), "rig");
    }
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

    const auto before = block.loadGeneration();
    const auto epoch = p.epoch();
    block.select (1);
    EXPECT_EQ (block.loadGeneration(), before + 1);
    EXPECT_EQ (p.epoch(), epoch + 1);
    EXPECT_EQ (p.rigKey(), "load:" + std::to_string (p.epoch()));
}

TEST (CapturedBlock, LoadRequestsAreServedOneAtATimeAndStaleResultsDropped)
{
    mbtest::TempDir dir;
    Harness h;
    RigSpec::ChainEntry e;
    e.capture.controls.push_back (control ("V", { "a", "b" }, RigSpec::Role::channel));
    e.capture.files = { file ("a.nam", { { "V", "a" } }), file ("b.nam", { { "V", "b" } }) };
    h.captured.addDevice (rigFolder (dir, "two", { { "a.nam", gainCapture (1.0f) }, { "b.nam", gainCapture (0.5f) } }, e));
    h.captured.addDevice (singleCapture (dir, "one", gainCapture (1.0f)));
    h.prepare();
    h.captured.select (0);
    auto& p = h.captured.player();

    // Unservable requests are given up at once.
    for (auto [request, failed] : std::vector<std::pair<std::uint64_t, int>> { { 1, 2 }, { 6, 1 } })
    {
        p.sharedForDrivers().loadRequest.store (request);
        EXPECT_FALSE (p.takeLoadJob());
        EXPECT_EQ (p.shared().loadRequest.load(), 0u);
        EXPECT_EQ (p.sharedForDrivers().failedSlot.exchange (0), failed);
    }

    int calls = 0;
    auto inner = p.loader();
    p.setLoader ([&calls, inner] (const std::string& name) {
        ++calls;
        return inner (name);
    });

    // A job out blocks the next one; a device change while it is out makes its result stale.
    std::vector<CapturedBlock::Task> jobs;
    p.sharedForDrivers().loadRequest.store (1 * 2 + 0);
    h.captured.pump ([&] (CapturedBlock::Task t) { jobs.push_back (std::move (t)); });
    ASSERT_EQ (jobs.size(), 1u);
    EXPECT_TRUE (p.loadInFlight());
    h.captured.pump ([&] (CapturedBlock::Task t) { jobs.push_back (std::move (t)); });
    EXPECT_EQ (jobs.size(), 1u);

    h.captured.select (1);
    jobs[0](); // the pool runs the old job
    ASSERT_EQ (h.posted.size(), 1u);
    h.posted[0]();
    h.posted.clear();
    EXPECT_FALSE (p.loadInFlight());
    EXPECT_TRUE (h.captured.stageModel (0).empty());
    EXPECT_FALSE (p.shared().switchPending.load());

    // Served requests install, publish the switch record and cache the bytes.
    h.captured.select (0);
    inner = p.loader();
    p.setLoader ([&calls, inner] (const std::string& name) {
        ++calls;
        return inner (name);
    });
    calls = 0;
    for (int slot : { 0, 1 })
    {
        p.sharedForDrivers().loadRequest.store (2 * 2 + static_cast<std::uint64_t> (slot));
        h.sync();
        EXPECT_EQ (p.shared().loadRequest.load(), 0u);
        EXPECT_TRUE (p.sharedForDrivers().switchPending.exchange (false));
        EXPECT_EQ (p.shared().switchSlot.load(), slot);
        EXPECT_EQ (p.shared().switchModel.load(), 2u);
        EXPECT_EQ (h.captured.stageModel (slot), "b.nam");
    }
    EXPECT_EQ (calls, 1); // the second load used the cached bytes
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
    p.setLoader ([] (const std::string&) -> std::vector<std::byte> { throw std::runtime_error ("disk gone"); });
    p.sharedForDrivers().loadRequest.store (1 * 2 + 1);
    h.sync();
    EXPECT_FALSE (p.loadInFlight());
    EXPECT_EQ (p.shared().failedSlot.load(), 2);
    EXPECT_EQ (p.shared().loadRequest.load(), 0u);
}

// A job whose hand-back never runs (its post throws, the message is dropped, the pool drops the
// job) left the load flag set, and no capture loaded again until a restart.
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
        OneCapture one;
        auto& h = one.h;
        auto& p = h.captured.player();

        p.sharedForDrivers().loadRequest.store (1 * 2 + 0);
        lose (h);
        EXPECT_TRUE (h.captured.stageModel (0).empty());
        h.captured.setPoster ([&h] (Task t) { h.posted.push_back (std::move (t)); });

        h.sync(); // hands the lost job back without a model
        EXPECT_FALSE (p.loadInFlight());
        EXPECT_EQ (p.sharedForDrivers().failedSlot.exchange (0), 1);
        p.sharedForDrivers().loadRequest.store (1 * 2 + 0);
        h.sync();
        EXPECT_EQ (h.captured.stageModel (0), "a.nam");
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
