#pragma once

// The channel state of a channel product. Nearly everything lives in one child of the parameter
// state named after the lineup's world: the active channel, the tone switches, the cabinet slot
// and one "channel" child per channel that has been left, so the channels travel with the state,
// the registers, the undo history and the presets. Message thread only.

#include "params/ParameterRef.h"
#include "processor/ChannelHost.h"
#include "processor/Lineup.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace cabir
{
struct FactoryCabinet;
}

namespace zephyramp::channels
{
namespace ids
{
inline const juce::Identifier channel { "channel" };
inline const juce::Identifier active { "active" };
inline const juce::Identifier i { "i" };
inline const juce::Identifier cabinet { "cabinet" };
inline const juce::Identifier cabinetSlot { "cabinet_slot" };
inline const juce::Identifier played { "played" };
inline const juce::Identifier preset { "preset" };
inline const juce::Identifier presetSound { "presetSound" };
inline const juce::Identifier cabIrUser { "cab_ir_user" };
inline const juce::Identifier cabIrName { "cab_ir_name" };
inline const juce::Identifier cabIrFrom { "cab_ir_from" };
} // namespace ids

/** Largest IR file the library lists or reads. */
inline constexpr juce::int64 maxIrFileBytes = 8388608;

enum class ToneSwitch : int
{
    fat = 0,
    bright = 1,
    depth = 2,
    presence = 3,
};

/** Property name of a tone switch: "fat", "bright", "depth", "presence". */
const juce::Identifier& toneSwitchId (ToneSwitch which);

/** Six optional knob values; slot k belongs to knobParameterId (channel, k). */
using KnobValues = std::array<std::optional<float>, 6>;

/** A device's tone knobs sorted by what they drive. */
struct KnobSets
{
    std::vector<int> measured;
    std::vector<int> curve;
    int filter = -1;
};

struct SelectorRow
{
    int index = 0; // its parameter is params::selectorKeys[index]
    juce::String name;
    juce::StringArray values;
    int chosen = 0;
    bool overridden = false;
};

KnobSets classifyKnobs (const std::vector<ToneKnob>& knobs);
/** A knob's default position in 0..1. */
double knobDefaultPosition (const ToneKnob& knob);
/** A stepped knob's position named by a text of 1..6 decimal digits, divided by the sweep and
    clamped to 0..1; false (output untouched) otherwise. */
bool positionOf (const ToneKnob& knob, const juce::String& text, double& out);

int activeChannelIndex (Host& host, const Lineup& lineup);
/** The "channel" child of a node whose "i" is n, appended when missing (nothing for an invalid node). */
juce::ValueTree channelChild (juce::ValueTree node, int n);
/** The same child without creating it; invalid when missing. */
juce::ValueTree findChannelChild (const juce::ValueTree& node, int n);
bool toneSwitch (Host& host, const juce::String& world, ToneSwitch which);
juce::var channelNodeProperty (Host& host, const juce::String& world, const juce::Identifier& name);
/** Brings the chain and the device pick-up in line after "preamp_device" was written. */
void followDeviceParameter (Host& host, bool force);
/** The identifier "cabinet_slot_" + n. */
juce::Identifier cabinetSlotKey (int n);

/** A handle to one kind's factory cabinet list and an index in it; null and -1 when the recipe id
    is not in the kind's table or beyond its list. */
struct FactoryCabinetRef
{
    const std::vector<cabir::FactoryCabinet>* list = nullptr;
    int index = -1;
};
FactoryCabinetRef findFactoryCabinet (const juce::String& recipeId, int kind);

// The user IR library's free helpers.
/** A wav, aif or aiff file whose name does not begin with ".". */
bool isIrFile (const juce::File& file);
/** The path with links, "." and ".." resolved as far as it exists; the plain path when that fails. */
std::string canonicalPath (const juce::File& file);
/** True when the path is the folder or lies below it (both canonical paths). */
bool isInsideFolder (const std::string& path, const std::string& folder);
/** Existing wav/aif/aiff files of at most 8 MiB whose name does not begin with ".", sorted. */
juce::Array<juce::File> sortedIrFiles (const juce::Array<juce::File>& files, const juce::File& baseFolder);
/** True when a comes before b: by parent folder relative to the base (when given), then by file
    name, both in natural order ignoring case. */
bool irFileOrder (const juce::File& baseFolder, const juce::File& a, const juce::File& b);
/** A child of the folder that does not exist yet: the legal form of the name, then "name 2.ext",
    "name 3.ext", ... */
juce::File uniqueChildFile (const juce::File& folder, const juce::String& fileName);
/** Copies the IR files of a folder and its sub-folders into the target, keeping the structure.
    A file whose name is taken gets a free name; a folder is never entered twice, and the target
    itself is never read as a source. Returns how many files were copied. */
int importIrFiles (const juce::File& source, const juce::File& target);
juce::String stripNumberPrefix (const juce::File& file);
juce::String irDisplayName (const juce::File& file);

class Channels
{
public:
    Channels (Host& host, const Lineup& lineup);

