#include "product/MarigoldBass.h"

#include "processor/AmpProcessor.h"
#include "processor/ChannelEngine.h"
#include "processor/Choices.h"
#include "processor/Parameters.h"
#include "panel/AboutBadge.h"
#include "underwater/EditorFactory.h"

namespace zephyramp::underwater
{
juce::AudioProcessorEditor* makeProductEditor (AmpProcessor& processor)
{
    face::installAboutBadge();
    return makeEditor (processor.faceView());
}

const Product product {
    /* id */ "MarigoldBass",
    /* makeEditor */ &makeProductEditor,
    /* addParameters */ &addParameters,
    /* createEngine */ &createEngine,
    /* legacyOffsetKey */ nullptr,
    /* applyDefaults */ &applyDefaults,
    /* hasTuner */ true,
    /* kind */ 1,
    /* guitarComp */ false,
    /* guitarOctave */ false,
    /* guitarDrive */ false,
    /* guitarPhaser */ false,
    /* fixedHighCut */ false,
    /* tunerLowestHz */ 25.0,
    /* viewLitByGuitar */ true,
    /* defaultCabinetRecipe */ nullptr,
    /* version */ "1.0.0",
    /* lineup */ &lineup,
};

namespace
{
channels::Lineup buildLineup()
{
    using channels::CabinetEntry;
    using channels::ChannelEntry;
    using channels::StripDefault;

    channels::Lineup l;
    l.world = "underwater";
    l.channelParamId = "underwater_channel";
    l.defaultIrName = "4x10-classic";

    const auto channel = [] (const char* name, const char* modelId, int cabinet, float blend, bool locked) {
        ChannelEntry c;
        c.name = name;
        c.modelId = modelId;
        c.reverbType = "Plate";
        c.reverbMix = 0.0f;
        c.delayMix = 0.0f;
        c.cabinet = cabinet;
        c.ampBlend = blend;
        c.ampBlendLocked = locked;
        return c;
    };
    l.channels = {
        channel ("CLEAN", "revolt-bass-clean-0fba", 6, 1.0f, true),
        channel ("DIRT", "revolt-bass-dirt-e9d4", 0, 0.8f, false),
        channel ("DRIVE", "revolt-bass-drive-2655", 0, 0.9f, false),
    };
    l.pairChannels = false;
    l.extraChannelIds = { "amp_blend_wet", "octave", "chorus", "comp_threshold" };
    l.stripDefaults = {
        StripDefault { "amp_blend_invert", 0.0f },
        StripDefault { "comp_on", 1.0f },
        StripDefault { "comp", 0.75f },
        StripDefault { "comp_ratio", 4.0f },
        StripDefault { "comp_character", static_cast<float> (params::compCharacters.indexOf ("Opto")) },
        StripDefault { "octave_present", 1.0f },
        StripDefault { "octave_on", 1.0f },
        StripDefault { "filter_present", 0.0f },
        StripDefault { "chorus_present", 1.0f },
        StripDefault { "chorus_on", 1.0f },
        StripDefault { "bass_hpf_on", 1.0f },
        StripDefault { "bass_lpf_on", 1.0f },
        StripDefault { "delay_present", 0.0f },
        StripDefault { "reverb_present", 1.0f },
        StripDefault { "reverb_on", 1.0f },
    };
    l.defaultChannel = 1;
    l.usesCabinetSlots = true;
    for (const auto* recipe : { "rock-03-8x10-stack", "rock-09-6x10-wall", "rock-08-4x10-crunch",
                                "modern-02-4x10-sheen", "metal-14-2x12-torque", "punk-07-2x10-gutter",
                                "rock-14-1x15-thump", "modern-18-1x15-extended", "punk-17-1x12-squat",
                                "rock-17-1x12-club", "punk-19-4x6-box", "modern-13-4x6-neo" })
    {
        CabinetEntry cab;
        cab.horn = true;
        cab.recipeId = juce::String (recipe);
        l.cabinets.push_back (cab);
    }
    return l;
}
} // namespace

const channels::Lineup& lineup()
{
    static const channels::Lineup built = buildLineup();
    return built;
}

int cabinetIndex (const juce::String& recipeId)
{
    const auto& cabinets = lineup().cabinets;
    for (size_t i = 0; i < cabinets.size(); ++i)
        if (cabinets[i].recipeId.has_value() && *cabinets[i].recipeId == recipeId)
            return static_cast<int> (i);
    return 0;
}

void addParameters (const Product&, juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    const auto& l = lineup();

    juce::StringArray names;
    for (const auto& channel : l.channels)
        names.add (channel.name);

    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { l.channelParamId, 1 }, "Channel",
                                                              names, l.defaultChannel));

    ProductDefaults defaults;
    applyLineupDefaults (l, defaults);
    createBassParameters (layout, defaults);
}

void applyDefaults (const Product&, ProductDefaults& defaults)
{
    applyLineupDefaults (lineup(), defaults);
}

void applyLineupDefaults (ProductDefaults& defaults)
{
    applyLineupDefaults (lineup(), defaults);
}

void applyLineupDefaults (const channels::Lineup& from, ProductDefaults& d)
{
    if (from.channels.empty())
        return;

    const auto index = juce::jlimit (0, static_cast<int> (from.channels.size()) - 1, from.defaultChannel);
    const auto& channel = from.channels[static_cast<size_t> (index)];

    d.preferredDevice = channel.modelId;
    d.reverbType = channel.reverbType;
    d.delayMix = channel.delayMix;
    if (channel.reverbMix.has_value())
        d.reverbMix = *channel.reverbMix;
    if (from.outBoost.has_value())
        d.outBoost = *from.outBoost;
    if (channel.ampBlend.has_value())
        d.ampBlendWet = *channel.ampBlend;

    for (const auto& row : from.stripDefaults)
    {
        const auto on = row.value > 0.5f;
        if (row.id == "comp")
            d.compMix = row.value;
        else if (row.id == "bass_lpf_on")
            d.bassLpfOn = on;
        else if (row.id == "comp_on")
            d.compOn = on;
        else if (row.id == "filter_present")
            d.filterPresent = on;
        else if (row.id == "reverb_present")
            d.reverbPresent = on;
        else if (row.id == "comp_present")
            d.compPresent = on;
        else if (row.id == "octave_present")
            d.octavePresent = on;
    }
}
} // namespace zephyramp::underwater
