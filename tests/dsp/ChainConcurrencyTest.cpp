/*
 * Runs 1500 blocks on the test's own thread while a second thread keeps changing parameters,
 * controls and the demo loop and reads the meters and the report. The second thread loops until
 * the blocks are through and is joined before the last checks, so it never outlives what it
 * captured by reference.
 */
#include "ChainFixture.h"

#include <gtest/gtest.h>

#include <thread>

using namespace chaintest;

TEST (ChainConcurrency, MessageThreadWritesAndReadsWhileBlocksRun)
{
    Rig rig (false, 128, 2);
    rig.processor.set ("gate_on", 1.0f);
    rig.processor.set ("comp", 0.5f);
    std::atomic<bool> listening { true };
    rig.chain.setListeningFlag (&listening);
    RecordingTap tap;
    rig.chain.slots.tuner = &tap;
    rig.prepare();

    std::atomic<bool> done { false };
    std::thread message ([&] {
        float sink = 0.0f;
        for (int k = 0; ! done.load(); ++k)
        {
            rig.processor.set ("in_trim", static_cast<float> (k % 12) - 6.0f);
            // The limiter toggles every 50 passes and the bypass every 80, so their combinations
            // drift: at k = 90 the limiter is off and the bypass on.
            rig.processor.set ("limiter_on", (k / 50) % 2 == 0 ? 1.0f : 0.0f);
            rig.processor.set ("bypass", (k / 80) % 2 == 0 ? 0.0f : 1.0f);
            rig.chain.setInputSelector (k % 3);
            rig.chain.setReportedLatency (63 + k % 500);
            rig.chain.setCabinetMissing (k % 7 == 0);
            sink += rig.chain.meters.inputLevelDb.load() + rig.chain.meters.learnPeak.exchange (-1.0f)
                    + rig.chain.report.mean[0].load() + rig.chain.report.dspLoad.load();
            rig.chain.meters.outputClip.exchange (false);
            if (k % 100 == 0)
                rig.chain.report.reset();
            if (k % 200 == 0)
            {
                juce::AudioBuffer<float> loop (1, 64);
                loop.clear();
                rig.chain.demoLoop.install (std::move (loop), 44100.0);
                rig.chain.demoLoop.setPlaying (k % 400 == 0);
            }
            sink += static_cast<float> (tap.total.load() % 7);
            std::this_thread::yield();
        }
        EXPECT_TRUE (std::isfinite (sink) || std::isinf (sink));
    });

    juce::AudioBuffer<float> buffer (2, 128);
    const auto in = tone (128);
    for (int b = 0; b < 1500; ++b)
    {
        buffer.copyFrom (0, 0, in.data(), 128);
        buffer.copyFrom (1, 0, in.data(), 128);
        rig.chain.run (buffer, nullptr);
    }
    // Set before the join: the other loop ends on this flag alone, and join would block for good
    // without it.
    done = true;
    message.join();
    // Neither bypass nor limiter changes may cost the tap a sample: 1500 * 128 = 192000.
    EXPECT_EQ (tap.total.load(), 1500 * 128);
    EXPECT_TRUE (std::isfinite (buffer.getSample (0, 10)));
}