    Host& host;
    const Lineup& lineup;
    juce::StringArray channelIds;
    juce::StringArray knobIds;
    juce::Array<juce::File> irs;
    int factoryIrCount = 0;
    std::vector<std::optional<juce::String>> irKeys;
    juce::String requestedRecipe;
    juce::String requestedOver;

    int count() const { return static_cast<int> (lineup.channels.size()); }
    /** Entry c of the lineup for channel n (n < 0 gives 0, n past the end the last). */
    int plainIndex (int n) const;
    /** plainIndex, rounded down to even when channels are paired. */
    int keptIndex (int n) const;
    const ChannelEntry& plainEntry (int n) const;
    const ChannelEntry& keptEntry (int n) const;
    /** Library index of channel n's device, or -1. */
    int deviceOf (int n) const;

    juce::ValueTree state() const;
    /** The channel node, created when missing. */
    juce::ValueTree channelNode();
    bool ensureChannelNode();
    void applyActiveChannel();
    /** The state names a user IR whose file the processor could not find. */
    bool userIrIsMissing();
    void saveChannel (juce::ValueTree child);
    void loadChannel (int n, juce::ValueTree child);
    float channelDefaultValue (int n, const juce::String& id) const;
    float channelDefaultValue (int n, params::Key key) const { return channelDefaultValue (n, params::idOf (key)); }
    KnobValues currentKnobValues() const;
    void applyKnobValues (int n, const KnobValues& values);
    void setToneSwitch (ToneSwitch which, bool on);
    void setChannelNodeProperty (const juce::Identifier& name, const juce::var& value);

    /** A parameter's real value, 0 when it is missing. */
    float realValue (const juce::String& id) const;
    float realValue (params::Key key) const { return realValue (params::idOf (key)); }
    /** Writes a real value when its normalised form differs from the current one. */
    void writeParameter (const juce::String& id, float value);
    void writeParameter (params::Key key, float value) { writeParameter (params::idOf (key), value); }

    /** During a channel switch asked for through the channel parameter: the parameters set after it
        was asked for, with the values they had then. The switch leaves their new values alone and
        the channel being left keeps the old ones. Empty at any other time. */
    struct LateValues
    {
        juce::StringArray ids;
        std::vector<float> before;
    };
    LateValues late;
    int deviceParameterValue() const;

    // Device knobs and selectors.
    std::vector<ToneKnob> toneKnobs (int n) const;
    juce::String knobParameterId (int n, int k) const;
    juce::String curveKnobParameterId (int n, int k) const;
    juce::StringArray deviceKnobLabels (int n) const;
    std::vector<ToneKnob> deviceControls (int n) const;
    int toneKnobIndex (int n, int which) const;
    std::vector<SelectorRow> selectorRows (int n) const;
    void applySelectorsAndBlend (int n);

    // Cabinet slots.
    int cabinetIndex() const;
    juce::String cabinetRecipeName (int n) const;
    juce::String cabinetRecipeText (int n) const;
    void selectCabinet (int n);
    juce::String requestedRecipeText();
    void requestRecipe (const juce::String& text);

    // User IR library.
    void scanUserIrs();
    juce::String factoryIrGroup (int n) const;
    juce::String userIrName() const;
    int userIrIndex();
    juce::String irKeyAt (int n);
    bool userIrIsStale();
    void setUserIr (const juce::File& file);
    bool cabinetOn() const;
    void setCabinetOn (bool on);
    /** The IR a channel takes by default: the factory IR named defaultIrName, else entry 0; -1 when empty. */
    int defaultIrIndex() const;

private:
    const DeviceInfo* device (int n) const;
    juce::RangedAudioParameter* parameter (const juce::String& id) const;
    juce::RangedAudioParameter* parameter (params::Key key) const { return parameter (params::idOf (key)); }
    juce::String productId() const;
    bool isBass() const;
};
} // namespace zephyramp::channels
