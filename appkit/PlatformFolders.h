#pragma once

// The Linux stand-ins for the user's and the machine's "Application Support" folders, following
// the XDG base directory rules. Every per-user file of the product belongs below userConfigFolder().

#include <juce_core/juce_core.h>

namespace brightloom::appkit
{
/** $XDG_CONFIG_HOME when it is set to an absolute path, else the framework's user application
    data folder (~/.config). JUCE itself does not read the variable. Any thread. */
juce::File userConfigFolder();

/** The machine-wide data folders in search order: $XDG_DATA_HOME (default ~/.local/share), each
    entry of $XDG_DATA_DIRS (default /usr/local/share:/usr/share), then the framework's common
    application data folder (/opt). Relative entries are ignored. Any thread. */
juce::Array<juce::File> dataFolders();
} // namespace brightloom::appkit
