/*
 * Decides which impulse response a CabIrStage plays and keeps a record of it. On a sync the state
 * tree and the "cab_ir" value are resolved into a CabIrRef, whose label is compared with the last
 * one; a changed label or a pending reload loads the bytes, silence or a unit response. Factory
 * bytes come from a process-wide cache per product, user bytes from the embedded store under the
 * key the tree holds. Preparing the stage sets the reload flag, which the next sync or the
 * off-message-thread reload consumes. That second path works from atomics the last sync published
 * instead of reading the tree.
 */
#include "processor/CabIrSources.h"

#include "appkit/ProductFolders.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace zephyramp
{
namespace
{
const juce::Identifier stateType ("state");
// The store key decides whether a tree names a user IR; name and relative path only describe it.
// All three are written together and dropped together.
const juce::Identifier userId ("cab_ir_user");
const juce::Identifier nameId ("cab_ir_name");
const juce::Identifier fromId ("cab_ir_from");

struct LoadedFile
{
    juce::String folder, fileName;
    std::shared_ptr<const juce::MemoryBlock> bytes;
    int32_t size = 0;
    // Tells a file that ought to be there from one the product's set leaves out: the first is
    // reported missing, the second is replaced by the default IR.
    bool expected = false;
};

using Lookup = std::array<FactoryIrData, numFactoryIrs>;

// The per-product factory cache. The outer lock is held for a whole lookup-or-build and the inner
// one only inside it; the late-found lock is always taken alone.
struct FactoryCache
{
    // Holds raw pointers into the blocks owned by inner, so entries of inner must not be erased or
    // reloaded once a lookup has been built from them.
    std::mutex outerMutex;
    std::map<juce::String, Lookup> outer;
    std::mutex innerMutex;
    std::map<juce::String, std::vector<LoadedFile>> inner;
    std::mutex lateMutex;
    // Files that turned up after the lookup was built, by product and index. The lookup keeps its
    // null entry, so factoryCabIr has to look here as well.
    std::map<std::pair<juce::String, int>, std::shared_ptr<const juce::MemoryBlock>> late;
};

FactoryCache& factoryCache()
{
    static FactoryCache cache;
    return cache;
}

std::shared_ptr<const juce::MemoryBlock> readFactoryFile (const juce::File& file)
{
    // Sizes are kept as int32_t, so a larger file is turned away before it is read.
    if (! file.existsAsFile() || file.getSize() > std::numeric_limits<int32_t>::max())
        return {};
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes) || bytes.getSize() == 0)
        return {};
    return std::make_shared<const juce::MemoryBlock> (std::move (bytes));
}

// Gives one entry per table row, read or not, so that the table index also indexes the result.
// With an empty set nothing is listed: no file is read, yet each row is expected and thus counts
// as missing until a retry finds it.
std::vector<LoadedFile> loadFactoryFiles (const juce::String& productId)
{
    const auto folder = factoryFolder (productId);
    const auto set = readIrSet (folder, productId);
    std::vector<LoadedFile> files;
    files.reserve (numFactoryIrs);
    for (const auto& row : factoryIrs)
    {
        const auto path = factoryIrPath (row.folder, row.fileName);
        const bool listed = set.contains (path, false);
        LoadedFile f;
        f.folder = row.folder;
        f.fileName = row.fileName;
        f.expected = listed || set.isEmpty();
        if (listed)
            if (auto bytes = readFactoryFile (folder.getChildFile (path)))
            {
                f.size = static_cast<int32_t> (bytes->getSize());
                f.bytes = std::move (bytes);
            }
        files.push_back (std::move (f));
    }
    return files;
}
} // namespace

// Rounds, then clamps while still a float, because converting an out-of-range float to int is
// undefined. So -0.7 rounds to -1 and gives 0, and a huge value gives the last row; NaN and
// infinity give the default.
int factoryIrIndex (float value) noexcept
{
    if (! std::isfinite (value))
        return defaultFactoryIr;
    return static_cast<int> (std::clamp (std::round (value), 0.0f, static_cast<float> (numFactoryIrs - 1)));
}

