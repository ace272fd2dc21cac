/*
 * Checks how a capture's timing (lag, polarity and up to two allpass corners) is fitted, and the
 * book that queues such fits and caches their results per device. The fitting tests build captures
 * with known timing and compare the answer with what went in; a fit that does not improve on its
 * starting guess gives no result. The FitBook tests drive plan, take and accept by hand with
 * made-up results, so no model is loaded there. The last test holds the fast search against a slow
 * exhaustive one on pseudo-random responses.
 */
#include "rig/CaptureFit.h"
#include "stage/NamStage.h"
#include "testkit/TempDir.h"
#include "FitFixtures.h"

#include <gtest/gtest.h>

using namespace brightloom::rigplayer;
using Pack = zephyramp::device::DeviceLibrary::Pack;

namespace
{
RigSpec::File named (const std::string& name, std::optional<int> lag = {}, std::optional<int> polarity = {})
{
    RigSpec::File f;
    f.file = name;
    f.lagSamples = lag;
    f.polarity = polarity;
    return f;
}

// Builds the measures from this one file alone, so the fit starts from the file's own lag and
// polarity and nothing else.
Measures guessFor (const RigSpec::File& f)
{
    RigSpec::Capture c;
    c.files = { f };
    return measuresOf (c);
}
} // namespace

