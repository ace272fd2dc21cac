/*
 * Builds a set of file operations whose names are turned into paths by two resolvers, one for
 * files and one for folders. Both resolvers try the shared-folder rule first and fall back to the
 * ordinary lookup when it does not apply. The override variable is read again whenever plainFolder
 * runs, so a folder's location is not fixed when the Files object is made.
 */
#include "underwater/ShippedFiles.h"

#include "appkit/FileRead.h"
#include "panel/Art.h"

#include <algorithm>
#include <cstdlib>

namespace zephyramp::worlds
{
Files juceFiles (Resolver fileResolver, Resolver folderResolver)
{
    Files files;
    files.read = [fileResolver] (const std::string& name, std::vector<std::uint8_t>& bytes) {
        return brightloom::appkit::readWholeFile (fileResolver (name), face::maxArtFileBytes, bytes);
    };
    files.exists = [fileResolver] (const std::string& name) { return fileResolver (name).existsAsFile(); };
    files.list = [folderResolver] (const std::string& name) {
        const juce::File folder = folderResolver (name);
        std::vector<Files::Entry> entries;
        for (const auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            entries.push_back ({ child.getFileName().toStdString(), child.isDirectory() });
        // Directory order depends on the file system, so sorting makes the list repeatable; names
        // compare by byte, which puts "B" before "a".
        std::sort (entries.begin(), entries.end(), [] (const Files::Entry& a, const Files::Entry& b) { return a.name < b.name; });
        return entries;
    };
    return files;
}
} // namespace zephyramp::worlds

namespace zephyramp::face
{
namespace
{
std::string environment (const std::string& variable)
{
    const char* value = variable.empty() ? nullptr : std::getenv (variable.c_str());
    return value != nullptr ? value : "";
}

/** A folder name: the override folder's child when it is a folder there, else the Faces folder's. */
juce::File plainFolder (const ShippedFolder& shipped, const std::string& name)
{
    const auto overrideFolder = environment (shipped.variable);
    // An unset variable and an empty one look the same here; an empty path would otherwise make
    // the working directory the override.
    if (! overrideFolder.empty())
    {
        // A relative override counts from the working directory, while an absolute one replaces
        // it.
        const auto candidate = juce::File::getCurrentWorkingDirectory()
                                   .getChildFile (juce::String::fromUTF8 (overrideFolder.c_str()))
                                   .getChildFile (juce::String::fromUTF8 (name.c_str()));
        if (candidate.isDirectory())
            return candidate;
    }
    return facesFolder (juce::String::fromUTF8 (shipped.product.c_str())).getChildFile (juce::String::fromUTF8 (name.c_str()));
}

/** The shared-folder rule: "P/rest" with P one of the shared names is rest inside folder P. */
bool sharedChild (const ShippedFolder& shipped, const std::string& name, juce::File& result)
{
    // With "common" shared, "common/a/b.webp" splits at the first slash into "common" and
    // "a/b.webp"; a bare "common" has no slash and goes to the ordinary lookup.
    const auto slash = name.find ('/');
    if (slash == std::string::npos)
        return false;
    const auto top = name.substr (0, slash);
    if (std::find (shipped.names.begin(), shipped.names.end(), top) == shipped.names.end())
        return false;
    // The choice between override and Faces is made for the whole folder, so a file missing from
    // an override's shared folder is not then sought in Faces.
    result = plainFolder (shipped, top).getChildFile (juce::String::fromUTF8 (name.substr (slash + 1).c_str()));
    return true;
}
} // namespace

worlds::Files shippedFiles (const std::string& productId, const std::string& variable, std::vector<std::string> sharedFolders)
{
    const ShippedFolder shipped { std::move (sharedFolders), productId, variable };
    auto fileResolver = [shipped] (const std::string& name) {
        juce::File shared;
        if (sharedChild (shipped, name, shared))
            return shared;
        return artFile (juce::String::fromUTF8 (shipped.product.c_str()), juce::String::fromUTF8 (name.c_str()),
                        shipped.variable.c_str());
    };
    auto folderResolver = [shipped] (const std::string& name) {
        juce::File shared;
        if (sharedChild (shipped, name, shared))
            return shared;
        return plainFolder (shipped, name);
    };
    return worlds::juceFiles (std::move (fileResolver), std::move (folderResolver));
}
} // namespace zephyramp::face