// Resolves in three steps: the cached entry, the default IR if the product's set leaves this one
// out, then the late-found files. The result may still have null data, so callers must check it.
// The first call for a product reads its files from disk with both locks held, and other callers
// wait meanwhile.
FactoryIrData factoryCabIr (const juce::String& productId, bool bassProduct, int index)
{
    if (bassProduct)
        return {};
    auto& cache = factoryCache();
    const int i = std::clamp (index, 0, numFactoryIrs - 1);

    FactoryIrData entry, fallback;
    {
        const std::lock_guard<std::mutex> outerLock (cache.outerMutex);
        auto it = cache.outer.find (productId);
        if (it == cache.outer.end())
        {
            Lookup results;
            {
                const std::lock_guard<std::mutex> innerLock (cache.innerMutex);
                auto& files = cache.inner[productId];
                // operator[] has just created an empty vector if the product was new, so empty
                // means not read yet.
                if (files.empty())
                    files = loadFactoryFiles (productId);
                for (int r = 0; r < numFactoryIrs; ++r)
                {
                    const auto& f = files[static_cast<std::size_t> (r)];
                    results[static_cast<std::size_t> (r)] = { f.bytes != nullptr ? f.bytes->getData() : nullptr, f.size,
                                                              factoryIrs[r].folder, f.expected };
                }
            }
            it = cache.outer.emplace (productId, results).first;
        }
        entry = it->second[static_cast<std::size_t> (i)];
        fallback = it->second[defaultFactoryIr];
    }

    if (entry.data != nullptr)
        return entry;
    if (! entry.expected)
        return fallback;

    // The outer lock is already released here, which keeps the late lock out of any lock order.
    const std::lock_guard<std::mutex> lateLock (cache.lateMutex);
    const auto found = cache.late.find ({ productId, i });
    if (found == cache.late.end())
        return entry;
    return { found->second->getData(), static_cast<int32_t> (found->second->getSize()), entry.folder, true };
}

void recordLateFoundFactoryIr (const juce::String& productId, int index, juce::MemoryBlock bytes)
{
    if (index < 0 || index >= numFactoryIrs || bytes.getSize() == 0
        || bytes.getSize() > static_cast<std::size_t> (std::numeric_limits<int32_t>::max()))
        return;
    auto& cache = factoryCache();
    const std::lock_guard<std::mutex> lock (cache.lateMutex);
    // emplace leaves an existing entry alone. Replacing it would free bytes whose address
    // factoryCabIr may already have handed out.
    cache.late.emplace (std::make_pair (productId, index), std::make_shared<const juce::MemoryBlock> (std::move (bytes)));
}

// Reads the disk again for one row, with no lock held during the read. Once an expected file is
// found, its label changes from "missing:" to "factory:", for example "factory:3", so the next
// sync loads it without a reload request.
bool retryMissingFactoryIr (const juce::String& productId, bool bassProduct, int index)
{
    if (bassProduct || index < 0 || index >= numFactoryIrs)
        return false;
    const auto& row = factoryIrs[index];
    auto bytes = readFactoryFile (factoryFolder (productId).getChildFile (factoryIrPath (row.folder, row.fileName)));
    if (bytes == nullptr)
        return false;
    recordLateFoundFactoryIr (productId, index, *bytes);
    return true;
}

//==============================================================================
juce::String cabIrLabel (const CabIrRef& ref)
{
    if (ref.missingName.isNotEmpty())
        return "missing:" + ref.missingName;
    if (ref.bytes != nullptr)
        return "user:" + ref.userKey;
    return "factory:" + juce::String (ref.factoryIndex);
}

void setCabIrProperties (juce::ValueTree& tree, const juce::File& file, const juce::File& folder, const juce::String& key)
{
    tree.setProperty (nameId, file.getFileNameWithoutExtension(), nullptr);
    tree.setProperty (fromId, file.getRelativePathFrom (folder).replaceCharacter ('\\', '/'), nullptr);
    // The key goes in last: property listeners are called at once, and one that reacts to the key
    // finds name and path already set.
    tree.setProperty (userId, key, nullptr);
}

