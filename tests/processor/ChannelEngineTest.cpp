/*
 * Runs the channel engine against a fake host and checks what a switch leaves behind. A test
 * writes the channel parameter or the state tree, ticks the engine, then reads back the active
 * index, the parameters, the kept channel values and the notification count. The parameter and the
 * "active" property are two records of one choice, and many of the tests are about which of them
 * wins when they differ. The last two tests build the engine through the product record over a
 * real processor instead.
 */
#include "ChannelFixture.h"

#include "processor/ChannelEngine.h"

#include <gtest/gtest.h>

#include <utility>

namespace
{
using namespace zephyramp::channels;
using mbtest::FakeHost;

// The engine is given the host by reference, so host has to stay declared above it: members are
// built in declaration order and destroyed in reverse.
struct EngineFixture
{
    FakeHost host;
    Engine engine { host, zephyramp::underwater::lineup() };
    int notified = 0;

    // The callback is installed after the engine has been built, so notified counts just what a
    // test itself causes.
    EngineFixture()
    {
        engine.onChannelChanged = [this] { ++notified; };
        host.ws.resetToLive();
    }

    int channelParameter() const { return juce::roundToInt (host.value ("underwater_channel")); }
    // One round ticks the engine first and the workspace second, so a switch made by the engine is
    // already in the state when the workspace looks at it.
    void ticks (int n)
    {
        for (int i = 0; i < n; ++i)
        {
            engine.tick();
            host.ws.tick();
        }
    }
};

TEST (ChannelEngine, FreshStateTakesTheDefaultChannelAndItsDefaults)
{
    EngineFixture f;
    EXPECT_EQ (activeChannelIndex (f.host, f.engine.channels.lineup), 1);
    EXPECT_EQ (f.channelParameter(), 1);
    // The value is an index into the device library, not a channel number: DIRT is channel 1, but
    // its device sits at index 2.
    EXPECT_FLOAT_EQ (f.host.value ("preamp_device"), 2.0f);
    EXPECT_FLOAT_EQ (f.host.value ("cab_lpf_hz"), 7000.0f);
    EXPECT_FLOAT_EQ (f.host.value ("comp_ratio"), 4.0f); // a strip default
    EXPECT_FALSE (f.engine.ampBlendOverride().has_value());
}

// Follows one round trip, DIRT to CLEAN and back. The parameter write is a request; the state, the
// device and the kept values change when the engine ticks.
TEST (ChannelEngine, ParameterChangeSwitchesOnTheNextTick)
{
    EngineFixture f;
    f.host.set ("preamp_gain", 7.5f);
    f.host.set ("preamp_boost", 1.0f);

    // The console turns a program change into a write of the channel parameter.
    f.host.set ("underwater_channel", 0.0f);
    EXPECT_EQ (activeChannelIndex (f.host, f.engine.channels.lineup), 1);
    f.engine.tick();

    EXPECT_EQ (activeChannelIndex (f.host, f.engine.channels.lineup), 0);
    EXPECT_EQ (f.notified, 1);
    EXPECT_FLOAT_EQ (f.host.value ("preamp_device"), 1.0f);
    // Leaving a channel stores its values in a child of the channel node, so the 7.5 set on DIRT
    // must be found there while the live parameter already shows CLEAN's value.
    const auto dirt = findChannelChild (f.host.node(), 1);
    ASSERT_TRUE (dirt.isValid());
    EXPECT_DOUBLE_EQ (static_cast<double> (dirt["preamp_gain"]), 7.5);
    EXPECT_FLOAT_EQ (f.host.value ("preamp_gain"), 5.0f); // CLEAN on first visit: defaults
    EXPECT_FLOAT_EQ (f.host.value ("amp_blend_wet"), 1.0f);
    EXPECT_EQ (f.engine.ampBlendOverride(), std::optional<float> (1.0f));
    // CLEAN's Bass knob has the default text "7" on a sweep of 10, which gives 7 / 10 = 0.7.
    EXPECT_FLOAT_EQ (f.host.value ("preamp_meas1"), 0.7f);

    // Coming back restores what DIRT kept; the workspace records the switch as a step of its own.
    f.host.set ("underwater_channel", 1.0f);
    // The first round makes the switch; the others let the workspace tick on until the change can
    // be undone.
    f.ticks (14);
    EXPECT_FLOAT_EQ (f.host.value ("preamp_gain"), 7.5f);
    EXPECT_FLOAT_EQ (f.host.value ("preamp_boost"), 1.0f);
    EXPECT_TRUE (f.host.ws.canUndo());
    f.engine.tick();
    // Two switches, two notifications: the many ticks without a new request add none.
    EXPECT_EQ (f.notified, 2);
}

TEST (ChannelEngine, AHostValueLandingDuringASwitchIsTheNextRequest)
{
    // A host writes the channel from its own thread; here it lands while the switch it asked for
    // before is being made (when that switch writes the device parameter).
    EngineFixture f;
    // Acts as the host by writing the channel from inside the engine's own write of the device
    // parameter, so the overlap happens at the same point in each run without a second thread.
    struct HostWrite : juce::AudioProcessorParameter::Listener
    {
        FakeHost& host;
        bool done = false;
        explicit HostWrite (FakeHost& h) : host (h) {}
        void parameterValueChanged (int, float) override
        {
            // exchange returns the old flag, so the first callback makes the write and later
            // device changes do nothing.
            if (! std::exchange (done, true))
                host.set ("underwater_channel", 2.0f);
        }
        void parameterGestureChanged (int, bool) override {}
    } write { f.host };
    // Switching from DIRT to CLEAN moves this parameter from 2 to 1, which is what sets off the
    // listener.
    auto* device = f.host.parameters().getParameter ("preamp_device");
    device->addListener (&write);
    f.host.set ("underwater_channel", 0.0f);
    f.engine.tick();
    // write is destroyed before f, so it must be taken off while both exist, or the parameter
    // would keep a dangling listener.
    device->removeListener (&write);
    ASSERT_TRUE (write.done);
    EXPECT_EQ (f.channelParameter(), 2) << "the host's later value was written over";
    // The first tick finished the switch to 0 and left the 2 in place; this one finds parameter
    // and state different and follows the parameter.
    f.engine.tick();
    EXPECT_EQ (activeChannelIndex (f.host, f.engine.channels.lineup), 2);
    EXPECT_EQ (f.channelParameter(), 2);
}

TEST (ChannelEngine, MissingDeviceStillSwitches)
{
    EngineFixture f;
    // The later entries move down by one: DIRT's device is now at index 1 and DRIVE's at 2, while
    // the parameter still holds 2.
    f.host.library.erase (f.host.library.begin() + 1); // CLEAN's device is not installed
    f.host.apvts.state.setProperty ("preamp_meas2_pos", "3", nullptr);
    const auto device = f.host.value ("preamp_device");

    f.engine.switchChannel (0);
    EXPECT_EQ (activeChannelIndex (f.host, f.engine.channels.lineup), 0);
    EXPECT_EQ (f.host.missing, "revolt-bass-clean-0fba");
    // The missing device is kept by its rig id, together with the unchanged parameter value as the
    // selected index.
    EXPECT_EQ (f.host.selected, juce::roundToInt (device));
    EXPECT_FLOAT_EQ (f.host.value ("preamp_device"), device);
    EXPECT_FALSE (f.host.apvts.state.hasProperty ("preamp_meas2_pos"));

    // Back to a channel whose device exists: the missing name goes.
    f.engine.switchChannel (2);
    EXPECT_TRUE (f.host.missing.isEmpty());
    // DRIVE's device, found at index 2 instead of 3 because of the erased entry.
    EXPECT_FLOAT_EQ (f.host.value ("preamp_device"), 2.0f);
}

// When the state changes and the parameter does not, the engine brings the parameter into line
// without making a switch: nothing is saved for the channel left and no undo step appears.
TEST (ChannelEngine, RestoredStateMovesOnlyTheParameter)
{
    EngineFixture f;
    f.host.node().setProperty ("active", 2, nullptr); // as a restore or undo leaves it
    f.host.ws.rebaseActiveSnap();
    // Read after the rebase, so the growth checked below comes from the tick.
    const auto revision = f.host.ws.revision;
    f.engine.tick();
    EXPECT_EQ (f.channelParameter(), 2);
    EXPECT_FALSE (findChannelChild (f.host.node(), 1).isValid()); // no switch saved DIRT
    EXPECT_EQ (f.notified, 1);
    EXPECT_GT (f.host.ws.revision, revision);
    EXPECT_TRUE (f.host.ws.historySnap().undoList.empty());

    // A restored parameter adopted through channelIndex is not taken for a user switch.
    f.host.node().setProperty ("active", 0, nullptr);
    f.host.set ("underwater_channel", 0.0f);
    // Asking for the index before the tick accepts the parameter as it stands, so the tick finds
    // nothing new and notified stays at 1.
    EXPECT_EQ (f.engine.channelIndex(), 0);
    f.engine.tick();
    EXPECT_EQ (f.notified, 1);
}

TEST (ChannelEngine, SwitchBoundsAndDefaultsOfAnExistingState)
{
    EngineFixture f;
    // An index below the range is clamped to the first channel, and the parameter follows the
    // clamped value.
    f.engine.switchChannel (-5);
    EXPECT_EQ (activeChannelIndex (f.host, f.engine.channels.lineup), 0);
    EXPECT_EQ (f.channelParameter(), 0);
    // Switching to the channel already active must not add a child to the node.
    const auto saves = f.host.node().getNumChildren();
    f.engine.switchChannel (0);
    EXPECT_EQ (f.host.node().getNumChildren(), saves);

    f.host.set ("tuner_on", 0.0f);
    f.host.set ("cab_on", 0.0f);
    f.host.set ("cab_hpf_hz", 200.0f);
    f.host.set ("delay_on", 0.0f);
    // The node exists, so ensureChannelNode returns false. With that, restoreDefaults leaves the
    // tuner and cabinet switches off as they were set, but takes cab_hpf_hz from 200 back to 80
    // and turns the delay on again.
    f.engine.restoreDefaults (f.engine.channels.ensureChannelNode());
    EXPECT_FLOAT_EQ (f.host.value ("tuner_on"), 0.0f);
    EXPECT_FLOAT_EQ (f.host.value ("cab_on"), 0.0f);
    EXPECT_FLOAT_EQ (f.host.value ("cab_hpf_hz"), 80.0f);
    EXPECT_FLOAT_EQ (f.host.value ("delay_on"), 1.0f);
}

TEST (ChannelEngine, RemovedChannelNodeIsRebuiltInOneGesture)
{
    EngineFixture f;
    f.engine.switchChannel (2);
    f.host.apvts.state.removeChild (f.host.node(), nullptr);
    f.host.set ("tuner_on", 0.0f);
    f.host.ws.commitLive();
    // Counted after commitLive, so the test's own edits are not mistaken for a step made by the
    // rebuild.
    const auto entries = f.host.ws.historySnap().undoList.size();

    f.engine.tick();
    ASSERT_TRUE (f.host.node().isValid());
    // The device still in use is DRIVE's: the search from the default channel finds it.
    EXPECT_EQ (activeChannelIndex (f.host, f.engine.channels.lineup), 2);
    EXPECT_EQ (f.channelParameter(), 2);
    // Unlike the defaults of an existing state above, a rebuilt node also resets the tuner switch.
    EXPECT_FLOAT_EQ (f.host.value ("tuner_on"), 1.0f);
    EXPECT_EQ (f.host.ws.historySnap().undoList.size(), entries);
    // One notification for the switch and the rebuild together, as the rebuild ends on the channel
    // that was already active.
    EXPECT_EQ (f.notified, 1);
}
} // namespace

