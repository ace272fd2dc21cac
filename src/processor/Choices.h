#pragma once

// The constant vocabulary shared by the parameter layout, the state, the channel engine and the
// console. The position of an item in a choice list is the stored value of the parameter that
// uses it, so the order of every list is part of the state and preset formats.

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

namespace zephyramp::params
{
inline const juce::StringArray gatePositions { "Start", "End" };
inline const juce::StringArray gateDecays { "Normal", "Metal" };
inline const juce::StringArray eqModes { "Device Tone", "Universal EQ" };
inline const juce::StringArray slopes { "6", "12", "18", "24", "48" };

/** Display names of the 31 factory impulse responses, in the factory IR table's row order:
    21 from the folder "Other", then 10 from "Orange PPC212V". Index 29 ("RED GIANT") is the
    default of "cab_ir". */
inline const juce::StringArray factoryIrNames {
    "COOKIE MONSTER", "DARTH GENOCIDER", "KITTEN SLAYER", "KAIJU TAMER", "ICEBURN SUICIDE",
    "VERTICAL LIP STABBER", "MANSLAUGHTER JOE", "BIG BUBBA", "DEVILS CUNNILINGUS", "OCTOBER 32TH",
    "WUMBO", "WORLD COLLIDER", "CANNIBAL CHOIR", "CATHODE RAY FLESHBURN", "IMPALER JIM",
    "NACHO GUACAMOLE", "PICKLE PUNISHER", "WASABI WARRIOR", "PESTO PALADIN", "DON SPINACIO",
    "KILL DILL",
    "DARK MATTER", "ION CAVITY", "EVENT HORIZON", "CORONAL FLARE", "BROWN DWARF", "ACCRETION GAP",
    "DUST CLOUD", "BLUE SHIFT", "RED GIANT", "PULSAR BEAM",
};

inline const juce::StringArray stereoModes { "Mono", "Stereo", "Stereo Space" };
/** Menu labels of the processor's input mode (0, 1, 2). */
inline const juce::StringArray inputModeLabels { "Left", "Right", "L+R" };
/** The same modes as the state property "input" stores them. */
inline const juce::StringArray inputModes { "left", "right", "both" };
inline const juce::StringArray delayDivisions { "1/1",  "1/2.",  "1/2",  "1/2T", "1/4.",  "1/4", "1/4T",
                                                "1/8.", "1/8",   "1/8T", "1/16.", "1/16", "1/16T" };
inline const juce::StringArray placements { "PRE", "POST" };
inline const juce::StringArray reverbTypes { "Ambience", "Room", "Hall", "Plate", "Spring", "Modulated" };
inline const juce::StringArray compAttacks { "Slow", "Med", "Fast" };
inline const juce::StringArray compReleases { "Auto", "Fast", "Slow" };
inline const juce::StringArray compCharacters { "Smooth", "Punchy", "Opto", "FET", "Squash" };
inline const juce::StringArray envelopeModes { "LP", "BP" };
inline const juce::StringArray envelopeDirections { "Up", "Down" };
inline const juce::StringArray envelopeRanges { "Low", "Mid", "High" };
inline const juce::StringArray bassHpfNames { "5 Str", "4 Str" };
inline const juce::StringArray bassLpfNames { "Fingers", "Slap" };

/** Values of "bass_hpf": which corner frequency the bass high-pass uses. */
enum class BassHpf : int
{
    fiveString = 0, // "bass_hpf_hz_5"
    fourString = 1, // "bass_hpf_hz_4"
};

/** Values of "bass_lpf": which corner frequency the bass low-pass uses. */
enum class BassLpf : int
{
    fingers = 0, // "bass_lpf_hz_fingers"
    slap = 1,    // "bass_lpf_hz_slap"
};
} // namespace zephyramp::params

namespace zephyramp::settingsKeys
{
// Keys of the per-product "settings.json".
inline const juce::Identifier viewLitByGuitar { "view_lit_by_guitar" };
inline const juce::Identifier tunerDisplay { "tuner_display" };
inline const juce::Identifier tunerReferenceHz { "tuner_reference_hz" };
inline const juce::Identifier tunerFloorDb { "tuner_floor_db" };
inline const juce::Identifier tunerTuning { "tuner_tuning" };
} // namespace zephyramp::settingsKeys

namespace zephyramp::theme
{
// Colours of the console's panels.
inline const juce::Colour accent { 0xff9778ffu };
inline const juce::Colour fallbackBackground { 0xff08080du }; // fallback editor background
inline const juce::Colour loadBoxFill { 0xff111119u };        // DSP load panel boxes
inline const juce::Colour bannerBackground { 0xff15151fu };   // missing-file banner, drawn at alpha 0.94
inline const juce::Colour loadBackground { 0xff050509u };     // DSP load panel
inline const juce::Colour accentFaint = accent.withAlpha (0.12f); // alpha byte 31
inline const juce::Colour accentSoft = accent.withAlpha (0.24f);  // alpha byte 61
inline const juce::Colour textBright { 0xffece9f6u };
inline const juce::Colour textSecond { 0xffa6a2bdu };
inline const juce::Colour textThird { 0xff6f6b86u };
} // namespace zephyramp::theme
