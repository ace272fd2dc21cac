/*
 * Scans folders for capture devices and turns them into one merged, ordered list of packs. scan
 * finds the folders and the set list, and scanFolders reads both folders, drops packs with an
 * unplaced slot, merges rigs that share an id, filters by slot and sorts. Reading goes through
 * readFolderInto, which hands each child to readRig or readSingleModel or walks into it. Ordering
 * works on indices into the merged list, and the packs themselves are moved only at the end, so
 * that list must not change while the order is worked out.
 */
#include "stage/DeviceLibrary.h"

#include "appkit/ProductFolders.h"
#include "stage/NamMetadata.h"
#include "stage/Namz.h"
#include "stage/PackFiles.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace zephyramp::device
{

using brightloom::rigplayer::RigSpec;
using Pack = DeviceLibrary::Pack;
using Skips = juce::Array<DeviceLibrary::Skipped>;

namespace
{

constexpr const char* rigSuffix = ".zephyrrig.zip";

// A .namz header: magic, version, reserved, encoding, flags, metadata length, metadata.
constexpr size_t namzHeaderWithLargestMeta = 10 + 65535;

/** Folders already read in one walk, by device and inode, so that links cannot loop. */
using Visited = std::set<std::pair<dev_t, ino_t>>;

void skip (Skips* skipped, const juce::File& file, const juce::String& reason, const juce::String& name = {},
           const juce::String& rigId = {})
{
    if (skipped != nullptr)
        skipped->add ({ file, reason, name, rigId });
}

// Compares without regard to case and takes digit runs as numbers, so "Amp 2" comes before "amp
// 10".
bool naturalLess (const juce::String& a, const juce::String& b)
{
    return a.compareNatural (b, false) < 0;
}

std::string utf8 (const juce::String& s)
{
    return s.toStdString();
}

juce::String fromUtf8 (const std::string& s)
{
    return juce::String::fromUTF8 (s.data(), (int) s.size());
}

// readPackFile works on a Pack, so a bare one marked as a single model is made just for this read.
// No error text is requested; the metadata reader gets whatever bytes came back.
std::map<std::string, std::string> namMetadata (const juce::File& file)
{
    Pack single;
    single.file = file;
    single.isSingleModel = true;
    const auto bytes = readPackFile (single, {}, maxPackFileBytes, nullptr);
    return readNamMetadata (static_cast<const char*> (bytes.getData()), bytes.getSize());
}

std::map<std::string, std::string> namzMetadata (const juce::File& file)
{
    // The metadata block sits in the header; nothing after it is needed.
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};

    juce::MemoryBlock head;
    // Reads at most 65545 bytes however large the model is; a shorter file simply gives what it
    // has.
    in.readIntoMemoryBlock (head, (ssize_t) namzHeaderWithLargestMeta);
    return namz::readMeta (head.getData(), head.getSize());
}

// Wraps a lone model in a rig description with a chain of one nam entry, so that it has the same
// shape as a rig package. The rig and family ids stay empty, which keeps the model out of merging
// and family grouping.
void readSingleModel (const juce::File& child, bool builtIn, juce::Array<Pack>& list,
                      const juce::StringArray& folderPath)
{
    const bool isNamz = child.getFileName().endsWithIgnoreCase (".namz");
    const auto meta = isNamz ? namzMetadata (child) : namMetadata (child);

    Pack pack;
    pack.file = child;
    pack.isSingleModel = true;
    pack.isBuiltIn = builtIn;
    pack.folderPath = folderPath;
    pack.modified = juce::Time (0);
    pack.toneType = toneTypeFromText (metaString (meta, "tone_type"));

    const auto slotText = metaString (meta, "slot");
    // An absent or empty "slot" falls back to "gear_type". With neither, the slot is none and the
    // model passes every slot filter; a text that slotFromText does not know gives other, which
    // scanFolders drops.
    pack.slot = slotFromText (slotText.empty() ? metaString (meta, "gear_type") : slotText);

    const auto gearModel = metaString (meta, "gear_model");
    pack.name = gearModel.empty() ? child.getFileNameWithoutExtension() : fromUtf8 (gearModel);
    pack.alias = fromUtf8 (metaString (meta, "alias")).trim();

    // Must follow the name and alias assignments, because displayName reads both.
    const auto display = utf8 (pack.displayName());
    pack.rig.name = display;

    RigSpec::ChainEntry entry;
    entry.kind = RigSpec::Kind::nam;
    entry.toneType = metaString (meta, "tone_type");
    entry.circuit = metaString (meta, "device");
    entry.capture.name = display;
    RigSpec::File file;
    file.file = utf8 (child.getFileName());
    entry.capture.files.push_back (std::move (file));
    pack.rig.chain.push_back (std::move (entry));

    DeviceLibrary::add (list, std::move (pack));
}

/** The trimmed "rig_id" and "name" of a rig.json text that is a JSON object; empty otherwise. */
std::pair<juce::String, juce::String> identityOf (const juce::MemoryBlock& bytes)
{
    try
    {
        const auto* text = static_cast<const char*> (bytes.getData());
        // The two false arguments turn off parse exceptions and comment support, so malformed text
        // comes back as a discarded value.
        const auto root = nlohmann::json::parse (text, text + bytes.getSize(), nullptr, false, false);
        if (root.is_discarded() || ! root.is_object())
            return {};
        const auto field = [&root] (const char* key) {
            const auto it = root.find (key);
            // A missing key and a value that is not a string both give an empty text, so one bad
            // field does not hide the other.
            return it != root.end() && it->is_string() ? fromUtf8 (it->get<std::string>()).trim() : juce::String();
        };
        return { field ("rig_id"), field ("name") };
    }
    catch (...)
    {
        return {};
    }
}

// Adds the pack to the list or reports one skip, never both. The pack is filled in before the
// parse result is checked, because an empty chain is reported with the names taken from the
// description.
void readRig (const juce::File& child, bool isZip, bool builtIn, juce::Array<Pack>& list,
              const juce::StringArray& folderPath, Skips* skipped)
{
    Pack pack;
    pack.file = child;
    pack.isRigZip = isZip;
    pack.isBuiltIn = builtIn;
    pack.folderPath = folderPath;
    pack.modified = child.getLastModificationTime();

    // Cuts at the first dot, not the last: "Lead.v2.zephyrrig.zip" gives "Lead", and a folder
    // called "Lead 1.5" gives "Lead 1".
    const auto stem = child.getFileName().upToFirstOccurrenceOf (".", false, false).trim();
    juce::String error;
    const auto bytes = readPackFile (pack, "rig.json", maxRigJsonBytes, &error);
    // A failed read and an empty rig.json both arrive here as no bytes; the error text tells them
    // apart.
    if (bytes.isEmpty())
    {
        skip (skipped, child, error.isNotEmpty() ? "rig.json: " + error : "rig.json is empty", stem.isNotEmpty() ? stem : child.getFileName());
        return;
    }

    bool ok = false;
    std::string problem;
    pack.rig = brightloom::rigplayer::parseRigJson (
        std::string_view (static_cast<const char*> (bytes.getData()), bytes.getSize()), ok, &problem);

    // The file or folder name wins over the name in the description, which becomes the alias. The
    // stem is empty only when nothing but spaces precedes the first dot, and then the alias serves
    // as the name too.
    pack.name = stem;
    pack.alias = fromUtf8 (pack.rig.name).trim();
    pack.rigId = fromUtf8 (pack.rig.rigId).trim();
    pack.familyId = fromUtf8 (pack.rig.familyId).trim();
    if (pack.name.isEmpty())
        pack.name = pack.alias;

    // The first chain entry of a kind other than Kind::other sets tone type and slot for the whole
    // rig. With no such entry the defaults stay: clean, and slot none.
    for (auto& entry : pack.rig.chain)
    {
        if (entry.kind == RigSpec::Kind::other)
            continue;
        pack.toneType = toneTypeFromText (entry.toneType);
        pack.slot = slotFromText (entry.slot);
        break;
    }

    if (! ok)
    {
        // A refused description keeps nothing of itself; its names come from the text alone.
        const auto identity = identityOf (bytes);
        const auto name = stem.isNotEmpty() ? stem : (identity.second.isNotEmpty() ? identity.second : child.getFileName());
        // The "name: " prefix has to match the name passed beside it, since Skipped::detail strips
        // exactly that: name "Lead" and reason "Lead: rig.json: x" give "rig.json: x".
        if (! problem.empty())
            skip (skipped, child, name + ": rig.json: " + fromUtf8 (problem), name, identity.first);
        else
            skip (skipped, child, "rig.json is not a valid rig description", name, identity.first);
    }
    else if (pack.rig.chain.empty())
        skip (skipped, child, "rig.json has an empty chain", pack.displayName().isNotEmpty() ? pack.displayName() : child.getFileName(), pack.rigId);
    else
        DeviceLibrary::add (list, std::move (pack));
}

// Accepts any casing of the file name, such as "Rig.json".
bool isRigFolder (const juce::File& folder)
{
    return findChildIgnoringCase (folder, "rig.json").existsAsFile();
}

// Does one level of the walk and calls itself for plain sub-folders. Both depth and folderPath
// describe the folder being read, while visited is shared by the whole walk.
void readFolderInto (const juce::File& folder, bool builtIn, juce::Array<Pack>& list,
                     const juce::StringArray& folderPath, int depth, const juce::StringArray* names,
                     Skips* skipped, Visited& visited)
{
    namespace fs = std::filesystem;
    const auto path = fs::path (utf8 (folder.getFullPathName()));

    // stat follows links, so device and inode identify the real folder whichever path led to it.
    struct stat info {};
    if (::stat (path.c_str(), &info) != 0 || ! S_ISDIR (info.st_mode))
        return;

    // Recorded before any child is read, so a link back to this folder or to one above it ends
    // here. A second link to the same folder is also reported when there is no cycle.
    if (! visited.insert ({ info.st_dev, info.st_ino }).second)
    {
        skip (skipped, folder, "folder was already read through another link");
        return;
    }

    std::error_code ec;
    // The error_code forms keep an unreadable folder from throwing; an error ends the loop, and
    // packs found up to then stay in the list.
    for (fs::directory_iterator it (path, ec), end; ! ec && it != end; it.increment (ec))
    {
        const juce::String fileName (it->path().filename().string());

        if (names != nullptr && ! names->contains (fileName))
            continue;

        const auto child = folder.getChildFile (fileName);
        std::error_code typeError;
        // A link counts as what it points to. A broken link is neither file nor directory and
        // matches no branch below.
        const auto type = fs::status (it->path(), typeError).type();   // links followed
        const bool isFile = type == fs::file_type::regular;
        const bool isDir = type == fs::file_type::directory;

        // The order of these tests matters. A folder with a rig.json is taken as one device before
        // the sub-folder branch can enter it, so models inside are not listed by themselves. Rig
        // folders do not need depth either, so they are found even at depth 0, as in the factory
        // folder.
        if (isFile && fileName.endsWithIgnoreCase (rigSuffix))
        {
            readRig (child, true, builtIn, list, folderPath, skipped);
        }
        else if (isDir && isRigFolder (child))
        {
            readRig (child, false, builtIn, list, folderPath, skipped);
        }
        else if (isFile && (fileName.endsWithIgnoreCase (".nam") || fileName.endsWithIgnoreCase (".namz")))
        {
            readSingleModel (child, builtIn, list, folderPath);
        }
        else if (isDir && depth > 0)
        {
            // Works on a copy, so the next sibling does not inherit this folder's name. The name
            // list is not passed on: it limits only the children of the folder the walk began
            // with.
            auto deeper = folderPath;
            deeper.add (fileName);
            readFolderInto (child, builtIn, list, deeper, depth - 1, nullptr, skipped, visited);
        }
    }
}

//==============================================================================
// Ordering

/** Words of a display name, split at every space, tab, CR and LF; two separators in a row give
    an empty word. */
juce::StringArray wordsOf (const juce::String& text)
{
    juce::StringArray words;
    juce::String word;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
        {
            words.add (word);
            word.clear();
        }
        else
        {
            word += juce::String::charToString (c);
        }
    }

    // The last word has no separator after it and is added here; an empty text therefore gives one
    // empty word, not an empty list.
    words.add (word);
    return words;
}

