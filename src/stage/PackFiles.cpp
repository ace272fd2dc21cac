#include "stage/PackFiles.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace zephyramp::device
{

namespace fs = std::filesystem;

namespace
{

fs::path toPath (const juce::File& file)
{
    return fs::path (file.getFullPathName().toStdString());
}

juce::String sizeText (juce::int64 bytes)
{
    return bytes >= (1 << 20) ? juce::String (bytes >> 20) + " MiB" : juce::String (bytes) + " bytes";
}

/** Reads at most maxBytes from a stream; false (with a reason) when there is more. */
bool readCapped (juce::InputStream& in, juce::int64 maxBytes, juce::MemoryBlock& out,
                 const juce::String& what, juce::String& error)
{
    out.reset();
    constexpr int chunk = 1 << 16;
    juce::int64 total = 0;

    // Stream lengths are only hints here (a zip entry's can lie), but they save regrowing.
    if (const auto hint = in.getTotalLength(); hint > 0)
        out.ensureSize ((size_t) std::min (hint, maxBytes) + 1);

    for (;;)
    {
        const auto want = (int) std::min<juce::int64> (chunk, maxBytes + 1 - total);
        if (want <= 0)
        {
            out.reset();
            error = what + " is larger than " + sizeText (maxBytes);
            return false;
        }

        if ((juce::int64) out.getSize() < total + want)
            out.ensureSize ((size_t) std::min (std::max<juce::int64> (total + want, (juce::int64) out.getSize() * 2), maxBytes + 1));
        const auto got = in.read (static_cast<char*> (out.getData()) + total, want);
        if (got <= 0)
            break;
        total += got;
    }

    out.setSize ((size_t) total);
    return true;
}

/** The content of a regular file, capped. Links are followed; anything but a regular file
    (a folder, a pipe, a device) is refused without being opened. */
juce::MemoryBlock readRegularFile (const fs::path& path, juce::int64 maxBytes, juce::String& error)
{
    std::error_code ec;
    const auto status = fs::status (path, ec);
    const auto what = "\"" + juce::String (path.filename().string()) + "\"";

    if (ec || status.type() != fs::file_type::regular)
    {
        error = ec || status.type() == fs::file_type::not_found ? what + " is missing" : what + " is not a file";
        return {};
    }

    const auto size = fs::file_size (path, ec);
    if (! ec && (juce::int64) size > maxBytes)
    {
        error = what + " is larger than " + sizeText (maxBytes);
        return {};
    }

    juce::FileInputStream in (juce::File (juce::String (path.string())));
    if (! in.openedOk())
    {
        error = what + " cannot be read";
        return {};
    }

    juce::MemoryBlock data;
    if (! readCapped (in, maxBytes, data, what, error))
        return {};
    return data;
}

/** True when child (both canonical) lies strictly inside folder. */
bool isInside (const fs::path& folder, const fs::path& child)
{
    auto f = folder.begin();
    auto c = child.begin();

    for (; f != folder.end(); ++f, ++c)
        if (c == child.end() || *f != *c)
            return false;

    return c != child.end();
}

/** A rig package's central directory must be small enough to read: the zip reader takes all of
    it into memory, from the offset that the end record names to the end of the file. The end
    record is looked for the way the reader looks for it: 22-byte steps back from the end of the
    file, at most 1 MiB, the lowest match within a step. Most packages have it in the last bytes,
    so a small tail is tried before the whole search range. */
bool zipDirectoryWithinCap (const juce::File& file, juce::String& error)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
    {
        error = "the package cannot be read";
        return false;
    }

    const auto total = in.getTotalLength();
    const auto lowest = std::max<juce::int64> (0, total - (1 << 20));

    for (const juce::int64 span : { (juce::int64) 8192, (juce::int64) (1 << 20) + 64 })
    {
        const auto tailStart = std::max<juce::int64> (0, total - span);
        juce::MemoryBlock tail;
        in.setPosition (tailStart);
        in.readIntoMemoryBlock (tail, (ssize_t) (total - tailStart));

        const auto* bytes = static_cast<const juce::uint8*> (tail.getData());
        const auto length = (juce::int64) tail.getSize();
        auto readU32 = [&] (juce::int64 filePos) -> juce::int64
        {
            const auto at = filePos - tailStart;
            if (at < 0 || at + 4 > length)
                return -1;
            return (juce::int64) juce::ByteOrder::littleEndianInt (bytes + at);
        };

        for (juce::int64 pos = total; pos > lowest;)
        {
            pos = std::max<juce::int64> (pos - 22, 0);
            if (pos < tailStart)
                break;   // needs the larger tail

            for (int i = 0; i < 22; ++i)
            {
                if (readU32 (pos + i) != 0x06054b50)
                    continue;

                const auto offset = readU32 (pos + i + 16);
                if (offset >= 0 && offset < total && total - offset > maxZipDirectoryBytes)
                {
                    error = "the package directory is larger than " + sizeText (maxZipDirectoryBytes);
                    return false;
                }
                return true;
            }

            if (pos == 0)
                return true;
        }

        if (tailStart <= std::max<juce::int64> (0, lowest - 22))
            break;
    }

    return true;   // no end record: the zip reader finds no entries
}

juce::MemoryBlock readZipEntry (const juce::File& file, const juce::String& name,
                                juce::int64 maxBytes, juce::String& error)
{
    if (! file.existsAsFile())
    {
        error = "the package is missing";
        return {};
    }

    if (! zipDirectoryWithinCap (file, error))
        return {};

    // Opening a package parses every entry's time through mktime, whose time-zone state the C
    // library guards with a lock the thread sanitizer cannot see; one opener at a time keeps the
    // model pool and the message thread clearly apart at no real cost.
    static std::mutex openLock;
    std::unique_lock<std::mutex> opening (openLock);
    juce::ZipFile zip (file);
    opening.unlock();

    const auto index = zip.getIndexOfFileName (name, true);
    const auto* entry = zip.getEntry (index);
    const auto what = "\"" + name + "\"";

    if (entry == nullptr)
    {
        error = "the package holds no " + what;
        return {};
    }

    if (entry->uncompressedSize > maxBytes)
    {
        error = what + " is larger than " + sizeText (maxBytes);
        return {};
    }

    std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (index));
    if (in == nullptr)
    {
        error = what + " cannot be read from the package";
        return {};
    }

    // The declared size can lie: the read itself stops at the cap.
    juce::MemoryBlock data;
    if (! readCapped (*in, maxBytes, data, what, error))
        return {};
    return data;
}