juce::MemoryBlock readIrFile (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! file.existsAsFile())
        return bytes;
    const auto size = file.getSize();
    if (size <= 0 || size > static_cast<juce::int64> (EmbeddedIrStore::maxIrBytes))
        return bytes;
    // The size is checked again because the file can change between the query and the read. Each
    // failure ends in an empty block.
    if (! file.loadFileAsData (bytes) || bytes.getSize() > EmbeddedIrStore::maxIrBytes)
        bytes.reset();
    return bytes;
}

namespace
{
struct Adopter
{
    const juce::String& productId;
    EmbeddedIrStore& store;
    bool scanned = false;
    juce::File folder, chosen;
    juce::String key;

    // The first file of the user IR folder that decodes and is stored; the same for every tree.
    bool pick()
    {
        // One scan serves the whole tree walk, including a scan that found nothing; an empty key
        // records that outcome.
        if (scanned)
            return key.isNotEmpty();
        scanned = true;
        folder = userIrFolder (productId);
        juce::Array<juce::File> files;
        collectIrFiles (listIrFiles (folder), files);
        for (const auto& file : files)
        {
            const auto bytes = readIrFile (file);
            if (bytes.getSize() == 0 || decodeIr (bytes.getData(), bytes.getSize()) == nullptr)
                continue;
            key = store.add (bytes);
            if (key.isNotEmpty())
            {
                chosen = file;
                return true;
            }
        }
        return false;
    }

    bool adopt (juce::ValueTree node)
    {
        if (! node.hasType (stateType))
        {
            bool changed = false;
            // The recursive call stands left of the || so that it runs for each child; the other
            // way round, the first change would end the adoption for the siblings.
            for (auto child : node)
                changed = adopt (child) || changed;
            return changed;
        }
        // A tree that already names a user IR keeps it, and the folder is not scanned until a tree
        // without one is met.
        if (node.getProperty (userId).toString().isNotEmpty() || ! pick())
            return false;
        setCabIrProperties (node, chosen, folder, key);
        return true;
    }
};
} // namespace

bool adoptLegacyCabIr (juce::ValueTree tree, const juce::String& productId, bool bassProduct, EmbeddedIrStore& store)
{
    if (! bassProduct || ! tree.isValid())
        return false;
    Adopter adopter { productId, store };
    return adopter.adopt (tree);
}

//==============================================================================
CabIrSources::CabIrSources (CabIrStage& s, EmbeddedIrStore& st, juce::String id, bool bassProduct)
    : stage (s), store (st), productId (std::move (id)), bass (bassProduct)
{
}

// Changes nothing, so loaded can ask it too. A key in the tree outranks the factory choice even
// when the store lacks its bytes: the result is then a missing IR, not a factory one. With
// lineupFlag set, an absent factory file is not reported as missing.
CabIrRef CabIrSources::currentCabIr (const juce::ValueTree& liveState, float cabIrValue, bool lineupFlag) const
{
    CabIrRef ref;
    ref.factoryIndex = factoryIrIndex (cabIrValue);
    const auto key = liveState.getProperty (userId).toString();
    if (key.isNotEmpty())
    {
        if (const auto* bytes = store.find (key))
        {
            ref.bytes = bytes;
            ref.userKey = key;
            ref.name = liveState.getProperty (nameId).toString();
            ref.from = liveState.getProperty (fromId).toString();
        }
        else
        {
            const auto name = liveState.getProperty (nameId).toString();
            ref.missingName = name.isNotEmpty() ? name : key;
        }
        return ref;
    }
    if (! lineupFlag)
    {
        const auto r = factoryCabIr (productId, bass, ref.factoryIndex);
        if (! bass && r.data == nullptr && r.expected)
            ref.missingName = factoryIrs[ref.factoryIndex].fileName;
    }
    return ref;
}

bool CabIrSources::loadBytes (const void* data, std::size_t size)
{
    // On refusal the playing fields stay as they were, which is what lets keepPlaying return to
    // the previous source.
    if (! stage.loadFromMemory (data, size))
        return false;
    // Embedded bytes live as long as the store, factory bytes until the process ends.
    playing = Playing::bytes;
    playingData = data;
    playingSize = size;
    return true;
}

