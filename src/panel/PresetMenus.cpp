/*
 * Builds the preset menu from a snapshot of the preset folder and carries out the choice made in
 * it. presetMenuState takes the snapshot, presetMenu gives every item its own copy, and
 * applyPresetChoice works from that copy, so files that come or go while the menu is open cannot
 * shift an index onto another preset. Saving under a new name, renaming and deleting finish in
 * callbacks that run once the user has answered a dialog. The console's timerCallback runs after a
 * choice and again after an answer.
 */
#include "panel/PresetMenus.h"

#include "panel/Console.h"
#include "panel/ConsoleMenus.h"
#include "panel/MenuSeams.h"
#include "processor/ChannelEngine.h"
#include "processor/Presets.h"

namespace zephyramp::face
{
namespace
{
void warn (const juce::String& title, const juce::String& message)
{
    // Without a warn hook the message is dropped and the caller carries on.
    if (auto& w = dialogs().warn)
        w (title, message);
}

// The console's presets live as long as the console: an answer checks the console, then uses them.
void saveAs (Console& console, channels::Presets& presets, const juce::String& title, const juce::String& initial, bool rename)
{
    auto& prompt = menuDialogs().prompt;
    if (! prompt)
        return;
    // The callback holds only a safe pointer and a plain pointer, so neither keeps its object
    // alive.
    prompt (title, initial, [safe = juce::Component::SafePointer<Console> (&console), store = &presets, rename] (juce::String entered) {
        if (safe == nullptr)
            return;
        // Text that is empty once cleaned reaches neither save nor rename and ends in the warning.
        const auto name = presetNameFrom (entered);
        const bool done = name.isNotEmpty() && (rename ? store->rename (name) : store->save (name));
        // The warning quotes the text as typed, not the cleaned name, which may be empty.
        if (! done)
            warn (rename ? "Not renamed" : "Not saved", rename ? notRenamedMessage (entered.trim()) : notSavedMessage (entered.trim()));
        safe->timerCallback();
    });
}

void confirmDelete (Console& console, channels::Presets& presets, const juce::String& name)
{
    auto& confirm = menuDialogs().confirm;
    if (! confirm || name.isEmpty())
        return;
    confirm ("Delete preset", deleteQuestion (name), "Delete", [safe = juce::Component::SafePointer<Console> (&console), store = &presets, name] (int answer) {
        // Only answer 1 confirms; any other answer leaves the file alone.
        if (answer != 1 || safe == nullptr)
            return;
        // The preset the user was asked about, whatever is current by now.
        auto& presets = *store;
        const auto file = presets.fileOf (name);
        if (file != juce::File() && file.existsAsFile() && file.deleteFile())
        {
            // Read again after the deletion: if another preset became current while the question
            // was open, its name does not match and its mark stays.
            const auto now = channels::channelNodeProperty (presets.host, presets.channels.lineup.world, channels::ids::preset).toString();
            if (now == name)
                presets.markApplied ({});
        }
        safe->timerCallback();
    });
}

void load (channels::Presets& presets, const juce::String& name)
{
    const auto result = presets.load (name);
    if (! result.loaded)
        warn (channels::Presets::notLoadedTitle, name + "\n\n" + result.message);
}
} // namespace

juce::String presetNameFrom (const juce::String& entered)
{
    // "Lead: 2" becomes "Lead 2". The second trim removes a blank left at the end when an illegal
    // last character goes, as in "Lead /".
    return juce::File::createLegalFileName (entered.trim()).trim();
}

juce::String notSavedMessage (const juce::String& name)
{
    return name + "\n\nThe preset file could not be written.";
}

juce::String notRenamedMessage (const juce::String& name)
{
    return name + "\n\nThere is a preset of that name already, or the file would not move.";
}

juce::String deleteQuestion (const juce::String& name)
{
    return "Delete \"" + name + "\"? Its file is removed for good.";
}

PresetMenuState presetMenuState (Console& console)
{
    PresetMenuState s;
    // Without presets the state keeps its defaults: no names, an empty current name and both flags
    // false.
    if (console.presets == nullptr)
        return s;
    auto& presets = *console.presets;
    const auto extension = presets.extension();
    // Hidden files are no presets: a save cut short by a crash leaves its hidden temporary file.
    for (const auto& file : presets.folder().findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, false, "*" + extension))
        s.names.add (file.getFileNameWithoutExtension());
    // Natural order puts "Lead 2" before "Lead 10". Sorting has to be finished before the menu is
    // built, because a name's index becomes its choice number.
    s.names.sortNatural();
    // The current name comes from the channel's stored property, not from the folder, so it can
    // name a preset that has no file; currentExists tells the two cases apart.
    s.current = channels::channelNodeProperty (presets.host, presets.channels.lineup.world, channels::ids::preset).toString();
    s.currentExists = presets.exists (s.current);
    s.changed = s.current.isNotEmpty() && presets.isModified();
    return s;
}

MenuRecord ConsoleMenus::presetMenu()
{
    const auto s = presetMenuState (console);
    MenuRecord menu;
    menu.addHeader (s.current.isEmpty() ? juce::String ("No preset") : s.current + (s.changed ? "  (changed)" : ""));
    auto add = [this, &menu, &s] (const juce::String& text, int id, bool enabled, bool ticked) {
        addChoice (menu, text, ticked, [s, id] (Console& c) { applyPresetChoice (c, s, id); }, enabled);
    };
    // The third name gets id 102, and applyPresetChoice turns that back into names[2].
    for (int i = 0; i < s.names.size(); ++i)
        add (s.names[i], presetFirst + i, true, s.names[i] == s.current);
    menu.addSeparator();
    // Save stays enabled without a file, since it then asks for a name; Rename and Delete need the
    // file.
    add ("Save", presetSave, true, false);
    add (juce::String::fromUTF8 ("Save as\xe2\x80\xa6"), presetSaveAs, true, false);
    add (juce::String::fromUTF8 ("Rename\xe2\x80\xa6"), presetRename, s.currentExists, false);
    add ("Delete", presetDelete, s.currentExists, false);
    menu.addSeparator();
    add ("Init", presetInit, true, false);
    return menu;
}

void applyPresetChoice (Console& console, const PresetMenuState& s, int id)
{
    if (id <= 0 || console.presets == nullptr)
        return;
    auto& presets = *console.presets;
    console.endTapTempo();
    switch (id)
    {
        case presetSave:
            // An existing preset is overwritten without a question; otherwise the prompt opens
            // with the current name filled in.
            if (s.currentExists)
            {
                if (! presets.save (s.current))
                    warn ("Not saved", notSavedMessage (s.current));
            }
            else
                saveAs (console, presets, "Save preset", s.current, false);
            break;
        case presetSaveAs: saveAs (console, presets, "Save preset", s.current, false); break;
        case presetRename: saveAs (console, presets, "Rename preset", s.current, true); break;
        case presetDelete: confirmDelete (console, presets, s.current); break;
        case presetInit: presets.applyInit(); break;
        default:
            // With three names only 100 to 102 load a preset; other ids that reach this point do
            // nothing.
            if (id >= presetFirst && id - presetFirst < s.names.size())
                load (presets, s.names[id - presetFirst]);
            break;
    }
    console.timerCallback();
}

void ConsoleMenus::showPresetMenu()
{
    // An open tap run ends only when an item is chosen.
    if (console.presets == nullptr)
        return;
    // Placed at the legend's screen area: a target component would shrink the menu with the stage.
    toPopup (presetMenu()).showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea (console.presetCaption.getScreenBounds()));
}
} // namespace zephyramp::face
