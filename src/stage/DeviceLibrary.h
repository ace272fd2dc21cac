#pragma once

// The library of capture devices the user can choose: rig packages (".zephyrrig.zip"), rig
// folders (holding "rig.json") and single .nam / .namz captures, from the product's factory folder
// (limited to the product's set list) and the user folder "Devices".
//
// A scan is plain synchronous file reading on the calling thread; it keeps no state and never
// throws. Broken rigs are left out (with their reason, when the caller asks for the reasons).

#include "stage/RigSpec.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zephyramp::device
{

enum class ToneType : std::int32_t { clean = 0, edge = 1, crunch = 2, highGain = 3, modern = 4 };

/** Place of a device in the signal path: none = the device states no slot; other = it states one
    the product does not place. */
enum class Slot : std::int32_t { pedal = 0, amp = 1, none = 2, other = 3 };

class DeviceLibrary
{
public:
    /** One device; a copyable value that refers to nothing outside itself. With neither
        isRigZip nor isSingleModel set it is a rig folder. */
    struct Pack
    {
        juce::String name;              // display name (see displayName)
        juce::String alias;             // rig: the rig description's name; model: metadata "alias"
        juce::File file;                // the package file, the rig folder or the model file
        bool isRigZip = false;
        bool isSingleModel = false;
        bool isBuiltIn = false;         // found in the factory folder
        ToneType toneType = ToneType::clean;
        Slot slot = Slot::none;
        juce::String rigId;             // rigs only
        juce::String familyId;          // rigs only
        juce::StringArray folderPath;   // folders between "Devices" and the device, outermost first
        juce::Time modified;            // rigs: last modification of the package or folder; models: 0
        brightloom::rigplayer::RigSpec rig;

        /** name, or alias when name is empty. */
        juce::String displayName() const { return name.isNotEmpty() ? name : alias; }
    };

    /** A family group while the order is worked out: sort name and indices into the merged list. */
    struct Group
    {
        juce::String name;
        juce::Array<int> members;
    };

    /** A user sub-folder while the order is worked out. */
    struct FolderNode
    {
        juce::String name;
        std::vector<Group> groups;
        std::vector<FolderNode> children;
    };

    /** A device that was left out because it is broken or refused, and why. */
    struct Skipped
    {
        juce::File file;
        juce::String reason;
        /** The device's display name and rig id as far as its rig.json tells them (the name falls
            back to the file name up to its first "."); both empty for what is not a device (a
            folder reached a second time). */
        juce::String name;
        juce::String rigId;

        bool isDevice() const { return name.isNotEmpty(); }
        /** Whether a project that names its device by `deviceName` (display name or rig id, as the
            saved state and the channels do) means this one. */
        bool names (const juce::String& deviceName) const
        {
            return deviceName.isNotEmpty() && (deviceName == name || deviceName == rigId);
        }
        /** The reason without the device's name before it. */
        juce::String detail() const
        {
            return name.isNotEmpty() && reason.startsWith (name + ": ") ? reason.substring (name.length() + 2) : reason;
        }
    };

    /** Depth of sub-folders read below the user "Devices" folder. */
    static constexpr int userFolderDepth = 8;

    /** The whole library of a product, in library order. A slot other than none keeps only the
        devices of that slot and those of slot none. Creates the user "Devices" folder when it is
        missing. */
    static juce::Array<Pack> scan (const juce::String& productId, Slot slot,
                                   juce::Array<Skipped>* skipped = nullptr);

    /** Reads the factory folder (only the children named in setList, no sub-folders) and the
        devices folder (sub-folders down to userFolderDepth), drops, merges and orders into result. */
    static void scanFolders (juce::Array<Pack>& result, Slot slot, const juce::File& factoryFolder,
                             const juce::File& devicesFolder, const juce::StringArray& setList,
                             juce::Array<Skipped>* skipped = nullptr);

    /** Appends the devices of a folder and, while depth is above 0, of its sub-folders. With a
        name list only children whose file name it holds exactly are looked at. Links are followed;
        a folder reached a second time (a link cycle) is not entered again. */
    static void readFolder (const juce::File& folder, bool builtIn, juce::Array<Pack>& list,
                            const juce::StringArray& folderPath, int depth,
                            const juce::StringArray* names, juce::Array<Skipped>* skipped = nullptr);

    /** Appends the pack to the list, moving its texts and rig description. */
    static void add (juce::Array<Pack>& list, Pack&& pack);
};

ToneType toneTypeFromText (const std::string& text);
Slot slotFromText (const std::string& text);

/** The value under key, or an empty text. */
std::string metaString (const std::map<std::string, std::string>& meta, const std::string& key);

} // namespace zephyramp::device