// Uses the leading words that all members share: "Lead 50 Clean" and "Lead 50 Crunch" give "Lead
// 50". A group of one keeps its whole display name, with its whitespace evened out. The group must
// have at least one member.
juce::String groupSortName (const juce::Array<Pack>& packs, const juce::Array<int>& members)
{
    auto shared = wordsOf (packs.getReference (members[0]).displayName());

    for (int m = 1; m < members.size(); ++m)
    {
        const auto words = wordsOf (packs.getReference (members[m]).displayName());
        int common = 0;
        while (common < shared.size() && common < words.size() && shared[common] == words[common])
            ++common;
        // Cuts the shared words down to the common start, so they can only get fewer with each
        // member.
        shared.removeRange (common, shared.size() - common);
    }

    // Empty words are removed only after the comparison, where they hold their positions. If
    // nothing else was shared, the family id or the first member's name takes over.
    shared.removeEmptyStrings();
    if (! shared.isEmpty())
        return shared.joinIntoString (" ");

    const auto& first = packs.getReference (members[0]);
    return first.familyId.isNotEmpty() ? first.familyId : first.displayName();
}

/** Library order of one stretch of packs (built-in, or user packs directly in "Devices"). */
void orderStretch (const juce::Array<Pack>& packs, const std::vector<int>& indices, std::vector<int>& out)
{
    // Groups are first collected in order of appearance. Packs without a family id each get a
    // group of their own, so they are never joined to one another.
    std::vector<DeviceLibrary::Group> groups;
    std::unordered_map<std::string, size_t> familyGroup;

    for (auto index : indices)
    {
        const auto& family = packs.getReference (index).familyId;

        if (family.isEmpty())
        {
            groups.push_back ({ {}, { index } });
            continue;
        }

        // The map holds positions in groups, not pointers, because the vector may move its
        // elements as it grows. The size passed here is the position a new group is about to get.
        auto [it, isNew] = familyGroup.try_emplace (utf8 (family), groups.size());
        if (isNew)
            groups.push_back ({ {}, {} });
        groups[it->second].members.add (index);
    }

    for (auto& group : groups)
    {
        std::vector<int> members (group.members.begin(), group.members.end());
        // Within a family the ToneType values set the order, clean first and modern last, then the
        // natural order of names. Equal packs keep the order they came in.
        std::stable_sort (members.begin(), members.end(), [&packs] (int a, int b)
        {
            const auto& pa = packs.getReference (a);
            const auto& pb = packs.getReference (b);
            if (pa.toneType != pb.toneType)
                return pa.toneType < pb.toneType;
            return naturalLess (pa.name, pb.name);
        });

        group.members.clearQuick();
        for (auto m : members)
            group.members.add (m);

        // Has to come after the member sort, because the fallback name is taken from the first
        // member.
        group.name = groupSortName (packs, group.members);
    }

    std::stable_sort (groups.begin(), groups.end(), [] (const DeviceLibrary::Group& a, const DeviceLibrary::Group& b)
                      { return naturalLess (a.name, b.name); });

    for (auto& group : groups)
        for (auto m : group.members)
            out.push_back (m);
}

