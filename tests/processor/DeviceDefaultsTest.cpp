/*
 * Checks how a rig's tones and controls become default knob positions and selector options, how a
 * default device is picked from a library, and how that pick ends up in the parameter list. Small
 * builders assemble the input in memory: tones and controls go into a capture entry, and the rig
 * around it goes into a candidate. readDeviceDefaults yields knobs from 0 to 1 and selector
 * indices, chooseDefaultDevice may take these from two different candidates, and
 * createMainParameters turns the result into parameter defaults. The data is mostly picked so that
 * reading the wrong source gives a different number.
 */
#include "processor/Choices.h"
#include "processor/DeviceDefaults.h"
#include "processor/Parameters.h"

#include "testkit/BareProcessor.h"

#include <gtest/gtest.h>

namespace
{
using namespace zephyramp;

// A tone whose text is a number, divided by the sweep: "7" on a sweep of 10 puts the knob at 0.7.
// The positions stay empty, which sets it apart from the tones of named().
DeviceRig::Tone stepped (const char* text, int sweep, const char* reference = "")
{
    DeviceRig::Tone tone;
    tone.name = "knob";
    tone.sweep = sweep;
    tone.defaultText = text;
    tone.reference = reference;
    return tone;
}

// A tone whose text is looked up in a list of positions. Index i of n sits at i / (n - 1), so the
// fourth of five would give 3 / 4 = 0.75.
DeviceRig::Tone named (const char* text, juce::StringArray positions, const char* reference = "")
{
    DeviceRig::Tone tone;
    tone.name = "knob";
    tone.defaultText = text;
    tone.reference = reference;
    tone.positions = std::move (positions);
    return tone;
}

DeviceRig::Control control (ControlRole role, juce::StringArray values, double sweep = 0.0)
{
    return { "control", role, std::move (values), sweep };
}

// The capture comes second in the chain, so a test that gets its values back also shows that the
// entry is found by kind and not by place.
DeviceRig captureRig (std::vector<DeviceRig::Tone> tone, std::vector<DeviceRig::Control> controls = {})
{
    DeviceRig rig;
    rig.chain.push_back ({ 2, {}, {} }); // an EQ entry before the capture is passed over
    rig.chain.push_back ({ DeviceRig::Entry::captureKind, std::move (tone), std::move (controls) });
    return rig;
}

TEST (DeviceDefaults, KnobPositionsFromToneTexts)
{
    struct Case
    {
        const char* what;
        DeviceRig::Tone tone;
        float knob;
    };
    const juce::StringArray five { "a", "b", "c", "d", "e" };
    // A text that is refused leaves the knob at 0.5, while a number that is merely too large is
    // clamped: "1234567" gives 0.5, "20" on a sweep of 10 gives 1.0. Spaces around a number are
    // dropped but count in a named position, so " b" matches nothing. With x, y, x the match at
    // index 2 wins over index 0, giving 2 / 2 = 1.0.
    const Case cases[] = {
        { "digits with spaces", stepped (" 7 ", 10), 0.7f },
        { "seven digits", stepped ("1234567", 10), 0.5f },
        { "minus sign", stepped ("-3", 10), 0.5f },
        { "decimal point", stepped ("2.5", 10), 0.5f },
        { "above the sweep clamps", stepped ("20", 10), 1.0f },
        { "empty default takes the reference", stepped ("", 4, "1"), 0.25f },
        { "default wins over reference", stepped ("3", 4, "1"), 0.75f },
        { "named: reference names the third of five", named ("", five, "c"), 0.5f },
        { "named: only position", named ("solo", { "solo" }), 0.0f },
        { "named: texts are not trimmed", named (" b", five), 0.5f },
        { "named: last match wins", named ("x", { "x", "y", "x" }), 1.0f },
        { "named: no match", named ("zz", five), 0.5f },
    };
    for (const auto& c : cases)
    {
        const auto defaults = readDeviceDefaults (captureRig ({ c.tone }));
        EXPECT_FLOAT_EQ (defaults.knob[0], c.knob) << c.what;
        // The rig has a single tone, so the second knob must keep its initial middle position.
        EXPECT_FLOAT_EQ (defaults.knob[1], 0.5f) << c.what;
    }
}

TEST (DeviceDefaults, OnlySixKnobsAndTheFirstCaptureEntryCount)
{
    std::vector<DeviceRig::Tone> tones;
    // The texts run from "0" to "6"; the seventh tone has no knob to go to.
    for (int i = 0; i < 7; ++i)
        tones.push_back (stepped (juce::String (i).toRawUTF8(), 10));
    auto rig = captureRig (tones);
    // If this later capture were read too, knob 0 would end at 1.0 instead of 0.0.
    rig.chain.push_back ({ DeviceRig::Entry::captureKind, { stepped ("10", 10) }, {} });

    const auto defaults = readDeviceDefaults (rig);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ (defaults.knob[i], static_cast<float> (i) / 10.0f);

    DeviceRig noCapture;
    // Kind 1 is not the capture kind. Its tone would give 1.0 and its boost index 1, so a result
    // equal to the initial values shows that neither was read.
    noCapture.chain.push_back ({ 1, { stepped ("10", 10) }, { control (ControlRole::boost, { "On", "Off" }) } });
    const auto none = readDeviceDefaults (noCapture);
    EXPECT_EQ (none.knob, DeviceDefaults {}.knob);
    EXPECT_EQ (none.selector, DeviceDefaults {}.selector);
}

// The two slots are filled in chain order with the index of a control's rest value. For a boost
// that is its off value, and "no" counts as one, so yes/no rests on 1.
TEST (DeviceDefaults, SelectorsSitOnTheRestOption)
{
    const auto selectors = [] (std::vector<DeviceRig::Control> controls) {
        return readDeviceDefaults (captureRig ({}, std::move (controls))).selector;
    };
    using Sel = std::array<int, 2>;

    EXPECT_EQ (selectors ({ control (ControlRole::boost, { "On", "Off" }) }), (Sel { 1, 0 }));
    // Letter case and outer spaces do not matter for an off value: " OFF " is found at index 1.
    EXPECT_EQ (selectors ({ control (ControlRole::generic, { "A", "B" }), control (ControlRole::boost, { "on", " OFF " }) }),
               (Sel { 0, 1 }));
    // Gain controls and controls with fewer than two values are passed over; a third is ignored.
    EXPECT_EQ (selectors ({ control (ControlRole::gain, { "1", "2", "3" }), control (ControlRole::channel, { "only" }),
                            control (ControlRole::topology, { "x", "y" }), control (ControlRole::boost, { "yes", "no" }),
                            control (ControlRole::boost, { "on", "off" }) }),
               (Sel { 0, 1 }));
    // A boost without an off value rests on its first value.
    EXPECT_EQ (selectors ({ control (ControlRole::boost, { "Lo", "Hi" }) }), (Sel { 0, 0 }));
}

TEST (DeviceDefaults, RestOptionOfAGainControl)
{
    EXPECT_EQ (restOptionLabel (control (ControlRole::gain, { "0", "5", "10" })), "5");
    // The sweep moves the choice: 0 is 2 away from half of 4, while 5 is 3 away.
    EXPECT_EQ (restOptionLabel (control (ControlRole::gain, { "0", "5", "10" }, 4.0)), "0");
    EXPECT_EQ (restOptionLabel (control (ControlRole::gain, { "low", "high" })), "low");
    EXPECT_EQ (restOptionLabel (control (ControlRole::gain, { "2", "4" })), "2"); // equally close: first
    EXPECT_EQ (restOptionLabel (control (ControlRole::generic, {})), "");
}

/** A device whose first knob sits at knobTenths / 10 and whose one selector rests on restIndex. */
DeviceCandidate device (const char* name, const char* rigId, int knobTenths, int restIndex = 0, const char* alias = "")
{
    // restIndex has to be 0 to 2, where set() replaces a value; past the end it would append one
    // and the selector would rest on another index than asked for.
    juce::StringArray values { "a", "b", "c" };
    values.set (restIndex, "off");

    DeviceCandidate d;
    d.displayName = name;
    d.alias = alias;
    d.rigId = rigId;
    d.rig = captureRig ({ stepped (juce::String (knobTenths).toRawUTF8(), 10) }, { control (ControlRole::boost, values) });
    return d;
}

TEST (DefaultDevice, WalkOverTheLibrary)
{
    const auto soldano = fallbackDeviceName;
    struct Case
    {
        const char* what;
        std::vector<DeviceCandidate> library;
        const char* preferred;
        bool knobsFromDevice;
        int index;
        float knob;
        int selector;
    };
    // Index, knobs and selectors are decided separately. In the third row the preferred device
    // gives index 1 and knob 0.8, yet the selector is the fallback's 2 and not the preferred
    // device's 1. Without a fallback in the library the selector stays 0, even where device 0
    // rests on 1.
    const Case cases[] = {
        { "empty library", {}, "", true, 0, 0.5f, 0 },
        { "fallback device", { device ("A", "a", 1, 1), device (soldano, "s", 3, 2) }, "", false, 1, 0.3f, 2 },
        { "preferred beats an earlier fallback; selectors stay the fallback's",
          { device (soldano, "s", 3, 2), device ("P", "want", 8, 1) }, "want", true, 1, 0.8f, 2 },
        { "knobs from the fallback unless asked for the device's",
          { device (soldano, "s", 3, 2), device ("P", "want", 8, 1) }, "want", false, 1, 0.3f, 2 },
        { "neither found: knobs of device 0", { device ("A", "a", 6, 1), device ("B", "b", 9, 2) }, "missing", true, 0, 0.6f, 0 },
        { "neither found, device knobs not asked for", { device ("A", "a", 6, 1) }, "", false, 0, 0.5f, 0 },
        { "empty display name matches by alias", { device ("A", "a", 1), device ("", "s", 4, 1, soldano) }, "", false, 1, 0.4f, 1 },
        { "letter case differs: no match", { device ("soldano x88-ir crunch", "s", 4, 1) }, "", false, 0, 0.5f, 0 },
        { "first fallback wins", { device ("A", "a", 1), device (soldano, "s1", 2, 1), device (soldano, "s2", 7, 2) }, "", false, 1, 0.2f, 1 },
        { "preferred rig id is case-sensitive", { device ("A", "Want", 1), device ("B", "want", 2) }, "want", true, 1, 0.2f, 0 },
    };
    for (const auto& c : cases)
    {
        ProductDefaults defaults;
        defaults.preferredDevice = c.preferred;
        defaults.knobsFromDevice = c.knobsFromDevice;
        const auto chosen = chooseDefaultDevice (c.library, defaults);
        EXPECT_EQ (chosen.index, c.index) << c.what;
        EXPECT_FLOAT_EQ (chosen.positions.knob[0], c.knob) << c.what;
        EXPECT_FLOAT_EQ (chosen.positions.knob[1], 0.5f) << c.what;
        EXPECT_EQ (chosen.positions.selector[0], c.selector) << c.what;
    }
}

TEST (DefaultDevice, ChoiceBecomesTheMainListDefaults)
{
    DefaultDevice chosen;
    chosen.index = 4;
    chosen.positions.knob = { 0.1f, 0.2f, 0.3f, 0.4f, 0.6f, 0.9f };
    chosen.positions.selector = { 3, 7 };

    mbtest::BareProcessor host;
    // The tree keeps a reference to its processor, so the host is declared first and destroyed
    // last.
    juce::AudioProcessorValueTreeState tree (host, nullptr, "state", createMainParameters (ProductDefaults {}, chosen));
    // Adding or removing a main parameter changes this count.
    EXPECT_EQ (host.getParameters().size(), 76);

    // getDefaultValue() is normalised to 0 to 1; converting it back allows comparison with plain
    // indices and percentages.
    const auto plainDefault = [&tree] (const juce::String& id) {
        auto* p = tree.getParameter (id);
        return p->convertFrom0to1 (p->getDefaultValue());
    };
    EXPECT_FLOAT_EQ (plainDefault ("preamp_device"), 4.0f);
    EXPECT_FLOAT_EQ (plainDefault ("preamp_sel1"), 3.0f);
    EXPECT_FLOAT_EQ (plainDefault ("preamp_sel2"), 7.0f);
    // The ids count from 1 and the array from 0: preamp_meas1 carries knob[0].
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NEAR (plainDefault ("preamp_meas" + juce::String (i + 1)), chosen.positions.knob[i], 1.0e-6f);

    // The constructor's own values before any product hook.
    EXPECT_FLOAT_EQ (plainDefault ("reverb_type"), 3.0f);
    EXPECT_FLOAT_EQ (plainDefault ("reverb_mix"), 30.0f);
    EXPECT_FLOAT_EQ (plainDefault ("out_boost"), 3.0f);

    // An unknown reverb name selects the first entry, not the 3 that the untouched defaults give.
    ProductDefaults odd;
    odd.reverbType = "Cathedral";
    mbtest::BareProcessor other;
    juce::AudioProcessorValueTreeState oddTree (other, nullptr, "state", createMainParameters (odd, {}));
    auto* reverb = oddTree.getParameter ("reverb_type");
    EXPECT_FLOAT_EQ (reverb->convertFrom0to1 (reverb->getDefaultValue()), 0.0f);
}

TEST (FactoryValue, OverridesDeclaredDefaultsForResets)
{
    // Apart from the gain, these are declared with defaults that differ from the expected results,
    // so returning the declared value would fail: the stereo mode has 2 and must give 0, the delay
    // mix 40 and must give 0.
    juce::AudioParameterChoice stereo ({ "stereo_mode", 1 }, "Stereo Mode", params::stereoModes, 2);
    juce::AudioParameterFloat delayMix ({ "delay_mix", 1 }, "Delay Mix", { 0.0f, 100.0f, 0.1f }, 40.0f);
    juce::AudioParameterFloat reverbMix ({ "reverb_mix", 1 }, "Mix", { 0.0f, 100.0f, 0.1f }, 0.0f);
    juce::AudioParameterChoice reverbType ({ "reverb_type", 1 }, "Reverb", params::reverbTypes, 0);
    juce::AudioParameterInt deviceIndex ({ "preamp_device", 1 }, "Amp Device", 0, 127, 0);
    juce::AudioParameterFloat gain ({ "preamp_gain", 1 }, "Gain", { 0.0f, 10.0f, 0.01f }, 5.0f);

    const auto plain = [] (const juce::RangedAudioParameter& p, int device = 0) {
        return p.convertFrom0to1 (defaultParameterValue (p, device));
    };
    EXPECT_FLOAT_EQ (plain (stereo), 0.0f);
    EXPECT_FLOAT_EQ (plain (delayMix), 0.0f);
    EXPECT_FLOAT_EQ (plain (reverbMix), 30.0f);
    EXPECT_FLOAT_EQ (plain (reverbType), 3.0f);
    // The device index has no fixed value of its own; it follows the argument.
    EXPECT_FLOAT_EQ (plain (deviceIndex, 5), 5.0f);
    EXPECT_FLOAT_EQ (plain (gain), 5.0f);
}
} // namespace
