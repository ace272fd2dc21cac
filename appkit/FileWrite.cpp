#include "appkit/FileWrite.h"

namespace brightloom::appkit
{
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
    return temp.getFile().getSize() == length && temp.overwriteTargetFileWithTemporary();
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
} // namespace brightloom::appkit
