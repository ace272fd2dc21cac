/*
 * Calls the channel logic directly over the fake host, with no engine and no ticks, so each effect
 * can be read right after the call. The tests go from a device's knobs to the parameter ids and
 * labels they use, then to the creation of the channel node, the loading and saving of a channel's
 * values, and the cabinet slots with their render requests. Out-of-range input matters throughout,
 * because stored state may hold anything.
 */
#include "ChannelFixture.h"

#include "processor/Channels.h"

#include <gtest/gtest.h>

namespace
{
using namespace zephyramp::channels;
using mbtest::FakeHost;

const Lineup& bass()
{
    return zephyramp::underwater::lineup();
}

/** Counts host notifications of one parameter. */
struct WriteCounter : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override { ++writes; }
    void parameterGestureChanged (int, bool) override {}
    int writes = 0;
};

// The first argument is the channel and the second counts knobs from the left. The ids depend on
// the channel's device: swept knobs take the preamp_meas ids, a device without tone knobs falls
// back to the amp EQ, and a curve knob has a separate lookup.
TEST (DeviceKnobs, SortsKnobsIntoIdsLabelsAndSelectors)
{
    FakeHost host;
    Channels ch (host, bass());

    // CLEAN: three swept knobs and a filter knob.
    EXPECT_EQ (ch.knobParameterId (0, 0), "preamp_meas1");
    EXPECT_EQ (ch.knobParameterId (0, 2), "preamp_meas3");
    EXPECT_EQ (ch.knobParameterId (0, 3), "");
    EXPECT_EQ (classifyKnobs (ch.toneKnobs (0)).filter, 3);
    // The filter knob is left out, and " MID " loses its spaces.
    EXPECT_EQ (ch.deviceKnobLabels (0), juce::StringArray ({ "Bass", "MID", "Treble" }));
    EXPECT_EQ (ch.toneKnobIndex (0, 1), 1);
    EXPECT_EQ (ch.toneKnobIndex (0, 2), 2);

    // DIRT: no tone knobs, the amp EQ stands in.
    EXPECT_EQ (ch.knobParameterId (1, 0), "preamp_eq_lo_db");
    EXPECT_EQ (ch.knobParameterId (1, 1), "preamp_eq_b1_db");
    EXPECT_EQ (ch.knobParameterId (1, 2), "preamp_eq_hi_db");
    EXPECT_EQ (ch.deviceKnobLabels (1), juce::StringArray ({ "Bass", "Middle", "Treble" }));
    EXPECT_EQ (ch.toneKnobIndex (1, 0), 0);

    // Kept ids: gain, boost, the knob ids of every channel, the filter knob, selectors and extras.
    for (const auto* id : { "preamp_gain", "preamp_meas1", "preamp_eq_lo_db", "preamp_meas4", "preamp_sel1",
                            "delay_div", "amp_blend_wet", "comp_threshold" })
        EXPECT_TRUE (ch.channelIds.contains (id)) << id;

    // Two rows from four controls: the gain control and the control with a single value are not
    // offered. boost starts at index 0, its "off" value.
    const auto rows = ch.selectorRows (0);
    ASSERT_EQ (rows.size(), 2u);
    EXPECT_EQ (rows[0].name, "boost");
    EXPECT_EQ (rows[0].chosen, 0);
    EXPECT_EQ (rows[1].name, "bright");
    EXPECT_FALSE (rows[1].overridden);
    EXPECT_TRUE (ch.selectorRows (1).empty());

    // A curve knob gives no knob id but a curve id.
    host.library[2].tone = { mbtest::sweptKnob ("Voice", 0) };
    // DIRT's device is edited after ch was built and the answers below change with it, so knobs
    // must be looked up in the library at each call and not cached.
    host.library[2].tone[0].positions = { { "a", 0.0, 2 }, { "b", 0.0, 2 } };
    EXPECT_EQ (ch.knobParameterId (1, 0), "");
    EXPECT_TRUE (ch.deviceKnobLabels (1).isEmpty());
    EXPECT_EQ (ch.curveKnobParameterId (1, 0), "preamp_meas1");
}