void CabIrSources::loadSilent()
{
    stage.resetToSilence();
    playing = Playing::silence;
}

void CabIrSources::loadUnit()
{
    stage.resetToUnit();
    playing = Playing::unit;
}

// Called after a refused load. If the stage still holds an IR there is nothing to do; otherwise
// the last accepted source is loaded again.
void CabIrSources::keepPlaying()
{
    if (stage.hasIr())
        return;
    switch (playing)
    {
        case Playing::bytes:
            stage.loadFromMemory (playingData, playingSize);
            break;
        case Playing::unit:
            loadUnit();
            break;
        case Playing::silence:
            loadSilent();
            break;
        case Playing::nothing:
            // Nothing played before: a bass product passes its input, as without a user IR.
            if (bass)
                loadUnit();
            break;
    }
}

void CabIrSources::logRefusal (const juce::String& label, const juce::String& name)
{
    // Forced reloads bring the same refused IR back, so a label is logged once until a different
    // one is refused.
    if (label == refusedLabel)
        return;
    refusedLabel = label;
    juce::Logger::writeToLog (juce::String (juce::CharPointer_UTF8 ("Cabinet IR \xe2\x80\x9c")) + name
                              + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x9d is not a WAV or AIFF impulse response of 8000 to 768000 Hz and at most five seconds; the cabinet that played before keeps playing.")));
}

void CabIrSources::syncCabIr (juce::ValueTree& liveState, float cabIrValue, bool lineupFlag)
{
    if (factoryChoiceIgnored)
        cabIrValue = static_cast<float> (defaultFactoryIr);

    // A new "cab_ir" outside a restore is the user choosing a factory IR: the user IR goes, and a
    // bass product may adopt a user IR file again.
    const int index = factoryIrIndex (cabIrValue);
    // The first sync (lastIndex still negative) and the first one after a restore only take note
    // of the index. Otherwise, going from 2 to 5 drops the user IR, whereas a restored project
    // that brings both a new index and a user IR keeps the latter.
    if (! afterRestore && lastIndex >= 0 && index != lastIndex)
    {
        if (liveState.hasProperty (userId))
        {
            liveState.removeProperty (userId, nullptr);
            liveState.removeProperty (nameId, nullptr);
            liveState.removeProperty (fromId, nullptr);
        }
        // Runs before the reference is resolved, so an adopted file is picked up in this same
        // sync.
        adoptLegacyCabIr (liveState, productId, bass, store);
    }
    afterRestore = false;
    lastIndex = index;

    const CabIrRef ref = currentCabIr (liveState, cabIrValue, lineupFlag);
    // Published for reloadOffMessageThread. The pointer leads into the store, so the store must
    // keep those bytes while it is published.
    embeddedBytes.store (ref.bytes);
    missing.store (ref.missingName.isNotEmpty(), std::memory_order_relaxed);

    // Taken before the label test, so a request is used up by exactly one sync; one that arrives
    // later stays pending for the next.
    const bool forced = reload.exchange (false);
    const auto label = cabIrLabel (ref);
    if (! forced && label == lastLabel)
        return;
    lastLabel = label;
    reloadAfterRestore = false;

    if (ref.missingName.isNotEmpty())
    {
        loadSilent();
        installCabIr (nullptr, label, nullptr);
        return;
    }
    if (ref.bytes != nullptr)
    {
        if (! loadBytes (ref.bytes->getData(), ref.bytes->getSize()))
        {
            logRefusal (label, ref.name.isNotEmpty() ? ref.name : ref.userKey);
            keepPlaying();
        }
        // The record gets its own copy and is updated even after a refusal, since it follows what
        // the state names. Drawn parts go along only if the key is that of the remembered drawn
        // cabinet.
        installCabIr (std::make_shared<const juce::MemoryBlock> (*ref.bytes), label,
                      drawnKey.isNotEmpty() && ref.userKey == drawnKey ? drawnParts : nullptr);
        return;
    }
    const auto r = factoryCabIr (productId, bass, ref.factoryIndex);
    if (r.data == nullptr)
    {
        // A guitar product keeps its current IR; a bass product plays no factory IR, so its
        // cabinet passes the signal until a user IR or a drawn cabinet arrives.
        if (bass)
        {
            loadUnit();
            installCabIr (nullptr, label, nullptr);
        }
        return;
    }
    if (! loadBytes (r.data, static_cast<std::size_t> (r.size)))
    {
        logRefusal (label, factoryIrs[ref.factoryIndex].fileName);
        keepPlaying();
    }
    installCabIr (std::make_shared<const juce::MemoryBlock> (r.data, static_cast<std::size_t> (r.size)), label, nullptr);
}

// Acts only on a pending reload and leaves lastLabel and the record alone. If the state has since
// changed, the next sync still sees a different label and loads again.
void CabIrSources::reloadOffMessageThread (float cabIrValue)
{
    if (! reload.exchange (false))
        return;
    if (missing.load (std::memory_order_relaxed))
    {
        loadSilent();
        return;
    }
    if (const auto* bytes = embeddedBytes.load())
    {
        if (! loadBytes (bytes->getData(), bytes->getSize()))
            keepPlaying();
        return;
    }
    if (factoryChoiceIgnored)
        cabIrValue = static_cast<float> (defaultFactoryIr);
    const auto r = factoryCabIr (productId, bass, factoryIrIndex (cabIrValue));
    if (r.data == nullptr)
    {
        if (bass)
            loadUnit();
        return;
    }
    if (! loadBytes (r.data, static_cast<std::size_t> (r.size)))
        keepPlaying();
}

bool CabIrSources::loaded (const juce::ValueTree& liveState, float cabIrValue, bool lineupFlag) const
{
    if (factoryChoiceIgnored)
        cabIrValue = static_cast<float> (defaultFactoryIr);
    // lastLabel is set before the bytes are decoded, so an IR the stage refused also counts as
    // loaded.
    return ! reload.load() && cabIrLabel (currentCabIr (liveState, cabIrValue, lineupFlag)) == lastLabel;
}

bool CabIrSources::settled (const juce::ValueTree& liveState, float cabIrValue, bool lineupFlag) const
{
    return loaded (liveState, cabIrValue, lineupFlag) && stage.impulseSettled();
}

void CabIrSources::prepareToPlay (const dsp::ChainSpec& spec)
{
    stage.prepareToPlay (spec, bass);
    // The label is unchanged by a preparation, so without this flag the next sync would skip the
    // load. It is raised after the stage has been prepared.
    reload.store (true);
}

void CabIrSources::installCabIr (std::shared_ptr<const juce::MemoryBlock> bytes, const juce::String& label,
                                 std::shared_ptr<const void> parts)
{
    // A reload of the same IR keeps the generation, so only a real change raises it. A live
    // preview clears installed, which lets the same label be recorded again afterwards.
    if (record.installed && label == record.label)
        return;
    record.bytes = std::move (bytes);
    record.parts = std::move (parts);
    ++record.generation;
    record.installed = true;
    record.label = label;
}

// Leaves lastLabel untouched, so ordinary syncs let the preview play on until the label changes or
// a reload is forced. The playing fields are not updated either, so keepPlaying goes back to the
// source before the preview and not to the caller's buffer.
bool CabIrSources::installLivePreview (const void* data, std::size_t size, int requestNumber)
{
    if (! stage.loadFromMemory (data, size))
        return false;
    record.label = "live:" + juce::String (requestNumber);
    record.installed = false;
    ++record.generation;
    reloadAfterRestore = true;
    return true;
}

// Belongs before the sync that first records this key: installCabIr ignores a label it already
// holds, and the parts with it.
void CabIrSources::rememberDrawnCabinet (const juce::String& key, std::shared_ptr<const void> parts)
{
    drawnKey = key;
    drawnParts = std::move (parts);
    reload.store (true);
}

void CabIrSources::noteRestored()
{
    afterRestore = true;
    // A restored state may carry the very label that was loaded before a preview; without the
    // forced reload the preview would go on playing.
    if (reloadAfterRestore)
        reload.store (true);
}
} // namespace zephyramp
