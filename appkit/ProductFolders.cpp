/*
 * Builds the product's user and factory paths, reads lists of IR entries and scans folders for IR
 * files. User and factory paths share one maker and product suffix, added to bases from the
 * platform folder functions. A scan builds a tree that owns its nodes, and collectIrFiles flattens
 * it in the sorted order. The functions keep no state between calls, so each scan sees the disk as
 * it is then.
 */
#include "appkit/ProductFolders.h"

#include "appkit/PlatformFolders.h"
#include "appkit/ProductInfo.h"

#include <algorithm>
#include <filesystem>
#include <string>

namespace zephyramp
{
namespace
{
const char* const makerFolder = "Heron's Wake";

juce::String productFolderName (const juce::String& productId)
{
    if (const auto* info = findProductInfo (productId))
        return toString (info->displayName);
    return productId;
}

juce::File productFolderBelow (const juce::File& base, const juce::String& productId)
{
    return base.getChildFile (makerFolder).getChildFile ("Amps/" + productFolderName (productId));
}

// Works on the text alone, without touching the disk. A ".." component is refused even where the
// path would end up inside, as in "a/../b", while a name such as "a..b" passes. Both slash kinds
// count as separators, and a colon in second place marks a drive letter.
bool leavesFolder (const juce::String& relativePath)
{
    if (relativePath.startsWithChar ('/') || relativePath.startsWithChar ('\\')
        || (relativePath.length() > 1 && relativePath[1] == ':'))
        return true;

    for (const auto& part : juce::StringArray::fromTokens (relativePath, "/\\", ""))
        if (part == "..")
            return true;
    return false;
}

bool isIrFile (const juce::File& file)
{
    return file.existsAsFile() && file.hasFileExtension ("wav;aif;aiff") && ! file.getFileName().startsWithChar ('.');
}

// Resolves links and dot components, so one folder reached by two routes gives the same text.
// Failure gives an empty string instead of an exception.
std::string canonicalPath (const juce::File& folder)
{
    std::error_code error;
    const auto path = std::filesystem::canonical (folder.getFullPathName().toStdString(), error);
    return error ? std::string() : path.string();
}

IrFileNode scanFolder (const juce::File& folder, std::vector<std::string>& ancestors)
{
    IrFileNode node { folder, true, {} };

    const auto here = canonicalPath (folder);
    // A folder that cannot be resolved, or that lies at the depth limit, still appears in the
    // tree, but without children.
    if (here.empty() || static_cast<int> (ancestors.size()) >= maxIrScanDepth)
        return node;
    // The list holds just the folders from the root down to this one, and is popped once the
    // children are done. Two sibling links to the same folder are therefore both scanned; only a
    // link to a folder still open on this path is skipped.
    ancestors.push_back (here);

    const auto entries = folder.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles,
                                                false, "*", juce::File::FollowSymlinks::yes);
    for (const auto& entry : entries)
    {
        if (entry.isHidden())
            continue;

        if (entry.isDirectory())
        {
            const auto target = canonicalPath (entry);
            if (target.empty() || std::find (ancestors.begin(), ancestors.end(), target) != ancestors.end())
                continue; // a link back into the path being scanned
            node.children.push_back (scanFolder (entry, ancestors));
        }
        else if (isIrFile (entry))
        {
            node.children.push_back ({ entry, false, {} });
        }
    }
    ancestors.pop_back();

    // Natural order puts "IR 2" before "IR 10". Names that compare equal keep the order in which
    // they were found.
    std::stable_sort (node.children.begin(), node.children.end(), [] (const IrFileNode& a, const IrFileNode& b) {
        if (a.isFolder != b.isFolder)
            return a.isFolder;
        return a.path.getFileName().compareNatural (b.path.getFileName(), false) < 0;
    });
    return node;
}
} // namespace

juce::File appDataFolder (const juce::String& productId)
{
    return productFolderBelow (brightloom::appkit::userConfigFolder(), productId);
}

juce::Array<juce::File> factoryFolders (const juce::String& productId)
{
    juce::Array<juce::File> candidates;
    for (const auto& base : brightloom::appkit::dataFolders())
        candidates.add (productFolderBelow (base, productId).getChildFile ("Factory"));
    return candidates;
}

juce::File factoryFolder (const juce::String& productId)
{
    const auto candidates = factoryFolders (productId);
    // The first existing folder wins, so a copy in the user's data folder hides one in a system
    // folder.
    for (const auto& candidate : candidates)
        if (candidate.isDirectory())
            return candidate;
    return candidates.isEmpty() ? juce::File() : candidates.getFirst();
}

juce::StringArray readIrSet (const juce::File& folder, const juce::String& productId)
{
    const auto file = folder.getChildFile ("sets").getChildFile (juce::File::createLegalFileName (productId) + ".txt");

    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());

    juce::StringArray set;
    for (const auto& line : lines)
    {
        // Trimming comes first, so an indented "#" still marks a comment and a leading space
        // cannot hide an absolute path from the check.
        const auto entry = line.trim();
        if (entry.isEmpty() || entry.startsWithChar ('#') || leavesFolder (entry))
            continue;
        set.add (entry);
    }
    return set;
}

juce::String factoryIrPath (const juce::String& folder, const juce::String& fileName)
{
    return "IRs/" + folder + "/" + fileName;
}

juce::File userIrFolder (const juce::String& productId)
{
    auto folder = appDataFolder (productId).getChildFile ("IRs");
    if (! folder.isDirectory())
        folder.createDirectory();
    return folder;
}

IrFileNode listIrFiles (const juce::File& folder)
{
    std::vector<std::string> ancestors;
    return scanFolder (folder, ancestors);
}

// Only children are looked at: the starting node's own path is not added, even when that node is a
// file.
void collectIrFiles (const IrFileNode& node, juce::Array<juce::File>& paths)
{
    for (const auto& child : node.children)
    {
        if (child.isFolder)
            collectIrFiles (child, paths);
        else
            paths.add (child.path);
    }
}
} // namespace zephyramp