// A swept knob rests at its default over the sweep, clamped: 7 / 10 = 0.7, and 12 / 10 becomes
// 1.0. A knob with positions uses the index over the last index: p1 of three is 1 / 2, p1 of five
// is 1 / 4. A single position gives 0, where that division would be by zero. Text that is no
// number, or names no position, gives the middle, 0.5.
TEST (DeviceKnobs, DefaultPositions)
{
    struct Case
    {
        int sweep;
        const char* defaultText;
        int positions;
        double expected;
    };
    for (const auto& c : { Case { 10, "7", 0, 0.7 }, Case { 10, "12", 0, 1.0 }, Case { 10, "x", 0, 0.5 },
                           Case { 0, "p1", 3, 0.5 }, Case { 0, "p1", 5, 0.25 }, Case { 0, "p0", 1, 0.0 },
                           Case { 0, "nope", 3, 0.5 } })
    {
        auto knob = mbtest::sweptKnob ("k", c.sweep, c.defaultText);
        for (int i = 0; i < c.positions; ++i)
            knob.positions.push_back ({ "p" + juce::String (i), 0.0, 0 });
        EXPECT_DOUBLE_EQ (knobDefaultPosition (knob), c.expected) << c.defaultText << " of " << c.positions;
    }
}

TEST (ChannelState, FreshNodeStartsOnTheChannelOfTheDevice)
{
    {
        // Device 0 belongs to no channel, so the default channel 1 is taken and the parameter
        // moves from 0 to 2, DIRT's device.
        FakeHost host; // the default device is selected
        Channels ch (host, bass());
        EXPECT_TRUE (ch.ensureChannelNode());
        EXPECT_EQ (activeChannelIndex (host, bass()), 1);
        EXPECT_EQ (host.value ("preamp_device"), 2.0f); // DIRT's device put into effect
        // The result tells whether the node was made by this call; restoreDefaults in the engine
        // tests depends on that difference.
        EXPECT_FALSE (ch.ensureChannelNode());
    }
    {
        FakeHost host;
        // Set before the node exists: a device that belongs to a channel decides the first
        // channel, ahead of the default one.
        host.set ("preamp_device", 1.0f); // CLEAN's device, default channel DIRT
        Channels ch (host, bass());
        EXPECT_TRUE (ch.ensureChannelNode());
        EXPECT_EQ (activeChannelIndex (host, bass()), 0);

        // Reading clamps the stored index to the three channels: 7 reads as 2 and -3 as 0.
        for (const auto& [stored, read] : { std::pair { 7, 2 }, std::pair { -3, 0 }, std::pair { 1, 1 } })
        {
            host.node().setProperty ("active", stored, nullptr);
            EXPECT_EQ (activeChannelIndex (host, bass()), read);
        }
    }
}

