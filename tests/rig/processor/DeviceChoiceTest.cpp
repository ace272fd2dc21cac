// The device a host asks for through "Amp Device", through the whole processor over a user
// library: an index past the end of the library plays its last device.

#include "processor/AmpProcessor.h"
#include "product/MarigoldBass.h"
#include "../../processor/ProcessorFixtures.h"

#include "testkit/JuceTest.h"
#include "testkit/ProcessorProbe.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

TEST (HostDeviceChoice, AnIndexPastTheEndPlaysTheLastDevice)
{
    using namespace zephyramp;
    mbtest::ScopedHome home;
    const auto devices = proctest::userDevices();
    for (const char* name : { "A First", "B Last" })
    {
        const auto rig = devices.getChildFile (name);
        rig.createDirectory();
        rig.getChildFile ("rig.json").replaceWithText (juce::String (R"({"format":"zephyrrig","rig_id":")") + name + R"(","name":")" + name
                                                       + R"(","chain":[{"kind":"nam","files":[{"file":"a.nam"}]}]})");
        rig.getChildFile ("a.nam").replaceWithText (proctest::linearNam ({ 0.5f }, 48000.0));
    }
    // A product without channels: the host's device choice is the only one.
    Product plain = underwater::product;
    plain.kind = 0;
    plain.createEngine = nullptr;
    AmpProcessor processor (plain);
    processor.stopTimer();
    processor.prepareToPlay (48000.0, 256);
    ASSERT_EQ (probe (processor).captured.devices().size(), 2);
    const struct
    {
        float index;
        const char* name;
    } cases[] = { { 1.0f, "B Last" }, { 0.0f, "A First" }, { 100.0f, "B Last" }, { 127.0f, "B Last" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.index);
        processor.parameters.getParameter ("preamp_device")->setValueNotifyingHost (
            processor.parameters.getParameter ("preamp_device")->convertTo0to1 (c.index));
        processor.timerCallback();
        mbtest::drainMessages (2);
        EXPECT_EQ (probe (processor).captured.deviceName(), juce::String (c.name));
    }
}
