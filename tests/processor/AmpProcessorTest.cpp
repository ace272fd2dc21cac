#include "processor/AmpProcessor.h"
#include "processor/MarigoldBass.h"

#include "testkit/TempDir.h"

#include "testkit/AllocationGuard.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{
using namespace zephyramp;

TEST (AmpProcessor, FactoryBuildsTheBassProductAligned)
{
    mbtest::ScopedHome home;
    std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (plugin.get()) % 64, 0u);
    EXPECT_EQ (plugin->getName(), "Marigold Bass");
    EXPECT_STREQ (accessibleApplicationName(), "Marigold Bass");

    auto* amp = dynamic_cast<AmpProcessor*> (plugin.get());
    ASSERT_NE (amp, nullptr);
    EXPECT_EQ (&amp->product, &underwater::product);
}

TEST (AmpProcessor, HasStereoInputAndOutputBuses)
{
    mbtest::ScopedHome home; // the device scan reads and creates user folders
    AmpProcessor processor (underwater::product);
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::mono());
    EXPECT_TRUE (processor.checkBusesLayoutSupported (layout));
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    EXPECT_FALSE (processor.checkBusesLayoutSupported (layout));
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::create5point1();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::create5point1();
    EXPECT_FALSE (processor.checkBusesLayoutSupported (layout));
}

TEST (AmpProcessor, PassesAudioThrough)
{
    mbtest::ScopedHome home; // the device scan reads and creates user folders
    AmpProcessor processor (underwater::product);
    processor.setRateAndBufferSizeDetails (48000.0, 64);
    processor.prepareToPlay (48000.0, 64);

    juce::AudioBuffer<float> buffer (2, 64);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            buffer.setSample (c, i, std::sin (0.1f * static_cast<float> (i + 7 * c)));
    juce::AudioBuffer<float> original (buffer);
    juce::MidiBuffer midi;

    {
        mbtest::AllocationGuard guard;
        processor.processBlock (buffer, midi);
        EXPECT_EQ (guard.count(), 0);
    }

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (buffer.getSample (c, i), original.getSample (c, i));
    processor.releaseResources();
}
} // namespace
