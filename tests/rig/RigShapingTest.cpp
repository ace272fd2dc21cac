/*
 * Checks what follows from selecting a device on the message side: fitting the clean alignment of
 * its captures, and turning its tone entries into bands, curve taps and blend gains. The fit tests
 * queue work by selecting, run one job inside serveFit, then run the continuation it posted to the
 * harness; only after that do the measures and the published alignment table hold the result. The
 * shaping test plays no audio and reads the state shared with the audio side directly.
 */
#include "RigFixtures.h"
#include "rig/ToneBands.h"
#include "FitFixtures.h"

#include <gtest/gtest.h>

using namespace rigtest;
using brightloom::rigplayer::CleanMatch;

namespace
{
// A device with one capture to fit and one already matched. a.nam is delayed by 30 samples with
// its polarity flipped and stores no match. b.nam stores lag 5 although its single tap has no
// delay, so a 5 in the results can only come from the stored match.
struct FitDevice
{
    mbtest::TempDir dir;
    Pack pack;

    FitDevice()
    {
        RigSpec::ChainEntry e;
        e.capture.rigId = "fit-rig";
        e.capture.files.push_back (file ("a.nam"));
        RigSpec::File b = file ("b.nam");
        b.match = RigSpec::StoredMatch { 5, 1, {} };
        e.capture.files.push_back (b);
        pack = rigFolder (dir, "fit", { { "a.nam", fittest::captureText (fittest::timingTaps (30, -1)) },
                                        { "b.nam", fittest::captureText ({ 1.0f }) } },
                          e);
    }
};

// Serves the queued fits one by one with the job inline and the continuations drained.
void fitAll (Harness& h)
{
    // The bound of eight passes turns a queue that never empties into a failed expectation instead
    // of a hang.
    for (int guard = 0; guard < 8 && ! h.captured.fitting().queue.empty(); ++guard)
    {
        h.captured.serveFit ([] (zephyramp::core::CapturedBlock::Task t) { t(); });
        // The tasks are moved out before they run, because one that posts again would grow the
        // vector being iterated.
        auto queue = std::move (h.posted);
        h.posted.clear();
        for (auto& t : queue)
            t();
    }
}

// The alignment table is indexed by a model's place in the player's list, not by file name. The
// result is -1 for an unknown name, so check it before casting to size_t.
int modelIndexOf (const Harness& h, const std::string& name)
{
    for (size_t i = 0; i < h.captured.player().models().size(); ++i)
        if (h.captured.player().models()[i].file == name)
            return int (i);
    return -1;
}
} // namespace

TEST (RigShaping, FitsUnmatchedCapturesAndPublishesTheirCleanAlignment)
{
    FitDevice device;
    Harness h;
    h.captured.addDevice (device.pack);
    h.prepare();
    h.captured.select (0);
    ASSERT_EQ (h.captured.fitting().queue.size(), 1u) << "only the file without a stored match";
    fitAll (h);
    EXPECT_FALSE (h.captured.fitting().inFlight);

    const auto& m = h.captured.player().measures();
    ASSERT_EQ (m.cleanMatches.count ("a.nam"), 1u);
    EXPECT_EQ (m.cleanMatches.at ("a.nam").lagSamples, 30);
    EXPECT_TRUE (m.cleanMatches.at ("a.nam").inverted);
    EXPECT_EQ (m.cleanMatches.at ("b.nam").lagSamples, 5);

    // The table is read through the atomic pointer, as another thread would see it, so this covers
    // the publishing as well as the measures above.
    const auto* table = h.captured.player().shared().publishedAlignment.load();
    ASSERT_NE (table, nullptr);
    const int a = modelIndexOf (h, "a.nam"), b = modelIndexOf (h, "b.nam");
    ASSERT_GE (a, 0);
    ASSERT_GE (b, 0);
    EXPECT_EQ (table->wireDelay[size_t (a)], 30);
    EXPECT_EQ (table->invert[size_t (a)], 1);
    EXPECT_EQ (table->wireDelay[size_t (b)], 5);
    EXPECT_EQ (table->invert[size_t (b)], 0);

    // Selecting the same device file again replays the cached fit without queueing anything.
    h.captured.select (0);
    EXPECT_TRUE (h.captured.fitting().queue.empty());
    ASSERT_EQ (h.captured.player().measures().cleanMatches.count ("a.nam"), 1u);
    EXPECT_EQ (h.captured.player().shared().publishedAlignment.load()->wireDelay[size_t (modelIndexOf (h, "a.nam"))], 30);
}

