// The processor's cabinets from outside the state: drawn cabinets rendered once per process and
// drawn again after a restore, the host told of cabinet changes, and "cab_ir" left without meaning
// for channels that choose their own cabinets.

#include "processor/AmpProcessor.h"
#include "processor/ChannelEngine.h"
#include "product/MarigoldBass.h"
#include "synth/FactoryCabinets.h"
#include "synth/Recipe.h"
#include "ProcessorFixtures.h"

#include "testkit/IrFixtures.h"
#include "testkit/JuceTest.h"
#include "testkit/TempDir.h"
#include "testkit/ProcessorProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using namespace zephyramp;

/** Plays silence, ticks and drains until the cabinet stage plays what the state names and the
    state names a user IR. */
bool settleCabinet (AmpProcessor& p)
{
    if (p.preparedBlockSize() == 0)
        p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    return mbtest::drainUntil ([&] {
        buffer.clear();
        p.processBlock (buffer, midi);
        p.timerCallback();
        return p.cabinetSettled() && p.parameters.state["cab_ir_user"].toString().isNotEmpty();
    }, 20000);
}

channels::Channels& channelsOf (AmpProcessor& p)
{
    return dynamic_cast<channels::Engine&> (*p.engine()).channels;
}

juce::ValueTree treeOf (const juce::MemoryBlock& blob)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), static_cast<int> (blob.getSize()));
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
}

void restore (AmpProcessor& p, const juce::ValueTree& tree)
{
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), blob);
    p.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
}

juce::ValueTree liveState (const juce::ValueTree& workspace)
{
    return workspace.getChildWithName ("Live").getChild (0);
}

struct HostChanges final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++count;
    }
    int count = 0;
};

