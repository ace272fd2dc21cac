/*
 * Keeps user IR bytes under a key made from their content and moves them in and out of a state
 * tree. embedCabIrs looks up the keys that collectKeys finds and appends the bytes the store has
 * for them; restoreEmbeddedIrs hashes the embedded bytes again, stores those the tree refers to
 * and strips the nodes. The IR nodes carry no key, so both directions depend on irKey giving the
 * same result for the same bytes.
 */
#include "dsp/EmbeddedIrStore.h"

#include <algorithm>
#include <cstdint>

namespace zephyramp
{
namespace
{
const juce::Identifier stateType ("state");
const juce::Identifier embeddedType ("EmbeddedIRs");
const juce::Identifier irType ("IR");
const juce::Identifier dataId ("data");
const juce::Identifier userId ("cab_ir_user");

void collectKeys (const juce::ValueTree& node, juce::StringArray& keys)
{
    if (node.hasType (stateType))
    {
        const auto key = node.getProperty (userId).toString();
        if (key.isNotEmpty())
            keys.addIfNotAlreadyThere (key);
        return;
    }
    for (const auto& child : node)
        collectKeys (child, keys);
}
} // namespace

juce::String irKey (const void* data, std::size_t size)
{
    // An empty block skips the loop and keeps the start value, giving the key cbf29ce484222325-0.
    std::uint64_t h = 0xcbf29ce484222325ull;
    const auto* p = static_cast<const unsigned char*> (data);
    for (std::size_t i = 0; i < size && p != nullptr; ++i)
    {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    // Padding restores the leading zeros that toHexString drops, so the hash part keeps its 16
    // digits.
    return juce::String::toHexString (static_cast<juce::int64> (h)).paddedLeft ('0', 16) + "-"
           + juce::String (static_cast<juce::uint64> (size));
}

juce::String irKey (const juce::MemoryBlock& bytes)
{
    return irKey (bytes.getData(), bytes.getSize());
}

//==============================================================================
juce::String EmbeddedIrStore::add (const juce::MemoryBlock& bytes)
{
    return add (bytes.getData(), bytes.getSize());
}

juce::String EmbeddedIrStore::add (const void* data, std::size_t size)
{
    if (data == nullptr || size == 0 || size > maxIrBytes)
        return {};
    // Hashing happens before the lock, so a large IR does not hold up other threads.
    const auto key = irKey (data, size);

    const std::lock_guard<std::mutex> lock (mutex);
    if (entries.find (key) != entries.end())
        return key;
    // Compared by subtraction so that total + size cannot wrap; with a capacity of 100 bytes and
    // 90 used, a 20-byte block exceeds the 10 left and is refused.
    if (size > capacity - std::min (total, capacity))
        return {};
    entries.emplace (key, juce::MemoryBlock (data, size));
    total += size;
    return key;
}

const juce::MemoryBlock* EmbeddedIrStore::find (const juce::String& key) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    const auto it = entries.find (key);
    // std::map does not move its nodes on insertion, so the pointer stays usable after the lock is
    // released.
    return it == entries.end() ? nullptr : &it->second;
}

std::size_t EmbeddedIrStore::totalBytes() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return total;
}

std::size_t EmbeddedIrStore::size() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return entries.size();
}

//==============================================================================
juce::StringArray referencedIrKeys (const juce::ValueTree& tree)
{
    juce::StringArray keys;
    if (tree.isValid())
        collectKeys (tree, keys);
    return keys;
}

void embedCabIrs (juce::ValueTree& tree, const EmbeddedIrStore& store)
{
    if (! tree.isValid())
        return;
    juce::ValueTree embedded (embeddedType);
    for (const auto& key : referencedIrKeys (tree))
        if (const auto* bytes = store.find (key))
        {
            juce::ValueTree ir (irType);
            ir.setProperty (dataId, juce::var (*bytes), nullptr);
            embedded.appendChild (ir, nullptr);
        }
    if (embedded.getNumChildren() > 0)
        tree.appendChild (embedded, nullptr);
}

void restoreEmbeddedIrs (juce::ValueTree& tree, EmbeddedIrStore& store)
{
    if (! tree.isValid())
        return;
    const auto wanted = referencedIrKeys (tree);
    // Walks backwards because removeChild shifts the later children down; the indices still to
    // visit stay right.
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        const auto child = tree.getChild (i);
        if (! child.hasType (embeddedType))
            continue;
        for (const auto& ir : child)
        {
            const auto* bytes = ir.getProperty (dataId).getBinaryData();
            if (bytes == nullptr || bytes->getSize() == 0 || bytes->getSize() > EmbeddedIrStore::maxIrBytes)
                continue;
            if (wanted.contains (irKey (*bytes)))
                store.add (*bytes);
        }
        tree.removeChild (i, nullptr);
    }
}
} // namespace zephyramp