juce::MemoryBlock readFolderFile (const juce::File& folder, const juce::String& name,
                                  juce::int64 maxBytes, juce::String& error)
{
    const auto file = findChildIgnoringCase (folder, name);
    std::error_code ec;
    const auto root = fs::canonical (toPath (folder), ec);
    const auto target = ec ? fs::path() : fs::canonical (toPath (file), ec);

    if (ec)
    {
        error = "\"" + name + "\" is missing";
        return {};
    }

    // A link inside the rig must not lead out of it.
    if (! isInside (root, target))
    {
        error = "\"" + name + "\" lies outside the rig folder";
        return {};
    }

    return readRegularFile (target, maxBytes, error);
}

} // namespace

bool isSafeRigName (const juce::String& name)
{
    if (name.isEmpty() || name.startsWithChar ('/') || name.startsWithChar ('\\'))
        return false;

    // "C:" style drive prefixes are absolute elsewhere; refuse them too.
    if (name.length() >= 2 && name[1] == ':' && juce::CharacterFunctions::isLetter (name[0]))
        return false;

    juce::StringArray parts;
    parts.addTokens (name, "/\\", {});
    return ! parts.contains ("..");
}

juce::File findChildIgnoringCase (const juce::File& folder, const juce::String& relativeName)
{
    juce::StringArray parts;
    parts.addTokens (relativeName, "/\\", {});
    parts.removeEmptyStrings();
    parts.removeString (".");

    auto current = folder;

    for (auto& part : parts)
    {
        auto exact = current.getChildFile (part);
        if (exact.exists())
        {
            current = exact;
            continue;
        }

        // No exact match: the first child, in name order, that matches ignoring case.
        juce::String best;
        std::error_code ec;
        for (fs::directory_iterator it (toPath (current), ec), end; ! ec && it != end; it.increment (ec))
        {
            const juce::String childName (it->path().filename().string());
            if (childName.equalsIgnoreCase (part) && (best.isEmpty() || childName < best))
                best = childName;
        }

        if (best.isEmpty())
            return exact;

        current = current.getChildFile (best);
    }

    return current;
}

juce::MemoryBlock readPackFile (const DeviceLibrary::Pack& pack, const juce::String& name,
                                juce::int64 maxBytes, juce::String* error)
{
    juce::String reason;
    juce::MemoryBlock data;

    if (pack.isSingleModel)
        data = readRegularFile (toPath (pack.file), maxBytes, reason);
    else if (! isSafeRigName (name))
        reason = "\"" + name + "\" is not a safe file name inside a rig";
    else if (pack.isRigZip)
        data = readZipEntry (pack.file, name, maxBytes, reason);
    else
        data = readFolderFile (pack.file, name, maxBytes, reason);

    if (error != nullptr)
        *error = data.isEmpty() ? reason : juce::String();
    return data;
}

juce::MemoryBlock readPackFile (const DeviceLibrary::Pack& pack, const juce::String& name)
{
    return readPackFile (pack, name, maxPackFileBytes, nullptr);
}

FileLoader makeFileLoader (std::shared_ptr<const DeviceLibrary::Pack> pack)
{
    return [pack = std::move (pack)] (const std::string& name) -> std::vector<std::byte>
    {
        if (pack == nullptr)
            return {};

        auto block = readPackFile (*pack, juce::String::fromUTF8 (name.data(), (int) name.size()));
        auto* first = static_cast<const std::byte*> (block.getData());
        return std::vector<std::byte> (first, first + block.getSize());
    };
}

} // namespace zephyramp::device
