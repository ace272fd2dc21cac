// What the processor shows the console of its devices: the tone controls of a channel's device
// with their bands, the playing device's captures along its swept control, the heard peak and the
// update checker's configuration.

#include "ProcessorFixtures.h"

#include "processor/AmpProcessor.h"
#include "processor/ChannelEngine.h"
#include "product/MarigoldBass.h"

#include "testkit/JuceTest.h"
#include "testkit/TempDir.h"
#include "testkit/ProcessorProbe.h"

#include <gtest/gtest.h>

namespace
{
using namespace zephyramp;

/** A rig folder under the rig id of the default channel (DIRT): a gain control swept over two
    captures, and a Bass knob with one band. */
void writeSweptDevice()
{
    const auto rig = proctest::userDevices().getChildFile ("Swept Dirt");
    rig.createDirectory();
    rig.getChildFile ("rig.json").replaceWithText (R"({"format":"zephyrrig","rig_id":"revolt-bass-dirt-e9d4","name":"Swept Dirt",
      "chain":[{"kind":"nam",
        "controls":[{"name":"Gain","role":"gain","sweep":10,"values":["0","2","8","10"]}],
        "files":[{"file":"a.nam","settings":{"Gain":"2"},"input_db":0},{"file":"b.nam","settings":{"Gain":"8"},"input_db":0}],
        "tone":[{"name":"Bass","sweep":100,"reference":"50","default":"50",
                 "sections":[{"type":"low_shelf","hz":150,"q":0.6,"range_db":[-12,10]}]}]}]})");
    rig.getChildFile ("a.nam").replaceWithText (proctest::linearNam ({ 0.9f, 0.1f }, 48000.0));
    rig.getChildFile ("b.nam").replaceWithText (proctest::linearNam ({ 0.5f, 0.2f }, 48000.0));
}

TEST (ConsoleViews, ShowTheChannelDevicesToneAndThePlayingCaptures)
{
    mbtest::ScopedHome home;
    writeSweptDevice();
    AmpProcessor processor (underwater::product);
    processor.stopTimer();
    auto* engine = dynamic_cast<channels::Engine*> (processor.engine());
    ASSERT_NE (engine, nullptr);
    EXPECT_TRUE (engine->followsChannel());

    const auto active = channels::activeChannelIndex (engine->host, engine->channels.lineup);
    const auto tone = processor.toneControls (active);
    ASSERT_EQ (tone.size(), engine->channels.deviceControls (active).size());
    ASSERT_GE (tone.size(), 1u);
    EXPECT_EQ (tone[0].name, "Bass");
    ASSERT_EQ (tone[0].bands.size(), 1u);
    EXPECT_EQ (tone[0].bands[0].type, 0);
    EXPECT_DOUBLE_EQ (tone[0].bands[0].hz, 150.0);
    EXPECT_DOUBLE_EQ (tone[0].bands[0].gainDb, 10.0);
    EXPECT_DOUBLE_EQ (tone[0].bands[0].altGainDb, 22.0);

    const auto view = processor.captureView();
    EXPECT_EQ (view.deviceCount, probe (processor).captured.devices().size());
    ASSERT_NE (view.device, nullptr);
    EXPECT_EQ (view.device->rigId, juce::String ("revolt-bass-dirt-e9d4"));
    ASSERT_EQ (view.files.size(), 2u);
    EXPECT_EQ (view.files[1].name, "b.nam");
    EXPECT_EQ (view.files[1].settings.at ("Gain"), "8");
    EXPECT_EQ (view.sweptControl, "Gain");
    EXPECT_EQ (view.sweep, 10);
    EXPECT_EQ (view.positions, (std::vector<double> { 2.0, 8.0 }));
    EXPECT_GE (view.first, 0);

    EXPECT_FALSE (processor.updateCheckerConfig().version.isEmpty());
}

TEST (ConsoleViews, TheHeardPeakIsTakenOnce)
{
    mbtest::ScopedHome home;
    AmpProcessor processor (underwater::product);
    processor.stopTimer();
    probe (processor).viewLitByGuitar.store (true);
    processor.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    buffer.clear();
    buffer.setSample (0, 20, 0.5f);
    processor.processBlock (buffer, midi);
    EXPECT_NEAR (processor.takeHeardPeak(), 0.5f, 1e-6f);
    EXPECT_GE (processor.takeHeardRatio(), 1.0f);
    EXPECT_EQ (processor.takeHeardPeak(), -1.0f);

    // Without the lighting flag nothing is heard.
    probe (processor).viewLitByGuitar.store (false);
    processor.processBlock (buffer, midi);
    EXPECT_EQ (processor.takeHeardPeak(), -1.0f);
    processor.releaseResources();
}
} // namespace
