/*
 * Brings IR files from outside into the IR folder, and moves files out of it to the trash.
 * importCabinets() makes one Budget for the whole call and passes it by reference through the
 * file, folder and zip imports, so the totals hold across all paths and not for each one. Every
 * copy asks take() first and reports to taken() only once it succeeded, with the bytes really
 * written. Names are chosen so that an import does not write over a file already there.
 */
#include "panel/CabinetDrop.h"

#include "appkit/FileWrite.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <system_error>
#include <unistd.h>

namespace zephyramp::face
{
namespace
{
using channels::canonicalPath;
using channels::isInsideFolder;
using channels::isIrFile;

/** A child of the folder that does not exist yet: the legal form of the name, then "name 2.ext"... */
juce::File freeChild (const juce::File& folder, const juce::String& fileName)
{
    auto name = juce::File::createLegalFileName (fileName).trim();
    // An empty File is the refusal, and callers test for it. Names starting with a dot are refused
    // because the import passes over hidden files.
    if (name.isEmpty() || name.startsWithChar ('.'))
        return {};
    auto f = folder.getChildFile (name);
    if (f.getParentDirectory() != folder)
        return {};
    if (! f.exists())
        return f;
    // The number goes before the extension, so that the copy is still recognised as an IR: with
    // "Room.wav" taken, the next is "Room 2.wav". A dot in first place would not count as an
    // extension.
    const auto dot = name.lastIndexOfChar ('.');
    const auto stem = dot > 0 ? name.substring (0, dot) : name;
    const auto ext = dot > 0 ? name.substring (dot) : juce::String();
    for (int n = 2; n < 100000; ++n)
        if (f = folder.getChildFile (stem + " " + juce::String (n) + ext); ! f.exists())
            return f;
    return {};
}

/** Running totals of one import. */
struct Budget
{
    const ImportLimits& limits;
    ImportReport& report;
    juce::int64 bytes = 0;

    /** Whether a file of this size still fits; counts it as skipped when it does not. */
    bool take (juce::int64 size)
    {
        // Only looks and reserves nothing. With a total of 256 MiB and 250 copied, a file of 6 MiB
        // still fits and one of 7 is skipped; a smaller one after it may fit again.
        if (report.copied >= limits.files || bytes + size > limits.total)
        {
            ++report.skipped;
            return false;
        }
        return true;
    }
    void taken (juce::int64 size)
    {
        bytes += size;
        ++report.copied;
    }
};

/** Copies at most limit bytes of a stream into a new file, through a hidden temporary file beside
    it that takes the file's name only once every byte is on the disk (a quit or a crash mid-copy
    leaves no cut IR under the name); false (and no file) when the stream holds more or the write
    fails. */
bool copyCapped (juce::InputStream& in, const juce::File& target, juce::int64 limit, juce::int64& written)
{
    written = 0;
    const bool copied = brightloom::appkit::replaceFileWith (target, [&] (juce::OutputStream& out) {
        char buffer[16384];
        for (;;)
        {
            const int n = in.read (buffer, sizeof (buffer));
            if (n <= 0)
                return true;
            // Counted before the write, so the buffer that crosses the limit never reaches the
            // file. At a limit of 8 MiB, 512 full buffers pass and one byte more fails the copy.
            written += n;
            if (written > limit || ! out.write (buffer, static_cast<size_t> (n)))
                return false;
        }
    });
    if (! copied)
        written = -1;
    return copied;
}

void importFile (const juce::File& file, const juce::File& folder, Budget& budget)
{
    // The size per file is tested before the budget, so that an oversized file is named in refused
    // and not also counted as skipped.
    const auto size = file.getSize();
    if (size > budget.limits.perFile)
    {
        budget.report.refused.add (file.getFileName());
        return;
    }
    if (! budget.take (size))
        return;
    const auto target = freeChild (folder, file.getFileName());
    if (target == juce::File())
        return;
    if (auto in = file.createInputStream())
    {
        juce::int64 written = 0;
        // The budget is charged with the bytes copied, not with the size read earlier, as the
        // source may have changed in between.
        if (copyCapped (*in, target, budget.limits.perFile, written))
            budget.taken (written);
    }
}

void importFolder (const juce::File& source, const juce::File& target, const std::string& root, std::set<std::string>& visited,
                   Budget& budget)
{
    // The canonical path sees through symbolic links. A link back to a parent folder is found in
    // visited and ends the recursion, and a link into the IR folder is not copied into itself.
    const auto here = canonicalPath (source);
    if (isInsideFolder (here, root) || ! visited.insert (here).second)
        return;
    auto children = source.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false, "*",
                                           juce::File::FollowSymlinks::yes);
    // Sorted, so that when the budget runs out the files left out do not depend on the order the
    // disk lists them in.
    children.sort();
    for (const auto& child : children)
    {
        if (child.isHidden() || child.getFileName().startsWithChar ('.'))
            continue;
        if (child.isDirectory())
        {
            // The sub-folder is only named here, not made. A name that does not land directly
            // below the target drops that whole branch.
            const auto sub = target.getChildFile (juce::File::createLegalFileName (child.getFileName()));
            if (sub.getParentDirectory() == target)
                importFolder (child, sub, root, visited, budget);
            continue;
        }
        if (! isIrFile (child))
            continue;
        // Made at the first IR file found, so sub-folders without any IR leave no empty folder
        // behind.
        if (! target.isDirectory() && ! target.createDirectory().wasOk())
            continue;
        importFile (child, target, budget);
    }
}

/** The parts of a zip entry's name, each made a legal file name; empty when the entry is dropped. */
juce::StringArray zipParts (const juce::String& entryName)
{
    juce::StringArray parts;
    // Some archives use backslashes: "Cabs\4x12\a.wav" gives the parts Cabs, 4x12 and a.wav.
    parts.addTokens (entryName.replaceCharacter ('\\', '/'), "/", {});
    for (auto& part : parts)
    {
        part = juce::File::createLegalFileName (part.trim());
        // One bad part drops the entire entry. This covers "..", which would climb out of the
        // target, the empty part before a leading slash, and hidden files.
        if (part.isEmpty() || part.startsWithChar ('.'))
            return {};
    }
    return parts;
}

void importZip (const juce::File& archive, const juce::File& irFolder, Budget& budget)
{
    juce::ZipFile zip (archive);
    struct Accepted
    {
        int index;
        juce::StringArray parts;
    };
    // Entries are collected before anything is written, because the target's name depends on all
    // of them.
    std::vector<Accepted> accepted;
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto* entry = zip.getEntry (i);
        if (entry == nullptr || entry->filename.endsWithChar ('/') || entry->isSymbolicLink)
            continue;
        const auto lower = entry->filename.toLowerCase();
        if (! (lower.endsWith (".wav") || lower.endsWith (".aif") || lower.endsWith (".aiff")))
            continue;
        auto parts = zipParts (entry->filename);
        if (! parts.isEmpty())
            accepted.push_back ({ i, std::move (parts) });
    }
    if (accepted.empty())
        return;

