#include "processor/AmpProcessor.h"
#include "product/MarigoldBass.h"

#include "testkit/TempDir.h"
#include "testkit/ProcessorProbe.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using namespace zephyramp;

TEST (ProcessorTuner, StartsOnTheFirstRowAndIdlesWithoutAnEditor)
{
    mbtest::ScopedHome home;
    auto processor = std::make_unique<AmpProcessor> (underwater::product);
    processor->stopTimer();

    // Construction: the first tuning row at 440 with its note table built.
    EXPECT_STREQ (probe (*processor).tuner.tuning.id, "guitar");
    EXPECT_EQ (probe (*processor).tuner.slotCount, 6);
    EXPECT_NEAR (probe (*processor).tuner.stringHz[0], 82.41, 0.01);
    EXPECT_EQ (probe (*processor).tuner.slots[0].levelDb, -200.0f);
    EXPECT_EQ (probe (*processor).tunerStrobe.partials[0].phasorRe, 1.0);
    EXPECT_EQ (probe (*processor).tunerStrobe.note, -1);

    // A tick applies the bass product's tuning; without an editor only the idle step runs.
    processor->prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int i = 0; i < 8; ++i)
    {
        buffer.clear();
        buffer.setSample (0, 10, 0.5f);
        processor->processBlock (buffer, midi);
    }
    // Every block reached the ring through the chain's tuner tap.
    EXPECT_EQ (probe (*processor).tunerRing.total.load(), 8u * 256u);
    EXPECT_NE (probe (*processor).tunerRing.sampleAt (7 * 256 + 10), 0.0f);
    processor->tunerTick();
    EXPECT_STREQ (probe (*processor).tuner.tuning.id, "bass-4");
    EXPECT_EQ (probe (*processor).tuner.slotCount, 4);
    EXPECT_EQ (probe (*processor).tunerPitch.preparedRate, 0.0);
    EXPECT_TRUE (probe (*processor).tunerStrobe.needsReset);
    EXPECT_FALSE (probe (*processor).tuner.polyShown);
    processor->releaseResources();
}
} // namespace