// Sorts the folders of one level by name, then the groups inside each, then goes down. Groups and
// child folders are never mixed with each other.
void sortTree (std::vector<DeviceLibrary::FolderNode>& nodes)
{
    std::stable_sort (nodes.begin(), nodes.end(), [] (const DeviceLibrary::FolderNode& a, const DeviceLibrary::FolderNode& b)
                      { return naturalLess (a.name, b.name); });

    for (auto& node : nodes)
    {
        std::stable_sort (node.groups.begin(), node.groups.end(), [] (const DeviceLibrary::Group& a, const DeviceLibrary::Group& b)
                          { return naturalLess (a.name, b.name); });
        sortTree (node.children);
    }
}

// Writes a folder's own devices before those of its sub-folders, depth first. The tree must
// already be sorted.
void emitTree (const std::vector<DeviceLibrary::FolderNode>& nodes, std::vector<int>& out)
{
    for (auto& node : nodes)
    {
        for (auto& group : node.groups)
            for (auto m : group.members)
                out.push_back (m);
        emitTree (node.children, out);
    }
}

//==============================================================================
// Merging

bool byteLess (const juce::String& a, const juce::String& b)
{
    // Compares the UTF-8 bytes, with case and accents significant, so names that natural ordering
    // treats as equal can still be told apart.
    return std::strcmp (a.toRawUTF8(), b.toRawUTF8()) < 0;
}

