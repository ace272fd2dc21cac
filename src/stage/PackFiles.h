#pragma once

// Reading the files of a device: the model file of a single capture, an entry of a rig package,
// or a file of a rig folder. Packs come from downloads, so names are checked before they are used
// and every read is size-capped before the bytes are taken in.

#include "stage/DeviceLibrary.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zephyramp::device
{

/** Largest file of a pack that is read (captures, impulse responses). */
inline constexpr juce::int64 maxPackFileBytes = (juce::int64) 128 << 20;

/** Largest rig.json that is read. */
inline constexpr juce::int64 maxRigJsonBytes = (juce::int64) 2 << 20;

/** Largest central directory of a rig package that is read when it is opened. */
inline constexpr juce::int64 maxZipDirectoryBytes = (juce::int64) 16 << 20;

/** The whole content of a file of the device: for a single model its own file (the name is not
    used); for a rig package the entry whose full name equals name ignoring case; for a rig folder
    the file of that relative name, each component matched ignoring case when there is no exact
    match. Empty when the file is missing, unreadable, larger than maxPackFileBytes, or when the
    name is not a safe relative name inside the rig. Any thread. */
juce::MemoryBlock readPackFile (const DeviceLibrary::Pack& pack, const juce::String& name);

/** As above with an explicit cap; error (when given) receives the reason of an empty result. */
juce::MemoryBlock readPackFile (const DeviceLibrary::Pack& pack, const juce::String& name,
                                juce::int64 maxBytes, juce::String* error);

/** A name may be used inside a rig when it is not empty, not absolute and has no ".." component
    (either slash separates components). */
bool isSafeRigName (const juce::String& name);

/** The file of a relative name below a folder, each component matched exactly or, failing that,
    ignoring case (the first match in name order). A non-existent file when nothing matches. The
    name must have passed isSafeRigName. */
juce::File findChildIgnoringCase (const juce::File& folder, const juce::String& relativeName);

/** Reads a file of a device by the name the rig gives it. */
using FileLoader = std::function<std::vector<std::byte> (const std::string&)>;

/** A loader holding a shared reference to the device, so it stays valid on a pool thread after
    another device was selected. An unreadable file gives an empty vector. */
FileLoader makeFileLoader (std::shared_ptr<const DeviceLibrary::Pack> pack);

} // namespace zephyramp::device
