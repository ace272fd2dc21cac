#pragma once

// User IR files travel inside the plug-in state: the store keeps their bytes under a content key,
// and the state carries them as an "EmbeddedIRs" node of "IR" children with a binary "data".

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <map>
#include <mutex>

namespace zephyramp
{
/** 64-bit FNV-1a of the bytes as 16 lower-case hex digits, "-", the byte count in decimal. */
juce::String irKey (const void* data, std::size_t size);
juce::String irKey (const juce::MemoryBlock& bytes);

/** The IR bytes of a processor by content key. Entries are never removed or replaced, so a
    pointer from find stays valid for the store's life. Thread-safe (one mutex, taken alone). */
class EmbeddedIrStore
{
public:
    static constexpr std::size_t maxIrBytes = 8388608;          // 8 MiB: the largest IR file taken
    static constexpr std::size_t maxTotalBytes = 256u << 20;     // default cap of all entries together

    explicit EmbeddedIrStore (std::size_t capacityBytes = maxTotalBytes) noexcept : capacity (capacityBytes) {}

    /** Stores a copy under its key and returns the key; an existing key keeps its entry. An empty
        key, and nothing stored, for an empty block, one above maxIrBytes, or a new entry that
        would take the store past its capacity. */
    juce::String add (const juce::MemoryBlock& bytes);
    juce::String add (const void* data, std::size_t size);

    /** The stored bytes of a key, or null. */
    const juce::MemoryBlock* find (const juce::String& key) const;

    std::size_t totalBytes() const;
    std::size_t size() const;

private:
    mutable std::mutex mutex;
    std::map<juce::String, juce::MemoryBlock> entries;
    std::size_t total = 0;
    const std::size_t capacity;
};

/** The non-empty "cab_ir_user" keys of every "state" node of the tree (a "state" node's own
    children are not searched), each once, in the order found. */
juce::StringArray referencedIrKeys (const juce::ValueTree& tree);

/** Appends an "EmbeddedIRs" node holding one "IR" child with "data" for every referenced key the
    store holds; nothing when there is none. */
void embedCabIrs (juce::ValueTree& tree, const EmbeddedIrStore& store);

/** Takes the "EmbeddedIRs" children out of a restored tree (last to first) and stores the binary
    "data" of 1..maxIrBytes bytes of their children, but only IRs whose key the tree references:
    a state cannot fill the store with bytes nothing plays. */
void restoreEmbeddedIrs (juce::ValueTree& tree, EmbeddedIrStore& store);
} // namespace zephyramp
