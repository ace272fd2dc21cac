#pragma once

// The constant channel lineup of a channel product: its channels, the values that come with
// them, the strip defaults and the cabinet slots the channels choose from.

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace zephyramp::channels
{
struct ChannelEntry
{
    juce::String name;       // shown in the channel choice
    juce::String modelId;    // rig id of the device the channel plays
    juce::String reverbType; // a name of params::reverbTypes
    std::optional<float> reverbMix;
    float delayMix = 0.0f;
    std::optional<juce::String> selectorName; // a device selector the channel sets
    juce::String selectorValue;
    int cabinet = 0;         // index into Lineup::cabinets
    std::optional<float> ampBlend;
    bool ampBlendLocked = false;
    std::optional<float> preampGain;
};

/** A parameter value (plain units) written when defaults are restored. */
struct StripDefault
{
    juce::String id;
    float value = 0.0f;
};

struct CabinetEntry
{
    std::optional<juce::String> box;
    bool horn = true;
    std::optional<juce::String> micModel;
    std::optional<juce::String> recipeId; // a built-in cabinet recipe; otherwise a drawn cabinet
};

struct Lineup
{
    juce::String world;          // name of the channel node kept in the parameter state
    juce::String channelParamId; // id of the channel choice parameter
    juce::String defaultIrName;
    std::vector<ChannelEntry> channels; // in choice order, never empty
    bool pairChannels = false;
    juce::StringArray extraChannelIds;
    std::vector<StripDefault> stripDefaults;
    int defaultChannel = 0;
    bool usesCabinetSlots = false;
    std::vector<CabinetEntry> cabinets;
    std::optional<float> outBoost;
};
} // namespace zephyramp::channels
