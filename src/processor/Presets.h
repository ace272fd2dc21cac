#pragma once

// Named, saved sounds: one XML file per preset in the product's user folder "Presets", and in
// the channel node the name of the preset last applied or saved with a signature of the sound at
// that moment, so that a changed sound can be marked as modified. Message thread only.

#include "processor/Channels.h"

namespace zephyramp::channels
{
class Presets
{
public:
    Presets (Host& host, Channels& channels);

    /** "." + the product id in lower case. */
    juce::String extension() const;
    /** The "Presets" folder of the product's user folder, created when it is not a folder. */
    juce::File folder() const;
    /** The file of a preset name: its legal file name plus the extension, inside the folder;
        an empty file for a name that has no legal form. */
    juce::File fileOf (const juce::String& name) const;

    bool exists (const juce::String& name) const;
    /** Writes the preset file; only a written file records the name as current and unmodified.
        False for an empty name or a failed write. */
    bool save (const juce::String& name);
    bool rename (const juce::String& newName);
    void markApplied (const juce::String& name);
    bool isModified();
    juce::String soundSignature();
    /** Puts the factory sound into the active register as one step labelled "Init"; the input trim
        stays as it is unless keepInputTrim is false. */
    void applyInit (bool keepInputTrim = true);

    /** What loading a preset did; a refused preset leaves the sound, the history, the device and
        the IR store as they were, and the caller shows a "Not loaded" dialog with the name, two
        line breaks and the message. */
    struct LoadResult
    {
        bool loaded = false;
        juce::String message; // empty when loaded
    };

    /** Loads the preset file of a name into the active register as one step labelled "Load " +
        name, keeping the current input trim and smoothing switch, and records it as applied. A
        missing, unreadable or refused file (larger than maxSavedStateBytes, XML the strict scan
        refuses, a tree of values no restore takes) gives unreadableText; a tree made for the
        other chain kind gives otherAmpText; a workspace busy with another change gives busyText
        and records nothing. */
    LoadResult load (const juce::String& name);

    static const juce::String notLoadedTitle;
    static const juce::String unreadableText;
    static const juce::String otherAmpText;
    static const juce::String busyText;

    /** The recorded preset name, and the text to show for it: "Not saved" after a failed write. */
    juce::String currentName() const;
    bool lastSaveFailed() const { return saveFailed; }

    static const juce::String notSavedText;

    Host& host;
    Channels& channels;

private:
    bool saveFailed = false;
};

/** In a stored tree, the "value" of the child whose "id" is the id; nothing when none matches. */
void setStoredParameter (juce::ValueTree& tree, const juce::String& id, float value);
void setStoredParameter (juce::ValueTree& tree, params::Key key, float value);
} // namespace zephyramp::channels
