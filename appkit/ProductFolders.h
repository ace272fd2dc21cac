#pragma once

// The product's folders and the IR files in them. Names follow the maker and the product:
// "Heron's Wake" / "Amps" / <display name>. On Linux the user folder lives in the XDG config
// home and the factory folder candidates in the XDG data folders, then /opt.
// Everything here touches the file system: call it off the audio thread.

#include <juce_core/juce_core.h>

#include <vector>

namespace zephyramp
{
/** The product's user folder: brightloom::appkit::userConfigFolder() / "Heron's Wake" / "Amps" / display
    name (the id when the product table lacks it). Not created. */
juce::File appDataFolder (const juce::String& productId);

/** Candidate factory folders in search order: each of $XDG_DATA_HOME (default ~/.local/share),
    $XDG_DATA_DIRS (default /usr/local/share:/usr/share) and /opt, followed by
    "Heron's Wake" / "Amps" / display name / "Factory". Relative XDG entries are ignored. */
juce::Array<juce::File> factoryFolders (const juce::String& productId);

/** The first candidate that exists as a folder; else the first candidate; else an empty path. */
juce::File factoryFolder (const juce::String& productId);

/** The trimmed lines of folder / "sets" / (legal file name of the id) + ".txt", in file order,
    without empty lines, "#" comments and lines that could leave the folder (absolute paths or a
    ".." component). Empty when the file is missing. */
juce::StringArray readIrSet (const juce::File& folder, const juce::String& productId);

/** "IRs/" + folder + "/" + file name: a factory IR's path relative to the factory folder. */
juce::String factoryIrPath (const juce::String& folder, const juce::String& fileName);

/** appDataFolder / "IRs", created with its parents when it is not a folder yet. */
juce::File userIrFolder (const juce::String& productId);

/** One entry of an IR file scan. A folder's node owns its children. */
struct IrFileNode
{
    juce::File path;
    bool isFolder = false;
    std::vector<IrFileNode> children;
};

/** The folder's IR files (wav, aif, aiff in any case) and sub-folders, recursively; hidden
    entries skipped; each level sorted folders first, then by file name in natural order ignoring
    case. Links are followed, but a folder already on the path being scanned is not entered
    again, and the scan goes at most maxIrScanDepth levels deep. */
IrFileNode listIrFiles (const juce::File& folder);

inline constexpr int maxIrScanDepth = 32;

/** Appends the paths of all files below the node, depth first in the node's order. */
void collectIrFiles (const IrFileNode& node, juce::Array<juce::File>& paths);
} // namespace zephyramp