TEST (RigShaping, AFitOfAFormerSelectionIsDropped)
{
    FitDevice device;
    Harness h;
    h.captured.addDevice (device.pack);
    h.prepare();
    h.captured.select (0);
    h.captured.serveFit ([] (zephyramp::core::CapturedBlock::Task t) { t(); });
    ASSERT_EQ (h.posted.size(), 1u);
    h.captured.select (0); // a new generation before the result comes back
    // The first result still waits in h.posted, so this runner must not be called; being called is
    // itself the failure.
    h.captured.serveFit ([] (zephyramp::core::CapturedBlock::Task) { ADD_FAILURE() << "a second fit while one is out"; });
    auto queue = std::move (h.posted);
    h.posted.clear();
    for (auto& t : queue)
        t();
    // The late continuation still has to clear the flag although its result is discarded,
    // otherwise the new selection's request could not run.
    EXPECT_FALSE (h.captured.fitting().inFlight);
    EXPECT_TRUE (h.captured.fitting().results.empty());
    EXPECT_EQ (h.captured.player().measures().cleanMatches.count ("a.nam"), 0u);
    // The new selection's own request then runs.
    fitAll (h);
    EXPECT_EQ (h.captured.player().measures().cleanMatches.count ("a.nam"), 1u);
}

// A fit whose hand-back never runs left the fit flag set: no fit ran again until a restart.
TEST (RigShaping, AFitWhoseHandBackIsLostDoesNotBlockTheNext)
{
    using Task = zephyramp::core::CapturedBlock::Task;
    for (const bool throws : { true, false })
    {
        SCOPED_TRACE (throws ? "the post throws" : "the message is dropped");
        FitDevice device;
        Harness h;
        h.captured.addDevice (device.pack);
        h.prepare();
        h.captured.select (0);
        h.captured.setPoster ([throws] (Task) {
            if (throws)
                throw std::runtime_error ("no queue");
        });
        // Nothing here catches, so serveFit has to absorb the poster's exception itself. In both
        // cases the task is destroyed without running, unlike the former-selection test, where it
        // is still held.
        h.captured.serveFit ([] (Task t) { t(); });
        EXPECT_TRUE (h.captured.fitting().inFlight);
        h.captured.setPoster ([&h] (Task t) { h.posted.push_back (std::move (t)); });

        h.captured.select (0); // the fit is asked again for the new selection
        fitAll (h);
        EXPECT_FALSE (h.captured.fitting().inFlight);
        EXPECT_EQ (h.captured.player().measures().cleanMatches.count ("a.nam"), 1u);
    }
}

