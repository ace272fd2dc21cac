/*
 * Drives the demo loop player directly, and drives the bypass delay and level meters through a rig
 * that wraps a whole chain. Input values are chosen so that an output sample reveals where it came
 * from: ramps expose position and delay, constants expose a wrong channel. The meter flags are
 * latches that stay set until read with an exchange, so the order of plays and reads within a test
 * matters.
 */
#include "ChainFixture.h"

#include <gtest/gtest.h>

#include <thread>

using namespace chaintest;

TEST (DemoLoop, StepsThroughTheLoopAtItsOwnRate)
{
    DemoLoop demo;
    demo.prepare (ChainSpec::of (48000.0, 512, 1));
    // Each loop sample holds its own index, so an output value names the loop position it was read
    // from.
    juce::AudioBuffer<float> loop (1, 441);
    for (int i = 0; i < 441; ++i)
        loop.setSample (0, i, static_cast<float> (i));
    demo.install (std::move (loop), 44100.0);
    demo.setPlaying (true);

    juce::AudioBuffer<float> buffer (3, 960);
    buffer.clear();
    demo.fill (buffer);
    // 44100 / 48000 of a loop sample per output sample, repeating samples rather than interpolating.
    double position = 0.0;
    // The step is 0.91875, so 960 outputs cover 882 loop samples, exactly two passes of 441. The
    // other 78 outputs repeat their predecessor.
    int repeats = 0;
    for (int i = 0; i < 960; ++i)
    {
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ (buffer.getSample (c, i), static_cast<float> (static_cast<int> (position))) << c << " " << i;
        repeats += i > 0 && buffer.getSample (0, i) == buffer.getSample (0, i - 1);
        position += 44100.0 / 48000.0;
        if (position >= 441.0)
            position -= 441.0;
    }
    EXPECT_EQ (repeats, 960 - 882 + 0) << "882 distinct loop samples in 960 output samples";
    EXPECT_NEAR (demo.playPosition(), position, 1e-9);

    // Stopping also rewinds, so the next start begins at the top of the loop.
    demo.setPlaying (false);
    EXPECT_EQ (demo.playPosition(), 0.0);
    buffer.clear();
    demo.fill (buffer);
    EXPECT_EQ (buffer.getMagnitude (0, 960), 0.0f);

    // Loop channels beyond the buffer are not played; an empty loop changes nothing.
    juce::AudioBuffer<float> stereo (2, 10);
    stereo.clear (0, 0, 10);
    // Channel 0 is silent and channel 1 holds 7, so a leak of the second channel into a mono
    // buffer would show in the magnitude.
    for (int i = 0; i < 10; ++i)
        stereo.setSample (1, i, 7.0f);
    demo.install (std::move (stereo), 0.0);
    demo.install (juce::AudioBuffer<float> (), 48000.0);
    demo.setPlaying (true);
    juce::AudioBuffer<float> mono (1, 10);
    demo.fill (mono);
    EXPECT_EQ (mono.getMagnitude (0, 10), 0.0f);
}

TEST (BypassDelay, MonoInputFeedsBothBypassedOutputs)
{
    Rig rig (false, 256, 2);
    rig.chain.prepare (ChainSpec::forDevice (48000.0, 256, 1, 2)); // one processor input on a stereo buffer
    rig.chain.setReportedLatency (10);
    rig.processor.set ("bypass", 1.0f);
    juce::AudioBuffer<float> buffer (2, 256);
    for (int block = 0; block < 4; ++block)
    {
        for (int i = 0; i < 256; ++i)
        {
            // The ramp runs on across blocks. Sample 100 of block 3 is 868, and ten samples of
            // latency make it 858, which is 3 * 256 + 90. The -1 on the right would show if that
            // channel were used as input.
            buffer.setSample (0, i, static_cast<float> (block * 256 + i));
            buffer.setSample (1, i, -1.0f);
        }
        rig.chain.run (buffer, nullptr);
    }
    EXPECT_EQ (buffer.getSample (0, 100), static_cast<float> (3 * 256 + 90));
    EXPECT_EQ (buffer.getSample (1, 100), static_cast<float> (3 * 256 + 90));
}

TEST (ChainMeters, LatchesLevelsAndLearnStatistics)
{
    Rig rig (false, 256, 1);
    rig.processor.set ("limiter_on", 0.0f);
    rig.prepare();
    rig.play (std::vector<float> (512, 1.5f));
    // The exchange reads and clears the latch, so a later check cannot see this clip again.
    EXPECT_TRUE (rig.chain.meters.inputClip.exchange (false));
    EXPECT_TRUE (rig.chain.meters.outputClip.exchange (false));
    EXPECT_NEAR (rig.chain.meters.inputLevelDb.load(), 20.0f * std::log10 (1.5f), 1e-4f);
    // Not listening: the learn values keep "nothing new".
    EXPECT_EQ (rig.chain.meters.learnPeak.load(), -1.0f);
    EXPECT_EQ (rig.chain.meters.learnRatio.load(), -1.0f);

    std::atomic<bool> listening { true };
    rig.chain.setListeningFlag (&listening);
    auto burst = std::vector<float> (2400, 0.0f);
    // The sign flips on each sample, which puts the burst at half the sample rate after 1200
    // samples of silence.
    for (size_t i = 1200; i < burst.size(); ++i)
        burst[i] = (i % 2 == 0) ? 0.4f : -0.4f; // a sudden high-frequency onset
    rig.play (burst);
    EXPECT_FLOAT_EQ (rig.chain.meters.learnPeak.exchange (-1.0f), 0.4f);
    EXPECT_GT (rig.chain.meters.learnRatio.exchange (-1.0f), 5.0f);

    rig.chain.meters.outputClip.exchange (false);
    rig.play (std::vector<float> (512, 0.0f));
    // Digital silence reads as the -90 dB floor instead of minus infinity.
    EXPECT_EQ (rig.chain.meters.outputLevelDb.load(), -90.0f);
    EXPECT_FALSE (rig.chain.meters.outputClip.load());
}