    juce::String common;
    // A shared top folder needs every entry to lie in it. "Pack/a.wav" and "Pack/b/c.wav" share
    // "Pack", which names the target; one "d.wav" at the top level ends that, and the archive's
    // name is used.
    bool shared = true;
    for (const auto& a : accepted)
        shared = shared && a.parts.size() >= 2 && a.parts[0] == accepted.front().parts[0];
    if (shared)
        common = accepted.front().parts[0];
    // The four characters dropped are ".zip"; the caller lets only that extension through.
    const auto name = common.isNotEmpty() ? common : juce::File::createLegalFileName (archive.getFileName().dropLastCharacters (4));
    const auto target = freeChild (irFolder, name);
    if (target == juce::File())
        return;

    for (const auto& a : accepted)
    {
        const auto* entry = zip.getEntry (a.index);
        // The declared size is enough to refuse an entry before it is unpacked.
        if (entry->uncompressedSize > budget.limits.perFile)
        {
            budget.report.refused.add (a.parts[a.parts.size() - 1]);
            continue;
        }
        if (! budget.take (entry->uncompressedSize))
            continue;
        auto file = target;
        // The shared folder has already become the target, so its part is skipped; otherwise the
        // files would land in "Pack/Pack".
        for (int p = common.isNotEmpty() ? 1 : 0; p < a.parts.size(); ++p)
            file = file.getChildFile (a.parts[p]);
        // Two entries can become the same legal name. The first one stays and the later one is
        // passed over. Folders are made only for entries that get this far.
        if (! file.isAChildOf (target) || file.exists() || ! file.getParentDirectory().createDirectory().wasOk())
            continue;
        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (a.index));
        if (in == nullptr)
            continue;
        // The stored size can lie: the copy itself stops at the limit.
        juce::int64 written = 0;
        if (copyCapped (*in, file, budget.limits.perFile, written))
            budget.taken (written);
        else if (written < 0)
            budget.report.refused.add (a.parts[a.parts.size() - 1]);
    }
}
} // namespace

bool isCabinetSource (const juce::File& file)
{
    // A folder counts without a look inside, so accepting a drop does not mean that something will
    // be imported.
    return (file.existsAsFile() && (isIrFile (file) || file.hasFileExtension ("zip"))) || file.isDirectory();
}

