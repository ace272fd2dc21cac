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

/** What no saved state holds, many times over (a state of this product: some 500 elements, 25
    attributes to an element, 1,300 in all, 120 parameters to a tree, at most four IRs of at most
    8 MiB and 60 kB of other text): more elements, attributes or parameters, more bytes of binary
    values or of the rest of the text. A binary value larger than the embedded IR store keeps is
    left out of the tree, as a restore leaves such an IR out. */
inline constexpr std::size_t maxSavedElements = 16384;
inline constexpr int maxSavedAttributes = 256;
inline constexpr std::size_t maxSavedTotalAttributes = 65536;
inline constexpr std::size_t maxSavedParameters = 1024;
inline constexpr std::size_t maxSavedBinaryBytes = std::size_t (8) << 20;
inline constexpr std::size_t maxSavedBinaryTotal = std::size_t (40) << 20;
inline constexpr std::size_t maxSavedTreeText = std::size_t (8) << 20;

/** The tree of a state blob in the framework's binary form of XML (the magic number, the text's
    length, the text), or an invalid tree when the bytes are not such a blob, the text (up to its
    length, the end of the bytes or a NUL byte, whichever is first) is not XML that
    formats::isSafeXml accepts within the limits above, a binary value is not exactly the text the
    framework writes for one (its count sizes the block the framework allocates), or the tree is
    not restorable. Linear in the bytes; it holds the tree, the binary values and the text outside
    them, at most some 100 MB for anything it takes. */
juce::ValueTree readStateBlob (const void* data, std::size_t size);

/** The tree of an XML text (a preset file), or an invalid tree as for readStateBlob. */
juce::ValueTree readStateText (std::string_view text);

/** False for a tree a restore must not take: a "PARAM" node whose "value" is not a finite number,
    two "PARAM" children of one node with the same "id" or more than maxSavedParameters of them,
    or a binary property of no bytes anywhere (the framework compares such values with a null
    pointer). */
bool isRestorableTree (const juce::ValueTree& tree);
} // namespace zephyramp
