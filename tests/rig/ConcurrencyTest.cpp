/*
 * Runs a rig player under several threads and checks that its output stays finite and that models
 * keep being installed. An audio thread processes 64-sample blocks in a tight loop, while the
 * test's own thread plays the message side for 1.5 seconds: it pumps the player, runs posted tasks
 * and changes settings. A one-thread pool does the work that pump hands it. Tasks cross threads
 * through a vector under a mutex, and atomics carry the stop request and the verdict. Shutdown has
 * an order: join the audio thread, empty the pool, then run the leftover tasks.
 */
#include "RigFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

using namespace rigtest;
using brightloom::rigplayer::BandSet;

// The audio thread plays while the message side selects devices, moves controls, publishes band
// sets and blend settings, and a pool thread prepares the models it asks for.
TEST (RigPlayerConcurrency, HandOverWhilePlaying)
{
    mbtest::TempDir dir;
    Harness h (48000.0, 64, 2);
    RigSpec::ChainEntry e;
    e.capture.controls.push_back (control ("Voice", { "a", "b" }, RigSpec::Role::channel));
    e.capture.files = { file ("a.nam", { { "Voice", "a" } }), file ("b.nam", { { "Voice", "b" } }) };
    // Only b.nam carries a stored match, so flipping Voice also flips between a capture with a
    // lag, polarity and corner of its own and one without.
    e.capture.files[1].match = RigSpec::StoredMatch { 12, -1, { 300.0 } };
    e.highPass = { 50.0, 12, "pre" };
    h.captured.addDevice (rigFolder (dir, "two", { { "a.nam", linearCapture ({ 0.5f, 0.2f }) }, { "b.nam", gainCapture (-0.8f) } }, e));
    h.captured.addDevice (singleCapture (dir, "one", linearCapture ({ 0.0f, 1.0f })));
    h.prepare();

    std::mutex queueLock; // message-side queue only; the audio thread never touches it
    std::vector<zephyramp::core::CapturedBlock::Task> queue;
    h.captured.setPoster ([&] (zephyramp::core::CapturedBlock::Task t) {
        std::lock_guard<std::mutex> g (queueLock);
        queue.push_back (std::move (t));
    });
    juce::ThreadPool pool (1);
    int installs = 0;
    h.captured.setOnModelsInstalled ([&installs] { ++installs; });
    h.captured.select (0);

    std::atomic<bool> stop { false };
    std::atomic<bool> finite { true };
    std::thread audio ([&] {
        std::vector<float> l = sine (64, 110.0), r = sine (64, 70.0);
        float* ch[2] { l.data(), r.data() };
        int i = 0;
        while (! stop.load())
        {
            zephyramp::dsp::SlotBlock b;
            b.channels = ch;
            b.numChannels = 1 + (i / 40) % 2; // mono and stereo blocks
            b.numSamples = 64;
            b.enabled = true;
            h.amp.process (b);
            h.amp.finish (b);
            for (float v : l)
                if (! std::isfinite (v))
                    finite.store (false);
            // process writes into the buffer it is given, so the left channel gets a new sine,
            // moved on by 64 samples per block. The assignment may move the vector's storage,
            // which is why ch[0] has to be taken again.
            l = sine (64, 110.0, 0.5, 48000.0, i * 64);
            ch[0] = l.data();
            ++i;
        }
    });

    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (1500);
    for (int tick = 0; std::chrono::steady_clock::now() < end; ++tick)
    {
        h.captured.pump (&pool);
        std::vector<zephyramp::core::CapturedBlock::Task> ready;
        {
            // Swap under the lock and run the tasks after it is released: a task that posts
            // another one would otherwise lock the same non-recursive mutex twice on this thread.
            std::lock_guard<std::mutex> g (queueLock);
            ready.swap (queue);
        }
        for (auto& t : ready)
            t();
        h.amp.growWire (h.amp.modelLatency());
        // Ticks 0, 40 and 80 select devices 0, 1 and 0. The intervals 40, 7, 11 and 13 share no
        // factor, so the changes keep meeting in new combinations.
        if (tick % 40 == 0)
            h.captured.select ((tick / 40) % 2);
        if (tick % 7 == 0)
            h.captured.player().chooseOption ("Voice", tick % 14 == 0 ? "a" : "b");
        if (tick % 11 == 0)
        {
            BandSet set;
            set.count = 1 + tick % 5;
            set.sections[0].b0 = 0.5 + 0.1 * (tick % 3);
            h.captured.player().publishBands (tick % 2, set);
        }
        if (tick % 13 == 0)
            h.captured.setDryAmount ((tick % 26) == 0 ? 0.4f : 0.0f);
        h.captured.player().configurePassFilters();
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    stop.store (true);
    audio.join();
    pool.removeAllJobs (false, 5000);
    // With the audio thread joined and the pool given up to 5 seconds to finish, the remaining
    // tasks run here without the lock.
    for (auto& t : queue)
        t();
    EXPECT_TRUE (finite.load());
    EXPECT_GT (installs, 2);
}

// A rig of more captures than the bank holds while the audio thread follows a gain knob that keeps
// moving: the pool builds the captures near it, the message side empties the far ones, and the
// audio side primes, plays and drops them.
TEST (RigPlayerConcurrency, TheBankTurnsOverWhileTheKnobMoves)
{
    mbtest::TempDir dir;
    RigSpec::ChainEntry e;
    std::vector<std::string> values;
    std::vector<std::pair<std::string, std::string>> texts;
    for (int k = 0; k < 20; ++k)
    {
        const auto step = std::to_string (k);
        values.push_back (step);
        e.capture.files.push_back (file ("g" + step + ".nam", { { "Gain", step } }));
        // The first tap rises from 0.05 at step 0 to 1.0 at step 19. Even steps are 48 kHz models
        // and odd ones 96 kHz, so neighbours on the knob differ in rate as well.
        texts.push_back ({ "g" + step + ".nam", linearCapture ({ 0.05f * static_cast<float> (k + 1), 0.1f }, k % 2 == 0 ? 48000.0 : 96000.0) });
    }
    e.capture.controls.push_back (control ("Gain", values, RigSpec::Role::gain, 19));
    Harness h (48000.0, 64, 1);
    h.captured.addDevice (rigFolder (dir, "twenty", texts, e));
    h.knobs (0.0f, true);
    h.prepare();

    std::mutex queueLock; // message-side queue only; the audio thread never touches it
    std::vector<zephyramp::core::CapturedBlock::Task> queue;
    h.captured.setPoster ([&] (zephyramp::core::CapturedBlock::Task t) {
        std::lock_guard<std::mutex> g (queueLock);
        queue.push_back (std::move (t));
    });
    juce::ThreadPool pool (1);
    h.captured.select (0);

    std::atomic<bool> stop { false }, finite { true };
    std::thread audio ([&] {
        std::vector<float> x (64);
        for (int i = 0; ! stop.load(); ++i)
        {
            x = sine (64, 110.0, 0.5, 48000.0, i * 64);
            if ((i / 200) % 3 == 2)
                std::fill (x.begin(), x.end(), 0.0f); // silences, in which settled captures are held
            float* ch[2] { x.data(), nullptr };
            zephyramp::dsp::SlotBlock b;
            b.channels = ch;
            b.numChannels = 1;
            b.numSamples = 64;
            b.enabled = true;
            h.amp.process (b);
            h.amp.finish (b);
            for (float v : x)
                if (! std::isfinite (v))
                    finite.store (false);
        }
    });

    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (1500);
    for (int tick = 0; std::chrono::steady_clock::now() < end; ++tick)
    {
        // Climbs from 0 to 9.8 in steps of 0.2, then falls straight back to 0 after 50 ticks, so
        // the wanted captures both drift and jump from one end to the other.
        h.gain.store (static_cast<float> (tick % 50) / 5.0f, std::memory_order_relaxed);
        h.smoothing.store (tick % 80 < 40 ? 1.0f : 0.0f);
        h.captured.setSmoothing (h.smoothing.load() > 0.5f);
        h.captured.applyGainKnob (h.gain.load(), false);
        h.captured.pump (&pool);
        std::vector<zephyramp::core::CapturedBlock::Task> ready;
        {
            std::lock_guard<std::mutex> g (queueLock);
            ready.swap (queue);
        }
        for (auto& t : ready)
            t();
        // Checked in each tick right after the tasks have run, so the limit has to hold throughout
        // the run and not just at its end.
        EXPECT_LE (h.captured.player().installedModels(), brightloom::rigplayer::RigShared::bankSize);
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    stop.store (true);
    audio.join();
    pool.removeAllJobs (false, 5000);
    for (auto& t : queue)
        t();
    EXPECT_TRUE (finite.load());
    // No more than bankSize models may be held at a time, so a higher install count means that
    // entries have been filled again.
    EXPECT_GT (h.captured.installs(), brightloom::rigplayer::RigShared::bankSize) << "far captures gave their entries up";
}
