#include "appkit/FileRead.h"

#include <sys/stat.h>

#include <algorithm>

namespace brightloom::appkit
{
namespace
{
/** Reads into the buffer `sized` gives for a length; the stream is read one byte past it, so a
    file that grew while it was read is noticed. */
template <typename Sized>
bool readWithin (const juce::File& file, juce::int64 maxBytes, Sized&& sized)
{
    // A fifo or a device would block or never end; only regular files are read.
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return false;
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;
    const auto length = in.getTotalLength();
    if (length < 0 || length > maxBytes)
        return false;
    auto* data = static_cast<char*> (sized (static_cast<size_t> (length)));
    juce::int64 done = 0;
    while (done < length)
    {
        const int chunk = static_cast<int> (std::min<juce::int64> (length - done, 1 << 30));
        const int got = in.read (data + done, chunk);
        if (got <= 0)
            return false;
        done += got;
    }
    char extra = 0;
    return in.read (&extra, 1) == 0;
}
} // namespace

bool readWholeFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes)
{
    bytes.reset();
    const bool ok = readWithin (file, maxBytes, [&bytes] (size_t n) {
        bytes.setSize (n);
        return bytes.getData();
    });
    if (! ok)
        bytes.reset();
    return ok;
}

bool readWholeFile (const juce::File& file, juce::int64 maxBytes, std::vector<std::uint8_t>& bytes)
{
    bytes.clear();
    const bool ok = readWithin (file, maxBytes, [&bytes] (size_t n) {
        bytes.resize (n);
        return static_cast<void*> (bytes.data());
    });
    if (! ok)
        bytes.clear();
    return ok;
}
} // namespace brightloom::appkit
