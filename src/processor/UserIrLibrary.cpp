// The user IR library of a channel product: the list of IR files (the factory IRs the product's
// set names, then the user's "IRs" folder), their content keys, the names the face shows, the
// import of IR folders and the state properties that name the IR in use.

#include "processor/Channels.h"

#include "processor/CabIrSources.h"
#include "dsp/EmbeddedIrStore.h"
#include "appkit/FileWrite.h"
#include "appkit/ProductFolders.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace zephyramp::channels
{
namespace
{
const juce::String irExtensions { "wav;aif;aiff" };

juce::String forwardSlashes (const juce::String& path)
{
    return path.replaceCharacter ('\\', '/');
}

// Copies a folder tree depth first, mirroring its subfolders under the target, and returns how
// many files were copied. A file that cannot be copied is skipped without ending the walk.
int importInto (const juce::File& source, const juce::File& target, const std::string& targetRoot,
                std::set<std::string>& visited)
{
    const auto here = canonicalPath (source);
    // The walk follows symlinks, so the visited set of canonical paths ends link loops. The root
    // check keeps a target lying inside the source from being imported into itself.
    if (isInsideFolder (here, targetRoot) || ! visited.insert (here).second)
        return 0;

    auto count = 0;
    for (const auto& child : source.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles,
                                                    false, "*", juce::File::FollowSymlinks::yes))
    {
        if (child.isHidden())
            continue;
        if (child.isDirectory())
        {
            count += importInto (child, target.getChildFile (juce::File::createLegalFileName (child.getFileName())),
                                 targetRoot, visited);
            continue;
        }
        if (! isIrFile (child))
            continue;
        // The folder is made only once an IR file needs it, so source folders without IRs leave no
        // empty folders behind.
        if (! target.isDirectory() && ! target.createDirectory().wasOk())
            continue;
        const auto destination = uniqueChildFile (target, child.getFileName());
        if (destination != juce::File() && brightloom::appkit::replaceFileWithCopy (child, destination))
            ++count;
    }
    return count;
}
} // namespace

// Resolves symlinks as far as the path exists, so a target folder not yet created works too; on an
// error the plain full path stands in.
std::string canonicalPath (const juce::File& f)
{
    std::error_code ec;
    auto p = std::filesystem::weakly_canonical (std::filesystem::path (f.getFullPathName().toStdString()), ec);
    return ec ? f.getFullPathName().toStdString() : p.string();
}

// The folder itself counts as inside. The separator test keeps siblings with a common prefix
// apart: "/a/IRs2" begins with "/a/IRs", but its character 6 is "2", not a slash.
bool isInsideFolder (const std::string& path, const std::string& folder)
{
    return path == folder || (path.size() > folder.size() && path.compare (0, folder.size(), folder) == 0
                              && path[folder.size()] == '/');
}

// Names with a leading dot are refused because macOS companion files such as "._Room.wav" carry an
// audio extension without being audio.
bool isIrFile (const juce::File& f)
{
    return f.hasFileExtension (irExtensions) && ! f.getFileName().startsWithChar ('.');
}

// A file of exactly the size limit is kept. An empty base folder makes the order depend on file
// names alone.
juce::Array<juce::File> sortedIrFiles (const juce::Array<juce::File>& files, const juce::File& baseFolder)
{
    juce::Array<juce::File> kept;
    for (const auto& f : files)
        if (f.existsAsFile() && isIrFile (f) && f.getSize() <= maxIrFileBytes)
            kept.add (f);
    std::sort (kept.begin(), kept.end(),
               [&] (const juce::File& a, const juce::File& b) { return irFileOrder (baseFolder, a, b); });
    return kept;
}

// Orders by parent folder first, so the files of one group stay together, then by name. Natural
// comparison without case puts "2 Room" before "10 Room".
bool irFileOrder (const juce::File& baseFolder, const juce::File& a, const juce::File& b)
{
    if (baseFolder != juce::File())
    {
        const auto pa = a.getParentDirectory().getRelativePathFrom (baseFolder);
        const auto pb = b.getParentDirectory().getRelativePathFrom (baseFolder);
        const auto c = pa.compareNatural (pb, false);
        if (c != 0)
            return c < 0;
    }
    return a.getFileName().compareNatural (b.getFileName(), false) < 0;
}

// Gives a path that does not exist yet, so an import overwrites nothing; an empty File means the
// name would not land below the folder.
juce::File uniqueChildFile (const juce::File& folder, const juce::String& fileName)
{
    auto name = juce::File::createLegalFileName (fileName).trim();
    if (name.isEmpty() || name == "." || name == "..")
        name = "IR";
    auto f = folder.getChildFile (name);
    if (! f.isAChildOf (folder))
        return {};
    if (! f.exists())
        return f;

    // The number goes before the extension: with "Room.wav" taken, the dot at 4 gives "Room" and
    // ".wav", and the next tries are "Room 2.wav" and "Room 3.wav". A dot at position 0 does not
    // start an extension.
    const auto dot = name.lastIndexOfChar ('.');
    const auto stem = dot > 0 ? name.substring (0, dot) : name;
    const auto ext = dot > 0 ? name.substring (dot) : juce::String();
    for (int n = 2;; ++n)
    {
        f = folder.getChildFile (stem + " " + juce::String (n) + ext);
        if (! f.exists())
            return f;
    }
}

int importIrFiles (const juce::File& source, const juce::File& target)
{
    if (! source.isDirectory())
        return 0;
    std::set<std::string> visited;
    return importInto (source, target, canonicalPath (target), visited);
}

