/*
 * Pins the bass product's data and follows it on its way to parameter defaults. The product record
 * names the functions that supply its lineup, defaults, engine and editor. The lineup's default
 * channel and overrides are written into a defaults record, and that record then shapes the
 * parameter layout. The later tests use a hand-made lineup, so they show the rules of that path
 * apart from the bass product's own values.
 */
#include "product/MarigoldBass.h"

#include "processor/ChannelEngine.h"
#include "processor/Parameters.h"
#include "underwater/EditorFactory.h"

#include "testkit/BareProcessor.h"

#include <gtest/gtest.h>

namespace
{
using namespace zephyramp;

TEST (BassProduct, RecordSelectsTheBassChain)
{
    const auto& p = underwater::product;
    EXPECT_STREQ (p.id, "MarigoldBass");
    EXPECT_STREQ (p.version, "1.0.0");
    EXPECT_EQ (p.kind, 1);
    EXPECT_TRUE (p.hasTuner);
    EXPECT_TRUE (p.viewLitByGuitar);
    EXPECT_DOUBLE_EQ (p.tunerLowestHz, 25.0);
    EXPECT_EQ (p.legacyOffsetKey, nullptr);
    EXPECT_EQ (p.defaultCabinetRecipe, nullptr);
    // Comparing addresses checks how the record is wired without running the functions.
    EXPECT_EQ (p.addParameters, &underwater::addParameters);
    EXPECT_EQ (p.applyDefaults, &underwater::applyDefaults);
    EXPECT_EQ (p.createEngine, &underwater::createEngine);
    EXPECT_EQ (p.makeEditor, &underwater::makeProductEditor);
    EXPECT_EQ (p.lineup, &underwater::lineup);
}

TEST (BassProduct, LineupDefaultsFillAFreshRecord)
{
    ProductDefaults d;
    underwater::applyDefaults (underwater::product, d);

    // These come from the default channel, index 1 in the lineup: its model id, its reverb type
    // and, further down, its blend of 0.8.
    EXPECT_EQ (d.preferredDevice, "revolt-bass-dirt-e9d4");
    EXPECT_EQ (d.reverbType, "Plate");
    EXPECT_FLOAT_EQ (d.reverbMix, 0.0f);
    EXPECT_FLOAT_EQ (d.delayMix, 0.0f);
    EXPECT_FLOAT_EQ (d.ampBlendWet, 0.8f);
    EXPECT_FLOAT_EQ (d.outBoost, 3.0f);
    EXPECT_FLOAT_EQ (d.compMix, 0.75f);
    EXPECT_TRUE (d.bassLpfOn);
    EXPECT_TRUE (d.compOn);
    EXPECT_FALSE (d.filterPresent);
    EXPECT_TRUE (d.reverbPresent);
    EXPECT_FALSE (d.compPresent);
    EXPECT_TRUE (d.octavePresent);
    // Untouched by the lineup.
    EXPECT_EQ (d.stereoMode, 0);
    EXPECT_TRUE (d.delayOn);
    EXPECT_TRUE (d.reverbOn);
    EXPECT_FLOAT_EQ (d.eqBand1Hz, 400.0f);
    EXPECT_FALSE (d.knobsFromDevice);
}

TEST (BassProduct, LineupHoldsChannelsStripAndCabinets)
{
    const auto& l = underwater::lineup();
    // Equal addresses show that the calls return one shared object and do not build a new lineup
    // each time.
    EXPECT_EQ (&l, &underwater::lineup());
    EXPECT_EQ (l.world, "underwater");
    EXPECT_EQ (l.channelParamId, "underwater_channel");
    EXPECT_EQ (l.defaultIrName, "4x10-classic");
    EXPECT_EQ (l.defaultChannel, 1);
    EXPECT_TRUE (l.usesCabinetSlots);
    EXPECT_FALSE (l.pairChannels);
    EXPECT_FALSE (l.outBoost.has_value());
    EXPECT_EQ (l.extraChannelIds, juce::StringArray ({ "amp_blend_wet", "octave", "chorus", "comp_threshold" }));

    // Must stop the test on failure, because the loop below indexes three channels.
    ASSERT_EQ (l.channels.size(), 3u);
    struct Expected { const char* name; const char* model; int cabinet; float blend; bool locked; };
    // Cabinet 6 is the position cabinetIndex returns for "rock-14-1x15-thump", and 0 the one for
    // "rock-03-8x10-stack".
    const Expected expected[] = { { "CLEAN", "revolt-bass-clean-0fba", 6, 1.0f, true },
                                  { "DIRT", "revolt-bass-dirt-e9d4", 0, 0.8f, false },
                                  { "DRIVE", "revolt-bass-drive-2655", 0, 0.9f, false } };
    for (size_t i = 0; i < 3; ++i)
    {
        const auto& c = l.channels[i];
        EXPECT_EQ (c.name, expected[i].name);
        EXPECT_EQ (c.modelId, expected[i].model);
        EXPECT_EQ (c.cabinet, expected[i].cabinet);
        EXPECT_EQ (c.ampBlend, expected[i].blend);
        EXPECT_EQ (c.ampBlendLocked, expected[i].locked);
        EXPECT_EQ (c.reverbType, "Plate");
        EXPECT_EQ (c.reverbMix, 0.0f);
        EXPECT_FALSE (c.selectorName.has_value());
        EXPECT_FALSE (c.preampGain.has_value());
    }

    ASSERT_EQ (l.stripDefaults.size(), 15u);
    EXPECT_EQ (l.stripDefaults[4].id, "comp_character");
    EXPECT_FLOAT_EQ (l.stripDefaults[4].value, 2.0f); // "Opto"

    ASSERT_EQ (l.cabinets.size(), 12u);
    for (const auto& cab : l.cabinets)
    {
        EXPECT_TRUE (cab.horn);
        EXPECT_FALSE (cab.box.has_value());
        EXPECT_FALSE (cab.micModel.has_value());
        EXPECT_TRUE (cab.recipeId.has_value());
    }
}

TEST (BassProduct, CabinetIndexOfRecipeIds)
{
    // The match is exact and case-sensitive. An unknown or empty id gives 0, which is also the
    // first cabinet's index, so the result alone does not tell whether the id was found.
    const std::pair<const char*, int> cases[] = {
        { "rock-03-8x10-stack", 0 }, { "rock-14-1x15-thump", 6 }, { "modern-13-4x6-neo", 11 },
        { "Modern-13-4x6-neo", 0 },  { "", 0 },                   { "top12-01-4x12-selfish-gene", 0 },
    };
    for (const auto& [id, index] : cases)
        EXPECT_EQ (underwater::cabinetIndex (id), index) << id;
}

TEST (BassProduct, LineupDefaultsFollowTheLineup)
{
    // A lineup without overrides whose default channel sets no blend leaves the fresh values.
    channels::Lineup plain;
    channels::ChannelEntry channel;
    channel.name = "ONLY";
    channel.modelId = "only-rig";
    channel.reverbType = "Hall";
    channel.delayMix = 12.0f;
    plain.channels = { channel };
    plain.defaultChannel = 7; // clamped to the last channel
    plain.outBoost = 6.0f;

    ProductDefaults d;
    underwater::applyLineupDefaults (plain, d);
    EXPECT_EQ (d.preferredDevice, "only-rig");
    EXPECT_EQ (d.reverbType, "Hall");
    EXPECT_FLOAT_EQ (d.delayMix, 12.0f);
    // The channel sets no reverb mix, so the 30 of a fresh record stays, while the delay mix it
    // does set replaces the old value.
    EXPECT_FLOAT_EQ (d.reverbMix, 30.0f);
    EXPECT_FLOAT_EQ (d.outBoost, 6.0f);

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    createBassParameters (layout, d);
    // The host comes before the tree because the tree registers its parameters with it and keeps a
    // reference to it, so the host must be destroyed last.
    mbtest::BareProcessor host;
    juce::AudioProcessorValueTreeState tree (host, nullptr, "state", std::move (layout));

    // JUCE reports defaults normalised to 0..1; converting them back allows comparison in the
    // parameter's own units. The id must exist in the layout, since the pointer is used directly.
    const auto plainDefault = [&tree] (const char* id) {
        auto* p = tree.getParameter (id);
        return p->convertFrom0to1 (p->getDefaultValue());
    };
    EXPECT_EQ (host.getParameters().size(), 40);
    EXPECT_FLOAT_EQ (plainDefault ("comp"), 0.5f);
    EXPECT_FLOAT_EQ (plainDefault ("comp_on"), 1.0f);
    // Only the lineup step ran here, so these two show the fresh values, opposite to what the bass
    // product's own applyDefaults sets.
    EXPECT_FLOAT_EQ (plainDefault ("filter_present"), 1.0f);
    EXPECT_FLOAT_EQ (plainDefault ("reverb_present"), 0.0f);
    EXPECT_FLOAT_EQ (plainDefault ("bass_lpf_on"), 0.0f);
    EXPECT_FLOAT_EQ (plainDefault ("amp_blend_wet"), 1.0f);

    ProductDefaults untouched;
    // With no channels there is nothing to clamp to or read from, so the record must come back
    // with its fresh values.
    underwater::applyLineupDefaults (channels::Lineup {}, untouched);
    EXPECT_TRUE (untouched.preferredDevice.isEmpty());
    EXPECT_FLOAT_EQ (untouched.reverbMix, 30.0f);
}
} // namespace
