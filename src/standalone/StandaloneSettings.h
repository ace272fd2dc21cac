#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace zephyramp::standalone
{
/** "standalone.settings" in the product's user folder. */
juce::File standaloneSettingsFile();

/** Opens the standalone settings (XML, saved 3 s after a change, through a temporary file that
    replaces the target). A file that exists but is not settings the framework reads safely is
    first moved aside (see malformedBackupOf) and the settings start from their defaults, so a
    damaged file is never silently overwritten. */
std::unique_ptr<juce::PropertiesFile> openStandaloneSettings (const juce::File& file);

/** The state blob saved under "filterState": its bytes, or an empty block when the value is not
    a block text that fits (formats/BlockText.h). */
juce::MemoryBlock savedPluginState (const juce::PropertySet& settings);

/** Where a damaged settings file is kept: the file name with ".bad" appended. */
juce::File malformedBackupOf (const juce::File& file);

/** Catches SIGINT and SIGTERM so that a quit by signal goes through the application's normal
    quit (saving the plug-in state and the settings) instead of ending the process at once.
    Call on the message thread after the framework is running; the handler only sets a flag. */
void installQuitSignals();

/** Takes a signal that arrived since the last call. Message thread. */
bool takeQuitSignal() noexcept;
} // namespace zephyramp::standalone
