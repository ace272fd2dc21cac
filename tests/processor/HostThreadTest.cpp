// A host that builds, plays and destroys the processor on a thread of its own while the message
// thread runs (JUCE's LV2 wrapper does): the message thread is held while the processor is built
// and torn down, so that its timer ticks and posted continuations never meet a half-made processor.

#include "processor/AmpProcessor.h"
#include "processor/MessageThreadHold.h"
#include "product/MarigoldBass.h"
#include "product/PluginFactory.h"

#include "testkit/JuceTest.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using namespace zephyramp;

TEST (MessageThreadHold, OffTheMessageThreadItStopsMessagesUntilReleased)
{
    std::atomic<bool> held { false }, ranWhileHeld { false }, ran { false }, done { false };
    std::thread host ([&] {
        MessageThreadHold hold;
        hold.engage();
        held = hold.engaged();
        juce::MessageManager::callAsync ([&] { ran = true; });
        juce::Thread::sleep (100);
        ranWhileHeld = ran.load();
        hold.release();
        done = true;
    });
    EXPECT_TRUE (mbtest::drainUntil ([&] { return done.load() && ran.load(); }));
    host.join();
    EXPECT_TRUE (held.load());
    EXPECT_FALSE (ranWhileHeld.load());
}

TEST (MessageThreadHold, OnTheMessageThreadItDoesNothing)
{
    MessageThreadHold hold;
    hold.engage();
    EXPECT_FALSE (hold.engaged());
    bool ran = false;
    juce::MessageManager::callAsync ([&] { ran = true; });
    EXPECT_TRUE (mbtest::drainUntil ([&] { return ran; }));
}

TEST (ProcessorHostThread, BuiltPlayedRestoredAndDestroyedOnAHostThread)
{
    mbtest::ScopedHome home;
    juce::MemoryBlock blob;
    {
        AmpProcessor source (underwater::product);
        source.getStateInformation (blob);
    }
    std::atomic<bool> done { false };
    std::thread host ([&] {
        for (int round = 0; round < 4; ++round)
        {
            std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
            plugin->setRateAndBufferSizeDetails (48000.0, 256);
            plugin->prepareToPlay (48000.0, 256);
            plugin->setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            for (int block = 0; block < 20; ++block)
            {
                buffer.clear();
                plugin->processBlock (buffer, midi);
                juce::Thread::sleep (2); // the message thread ticks the timer meanwhile
            }
            plugin.reset();
        }
        done = true;
    });
    EXPECT_TRUE (mbtest::drainUntil ([&] { return done.load(); }, 60000));
    host.join();
    mbtest::drainMessages (50); // continuations posted by the last processor find it gone
}
} // namespace
