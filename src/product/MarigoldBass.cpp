/*
 * Describes one bass amp product as data: a record of constants and function pointers for the
 * processor, and a lineup of channels, strip defaults and cabinets. The lineup is built once, and
 * cabinetIndex, addParameters and the defaults hooks all read that same object, so the parameter
 * layout and the defaults record agree. addParameters fills a fresh defaults record from it before
 * creating the bass parameters, while applyDefaults writes the same values into a record its
 * caller owns.
 */
#include "product/MarigoldBass.h"

#include "processor/AmpProcessor.h"
#include "processor/ChannelEngine.h"
#include "processor/Choices.h"
#include "processor/Parameters.h"
#include "params/ParameterRef.h"
#include "panel/AboutBadge.h"
#include "underwater/EditorFactory.h"

namespace zephyramp::underwater
{
// The badge is installed on each call and ahead of makeEditor, so it is in place before the
// consoles are built.
juce::AudioProcessorEditor* makeProductEditor (AmpProcessor& processor)
{
    face::installAboutBadge();
    return makeEditor (processor.faceView());
}

// The initialisers are positional: their order has to match the members of Product, and the names
// in the comments are not checked by the compiler. The lineup is given as a function's address, so
// constructing this record does not build it.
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
    using params::Key;

    channels::Lineup l;
    l.world = "underwater";
    l.channelParamId = params::idOf (Key::underwaterChannel);
    l.defaultIrName = "4x10-classic";

    // Fills in what the three channels share, a Plate reverb with reverb and delay mix at zero, so
    // the table below shows only what differs.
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
    // A channel's position is its value in the channel parameter and what defaultChannel counts
    // in, so the default of 1 means DIRT. Reordering the entries changes what a stored choice
    // selects.
    l.channels = {
        channel ("CLEAN", "revolt-bass-clean-0fba", 6, 1.0f, true),
        channel ("DIRT", "revolt-bass-dirt-e9d4", 0, 0.8f, false),
        channel ("DRIVE", "revolt-bass-drive-2655", 0, 0.9f, false),
    };
    l.pairChannels = false;
    for (const auto key : { Key::ampBlendWet, Key::octave, Key::chorus, Key::compThreshold })
        l.extraChannelIds.add (params::idOf (key));
    // Switches are held as 0 or 1, the rest as plain values such as a ratio of 4. The compressor
    // character is looked up by name, so reordering compCharacters does not change the choice.
    l.stripDefaults = {
        StripDefault { params::idOf (Key::ampBlendInvert), 0.0f },
        StripDefault { params::idOf (Key::compOn), 1.0f },
        StripDefault { params::idOf (Key::comp), 0.75f },
        StripDefault { params::idOf (Key::compRatio), 4.0f },
        StripDefault { params::idOf (Key::compCharacter), static_cast<float> (params::compCharacters.indexOf ("Opto")) },
        StripDefault { params::idOf (Key::octavePresent), 1.0f },
        StripDefault { params::idOf (Key::octaveOn), 1.0f },
        StripDefault { params::idOf (Key::filterPresent), 0.0f },
        StripDefault { params::idOf (Key::chorusPresent), 1.0f },
        StripDefault { params::idOf (Key::chorusOn), 1.0f },
        StripDefault { params::idOf (Key::bassHpfOn), 1.0f },
        StripDefault { params::idOf (Key::bassLpfOn), 1.0f },
        StripDefault { params::idOf (Key::delayPresent), 0.0f },
        StripDefault { params::idOf (Key::reverbPresent), 1.0f },
        StripDefault { params::idOf (Key::reverbOn), 1.0f },
    };
    l.defaultChannel = 1;
    l.usesCabinetSlots = true;
    // cabinetIndex returns positions in this list, so a recipe inserted before the end shifts
    // those after it; rock-14-1x15-thump is at 6 now.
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
    // buildLineup must not call lineup, even indirectly: re-entering the initialisation of a local
    // static is undefined behaviour.
    static const channels::Lineup built = buildLineup();
    return built;
}

// Compares the ids in list order and skips entries without one. A result of 0 can mean the first
// cabinet or an unknown id, so callers that care must check the id themselves.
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

    const auto& row = params::row (params::Key::underwaterChannel);
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { row.id, 1 }, row.name, names, l.defaultChannel));

    // Starts from the record's own initial values, so fields the lineup does not set keep them.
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

    // The empty check above keeps the upper bound from becoming -1. With three channels, a
    // defaultChannel of 5 becomes 2.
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

    // Only the keys listed in the switch have a field in the record; other strip defaults, such as
    // the compressor ratio, are passed over here. Switches turn on above 0.5, while the compressor
    // mix takes the number itself, 0.75 for this lineup.
    for (const auto& row : from.stripDefaults)
    {
        using params::Key;
        const auto on = row.value > 0.5f;
        switch (params::keyOf (row.id))
        {
            case Key::comp: d.compMix = row.value; break;
            case Key::bassLpfOn: d.bassLpfOn = on; break;
            case Key::compOn: d.compOn = on; break;
            case Key::filterPresent: d.filterPresent = on; break;
            case Key::reverbPresent: d.reverbPresent = on; break;
            case Key::compPresent: d.compPresent = on; break;
            case Key::octavePresent: d.octavePresent = on; break;
            default: break;
        }
    }
}
} // namespace zephyramp::underwater
