#pragma once

// The dialogs and outside services of the console's menus and panels, behind small callbacks so
// that tests answer them: the question box, the text prompt, the open-files chooser, the
// clipboard, the freedesktop trash folder, and what only the standalone application knows (the
// input summary and the MIDI inputs of its device manager).

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace zephyramp::face
{
struct MenuDialogs
{
    /** A question box (question icon) with a destructive button (answer 1) and "Cancel" (0). */
    std::function<void (const juce::String& title, const juce::String& message, const juce::String& yes,
                        std::function<void (int answer)> done)>
        confirm;
    /** The one-line text prompt; done gets the trimmed text, only for OK with a text. */
    std::function<void (const juce::String& title, const juce::String& initial, std::function<void (juce::String)> done)> prompt;
    /** Chooses files and folders to open (title, start folder, patterns); done gets the chosen
        paths, none when cancelled. Empty: the console opens its own native chooser. */
    std::function<void (const juce::String& title, const juce::File& start, const juce::String& patterns,
                        std::function<void (const juce::StringArray&)> done)>
        openFiles;
    std::function<void (const juce::String& text)> copyText;
    /** The trash's home folder ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash). */
    std::function<juce::File()> trashHome;
};

/** The dialogs in use (framework dialogs by default). Message thread. */
MenuDialogs& menuDialogs();

/** Replaces the menu dialogs for the life of the object (tests). */
class ScopedMenuDialogs
{
public:
    explicit ScopedMenuDialogs (MenuDialogs replacement);
    ~ScopedMenuDialogs();
    ScopedMenuDialogs (const ScopedMenuDialogs&) = delete;
    ScopedMenuDialogs& operator= (const ScopedMenuDialogs&) = delete;

private:
    MenuDialogs previous;
};

struct MidiInputState
{
    juce::String name, identifier;
    bool on = false;

    bool operator== (const MidiInputState& o) const { return name == o.name && identifier == o.identifier && on == o.on; }
};

/** What the standalone application adds; every function empty in a plug-in. */
struct StandaloneExtras
{
    /** The input picker's summary ("IN 1"); empty without a picker or inputs. */
    std::function<juce::String()> inputSummary;
    /** The MIDI inputs with their enabled state in the holder's device manager. */
    std::function<std::vector<MidiInputState>()> midiInputs;
    /** Switches a MIDI input (by identifier) and saves the holder's device state. */
    std::function<void (const juce::String& identifier, bool on)> setMidiInput;
};

StandaloneExtras& standaloneExtras();

/** The Documents folder of the user (~/Documents). */
juce::File documentsFolder();
} // namespace zephyramp::face
