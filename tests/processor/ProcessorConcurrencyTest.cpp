// Cross-thread use of the processor: restores and preparations from other threads while audio runs.

#include "processor/AmpProcessor.h"
#include "product/MarigoldBass.h"
#include "ProcessorFixtures.h"

#include "testkit/JuceTest.h"
#include "testkit/TempDir.h"
#include "testkit/ProcessorProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
using namespace zephyramp;

// The main thread sits in `host.join()` while the host thread restores and saves, so neither call
// may wait for the message thread: the join would never return. Restores left for the message
// thread are counted by `pendingRestores()` and worked off in the drain afterwards, with audio
// still running.
TEST (ProcessorConcurrency, RestoreFromAHostThreadWhileAudioRuns)
{
    // Declared before the processor, so it is destroyed after it and the processor never outlives
    // its home folder.
    mbtest::ScopedHome home;
    AmpProcessor processor (underwater::product);
    processor.setRateAndBufferSizeDetails (48000.0, 128);
    processor.prepareToPlay (48000.0, 128);
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);

    std::atomic<bool> stop { false };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            buffer.clear();
            // A single impulse at the start of each block gives the chain something other than
            // silence to process during the restores.
            buffer.setSample (0, 0, 0.5f);
            processor.processBlock (buffer, midi);
        }
    });
    std::thread host ([&] {
        for (int i = 0; i < 5; ++i)
        {
            processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
            // Saving straight after the restore also covers a save made while that restore may
            // still be pending.
            juce::MemoryBlock copy;
            processor.getStateInformation (copy);
        }
    });
    host.join();
    EXPECT_TRUE (mbtest::drainUntil ([&] { return processor.stateKeeper().pendingRestores() == 0; }));
    for (int i = 0; i < 5; ++i)
        processor.timerCallback();
    // Audio stops only after the drain and the five ticks, so both overlap with running blocks.
    stop.store (true);
    audio.join();
    // Checked again because the ticks in between must not have queued a further restore.
    EXPECT_EQ (processor.stateKeeper().pendingRestores(), 0);
}

TEST (ProcessorConcurrency, DemoLoopsLoadWhileTheAudioThreadPlaysThem)
{
    mbtest::ScopedHome home;
    proctest::writeDemoLoop (0, 41.2, 44100.0, 0.05);
    proctest::writeDemoLoop (1, 55.0, 48000.0, 0.08);
    AmpProcessor processor (underwater::product);
    processor.stopTimer();
    processor.setRateAndBufferSizeDetails (48000.0, 128);
    processor.prepareToPlay (48000.0, 128);
    probe (processor).chain.demoLoop.setPlaying (true);
    // Bypassed, the output is the dry input, which the loop replaces: what the audio thread took.
    processor.getBypassParameter()->setValueNotifyingHost (1.0f);

    std::atomic<bool> stop { false };
    std::atomic<float> peak { 0.0f };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer midi;
        float loudest = 0.0f;
        while (! stop.load())
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
            // The buffer is cleared before each block and the bypass passes the dry input, so any
            // level measured here comes from the loop.
            loudest = std::max (loudest, buffer.getMagnitude (0, 0, 128));
        }
        // Stored once, as the thread ends; the value means something only after the join.
        peak.store (loudest);
    });
    // Loads alternate between loops 0 and 1 and end on 1 (59 % 2), which the check of
    // `loadedDemoLoop()` relies on. Playback is switched off at every seventh step (0, 7, up to
    // 56), so loads meet both a playing and a stopped loop.
    for (int i = 0; i < 60; ++i)
    {
        processor.loadDemoLoop (i % 2);
        probe (processor).chain.demoLoop.setPlaying (i % 7 != 0);
    }
    probe (processor).chain.demoLoop.setPlaying (true);
    // Leaves the audio thread time to play the last loop before it is told to stop.
    juce::Thread::sleep (50);
    stop.store (true);
    audio.join();
    EXPECT_EQ (processor.loadedDemoLoop(), 1);
    EXPECT_GT (peak.load(), 0.01f);
    EXPECT_TRUE (std::isfinite (peak.load()));
}

TEST (ProcessorConcurrency, ChainSyncFromAPreparingThreadAgainstTheTimer)
{
    mbtest::ScopedHome home;
    AmpProcessor processor (underwater::product);
    // With the processor's own timer stopped, ticks come only from the loop below, which the exact
    // count at the end needs.
    processor.stopTimer();
    const int before = processor.chainSyncs();
    std::atomic<bool> stop { false };
    std::thread preparer ([&] {
        for (int i = 0; i < 4; ++i)
            processor.syncChain();
        stop.store (true);
    });
    int ticks = 0;
    // Runs until the other thread is done but for at least four ticks, even if that thread
    // finishes first.
    while (! stop.load() || ticks < 4)
    {
        processor.timerCallback();
        ++ticks;
    }
    preparer.join();
    // Each `syncChain()` and each tick must count exactly once: with 10 ticks the counter rises by
    // 14. A sync skipped or lost because both threads met would leave it short.
    EXPECT_EQ (processor.chainSyncs(), before + 4 + ticks);
}

