#pragma once

// Default control positions of captured devices, and the choice of the default device that the
// main parameter layout makes from the device library.

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

namespace zephyramp
{
struct ProductDefaults;

/** Role of a device control, as a rig description names it. */
enum class ControlRole : int
{
    channel = 0,
    gain = 1,
    boost = 2,
    topology = 3,
    generic = 4,
};

/** What default positions read from one device's rig description: for each chain entry its kind
    and, for a capture entry, its tone knobs and its controls, all in file order. */
struct DeviceRig
{
    struct Tone
    {
        juce::String name;
        int sweep = 0;             // above 0: a stepped knob of sweep + 1 positions
        juce::String reference;
        juce::String defaultText;  // the rig's "default"
        juce::StringArray positions; // names of the named positions, in order
    };

    struct Control
    {
        juce::String name;
        ControlRole role = ControlRole::generic;
        juce::StringArray values;
        double sweep = 0.0;
    };

    struct Entry
    {
        static constexpr int captureKind = 0; // "nam"
        int kind = 3;                         // 0 nam, 1 ir, 2 eq, 3 other
        std::vector<Tone> tone;
        std::vector<Control> controls;
    };

    std::vector<Entry> chain;
};

/** Default positions of a device's first six tone knobs (0..1) and first two selectors. */
struct DeviceDefaults
{
    std::array<float, 6> knob { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f };
    std::array<int, 2> selector { 0, 0 };
};

/** The rest option of a control: empty without values; for a boost the first value reading as
    off ("", "0", "no", "off", "false" after trimming, any case), else the first; for a gain the
    numeric value closest to the middle of its travel; otherwise the first value. */
juce::String restOptionLabel (const DeviceRig::Control& control);

/** Default knob and selector positions read from the first capture entry of a rig description;
    all defaults when there is none. Never fails. */
DeviceDefaults readDeviceDefaults (const DeviceRig& rig);

/** One device of the library as the default-device choice sees it, in library order. */
struct DeviceCandidate
{
    juce::String displayName;
    juce::String alias;   // used where the display name is empty
    juce::String rigId;   // trimmed "rig_id"; empty for a single model file
    DeviceRig rig;        // empty for a single model file

    const juce::String& name() const noexcept { return displayName.isEmpty() ? alias : displayName; }
};

/** Display name of the family's fallback default device, the source of the default selector positions. */
inline constexpr const char* fallbackDeviceName = "Soldano X88-IR Crunch";

/** The default of "preamp_device" with the default knob and selector positions. */
struct DefaultDevice
{
    int index = 0;
    DeviceDefaults positions;
};

/** The walk over the library: the first device named fallbackDeviceName gives the index and all
    positions; the first whose rig id equals defaults.preferredDevice takes the index over; with
    defaults.knobsFromDevice the knob positions come from the chosen device (device 0 when neither
    was found). Selector positions always come from the fallback device. */
DefaultDevice chooseDefaultDevice (const std::vector<DeviceCandidate>& library, const ProductDefaults& defaults);

/** The product's device library as the default-device choice reads it (message thread; reads
    the factory and user folders). */
std::vector<DeviceCandidate> scanDefaultDeviceCandidates (const juce::String& productId);
} // namespace zephyramp