/** Whether the pack read later beats the one already kept under the same rig id. */
bool laterWins (const Pack& later, const Pack& kept)
{
    // A built-in rig beats a user copy even when the copy is newer.
    if (later.isBuiltIn != kept.isBuiltIn)
        return later.isBuiltIn;

    if (later.modified != kept.modified)
        return later.modified > kept.modified;

    // At equal times the name that is smaller in bytes wins. With identical names this is false
    // and the pack read first stays.
    return byteLess (later.name, kept.name);
}

juce::Array<Pack> mergeByRigId (juce::Array<Pack>& packs)
{
    juce::Array<Pack> merged;
    std::unordered_map<std::string, int> byRigId;

    for (auto& pack : packs)
    {
        // Without a rig id there is nothing to match on, so these packs are all kept, even when
        // their names are equal.
        if (pack.isSingleModel || pack.rigId.isEmpty())
        {
            DeviceLibrary::add (merged, std::move (pack));
            continue;
        }

        // The size before the add is the index the new pack will have. A later winner overwrites
        // that slot in place, so the indices stored for other rigs stay valid and the winner takes
        // the position of the first copy.
        auto [it, isNew] = byRigId.try_emplace (utf8 (pack.rigId), merged.size());
        if (isNew)
            DeviceLibrary::add (merged, std::move (pack));
        else if (laterWins (pack, merged.getReference (it->second)))
            merged.getReference (it->second) = std::move (pack);
    }

    return merged;
}

