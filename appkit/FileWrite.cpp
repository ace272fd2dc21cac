#include "appkit/FileWrite.h"

#include <fcntl.h>
#include <unistd.h>

#include <regex>

namespace brightloom::appkit
{
namespace
{
/** The rename of a file lives in its folder: without this a power cut can bring back the old name. */
void syncFolder (const juce::File& folder)
{
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync (fd); // a file system that cannot sync a folder (EINVAL) has nothing to lose
    ::close (fd);
}
} // namespace

bool replaceFileWith (const juce::File& target, const std::function<bool (juce::OutputStream&)>& write)
{
    if (target == juce::File() || target.isDirectory())
        return false;

    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    juce::int64 length = 0;
    {
        juce::FileOutputStream out (temp.getFile(), 16384);
        if (! out.openedOk() || ! write (out))
            return false; // the temporary file is removed by its destructor
        // flush() syncs to the disk and records a failed write in the status; a short write shows
        // only in the size of the file.
        out.flush();
        if (out.getStatus().failed())
            return false;
        length = out.getPosition();
    }
    if (temp.getFile().getSize() != length || ! temp.overwriteTargetFileWithTemporary())
        return false;
    syncFolder (target.getParentDirectory());
    return true;
}

bool replaceFileContents (const juce::File& target, const void* data, size_t size)
{
    if (data == nullptr && size > 0)
        return false;
    return replaceFileWith (target, [&] (juce::OutputStream& out) { return size == 0 || out.write (data, size); });
}

bool replaceFileContents (const juce::File& target, const juce::MemoryBlock& data)
{
    return replaceFileContents (target, data.getData(), data.getSize());
}

bool replaceFileText (const juce::File& target, const juce::String& text, const char* lineFeed)
{
    return replaceFileWith (target, [&] (juce::OutputStream& out) { return out.writeText (text, false, false, lineFeed); });
}

bool replaceFileWithCopy (const juce::File& source, const juce::File& target)
{
    if (source == target)
        return true;
    return replaceFileWith (target, [&] (juce::OutputStream& out) {
        juce::FileInputStream in (source);
        return in.openedOk() && out.writeFromInputStream (in, -1) == in.getTotalLength();
    });
}

bool isTemporaryFileName (const juce::String& fileName)
{
    // juce::TemporaryFile with useHiddenFile, beside the target (see replaceFileWith).
    static const std::regex form (R"(\..*_temp[0-9a-f]{1,8}[_0-9]*(\.[^.]*)?)");
    return std::regex_match (fileName.toStdString(), form);
}

int removeStaleTemporaryFiles (const juce::File& folder, bool recursive, juce::RelativeTime age)
{
    if (! folder.isDirectory())
        return 0;
    const auto before = juce::Time::getCurrentTime() - age;
    int removed = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, recursive, "*", juce::File::findFiles,
                                                            juce::File::FollowSymlinks::noCycles))
    {
        const auto& file = entry.getFile();
        if (isTemporaryFileName (file.getFileName()) && entry.getModificationTime() < before && file.deleteFile())
            ++removed;
    }
    return removed;
}
} // namespace brightloom::appkit