TEST (RigShaping, ToneEntriesShapeBandsCurvesAndBlend)
{
    mbtest::TempDir dir;
    RigSpec::ChainEntry e;
    e.capture.files.push_back (file ("a.nam"));
    RigSpec::Curve bright;
    bright.name = "bright";
    bright.placement = "post";
    RigSpec::Position flat, on;
    flat.value = "flat";
    on.value = "on";
    on.sections = { RigSpec::Section { RigSpec::BandType::highShelf, 3000.0, 0.7, 6.0, 0.5 } };
    bright.positions = { flat, on };
    bright.defaultValue = "on";
    RigSpec::Curve body;
    body.name = "body";
    body.placement = "pre";
    // Two grid points, matching the two dB values of the measured position below.
    body.grid.points = 2;
    RigSpec::Position measured;
    measured.value = "x";
    measured.db = { 3.0, 3.0 };
    body.positions = { measured };
    body.reference = "x";
    RigSpec::Blend blend;
    blend.name = "blend";
    blend.sweep = 10;
    blend.defaultValue = "5";
    RigSpec::BlendPosition dryEnd, wetEnd;
    dryEnd.value = "0";
    dryEnd.norm = 0.0;
    dryEnd.dryDb = 0.0;
    dryEnd.wetDb = -120.0;
    wetEnd.value = "10";
    wetEnd.norm = 1.0;
    wetEnd.dryDb = -120.0;
    wetEnd.wetDb = 0.0;
    blend.positions = { dryEnd, wetEnd };
    RigSpec::Curve mid; // a parametric bell on the pre side, captured at "5" of 10
    mid.name = "mid";
    mid.placement = "pre";
    mid.sweep = 10;
    // The capture already contains this knob at "5", so the bell must add nothing there: halfway
    // through -12 to 12 dB is 0 dB.
    mid.reference = "5";
    RigSpec::Band bell;
    bell.hz = 500.0;
    bell.q = 1.0;
    bell.rangeDb = { -12.0, 12.0 };
    bell.hzAt = { 250.0, 1000.0 };
    mid.bands = { bell };
    e.curves = { bright, body, mid };
    e.blends = { blend };

    Harness h;
    h.captured.addDevice (rigFolder (dir, "toned", { { "a.nam", gainCapture (1.0f) } }, e));
    h.prepare();
    h.captured.select (0);
    auto& p = h.captured.player();

    // Returns null while no set is pending on that side; 0 is pre and 1 is post. Call it again
    // after each change, since a new set may land in another slot.
    auto pendingSet = [&] (int side) -> const brightloom::rigplayer::BandSet* {
        const int slot = p.shared().pendingBandSlot[side].load();
        return slot >= 0 ? &p.shared().bandSlots[side][slot].set : nullptr;
    };
    ASSERT_NE (pendingSet (1), nullptr);
    EXPECT_EQ (pendingSet (1)->count, 1);
    EXPECT_EQ (p.sideBands (1).size(), 1u);
    // The measured "body" curve gives the pre side its taps. The post side has only the shelf,
    // which runs as a band, so its curve stays bypassed.
    EXPECT_FALSE (p.shared().curveBypass[0].load());
    EXPECT_EQ (p.curveTaps (0).size(), 1024u);
    EXPECT_TRUE (p.shared().curveBypass[1].load());
    EXPECT_TRUE (p.shared().blendPresent.load());
    // At "5" the gains are mixed linearly: halfway between 1 (0 dB) and 0.000001 (-120 dB) is
    // about 0.5. Mixing in dB would give -60 dB, or 0.001.
    EXPECT_NEAR (p.shared().dryGain.load(), 0.5f, 1e-6f);
    EXPECT_NEAR (p.shared().wetGain.load(), 0.5f, 1e-6f);

    // The knob of the parametric entry moves its bell: "8" is 0.6 of the way up.
    ASSERT_NE (pendingSet (0), nullptr);
    EXPECT_NEAR (brightloom::rigplayer::sectionGainDb (pendingSet (0)->sections[0], 500.0, 48000.0), 0.0, 1e-9);
    ASSERT_TRUE (p.setControlValue ("mid", 8.0));
    ASSERT_NE (pendingSet (0), nullptr);
    ASSERT_EQ (pendingSet (0)->count, 1);
    // At 0.8 of the sweep the gain is -12 + 0.8 * 24 = 7.2 dB. The frequency moves by octaves: 250
    // * 4^0.8 equals 500 * 2^0.6, about 758 Hz, where the bell peaks.
    EXPECT_NEAR (brightloom::rigplayer::sectionGainDb (pendingSet (0)->sections[0], 500.0 * std::pow (2.0, 0.6), 48000.0), 7.2,
                 1e-6);

    ASSERT_TRUE (p.chooseOption ("bright", "flat"));
    ASSERT_NE (pendingSet (1), nullptr);
    // "flat" has no sections, yet a set with count 0 must still be published, to replace the one
    // holding the shelf.
    EXPECT_EQ (pendingSet (1)->count, 0);
    ASSERT_TRUE (p.setControlValue ("blend", 10.0));
    EXPECT_NEAR (p.shared().dryGain.load(), 0.0f, 1e-6f);
    EXPECT_NEAR (p.shared().wetGain.load(), 1.0f, 1e-6f);
}