/** Library order: built-in packs, user packs directly in "Devices", then user sub-folders.
    The packs are moved out of the merged list. */
juce::Array<Pack> libraryOrder (juce::Array<Pack>& merged)
{
    std::vector<int> builtIn, topUser;
    std::vector<DeviceLibrary::FolderNode> tree;

    for (int i = 0; i < merged.size(); ++i)
    {
        const auto& pack = merged.getReference (i);

        if (pack.isBuiltIn)
        {
            builtIn.push_back (i);
        }
        else if (pack.folderPath.isEmpty())
        {
            topUser.push_back (i);
        }
        else
        {
            // Walks down the tree along the pack's folder path and creates missing folders on the
            // way. Adding a folder can move its siblings, so node and level are taken only after
            // the insertion; deeper insertions leave them valid.
            auto* level = &tree;
            DeviceLibrary::FolderNode* node = nullptr;

            for (auto& folderName : pack.folderPath)
            {
                auto it = std::find_if (level->begin(), level->end(),
                                        [&folderName] (const DeviceLibrary::FolderNode& n) { return n.name == folderName; });
                if (it == level->end())
                {
                    level->push_back ({ folderName, {}, {} });
                    // push_back may have invalidated the iterator, so it is taken anew.
                    it = level->end() - 1;
                }
                node = &*it;
                level = &node->children;
            }

            // The path is not empty in this branch, so node is set. Each pack gets a group of its
            // own: in sub-folders, devices are ordered by display name and not gathered by family.
            node->groups.push_back ({ pack.displayName(), { i } });
        }
    }

    std::vector<int> order;
    order.reserve ((size_t) merged.size());
    orderStretch (merged, builtIn, order);
    orderStretch (merged, topUser, order);
    sortTree (tree);
    emitTree (tree, order);

    juce::Array<Pack> result;
    result.ensureStorageAllocated ((int) order.size());
    // Each index occurs exactly once in order, so no pack is moved from twice. Afterwards the
    // merged list holds only moved-from packs.
    for (auto i : order)
        DeviceLibrary::add (result, std::move (merged.getReference (i)));
    return result;
}

} // namespace