#include "processor/AmpProcessor.h"
#include "processor/ProcessorHost.h"
#include "testkit/TempDir.h"

namespace
{
TEST (ChannelEngine, ProductFactoryBuildsOverTheProcessor)
{
    mbtest::ScopedHome home;
    const auto& product = zephyramp::underwater::product;
    ASSERT_NE (product.createEngine, nullptr);
    zephyramp::AmpProcessor processor (product);
    auto engine = product.createEngine (processor);
    ASSERT_NE (engine, nullptr);
    EXPECT_TRUE (engine->usesCabinetSlots());

    // An empty library: the default channel, its forced blend absent, and a switch by parameter.
    EXPECT_EQ (engine->channelIndex(), 1);
    EXPECT_FALSE (engine->ampBlendOverride().has_value());
    auto* channel = processor.parameters.getParameter ("underwater_channel");
    // setValueNotifyingHost takes a value from 0 to 1, so channel 0 has to pass through the
    // parameter's own range first.
    channel->setValueNotifyingHost (channel->convertTo0to1 (0.0f));
    engine->tick();
    EXPECT_EQ (engine->ampBlendOverride(), std::optional<float> (1.0f));
    EXPECT_EQ (processor.parameters.state.getChildWithName ("underwater")["active"].toString(), "0");

    auto* host = zephyramp::processorHostOf (engine.get());
    ASSERT_NE (host, nullptr);
    juce::ValueTree tagged ("state");
    host->addProductTags (tagged);
    EXPECT_EQ (tagged["chain"].toString(), "bass");
    host->setSavedRevision (7);
    EXPECT_EQ (processor.savedRevision(), 7u);
}
} // namespace

namespace
{
// Returns the same static object on each call, because the test below compares addresses. The
// changed world gives the channel node another name in the state tree.
const zephyramp::channels::Lineup& probeLineup()
{
    static const zephyramp::channels::Lineup probe = [] {
        auto l = zephyramp::underwater::lineup();
        l.world = "probe";
        return l;
    }();
    return probe;
}

// Guards against a factory that uses the bass lineup directly: a copy of the product with another
// lineup must yield an engine, and a state child, that follow the copy.
TEST (ChannelEngine, ProductFactoryFollowsTheRecordsLineup)
{
    mbtest::ScopedHome home;
    auto product = zephyramp::underwater::product;
    product.lineup = &probeLineup;
    zephyramp::AmpProcessor processor (product);
    auto* engine = dynamic_cast<zephyramp::channels::Engine*> (processor.engine());
    ASSERT_NE (engine, nullptr);
    EXPECT_EQ (&engine->channels.lineup, &probeLineup());
    EXPECT_TRUE (processor.parameters.state.getChildWithName ("probe").isValid());
    EXPECT_FALSE (processor.parameters.state.getChildWithName ("underwater").isValid());
}
} // namespace
