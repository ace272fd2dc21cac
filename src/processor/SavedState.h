#pragma once

// Reading saved trees from outside bytes: the plug-in state blob a host or the standalone hands
// back, and preset files. The framework's XML parser and value-tree code are reached only with
// text the strict XML scan accepted, and only trees whose values the processor can take come
// back. Any thread (nothing here touches the processor).

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <string_view>

namespace zephyramp
{
/** Largest state blob or preset file that is read (embedded IRs of 8 MiB each travel in it). */
inline constexpr std::size_t maxSavedStateBytes = std::size_t (256) << 20;

/** The tree of a state blob in the framework's binary form of XML (the magic number, the text's
    length, the text), or an invalid tree when the bytes are not such a blob, the text (up to its
    length, the end of the bytes or a NUL byte, whichever is first) is not XML that
    formats::isSafeXml accepts, a binary value's byte count is not one its characters fill (the
    framework allocates by the count), or the tree is not restorable. */
juce::ValueTree readStateBlob (const void* data, std::size_t size);

/** The tree of an XML text (a preset file), or an invalid tree as for readStateBlob. */
juce::ValueTree readStateText (std::string_view text);

/** False for a tree a restore must not take: a "PARAM" node whose "value" is not a finite number,
    or a binary property of no bytes anywhere (the framework compares such values with a null
    pointer). */
bool isRestorableTree (const juce::ValueTree& tree);
} // namespace zephyramp