//==============================================================================

ToneType toneTypeFromText (const std::string& text)
{
    // Case and surrounding spaces do not matter. An empty or unknown text counts as clean, so a
    // tone type never causes a device to be left out.
    const auto t = fromUtf8 (text).trim().toLowerCase();
    if (t == "clean")                        return ToneType::clean;
    if (t == "edge")                         return ToneType::edge;
    if (t == "crunch")                       return ToneType::crunch;
    if (t == "hi-gain" || t == "high-gain")  return ToneType::highGain;
    if (t == "modern")                       return ToneType::modern;
    return ToneType::clean;
}

Slot slotFromText (const std::string& text)
{
    // An empty text and an unknown one differ on purpose: none fits every slot filter, while other
    // is removed from the library.
    const auto t = fromUtf8 (text).trim().toLowerCase();
    if (t.isEmpty())                  return Slot::none;
    if (t == "pedal")                 return Slot::pedal;
    if (t == "preamp" || t == "amp")  return Slot::amp;
    return Slot::other;
}

// An absent key and an empty value look the same to the caller, which the fallbacks in
// readSingleModel rely on.
std::string metaString (const std::map<std::string, std::string>& meta, const std::string& key)
{
    auto it = meta.find (key);
    return it == meta.end() ? std::string() : it->second;
}

void DeviceLibrary::add (juce::Array<Pack>& list, Pack&& pack)
{
    list.add (std::move (pack));
}

void DeviceLibrary::readFolder (const juce::File& folder, bool builtIn, juce::Array<Pack>& list,
                                const juce::StringArray& folderPath, int depth,
                                const juce::StringArray* names, juce::Array<Skipped>* skipped)
{
    // The set is new for each call, so a folder that both the factory and the user folder link to
    // is read in each walk. Rigs found twice that way are joined later by their rig id.
    Visited visited;
    readFolderInto (folder, builtIn, list, folderPath, depth, names, skipped, visited);
}

void DeviceLibrary::scanFolders (juce::Array<Pack>& result, Slot slot, const juce::File& factoryFolder,
                                 const juce::File& devicesFolder, const juce::StringArray& setList,
                                 juce::Array<Skipped>* skipped)
{
    juce::Array<Pack> packs;
    readFolder (factoryFolder, true, packs, {}, 0, &setList, skipped);
    readFolder (devicesFolder, false, packs, {}, userFolderDepth, nullptr, skipped);

    // Done before the merge, so that a copy with an unplaced slot cannot win a rig id and take a
    // usable copy down with it.
    packs.removeIf ([] (const Pack& p) { return p.slot == Slot::other; });

    auto merged = mergeByRigId (packs);

    // Done after the merge: when the winning copy belongs to another slot, the rig is missing from
    // this list, and the losing copy does not reappear in its place.
    if (slot != Slot::none)
        merged.removeIf ([slot] (const Pack& p) { return p.slot != slot && p.slot != Slot::none; });

    result = libraryOrder (merged);
}

juce::Array<Pack> DeviceLibrary::scan (const juce::String& productId, Slot slot, juce::Array<Skipped>* skipped)
{
    const auto factory = zephyramp::factoryFolder (productId);
    const auto devices = zephyramp::appDataFolder (productId).getChildFile ("Devices");

    // A failure to create the folder is ignored; the walk then finds no directory and adds no user
    // devices.
    if (! devices.isDirectory())
        (void) devices.createDirectory();

    const auto setList = zephyramp::readIrSet (factory, productId);

    juce::Array<Pack> result;
    scanFolders (result, slot, factory, devices, setList, skipped);
    return result;
}

} // namespace zephyramp::device