TEST (CaptureFit, FindsLagPolarityAndAllpassAgainstTheRigGuess)
{
    struct Case
    {
        const char* what;
        int lag, polarity;
        double corner;
        std::optional<int> rigLag, rigPolarity;
        bool expectResult;
        int expectLag;
        bool expectInverted;
    };
    // In the first row the rig's lag and polarity are already right, so nothing can beat the guess
    // and no result is expected. In the third the lag is right but the polarity is not, and that
    // alone must produce a result.
    const Case cases[] = {
        { "right guess", 30, 1, 0.0, 30, {}, false, 0, false },
        { "no guess", 30, 1, 0.0, 0, {}, true, 30, false },
        { "guess inverted wrongly", 30, 1, 0.0, 30, -1, true, 30, false },
        { "inverted capture", 30, -1, 0.0, 30, {}, true, 30, true },
        { "inverted with allpass", 30, -1, 150.0, 0, {}, true, 30, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = named ("a.nam", c.rigLag, c.rigPolarity);
        const auto bytes = fittest::bytesOf (fittest::captureText (fittest::timingTaps (c.lag, c.polarity, c.corner)));
        std::string reason;
        const auto m = fitCapture (bytes, file, 0.0, guessFor (file), &reason);
        ASSERT_EQ (m.has_value(), c.expectResult) << reason;
        if (! m)
            continue;
        EXPECT_EQ (m->inverted, c.expectInverted);
        EXPECT_DOUBLE_EQ (m->modelRate, 48000.0);
        if (c.corner > 0.0)
        {
            // Over the probe band an allpass corner well above it and a few samples of lag look
            // alike; the fit must line the capture up as well as its true timing does.
            auto stage = std::make_unique<brightloom::nam::NamStage>();
            stage->prepare (zephyramp::dsp::ChainSpec::of (48000.0, 512, 1));
            ASSERT_TRUE (stage->loadModelFromMemory (bytes.data(), bytes.size(), 0.0f));
            ProbeResponse h {};
            ASSERT_TRUE (measureProbe (*stage, 48000.0, 0.1, h));
            // An inverted capture scores negative, hence the magnitude. A perfect line-up scores
            // close to probeTones, so the next check first makes sure that the known timing really
            // is a valid yardstick.
            const double truth = std::abs (fitScore (h, 48000.0, c.lag, c.corner, 0.0));
            EXPECT_GT (truth, probeTones - 0.01);
            EXPECT_GE (std::abs (fitScore (h, 48000.0, m->lagSamples, m->allpassHz[0], m->allpassHz[1])), truth - 1e-3);
            EXPECT_GT (m->allpassHz[0], 0.0);
        }
        else
        {
            // Without an allpass the lag is unambiguous and can be compared exactly, and both
            // corners must stay at exactly zero, which means no allpass.
            EXPECT_EQ (m->lagSamples, c.expectLag);
            EXPECT_EQ (m->allpassHz, (std::array<double, 2> { 0.0, 0.0 }));
        }
    }
}

TEST (CaptureFit, TwoCornersComeBackAscendingAndScoreNearlyFull)
{
    const auto file = named ("a.nam", 0);
    // The corners go in as 400 then 60, so the ascending order checked below has to come from the
    // fit and not from the input.
    const auto bytes = fittest::bytesOf (fittest::captureText (fittest::timingTaps (12, 1, 400.0, 60.0)));
    auto stage = std::make_unique<brightloom::nam::NamStage>();
    stage->prepare (zephyramp::dsp::ChainSpec::of (48000.0, 512, 1));
    ASSERT_TRUE (stage->loadModelFromMemory (bytes.data(), bytes.size(), 0.0f));
    ProbeResponse h {};
    ASSERT_TRUE (measureProbe (*stage, 48000.0, 0.1, h));
    // The true timing scores the full tone count.
    EXPECT_NEAR (fitScore (h, 48000.0, 12, 60.0, 400.0), probeTones, 0.05);

    const auto m = fitResponse (h, 48000.0, 0, false);
    ASSERT_TRUE (m.has_value());
    EXPECT_LT (m->allpassHz[0], m->allpassHz[1]);
    EXPECT_GT (fitScore (h, 48000.0, m->lagSamples, m->allpassHz[0], m->allpassHz[1]), probeTones - 0.05);
}

TEST (CaptureFit, LagNeverLeavesTheSearchRange)
{
    // 300 samples is beyond max(240, 0 + 60): not found, and the answer stays inside 0..240.
    const auto file = named ("a.nam", 0);
    const auto bytes = fittest::bytesOf (fittest::captureText (fittest::timingTaps (300, 1)));
    const auto m = fitCapture (bytes, file, 0.0, guessFor (file));
    // A result is allowed but not required: some wrong lag inside the range may still score better
    // than the guess. Only the bounds are checked.
    if (m)
    {
        EXPECT_GE (m->lagSamples, 0);
        EXPECT_LE (m->lagSamples, 240);
    }
    // With a rig guess of 280 the range reaches 340 and the lag is found.
    const auto near = named ("a.nam", 280);
    const auto found = fitCapture (bytes, near, 0.0, guessFor (near));
    ASSERT_TRUE (found.has_value());
    EXPECT_EQ (found->lagSamples, 300);
}

TEST (CaptureFit, FailuresGiveNoResultWithAReason)
{
    const auto file = named ("a.nam", 0);
    struct Case
    {
        const char* what;
        std::vector<std::byte> bytes;
    };
    // The inputs are no bytes at all, JSON that describes no model, a capture whose output is all
    // zeros and so has no timing to score, and a sample rate the stage does not take.
    const Case cases[] = {
        { "unreadable", {} },
        { "not a model", fittest::bytesOf ("{ \"architecture\": 3 }") },
        { "silent", fittest::bytesOf (fittest::captureText ({ 0.0f, 0.0f, 0.0f })) },
        { "44.1 kHz capture the stage refuses", fittest::bytesOf (fittest::captureText ({ 1.0f }, 44100.0)) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::string reason;
        EXPECT_FALSE (fitCapture (c.bytes, file, 0.0, guessFor (file), &reason).has_value());
        EXPECT_FALSE (reason.empty());
    }
}

TEST (CaptureFit, ModelRateIsCarriedAndNoRateMeans48k)
{
    const auto file = named ("a.nam", 0);
    // A rate slightly off 48 kHz is accepted, unlike the 44.1 kHz capture above, and must come
    // back unrounded as 48000.4.
    for (std::optional<double> rate : { std::optional<double> (48000.4), std::optional<double> {} })
    {
        const auto bytes = fittest::bytesOf (fittest::captureText (fittest::timingTaps (7, 1), rate));
        const auto m = fitCapture (bytes, file, 0.0, guessFor (file));
        ASSERT_TRUE (m.has_value());
        EXPECT_EQ (m->lagSamples, 7);
        EXPECT_DOUBLE_EQ (m->modelRate, rate.value_or (48000.0));
    }
}

TEST (CaptureFit, FilesAreReadOnceAndTheRigsCleanMatchesDoNotSteerTheGuess)
{
    RigSpec::Capture stage;
    // Covers a repeated name, an empty name and a file that cannot be loaded. The empty name must
    // never reach the loader; the missing file is asked for once and simply has no entry in the
    // results.
    stage.files = { named ("a.nam", 0), named ("a.nam", 0), named (""), named ("missing.nam", 0), named ("b.nam", 0) };
    Measures measures = measuresOf (stage);
    // A clean match in the Measures must not become the starting guess.
    measures.cleanMatches["a.nam"] = CleanMatch { 17, false, { 0.0, 0.0 }, 0.0 };
    std::map<std::string, int> reads;
    const auto a = fittest::captureText (fittest::timingTaps (17, 1));
    const auto b = fittest::captureText (fittest::timingTaps (5, -1));
    const FileLoader loader = [&] (const std::string& name) {
        ++reads[name];
        if (name == "a.nam")
            return fittest::bytesOf (a);
        if (name == "b.nam")
            return fittest::bytesOf (b);
        return std::vector<std::byte> {};
    };
    const auto results = fitFiles (stage, 0.0, measures, loader);
    EXPECT_EQ (reads, (std::map<std::string, int> { { "a.nam", 1 }, { "b.nam", 1 }, { "missing.nam", 1 } }));
    // The planted match for a.nam has the true lag of 17. Had it served as the starting guess, the
    // fit would have found nothing better and a.nam would be absent here.
    ASSERT_EQ (results.size(), 2u);
    EXPECT_EQ (results.at ("a.nam").lagSamples, 17);
    EXPECT_EQ (results.at ("b.nam").lagSamples, 5);
    EXPECT_TRUE (results.at ("b.nam").inverted);
}

TEST (CaptureFit, RequestReadsItsDeviceFolder)
{
    mbtest::TempDir dir;
    dir.write ("rig/c.nam", fittest::captureText (fittest::timingTaps (30, -1)));
    auto pack = std::make_shared<Pack>();
    // The pack points at the folder, and the request finds c.nam by joining the file's name to it.
    pack->file = juce::File (juce::String ((dir.path() / "rig").string()));
    FitRequest r;
    r.pack = pack;
    r.stage.files = { named ("c.nam", 0) };
    r.measures = measuresOf (r.stage);
    const auto results = fitRequest (r);
    ASSERT_EQ (results.count ("c.nam"), 1u);
    EXPECT_EQ (results.at ("c.nam").lagSamples, 30);
    EXPECT_TRUE (results.at ("c.nam").inverted);
}

//==============================================================================
namespace
{
RigSpec::ChainEntry entryOf (std::vector<RigSpec::File> files)
{
    RigSpec::ChainEntry e;
    e.kind = RigSpec::Kind::nam;
    e.inputDb = -3.0;
    e.capture.files = std::move (files);
    return e;
}

// A file whose match the rig already stores, with lag 10. The book must not queue it, and the
// merge test looks for that 10 again.
RigSpec::File matched (const std::string& name)
{
    RigSpec::File f = named (name);
    f.match = RigSpec::StoredMatch { 10, 1, {} };
    return f;
}

std::shared_ptr<const Pack> packAt (const juce::File& file)
{
    auto p = std::make_shared<Pack>();
    p->file = file;
    return p;
}
} // namespace

TEST (FitBook, PlansOnlyUnmatchedFilesOnceEach)
{
    FitBook book;
    book.enabled = true;
    const auto pack = packAt (juce::File ("/nonexistent/rig-a"));
    // Five files but two requests: b.nam has a stored match, the second a.nam is a duplicate and
    // the empty name is skipped. The order of the rig is kept.
    const auto entry = entryOf ({ named ("a.nam"), matched ("b.nam"), named ("a.nam"), named (""), named ("c.nam") });
    // An empty return means there are no cached results to replay, not that planning failed; the
    // work to do is in the queue.
    EXPECT_FALSE (book.plan (pack, entry, true, Measures {}).has_value());
    ASSERT_EQ (book.queue.size(), 2u);
    EXPECT_EQ (book.queue[0].stage.files.at (0).file, "a.nam");
    EXPECT_EQ (book.queue[1].stage.files.at (0).file, "c.nam");
    EXPECT_EQ (book.queue[0].stage.files.size(), 1u);
    EXPECT_DOUBLE_EQ (book.queue[0].inputDb, -3.0);
    EXPECT_EQ (book.rigCleanMatches.count ("b.nam"), 1u);

    // Disabled, inactive or without a device: nothing is planned and old plans are dropped.
    book.enabled = false;
    book.plan (pack, entry, true, Measures {});
    EXPECT_TRUE (book.queue.empty());
    book.enabled = true;
    book.plan (pack, entry, false, Measures {});
    EXPECT_TRUE (book.queue.empty());

    // Every file matched by the rig: nothing queued, the cache untouched.
    book.plan (pack, entryOf ({ matched ("b.nam") }), true, Measures {});
    EXPECT_TRUE (book.queue.empty());
    EXPECT_EQ (book.cacheSize(), 0u);
}

TEST (FitBook, ServesOneAtATimeDropsStaleResultsAndCachesTheDevice)
{
    mbtest::TempDir dir;
    const auto path = dir.write ("rig/x.txt", "x");
    // A real folder is needed because its modification time is changed further down; the other
    // FitBook tests get by with paths that need not exist.
    const juce::File folder (juce::String ((dir.path() / "rig").string()));
    const auto pack = packAt (folder);
    const auto entry = entryOf ({ named ("a.nam"), named ("b.nam") });

    FitBook book;
    book.enabled = true;
    book.plan (pack, entry, true, Measures {});
    int generation = 5;
    // Taking a request removes it from the queue and marks it as in flight. Until inFlight is
    // cleared, which this test does by hand before each accept, take gives nothing even though
    // b.nam is still waiting.
    auto first = book.take();
    ASSERT_TRUE (first.has_value());
    EXPECT_FALSE (book.take().has_value()); // one in flight

    // A result of an older generation is dropped.
    book.inFlight = false;
    // Generation 4 is older than the current 5, so the result is discarded. Its request is not put
    // back either: the next take gives b.nam.
    EXPECT_FALSE (book.accept (4, generation, { { "a.nam", CleanMatch { 3 } } }).has_value());
    EXPECT_TRUE (book.results.empty());

    auto second = book.take();
    ASSERT_TRUE (second.has_value());
    EXPECT_EQ (second->stage.files.at (0).file, "b.nam");
    book.inFlight = false;
    const auto merged = book.accept (generation, generation, { { "b.nam", CleanMatch { 8 } } });
    ASSERT_TRUE (merged.has_value());
    EXPECT_EQ (merged->at ("b.nam").lagSamples, 8);
    // The last request is done: the device's results are cached and replayed on the next plan.
    ASSERT_NE (book.cached (book.deviceKey), nullptr);
    // Only b.nam is replayed, since the result for a.nam was dropped. The device still counts as
    // done, so a.nam is not queued a second time.
    const auto replay = book.plan (pack, entry, true, Measures {});
    ASSERT_TRUE (replay.has_value());
    EXPECT_EQ (replay->at ("b.nam").lagSamples, 8);
    EXPECT_TRUE (book.queue.empty());

    // A touched device file is a new device and fits again.
    folder.setLastModificationTime (folder.getLastModificationTime() + juce::RelativeTime::seconds (10));
    EXPECT_FALSE (book.plan (pack, entry, true, Measures {}).has_value());
    EXPECT_EQ (book.queue.size(), 2u);
}

TEST (FitBook, DeviceWhoseFitsAllFailIsCachedEmptyAndNotFittedAgain)
{
    FitBook book;
    book.enabled = true;
    const auto pack = packAt (juce::File ("/nonexistent/rig-b"));
    const auto entry = entryOf ({ named ("a.nam") });
    book.plan (pack, entry, true, Measures {});
    ASSERT_TRUE (book.take().has_value());
    book.inFlight = false;
    EXPECT_FALSE (book.accept (0, 0, {}).has_value());
    // A cached but empty entry differs from no entry: a null pointer would mean the device was
    // never finished, while an empty one records that fitting was tried. That is why the next plan
    // returns nothing and yet leaves the queue empty.
    ASSERT_NE (book.cached (book.deviceKey), nullptr);
    EXPECT_FALSE (book.plan (pack, entry, true, Measures {}).has_value());
    EXPECT_TRUE (book.queue.empty());
}

TEST (FitBook, LaterResultReplacesEarlierAndRigMatchesWinTheMerge)
{
    FitBook book;
    book.enabled = true;
    book.plan (packAt (juce::File ("/nonexistent/rig-c")), entryOf ({ matched ("b.nam"), named ("a.nam") }), true,
               Measures {});
    book.queue.push_back (book.queue.front()); // a second request still queued
    book.accept (0, 0, { { "a.nam", CleanMatch { 1 } } });
    // This replaces lag 1 with 2 for a.nam, and also brings a result for b.nam, which the rig has
    // already matched, to see which one wins in the merge.
    book.accept (0, 0, { { "a.nam", CleanMatch { 2 } }, { "b.nam", CleanMatch { 99 } } });
    EXPECT_EQ (book.results.at ("a.nam").lagSamples, 2);
    EXPECT_EQ (book.cacheSize(), 0u); // still a request queued

    Measures player;
    player.lags = { { "a.nam", 4 } };
    // Merging leaves the player's own lags alone and adds the clean matches beside them. For b.nam
    // the rig's stored 10 beats the fitted 99; a.nam has no stored match, so its fitted 2 is used.
    const Measures m = book.merged (player, book.results);
    EXPECT_EQ (m.lags, player.lags);
    EXPECT_EQ (m.cleanMatches.at ("b.nam").lagSamples, 10); // the rig's own
    EXPECT_EQ (m.cleanMatches.at ("a.nam").lagSamples, 2);
}

TEST (FitBook, CacheIsBounded)
{
    FitBook book;
    book.enabled = true;
    const auto entry = entryOf ({ named ("a.nam") });
    std::string firstKey;
    // Each pass takes one device through the whole cycle of plan, take and accept. Only the path
    // differs, which is enough to give each device its own key and its own cache entry.
    for (size_t i = 0; i < FitBook::cacheLimit + 5; ++i)
    {
        book.plan (packAt (juce::File ("/nonexistent/rig-" + juce::String (int (i)))), entry, true, Measures {});
        if (i == 0)
            firstKey = book.deviceKey;
        book.take();
        book.inFlight = false;
        book.accept (0, 0, { { "a.nam", CleanMatch { int (i) } } });
    }
    EXPECT_EQ (book.cacheSize(), FitBook::cacheLimit);
    // With five devices more than the cache holds, the first one must have been evicted while the
    // latest is still there.
    EXPECT_EQ (book.cached (firstKey), nullptr);
    ASSERT_NE (book.cached (book.deviceKey), nullptr);
}

namespace
{
// The search written plainly: every lag and corner pair scored in double precision, then the fine
// steps around the best, with the same strict comparisons.
std::optional<CleanMatch> referenceFit (const ProbeResponse& h, double fs, int lag0)
{
    // The guess keeps its sign while best starts from its magnitude. A guess scoring -30 sets best
    // to 30, and the final test then sees -30 < 30, so a right lag with the wrong polarity still
    // yields a result.
    const double guess = fitScore (h, fs, lag0, 0.0, 0.0);
    double best = std::abs (guess), c1 = 0.0, c2 = 0.0;
    int bestLag = lag0;
    // At 48 kHz this is max (240, lag0 + 60): a guess of 0 searches up to 240 and a guess of 280
    // up to 340, the two ranges used in the lag test above.
    const int maxLag = int (std::max (std::lround (0.005 * fs), lag0 + std::lround (0.00125 * fs)));
    // Forty corners spaced by a constant factor from 10 Hz up to 2000 Hz, or to 0.45 of the sample
    // rate if that is lower. At 48 kHz the factor is 200 to the power 1/39, about 1.146.
    const double ratio = std::pow (std::min (0.45 * fs, 2000.0) / 10.0, 1.0 / 39.0);
    // The leading zero stands for no allpass, so the same loops also cover timings with one corner
    // or none.
    std::vector<double> grid { 0.0 };
    for (int k = 0; k < 40; ++k)
        grid.push_back (10.0 * std::pow (ratio, k));
    // Starting b at a visits each unordered pair of corners once: 861 pairs per lag, and 207,501
    // scores for lags 0 to 240. The strict comparison keeps the earliest candidate on a tie, so
    // the loop order is part of the result.
    for (int L = 0; L <= maxLag; ++L)
        for (size_t a = 0; a < grid.size(); ++a)
            for (size_t b = a; b < grid.size(); ++b)
                if (const double s = std::abs (fitScore (h, fs, L, grid[a], grid[b])); s > best)
                {
                    best = s;
                    bestLag = L;
                    c1 = grid[a];
                    c2 = grid[b];
                }
    // The centre of the fine search is fixed here, because the loops below overwrite bestLag, c1
    // and c2; reading those instead would shift the window in the middle of the search.
    const int baseLag = bestLag;
    const double b1 = c1, b2 = c2;
    // Tries up to three samples either side, clipped to the allowed lags, and each corner in
    // eighths of a grid step, about 1.7 % apart, out to the neighbouring grid points. A corner of
    // zero has nothing to scale, so its loop runs once and it stays zero.
    for (int L = std::max (0, baseLag - 3); L <= std::min (maxLag, baseLag + 3); ++L)
        for (int i = (b1 > 0.0 ? -8 : 0); i <= (b1 > 0.0 ? 8 : 0); ++i)
            for (int j = (b2 > 0.0 ? -8 : 0); j <= (b2 > 0.0 ? 8 : 0); ++j)
            {
                const double f1 = b1 > 0.0 ? b1 * std::pow (ratio, i / 8.0) : 0.0;
                const double f2 = b2 > 0.0 ? b2 * std::pow (ratio, j / 8.0) : 0.0;
                if (const double s = std::abs (fitScore (h, fs, L, f1, f2)); s > best)
                {
                    best = s;
                    bestLag = L;
                    c1 = f1;
                    c2 = f2;
                }
            }
    // The tiny margin keeps rounding noise from passing as an improvement. Written as a negated
    // "less than", the test also returns no result when the scores are not numbers.
    if (! (guess + probeTones * 1e-12 < best))
        return std::nullopt;
    CleanMatch m;
    m.lagSamples = bestLag;
    // The search kept only magnitudes, so the winner is scored once more to recover its sign.
    m.inverted = fitScore (h, fs, bestLag, c1, c2) < 0.0;
    // Two corners that start on the same grid point can cross during the fine steps, so they are
    // sorted. A single corner is found as the pair 0 and f, because a never exceeds b, and is
    // moved to the first slot.
    m.allpassHz = (c1 > 0.0 && c2 > 0.0) ? std::array<double, 2> { std::min (c1, c2), std::max (c1, c2) }
                                         : std::array<double, 2> { c1 > 0.0 ? c1 : c2, 0.0 };
    m.modelRate = fs;
    return m;
}
} // namespace

TEST (CaptureFit, FastSearchAgreesWithThePlainSearch)
{
    // A fixed seed with wrapping 32-bit arithmetic gives the same responses on every run, so a
    // disagreement can be reproduced.
    std::uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        // Takes 16 bits of the state and maps 0 to 65535 onto -1 to 1.
        return double ((seed >> 8) & 0xffff) / 65535.0 * 2.0 - 1.0;
    };
    for (int trial = 0; trial < 3; ++trial)
    {
        SCOPED_TRACE (trial);
        ProbeResponse h;
        for (auto& v : h)
            v = { next(), next() };
        // Starting lags of 0, 11 and 22 change the guess to beat but not the range, which stays at
        // 240.
        const int lag0 = trial * 11;
        const auto fast = fitResponse (h, 48000.0, lag0, false);
        const auto plain = referenceFit (h, 48000.0, lag0);
        ASSERT_EQ (fast.has_value(), plain.has_value());
        if (! fast)
            continue;
        EXPECT_EQ (fast->lagSamples, plain->lagSamples);
        EXPECT_EQ (fast->inverted, plain->inverted);
        // Neighbouring fine steps lie more than a tenth of a hertz apart, so this tolerance only
        // passes when both searches picked the same step.
        EXPECT_NEAR (fast->allpassHz[0], plain->allpassHz[0], 1e-9);
        EXPECT_NEAR (fast->allpassHz[1], plain->allpassHz[1], 1e-9);
    }
}
