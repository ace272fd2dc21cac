#pragma once

// The preset menu: the saved presets in natural order, Save, Save as, Rename, Delete and Init
// (its record is built by the console's menus). What the menu showed is kept with its items, so
// that every answer acts on the preset the user saw.

#include <juce_gui_basics/juce_gui_basics.h>

namespace zephyramp::face
{
class Console;

/** What the preset menu showed when it opened. */
struct PresetMenuState
{
    juce::StringArray names; // choice presetFirst + i stands for names[i]
    juce::String current;    // empty: no preset
    bool currentExists = false;
    bool changed = false;
};

enum PresetMenuId : int
{
    presetSave = 1,
    presetSaveAs = 2,
    presetRename = 3,
    presetDelete = 4,
    presetInit = 5,
    presetFirst = 100
};

/** The preset names of the console's "Presets" folder (files with the product's extension, not
    recursive), in natural order ignoring case; the current name and whether its file exists. */
PresetMenuState presetMenuState (Console& console);
/** Runs a choice of the menu that showed the state (0 or below: nothing happens). */
void applyPresetChoice (Console& console, const PresetMenuState& state, int id);

/** The name a preset is saved under: the legal file-name form of the entered text, trimmed. */
juce::String presetNameFrom (const juce::String& entered);

/** The texts the preset commands show when they fail. */
juce::String notSavedMessage (const juce::String& name);
juce::String notRenamedMessage (const juce::String& name);
juce::String deleteQuestion (const juce::String& name);
} // namespace zephyramp::face
