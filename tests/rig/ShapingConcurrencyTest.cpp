/*
 * Three threads share one captured block. The test thread plays the message side: it hands fits to
 * a one-thread pool, runs the tasks they post back, frees retired data, flips a tone option and
 * publishes alignment. Meanwhile the audio thread polls the shared tables and band sets without
 * taking the test's lock. The run ends once both captures have a clean match and enough flips have
 * happened, or after 20 seconds.
 */
#include "RigFixtures.h"
#include "FitFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

using namespace rigtest;

// Fits run on a real pool thread and come back through the poster while an audio-side reader takes
// every alignment table and band set the message side publishes, as the amp stage does.
TEST (ShapingConcurrency, FitsTablesAndBandSetsWhileTheAudioSideReads)
{
    mbtest::TempDir dir;
    RigSpec::ChainEntry e;
    e.capture.files = { file ("a.nam"), file ("b.nam") };
    RigSpec::Curve bright;
    bright.name = "bright";
    RigSpec::Position flat, on;
    flat.value = "flat";
    on.value = "on";
    on.sections = { RigSpec::Section { RigSpec::BandType::highShelf, 3000.0, 0.7, 6.0, 0.5 } };
    bright.positions = { flat, on };
    e.curves = { bright };

    zephyramp::core::CapturedBlock captured;
    // The first timingTaps argument is the lag the fit must recover: 30 for a.nam and 12 for
    // b.nam, as checked at the end.
    captured.addDevice (rigFolder (dir, "c", { { "a.nam", fittest::captureText (fittest::timingTaps (30, -1)) },
                                                 { "b.nam", fittest::captureText (fittest::timingTaps (12, 1)) } },
                                     e));
    std::mutex postedLock;
    std::vector<zephyramp::core::CapturedBlock::Task> posted;
    // A post may come from the pool thread, so it is only queued under the lock; the loop below
    // runs it on the test thread.
    captured.setPoster ([&] (zephyramp::core::CapturedBlock::Task t) {
        std::lock_guard<std::mutex> g (postedLock);
        posted.push_back (std::move (t));
    });
    captured.prepare (zephyramp::dsp::ChainSpec::of (48000.0, 64, 1));
    captured.select (0);
    auto& player = captured.player();

    std::atomic<bool> stop { false };
    std::atomic<long> checksum { 0 };
    std::thread audio ([&] {
        brightloom::rigplayer::BandSet copy;
        while (! stop.load())
        {
            auto& shared = player.sharedForDrivers();
            shared.tickTables();
            // Summing the entries makes the reader touch the whole table; allpassCoef holds two
            // values per entry, hence the index 2 * i.
            if (const auto* t = shared.alignment.get())
                for (std::size_t i = 0; i < t->capacity; ++i)
                    checksum.fetch_add (t->wireDelay[i] + t->invert[i] + static_cast<long> (t->allpassCoef[2 * i] > 0.0f),
                                        std::memory_order_relaxed);
            for (int side = 0; side < 2; ++side)
                if (shared.bands[side].take (copy))
                    checksum.fetch_add (copy.count, std::memory_order_relaxed);
            std::this_thread::yield();
        }
    });

    juce::ThreadPool pool (1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    int toggles = 0;
    while (std::chrono::steady_clock::now() < until)
    {
        std::vector<zephyramp::core::CapturedBlock::Task> tasks;
        {
            std::lock_guard<std::mutex> g (postedLock);
            tasks.swap (posted);
        }
        // Tasks run after the lock is released, because a task that posts again would otherwise
        // block on the same non-recursive mutex.
        for (auto& t : tasks)
            t();
        captured.serveFit (&pool);
        player.freeRetired();
        player.chooseOption ("bright", (toggles++ & 1) ? "on" : "flat");
        player.publishAlignment();
        // At least 201 passes run even if the fits finish early, so publishing keeps overlapping
        // with the reader.
        if (toggles > 200 && player.measures().cleanMatches.size() == 2)
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    stop.store (true);
    // The join comes before the ASSERT below: a failed ASSERT returns from the test, and
    // destroying a joinable std::thread ends the process.
    audio.join();
    pool.removeAllJobs (true, 10000);

    ASSERT_EQ (player.measures().cleanMatches.size(), 2u);
    EXPECT_EQ (player.measures().cleanMatches.at ("a.nam").lagSamples, 30);
    EXPECT_EQ (player.measures().cleanMatches.at ("b.nam").lagSamples, 12);
    EXPECT_GT (checksum.load(), 0);
}