void setParam (AmpProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

TEST (ProcessorCabinet, DrawnCabinetsRenderOncePerProcessAndAreDrawnAgainAfterARestore)
{
    mbtest::ScopedHome home;
    AmpProcessor first (underwater::product);
    first.stopTimer();
    ASSERT_TRUE (settleCabinet (first));
    const auto key = first.parameters.state["cab_ir_user"].toString();
    EXPECT_LE (first.cabinetRenders(), 1); // an earlier test of this process may have rendered it

    // A second instance of the same cabinet takes the first one's render.
    AmpProcessor second (underwater::product);
    second.stopTimer();
    ASSERT_TRUE (settleCabinet (second));
    EXPECT_EQ (second.cabinetRenders(), 0);
    EXPECT_EQ (second.parameters.state["cab_ir_user"].toString(), key);

    // The second picks another cabinet; its project travels without the IR bytes (stripped).
    channelsOf (second).selectCabinet (3);
    ASSERT_TRUE (mbtest::drainUntil ([&] {
        second.timerCallback();
        return second.parameters.state["cab_ir_user"].toString() != key;
    }, 20000));
    ASSERT_TRUE (settleCabinet (second));
    const auto picked = second.parameters.state["cab_ir_user"].toString();
    juce::MemoryBlock blob;
    second.getStateInformation (blob);
    auto saved = treeOf (blob);
    saved.removeChild (saved.getChildWithName ("EmbeddedIRs"), nullptr);
    ASSERT_EQ (liveState (saved)["cab_ir_user"].toString(), picked);

    // Restored where that IR is not in the store: drawn again from the cache, under its own key.
    ASSERT_EQ (probe (first).irStore.find (picked), nullptr);
    const int firstRenders = first.cabinetRenders();
    restore (first, saved);
    ASSERT_TRUE (settleCabinet (first));
    EXPECT_EQ (first.cabinetRenders(), firstRenders);
    EXPECT_EQ (first.parameters.state["cab_ir_user"].toString(), picked);
    EXPECT_NE (probe (first).irStore.find (picked), nullptr);
    EXPECT_FALSE (first.cabIrMissing());

    // A restored state that names a drawn cabinet never rendered in this process and no IR:
    // rendered once and installed, then taken from the cache by the other instance.
    static std::atomic<int> unique { 0 };
    auto recipe = cabir::factoryCabinets (1)[3].recipe;
    recipe.a.distance = 0.07 + 0.001 * (++unique);
    const auto textOf = [] (const cabir::State& r) {
        const auto t = cabir::writeToml (r);
        return juce::String::fromUTF8 (t.data(), static_cast<int> (t.size()));
    };
    auto live = liveState (saved);
    live.removeProperty ("cab_ir_user", nullptr);
    live.setProperty ("cab_ir_from", textOf (recipe), nullptr);
    const int secondRenders = second.cabinetRenders();
    restore (second, saved);
    ASSERT_TRUE (settleCabinet (second));
    EXPECT_EQ (second.cabinetRenders(), secondRenders + 1);
    const auto drawn = second.parameters.state["cab_ir_user"].toString();
    EXPECT_NE (drawn, picked);
    EXPECT_EQ (second.parameters.state["cab_ir_from"].toString(), textOf (recipe));
    EXPECT_FALSE (second.cabIrMissing());

    restore (first, saved);
    ASSERT_TRUE (settleCabinet (first));
    EXPECT_EQ (first.cabinetRenders(), firstRenders);
    EXPECT_EQ (first.parameters.state["cab_ir_user"].toString(), drawn);
}

TEST (ProcessorCabinet, HostHearsOfEveryCabinetChange)
{
    mbtest::ScopedHome home;
    AmpProcessor processor (underwater::product);
    processor.stopTimer();
    HostChanges changes;
    processor.addListener (&changes);
    ASSERT_TRUE (settleCabinet (processor)); // the channel's drawn cabinet is installed
    EXPECT_EQ (changes.count, 1);

    const auto file = userIrFolder ("MarigoldBass").getChildFile ("mine.wav");
    const auto bytes = irtest::audioFile (irtest::testIr (200), 48000);
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    ASSERT_TRUE (processor.loadUserIr (file));
    EXPECT_EQ (changes.count, 2);

    const auto notAnIr = file.getSiblingFile ("notes.wav");
    ASSERT_TRUE (notAnIr.replaceWithText ("no wave here"));
    EXPECT_FALSE (processor.loadUserIr (notAnIr));
    EXPECT_EQ (changes.count, 2);
    processor.removeListener (&changes);
}

TEST (ProcessorCabinet, CabinetIrParameterLeavesTheChannelsDrawnCabinet)
{
    mbtest::ScopedHome home;
    AmpProcessor processor (underwater::product);
    processor.stopTimer();
    ASSERT_TRUE (settleCabinet (processor));
    const auto& state = processor.parameters.state;
    const auto user = state["cab_ir_user"].toString(), name = state["cab_ir_name"].toString(),
               from = state["cab_ir_from"].toString();

    for (const float index : { 5.0f, 0.0f, 30.0f })
    {
        setParam (processor, "cab_ir", index);
        for (int i = 0; i < 3; ++i)
            processor.timerCallback();
        EXPECT_EQ (state["cab_ir_user"].toString(), user);
        EXPECT_EQ (state["cab_ir_name"].toString(), name);
        EXPECT_EQ (state["cab_ir_from"].toString(), from);
        EXPECT_TRUE (processor.cabinetSettled());
    }
}
TEST (ProcessorCabinet, AStateSavedBeforeItsCabinetWasDrawnGetsTheChannelsCabinet)
{
    // A host that saves a project right after inserting the plug-in, or makes it anew and hands it
    // the state it had (JUCE's LV2 hosting does at every preparation), restores a state that names
    // no cabinet: the channel's cabinet is drawn for it, whether the instance had drawn it already
    // or was still drawing it.
    mbtest::ScopedHome home;
    juce::MemoryBlock early;
    {
        AmpProcessor first (underwater::product);
        first.getStateInformation (early);
    }
    ASSERT_EQ (liveState (treeOf (early))["cab_ir_user"].toString(), juce::String());
    for (const bool drawnBefore : { true, false })
    {
        SCOPED_TRACE (drawnBefore ? "restored over its drawn cabinet" : "restored while drawing");
        AmpProcessor p (underwater::product);
        p.stopTimer();
        if (drawnBefore)
        {
            ASSERT_TRUE (settleCabinet (p));
        }
        std::thread host ([&] { p.setStateInformation (early.getData(), static_cast<int> (early.getSize())); });
        host.join();
        ASSERT_TRUE (settleCabinet (p));
        EXPECT_FALSE (p.cabIrMissing());
    }
}
} // namespace