TEST (ChannelState, ChannelDefaultsAndLoading)
{
    FakeHost host;
    Channels ch (host, bass());
    // Defaults come from several places: values given for the channel, the resting position of a
    // device knob (Bass, 7 / 10 = 0.7), and the parameter's own default. An unknown id gives 0
    // instead of failing.
    EXPECT_FLOAT_EQ (ch.channelDefaultValue (1, "delay_mix"), 0.0f);
    EXPECT_FLOAT_EQ (ch.channelDefaultValue (2, "amp_blend_wet"), 0.9f);
    EXPECT_FLOAT_EQ (ch.channelDefaultValue (0, "reverb_type"), 3.0f); // Plate
    EXPECT_FLOAT_EQ (ch.channelDefaultValue (0, "preamp_meas1"), 0.7f);
    EXPECT_FLOAT_EQ (ch.channelDefaultValue (0, "preamp_gain"), 5.0f); // the parameter's own default
    EXPECT_FLOAT_EQ (ch.channelDefaultValue (0, "no_such_id"), 0.0f);

    host.set ("preamp_gain", 8.0f);
    ch.setToneSwitch (ToneSwitch::bright, true);
    // An empty tree stands for a channel without kept values, so everything goes to its default,
    // including the bright switch turned on above.
    ch.loadChannel (1, {});
    EXPECT_FLOAT_EQ (host.value ("preamp_gain"), 5.0f);
    EXPECT_FALSE (toneSwitch (host, "underwater", ToneSwitch::bright));

    // Damaged or out-of-range kept values clamp or take the channel's default.
    juce::ValueTree damaged ("channel");
    damaged.setProperty ("i", 1, nullptr);
    // Text that yields no finite number cannot be clamped, so this value falls back to the default
    // of 5.
    damaged.setProperty ("preamp_gain", "nan", nullptr);
    // The remaining values are numbers and go to the nearest end of their range: delay_mix to its
    // top, reverb_type to 0, and slot 99 to 11, the last of twelve.
    damaged.setProperty ("delay_mix", 1.0e9, nullptr);
    damaged.setProperty ("reverb_type", -40, nullptr);
    damaged.setProperty ("cabinet_slot", 99, nullptr);
    // Moved away from 5 first, so the check below shows that the load really wrote the default.
    host.set ("preamp_gain", 8.0f);
    ch.loadChannel (1, damaged);
    EXPECT_FLOAT_EQ (host.value ("preamp_gain"), 5.0f);
    EXPECT_FLOAT_EQ (host.value ("delay_mix"), host.apvts.getParameter ("delay_mix")->convertFrom0to1 (1.0f));
    EXPECT_FLOAT_EQ (host.value ("reverb_type"), 0.0f);
    EXPECT_EQ (ch.cabinetIndex(), 11);

    // Saving and loading the same values writes nothing.
    auto child = channelChild (ch.channelNode(), 1);
    ch.saveChannel (child);
    // Listens to every parameter of the processor: loading must compare before it writes, or a
    // reload of equal values would reach the host as automation.
    WriteCounter counter;
    for (auto* p : host.processor.getParameters())
        p->addListener (&counter);
    ch.loadChannel (1, child);
    EXPECT_EQ (counter.writes, 0);
    // counter goes out of scope before host, so it has to be removed from each parameter here.
    for (auto* p : host.processor.getParameters())
        p->removeListener (&counter);
}

TEST (CabinetSlots, SlotInUseNamesAndRequests)
{
    FakeHost host;
    Channels ch (host, bass());
    // With CLEAN active and no slot stored, the index comes from the channel itself, slot 6.
    ch.channelNode().setProperty ("active", 0, nullptr);
    EXPECT_EQ (ch.cabinetIndex(), 6);
    EXPECT_TRUE (ch.cabinetRecipeText (6).contains ("1x15")) << ch.cabinetRecipeText (6);
    EXPECT_TRUE (ch.cabinetRecipeName (0).isNotEmpty());
    // Names outside slots 0 to 11 are empty, whereas a stored slot outside that range is clamped,
    // as the pairs below show: 40 reads as 11 and -2 as 0.
    EXPECT_TRUE (ch.cabinetRecipeName (-1).isEmpty());
    EXPECT_TRUE (ch.cabinetRecipeName (12).isEmpty());

    for (const auto& [stored, read] : { std::pair { 40, 11 }, std::pair { -2, 0 } })
    {
        ch.channelNode().setProperty ("cabinet_slot", stored, nullptr);
        EXPECT_EQ (ch.cabinetIndex(), read);
    }

    // Drops requests made so far, so the counts below start from zero.
    host.renders.clear();
    ch.selectCabinet (3);
    // Choosing the same slot again still asks for a render, which makes two.
    ch.selectCabinet (3);
    EXPECT_EQ (host.renders.size(), 2u);

    const auto text = ch.cabinetRecipeText (5);
    ch.requestRecipe (text);
    // A repeated recipe text is not requested again, unlike a repeated slot: the count goes from 2
    // to 3, not to 4.
    ch.requestRecipe (text);
    EXPECT_EQ (host.renders.size(), 3u);
    EXPECT_EQ (ch.requestedRecipeText(), text);
    // Text that does not parse as a recipe is dropped without a request.
    ch.requestRecipe ("not a recipe");
    EXPECT_EQ (host.renders.size(), 3u);

    // A changed "cab_ir_from" forgets the pending text.
    host.apvts.state.setProperty ("cab_ir_from", "my/file.wav", nullptr);
    EXPECT_TRUE (ch.requestedRecipeText().isEmpty());
    EXPECT_TRUE (ch.requestedRecipe.isEmpty());
}
} // namespace
