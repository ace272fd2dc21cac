#pragma once

// What the channel state, the channel engine and the presets need of the processor that owns
// them. The processor implements it (or hands over an adapter); tests implement it with fakes.
// Message thread only.

#include "processor/DeviceDefaults.h"
#include "processor/Product.h"
#include "stage/DeviceLibrary.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <vector>

namespace cabir
{
struct State;
}

namespace zephyramp
{
class Workspace;

namespace channels
{
/** One tone knob of a device's capture entry, as the channel code reads it. */
struct ToneKnob
{
    struct Position
    {
        juce::String value;
        double hz = 0.0;
        int sectionCount = 0; // EQ sections the position carries
    };

    juce::String name;
    int sweep = 0; // above 0: a stepped knob whose positions run 0..sweep
    juce::String reference;
    juce::String defaultText;
    std::vector<Position> positions;
    int sectionCount = 0; // the knob's own moving EQ sections
};

/** One device of the processor's library: its rig id and its first capture entry ("nam"). */
struct DeviceInfo
{
    juce::String rigId;
    bool hasModelEntry = false;
    std::vector<ToneKnob> tone;
    std::vector<DeviceRig::Control> controls;
};

/** The device views of a library scan's devices, in library order. */
std::vector<DeviceInfo> deviceInfos (const juce::Array<device::DeviceLibrary::Pack>& library);

class Host
{
public:
    virtual ~Host() = default;

    virtual const Product& product() const = 0;
    virtual juce::AudioProcessorValueTreeState& parameters() = 0;

    /** The processor's device library, in library order. */
    virtual const std::vector<DeviceInfo>& devices() const = 0;
    /** Index of the factory default device ("preamp_device"'s factory value). */
    virtual int defaultDeviceIndex() const = 0;

    /** The processor's workspace; null while it has none (gestures are then skipped). */
    virtual Workspace* workspace() = 0;
    virtual void setSavedRevision (std::uint64_t revision) = 0;

    // The captured block: the one that plays, and whose missing name the notice and the saved
    // state read.
    /** The name of a device the project needs and the library lacks; empty for none. */
    virtual juce::String missingDeviceName() const = 0;
    virtual int selectedDeviceIndex() const = 0;
    /** Plays no capture and keeps naming the absent device; selects the index again when the name
        or the index changed. */
    virtual void markDeviceMissing (const juce::String& name, int index) = 0;
    /** Forgets the missing name and the selected index, so that the next chain sync selects the
        device the parameter names; nothing when no device is missing. */
    virtual void clearMissingDevice() = 0;

    // The chain sync and device pick-up.
    virtual void syncChain() = 0;
    virtual void syncMeasurementPositions() = 0;
    virtual bool adoptSelectedDevice (bool clearPositions) = 0;
    /** The raw "preamp_device" value the last device pick-up saw. */
    virtual float lastDeviceValue() const = 0;
    virtual void setLastDeviceNorm (float normalised) = 0;

    // The cabinet.
    /** Whether the current cabinet IR names a file this computer lacks. */
    virtual bool currentCabIrMissing() = 0;
    virtual bool loadUserIr (const juce::File& file) = 0;
    virtual void requestCabSynth (const cabir::State& recipe, bool quick) = 0;

    // State helpers used by presets.
    virtual void embedCabIrs (juce::ValueTree& state) = 0;
    virtual void addProductTags (juce::ValueTree& state) = 0;
    virtual void adoptLegacyCabIr (juce::ValueTree& state) = 0;
    /** The first steps of a restore on a tree read from a preset file: false, and the tree
        untouched, when its "chain" tag does not suit the product; otherwise removes the product
        tags, moves its embedded IRs into the store, runs the migrations and adopts a legacy
        cabinet IR, and returns true. */
    virtual bool takeLoadedPreset (juce::ValueTree& state) = 0;
};
} // namespace channels
} // namespace zephyramp