ImportReport importCabinets (const juce::StringArray& paths, const juce::File& irFolder, const ImportLimits& limits)
{
    ImportReport report;
    Budget budget { limits, report };
    if (! irFolder.isDirectory() && ! irFolder.createDirectory().wasOk())
        return report;
    const auto root = canonicalPath (irFolder);
    for (const auto& path : paths)
    {
        if (! juce::File::isAbsolutePath (path))
            continue;
        const juce::File file (path);
        // The first two tests compare the paths as written, the last one where they really lead.
        // Without them, dropping a cabinet from the IR folder would add a second copy of it.
        if (file == irFolder || file.isAChildOf (irFolder) || isInsideFolder (canonicalPath (file), root))
            continue;
        if (file.existsAsFile() && isIrFile (file))
            importFile (file, irFolder, budget);
        else if (file.isDirectory())
        {
            const auto folder = freeChild (irFolder, file.getFileName());
            if (folder != juce::File() && folder.createDirectory().wasOk())
            {
                // A fresh set for each dropped path: it guards against loops within one folder and
                // does not stop a second one from being imported.
                std::set<std::string> visited;
                importFolder (file, folder, root, visited, budget);
            }
        }
        else if (file.existsAsFile() && file.hasFileExtension ("zip"))
            importZip (file, irFolder, budget);
    }
    return report;
}

juce::String notAddedMessage (const ImportReport& report, const ImportLimits& limits)
{
    juce::String text;
    // The limit prints in whole units of 1048576 bytes, rounded down: 8388608 gives 8.
    if (! report.refused.isEmpty())
        text << report.refused.joinIntoString ("\n") << "\n\nA cabinet is kept inside the session it plays in, and an IR over "
             << juce::String (limits.perFile / 1048576) << " MB does not fit.";
    if (report.skipped > 0)
    {
        if (text.isNotEmpty())
            text << "\n\n";
        text << report.skipped << (report.skipped == 1 ? " more file was" : " more files were") << " left out: one import adds at most "
             << limits.files << " files and " << juce::String (limits.total / 1048576) << " MB.";
    }
    return text;
}

bool replaceWithCopy (const juce::File& source, const juce::File& target)
{
    if (source == target)
        return true;
    if (! source.existsAsFile() || target.isDirectory())
        return false;
    return brightloom::appkit::replaceFileWithCopy (source, target);
}

juce::String trashInfoPath (const juce::String& absolutePath)
{
    static const char* const hex = "0123456789ABCDEF";
    juce::String out;
    const auto utf8 = absolutePath.toStdString();
    // Works on UTF-8 bytes, so one character can give several codes: a space becomes "%20" and "é"
    // becomes "%C3%A9". The byte must be unsigned, or the shift would give a negative index into
    // the digits.
    for (const unsigned char c : utf8)
    {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~'
            || c == '/')
            out << static_cast<char> (c);
        else
            out << '%' << hex[c >> 4] << hex[c & 15];
    }
    return out;
}

bool moveToTrash (const juce::File& file, const juce::File& trashHome, juce::Time when)
{
    if (! file.exists() || trashHome == juce::File())
        return false;
    const auto files = trashHome.getChildFile ("files"), info = trashHome.getChildFile ("info");
    for (const auto& folder : { trashHome, files, info })
        if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
            return false;

    const auto name = file.getFileName();
    const auto dot = name.lastIndexOfChar ('.');
    const auto stem = dot > 0 ? name.substring (0, dot) : name;
    const auto ext = dot > 0 ? name.substring (dot) : juce::String();
    // Names the old path whatever name the file gets in the trash, so the text is the same for
    // every try.
    const auto text = "[Trash Info]\nPath=" + trashInfoPath (file.getFullPathName()) + "\nDeletionDate=" + when.formatted ("%Y-%m-%dT%H:%M:%S")
                      + "\n";
    for (int n = 1; n < 10000; ++n)
    {
        const auto trashed = n == 1 ? name : stem + " " + juce::String (n) + ext;
        const auto infoFile = info.getChildFile (trashed + ".trashinfo");
        // The info file is claimed first and exclusively: two removals never take the same name.
        const int fd = ::open (infoFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0)
        {
            // Only a name already taken is worth another try; for other errors, such as a missing
            // permission, the next number would not help.
            if (errno == EEXIST)
                continue;
            return false;
        }
        const auto bytes = text.toStdString();
        const bool written = ::write (fd, bytes.data(), bytes.size()) == static_cast<ssize_t> (bytes.size());
        ::close (fd);
        const auto target = files.getChildFile (trashed);
        // The existence test matters because rename() replaces an existing file without asking.
        // rename() also fails across file systems, and the file then stays where it was.
        if (written && ! target.exists() && std::rename (file.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
            return true;
        // The claim is taken back, since an info file without its trashed file would list
        // something that is not there. The loop goes on only when the name was occupied in
        // "files".
        infoFile.deleteFile();
        if (! written || ! target.exists())
            return false;
    }
    return false;
}
} // namespace zephyramp::face
