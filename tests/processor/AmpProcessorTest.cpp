/*
 * Pins the bus set-up of a whole processor built for one product: a stereo bus each way by
 * default, and a table of layouts that the support check must accept or refuse.
 */
#include "processor/AmpProcessor.h"
#include "product/MarigoldBass.h"

#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{
using namespace zephyramp;

TEST (AmpProcessor, HasStereoInputAndOutputBuses)
{
    mbtest::ScopedHome home; // the device scan reads and creates user folders
    AmpProcessor processor (underwater::product);
    // The counts are asserted rather than expected because getBus gives null for an index out of
    // range, and the names below are read through that pointer.
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);

    // Mono or stereo on either side, in any pairing; nothing else.
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();
    // A disabled set has no channels, so the last two rows of the table ask for a layout with one
    // side missing.
    const auto surround = juce::AudioChannelSet::create5point1(), none = juce::AudioChannelSet::disabled();
    const struct
    {
        juce::AudioChannelSet in, out;
        bool supported;
    } cases[] = { { mono, mono, true },       { mono, stereo, true },        { stereo, mono, true },
                  { stereo, stereo, true },   { surround, surround, false }, { mono, surround, false },
                  { none, stereo, false },    { stereo, none, false } };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.supported) << c.in.getDescription() << " to " << c.out.getDescription();
    }
}

} // namespace