// Drops leading digits and the separators after them: "01 - Room.wav" becomes "Room". A name of
// digits only, such as "412", stays whole, since nothing else would be left to show.
juce::String stripNumberPrefix (const juce::File& file)
{
    const auto s = file.getFileNameWithoutExtension();
    auto i = 0;
    while (i < s.length() && juce::CharacterFunctions::isDigit (s[i]))
        ++i;
    if (i == 0 || i == s.length())
        return s;
    auto rest = s.substring (i);
    while (rest.isNotEmpty() && juce::String ("-_. ").containsChar (rest[0]))
        rest = rest.substring (1);
    return rest;
}

juce::String irDisplayName (const juce::File& file)
{
    return stripNumberPrefix (file).replaceCharacter ('-', ' ').replaceCharacter ('_', ' ').trim();
}

//==============================================================================
void Channels::scanUserIrs()
{
    // The key cache goes with the list because its slots are matched to files by index; an old key
    // would otherwise belong to another file.
    irs.clear();
    factoryIrCount = 0;
    irKeys.clear();
    if (lineup.usesCabinetSlots)
        return;

    const auto factory = factoryFolder (productId());
    const auto factoryIrs = factory.getChildFile ("IRs");
    juce::Array<juce::File> listed;
    if (factory != juce::File())
        for (const auto& line : readIrSet (factory, productId()))
        {
            if (! line.startsWith ("IRs/"))
                continue;
            const auto f = factory.getChildFile (line);
            if (f.isAChildOf (factoryIrs) && f.existsAsFile())
                listed.add (f);
        }
    irs = sortedIrFiles (listed, factoryIrs);
    // Taken before the user's files are appended, so an index below this count means a factory IR.
    factoryIrCount = irs.size();

    const auto user = userIrFolder (productId());
    if (user.isDirectory())
        irs.addArray (sortedIrFiles (user.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::noCycles),
                                     {}));
}

// The path of the IR's folder below the factory "IRs" folder: "IRs/Rooms/Big/a.wav" gives
// "Rooms/Big". A file directly in "IRs", a user IR or a bad index gives an empty string.
juce::String Channels::factoryIrGroup (int n) const
{
    if (n < 0 || n >= irs.size() || n >= factoryIrCount)
        return {};
    const auto group = factoryFolder (productId()).getChildFile ("IRs");
    const auto parent = irs[n].getParentDirectory();
    if (! parent.isAChildOf (group))
        return {};
    return forwardSlashes (parent.getRelativePathFrom (group));
}

// The saved name counts only while a content key is saved beside it.
juce::String Channels::userIrName() const
{
    const auto s = state();
    return s[ids::cabIrUser].toString().isNotEmpty() ? s[ids::cabIrName].toString() : juce::String();
}

// Reads and hashes a file on the first request only. An unreadable or empty file caches an empty
// key, so it is not read again before the next scan.
juce::String Channels::irKeyAt (int n)
{
    irKeys.resize (static_cast<size_t> (irs.size()));
    if (n < 0 || n >= irs.size())
        return {};
    auto& slot = irKeys[static_cast<size_t> (n)];
    if (! slot.has_value())
    {
        const auto bytes = readIrFile (irs[n]);
        slot = bytes.getSize() > 0 ? irKey (bytes) : juce::String();
    }
    return *slot;
}

// Looks by name first, which reads no files, then by content key, which finds a renamed file but
// may read the whole list once. With duplicate names the first in the list wins, so factory IRs
// come before the user's.
int Channels::userIrIndex()
{
    const auto name = userIrName();
    if (name.isEmpty())
        return -1;
    for (int i = 0; i < irs.size(); ++i)
        if (irs[i].getFileNameWithoutExtension() == name)
            return i;
    const auto key = state()[ids::cabIrUser].toString();
    for (int i = 0; i < irs.size(); ++i)
        if (irKeyAt (i) == key)
            return i;
    return -1;
}

// Stale means the file was found by key under another name, or by name with other content. An IR
// that is not found, or whose file gives no key, does not count as stale.
bool Channels::userIrIsStale()
{
    const auto i = userIrIndex();
    if (i < 0)
        return false;
    if (irs[i].getFileNameWithoutExtension() != userIrName())
        return true;
    const auto key = irKeyAt (i);
    return key.isNotEmpty() && key != state()[ids::cabIrUser].toString();
}

// Records the name and the path relative to the user's IR folder; the content key is not written
// here.
void Channels::setUserIr (const juce::File& file)
{
    auto s = state();
    s.setProperty (ids::cabIrName, file.getFileNameWithoutExtension(), nullptr);
    s.setProperty (ids::cabIrFrom, forwardSlashes (file.getRelativePathFrom (userIrFolder (productId()))), nullptr);
}

bool Channels::cabinetOn() const
{
    return parameter (params::Key::cabOn) != nullptr && realValue (params::Key::cabOn) > 0.5f;
}

void Channels::setCabinetOn (bool on)
{
    if (on == cabinetOn())
        return;
    writeParameter (params::Key::cabOn, on ? 1.0f : 0.0f);
}

// Searches the factory IRs only, ignoring number prefixes and case, so "03 Big Room.wav" matches
// "big room". Without a match the first file serves, and an empty list gives -1.
int Channels::defaultIrIndex() const
{
    for (int i = 0; i < std::min (factoryIrCount, irs.size()); ++i)
        if (stripNumberPrefix (irs[i]).equalsIgnoreCase (lineup.defaultIrName))
            return i;
    return irs.isEmpty() ? -1 : 0;
}
} // namespace zephyramp::channels
