#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string_view>

namespace brightloom::appkit
{
/** The per-product settings of one product, kept as one JSON object in "settings.json" in the
    product's user folder. Every read and write takes the process-wide lock, then an inter-process
    lock named after the file, and reads the file anew, so the application and any number of
    plug-in instances (in this process or in others) see each other's changes and never write a
    half file. Any thread; each call does file input and output, so not the audio thread. */
class SettingsStore
{
public:
    /** The store of a product id, made on the first call for that id and kept for the life of
        the process. */
    static SettingsStore& forProduct (const char* productId);

    /** The member of that name, or the default. Reads even when the locks time out. */
    juce::var get (const juce::Identifier& key, const juce::var& defaultValue);

    /** Sets one member, keeping every other member as read; false when it was not written. */
    bool set (const juce::Identifier& key, const juce::var& value);

    /** Runs the function on the freshly read object and writes the result back through a
        temporary file that replaces the target. Dropped when the locks are not obtained within
        2 s or the file cannot be written (the old file then stays intact): false then, so that
        a caller can tell the user. */
    bool edit (const std::function<void (juce::var&)>& change);

    /** The settings file (not created). */
    juce::File file() const;

    /** The object in the file; an empty object for a missing or malformed file, or a top level
        that is not an object. Meant to be called under a Lock. */
    juce::var read() const;

    /** The name of the inter-process lock of a settings file: a maker prefix and the signed
        decimal 64-bit hash of the full path, identical in every process. */
    static juce::String lockNameFor (const juce::File& settingsFile);

    /** Scoped hold of the process lock and then the store's inter-process lock, both taken
        within 2000 ms or neither. */
    class Lock
    {
    public:
        explicit Lock (SettingsStore& store);
        ~Lock();

        bool obtained() const noexcept { return processHeld && fileHeld; }

    private:
        SettingsStore& store;
        bool processHeld = false;
        bool fileHeld = false;

        JUCE_DECLARE_NON_COPYABLE (Lock)
    };

    /** A store over an explicit base folder; the cache of forProduct uses the user's
        application data folder. Exposed for tests. */
    SettingsStore (const juce::String& productId, const juce::File& baseFolder);

    /** The reading of a settings file's bytes: true, with the object, when they are a JSON object
        of strict UTF-8 nesting at most 64 levels. Any thread. */
    static bool parseJsonObjectText (std::string_view text, juce::var& result);

    /** The file a malformed settings file is copied to before it is first overwritten. */
    juce::File backupFile() const;

private:
    void keepMalformedFile();

    juce::String makerFolder;
    juce::String productFolder;
    juce::File baseFolder;
    juce::InterProcessLock fileLock;

    JUCE_DECLARE_NON_COPYABLE (SettingsStore)
};
} // namespace brightloom::appkit