TEST (ProcessorConcurrency, PreparationOnAnotherThreadAgainstTheTimer)
{
    mbtest::ScopedHome home;
    AmpProcessor processor (underwater::product);
    processor.stopTimer();
    std::atomic<bool> stop { false };
    std::thread preparer ([&] {
        // The sizes go down and up, and 128 comes last: that is the size the checks and the final
        // block below expect.
        for (const int block : { 64, 256, 128 })
        {
            processor.setRateAndBufferSizeDetails (48000.0, block);
            processor.prepareToPlay (48000.0, block);
        }
        stop.store (true);
    });
    while (! stop.load())
        processor.timerCallback();
    preparer.join();
    EXPECT_EQ (processor.preparedBlockSize(), 128);
    juce::AudioBuffer<float> buffer (2, 128);
    juce::MidiBuffer midi;
    buffer.clear();
    processor.processBlock (buffer, midi);
    EXPECT_EQ (processor.getLatencySamples(), processor.reportedLatency());
}
TEST (ProcessorConcurrency, HostAutomationOnTheAudioThreadWhileChannelsSwitch)
{
    // The three channels' devices (tiny captures under the factory rig ids) stay built; the host
    // automates the channel, the gain, a tone knob and the blend from its audio thread while the
    // message thread ticks, loads, switches and saves.
    mbtest::ScopedHome home;
    const char* ids[] = { "revolt-bass-clean-0fba", "revolt-bass-dirt-e9d4", "revolt-bass-drive-2655" };
    // Written before the processor is constructed, so the devices are already in the folder when
    // it first looks there.
    for (const char* id : ids)
        proctest::writeTinyDevice (proctest::userDevices(), 48000.0, id, id);
    AmpProcessor processor (underwater::product);
    processor.stopTimer();
    processor.setRateAndBufferSizeDetails (48000.0, 128);
    processor.prepareToPlay (48000.0, 128);

    // `finite` starts true and is only ever cleared, so one bad sample in any block fails the
    // test.
    std::atomic<bool> stop { false }, finite { true };
    std::atomic<int> lastChannel { -1 };
    // The channel switches stop a while before the end, so the last one has landed when the
    // parameter is read; the other knobs keep moving to the end.
    const auto switchesEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds (1100);
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer midi;
        const auto automate = [&] (const char* id, float value) {
            auto* p = processor.parameters.getParameter (id);
            // `setValueNotifyingHost` takes a value from 0 to 1, so the plain value is converted
            // first; channel 2, for instance, is the top of a 0 to 2 range.
            p->setValueNotifyingHost (p->convertTo0to1 (value));
        };
        // The periods 37, 11, 13 and 17 share no factor, so the changes fall together at block 0
        // and then drift through different combinations. Channels go 0, 1, 2, 0 at blocks 0, 37,
        // 74, 111, and the gain steps 0, 1, 2 at blocks 0, 11, 22.
        for (int i = 0; ! stop.load(); ++i)
        {
            if (i % 37 == 0 && std::chrono::steady_clock::now() < switchesEnd)
            {
                const int channel = (i / 37) % 3;
                automate ("underwater_channel", static_cast<float> (channel));
                lastChannel.store (channel);
            }
            if (i % 11 == 0)
                automate ("preamp_gain", static_cast<float> (i % 10));
            if (i % 13 == 0)
                automate ("preamp_meas1", static_cast<float> (i % 7) / 6.0f);
            if (i % 17 == 0)
                automate ("amp_blend_wet", static_cast<float> (i % 5) / 4.0f);
            // The phase runs on from block to block (`i * 128 + k`), so the input has no jump at
            // block edges.
            for (int k = 0; k < 128; ++k)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, k, 0.3f * std::sin (0.01f * static_cast<float> (i * 128 + k)));
            processor.processBlock (buffer, midi);
            for (int k = 0; k < 128; ++k)
                if (! std::isfinite (buffer.getSample (0, k)))
                    finite.store (false);
        }
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (1500);
    while (std::chrono::steady_clock::now() < end)
    {
        processor.timerCallback();
        mbtest::drainMessages (5);
    }
    stop.store (true);
    audio.join();
    // One more tick once the audio thread has ended, so the checks follow a tick that saw its last
    // changes.
    processor.timerCallback();
    EXPECT_TRUE (finite.load());
    EXPECT_TRUE (probe (processor).captured.built());
    auto* channel = processor.parameters.getParameter ("underwater_channel");
    // The parameter is read back as a plain channel number and rounded, as the conversion may be
    // slightly off a whole one. It must still be the last channel automated: a tick that wrote
    // back an older channel would show here.
    EXPECT_EQ (juce::roundToInt (channel->convertFrom0to1 (channel->getValue())), lastChannel.load());
}
} // namespace
