/*
 * Builds device folders on disk, scans them and checks which devices come back, under what names
 * and in what order. Apart from the first and last tests, each works on a temporary tree that
 * holds a factory folder and a user folder: it writes rigs and models, fills the set list if
 * factory devices matter, and then scans. Files and set list must be in place before the scan, and
 * each scan replaces the skip list of the one before. The last test goes through the product's own
 * folders instead, inside a temporary home.
 */
#include "stage/DeviceLibrary.h"

#include "DeviceFixtures.h"
#include "appkit/ProductFolders.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace zephyramp::device;
using devtest::RigText;
using devtest::toFile;
using Pack = DeviceLibrary::Pack;
namespace fs = std::filesystem;

namespace
{

/** A factory folder and a user devices folder in one temporary tree. */
struct Library
{
    // Declared first because the two paths below are initialised from it, and members are
    // initialised in declaration order.
    mbtest::TempDir dir;
    fs::path factory = dir.path() / "Factory";
    fs::path devices = dir.path() / "Devices";
    // File names of the factory entries to list. It starts empty, which hides the factory folder's
    // content; user devices don't depend on it.
    juce::StringArray sets;
    // Holds what the latest scan refused, with the reasons.
    juce::Array<DeviceLibrary::Skipped> skipped;

    // Both folders exist before any scan, even in tests that put files in just one of them.
    Library()
    {
        fs::create_directories (factory);
        fs::create_directories (devices);
    }

    // Scans both folders with the current set list. The default slot lists devices of any
    // placeable slot, so it acts as "no filter".
    juce::Array<Pack> scan (Slot slot = Slot::none)
    {
        juce::Array<Pack> result;
        // Without this, a second scan in the same test could still show the refusals of the first.
        skipped.clear();
        DeviceLibrary::scanFolders (result, slot, toFile (factory), toFile (devices), sets, &skipped);
        return result;
    }

    juce::File rigZip (const fs::path& path, const RigText& r, juce::int64 modifiedMs = 0)
    {
        auto f = devtest::writeRigZip (path, r);
        // The time is set after the zip is written, since writing would replace it. Zero keeps the
        // time the file got when it was made.
        if (modifiedMs != 0)
            f.setLastModificationTime (juce::Time (modifiedMs));
        return f;
    }

    // Writes rig.json alone, although its text names "a.nam"; the tests still expect such a folder
    // to be listed. A given time goes on the folder, not on rig.json, and is set last because
    // adding a file changes the folder's own time.
    juce::File rigFolder (const fs::path& path, const RigText& r, juce::int64 modifiedMs = 0)
    {
        // The write helper takes a path below the temporary root, so devices / "New" becomes
        // "Devices/New/rig.json".
        dir.write (fs::relative (path / "rig.json", dir.path()).string(), devtest::rigJson (r));
        auto f = toFile (path);
        if (modifiedMs != 0)
            f.setLastModificationTime (juce::Time (modifiedMs));
        return f;
    }

    // Metadata values are pasted in as JSON, so a string must bring its own quotes: "\"amp\"" and
    // not "amp".
    void nam (const fs::path& path, const std::map<std::string, std::string>& meta)
    {
        dir.write (fs::relative (path, dir.path()).string(), devtest::namWithMeta (meta));
    }
};

// Keeps the order of the scan, so comparing the result with a list checks order and content at
// once.
juce::StringArray names (const juce::Array<Pack>& packs)
{
    juce::StringArray result;
    for (auto& p : packs)
        result.add (p.displayName());
    return result;
}

// Returns the first match, or null if there is none. The pointer leads into the given array, so
// that array must stay alive and unchanged while it is used.
const Pack* find (const juce::Array<Pack>& packs, const juce::String& displayName)
{
    for (auto& p : packs)
        if (p.displayName() == displayName)
            return &p;
    return nullptr;
}

} // namespace

TEST (DeviceLibrary, TextTables)
{
    // Case and outer spaces don't matter, and "hi-gain" is accepted as a second spelling.
    EXPECT_EQ (toneTypeFromText (" High-Gain "), ToneType::highGain);
    EXPECT_EQ (toneTypeFromText ("hi-gain"), ToneType::highGain);
    EXPECT_EQ (toneTypeFromText ("EDGE"), ToneType::edge);
    EXPECT_EQ (toneTypeFromText ("crunch"), ToneType::crunch);
    EXPECT_EQ (toneTypeFromText ("modern"), ToneType::modern);
    // An unknown or empty tone type falls back to clean instead of being reported.
    EXPECT_EQ (toneTypeFromText ("metal"), ToneType::clean);
    EXPECT_EQ (toneTypeFromText (""), ToneType::clean);

    // Blank text means "no slot given", while an unknown word such as "cabinet" gives "other". The
    // two must stay apart: a model without a slot is listed, one with an unknown slot is not.
    EXPECT_EQ (slotFromText (""), Slot::none);
    EXPECT_EQ (slotFromText ("  "), Slot::none);
    EXPECT_EQ (slotFromText (" AMP "), Slot::amp);
    EXPECT_EQ (slotFromText ("preamp"), Slot::amp);
    EXPECT_EQ (slotFromText ("Pedal"), Slot::pedal);
    EXPECT_EQ (slotFromText ("cabinet"), Slot::other);

    EXPECT_EQ (metaString ({ { "a", "1" } }, "a"), "1");
    // A missing key reads as empty text and does not throw.
    EXPECT_EQ (metaString ({ { "a", "1" } }, "b"), "");
}

TEST (DeviceLibrary, ReadsRigsAndSingleModels)
{
    Library lib;
    // The display name is the file name up to its first dot, "Blue", and the rig's own name
    // becomes the alias. The time is a whole number of seconds, so a file system that stores no
    // finer times still gives it back exactly.
    lib.rigZip (lib.devices / "Blue.Mk2.zephyrrig.zip", { .rigId = " blue ", .name = "Other Name", .familyId = " fam ", .toneType = "crunch", .slot = "amp" }, 1000000);
    // Nothing stands before the first dot here, so the rig's own name is expected instead, trimmed
    // to "Dot Rig". The mixed case also shows that the extension is matched without regard to
    // case.
    lib.rigZip (lib.devices / ".dot.ZephyrRig.ZIP", { .rigId = "dot", .name = "  Dot Rig  " });
    auto folder = lib.rigFolder (lib.devices / "Folder Rig", { .rigId = "folder", .name = "F", .slot = "pedal" });
    lib.dir.write ("Devices/Folder Rig/inner.nam", "{}");   // part of the rig, not a device of its own
    // Outer spaces are put in on purpose: the alias and the slot are expected trimmed, the model
    // name is not.
    lib.nam (lib.devices / "meta.nam", { { "gear_model", "\" Model X\"" }, { "alias", "\" Al \"" }, { "tone_type", "\"High-Gain\"" },
                                          { "slot", "\" AMP \"" }, { "device", "\"circuit\"" } });
    // The slot is empty, so it is taken from gear_type.
    lib.nam (lib.devices / "pedal.NAM", { { "slot", "\"\"" }, { "gear_type", "\"pedal\"" }, { "tone_type", "\"metal\"" } });
    lib.nam (lib.devices / "cab.nam", { { "slot", "\"cabinet\"" } });
    lib.dir.write ("Devices/broken.nam", "{\"metadata\": ");
    lib.dir.write ("Devices/bare.namz", devtest::namzWithMeta (""));
    // The number under "epochs" must not stop the text values beside it from being read.
    lib.dir.write ("Devices/packed.namz", devtest::namzWithMeta (R"({"gear_model":"Packed","tone_type":"edge","epochs":7})"));
    lib.dir.write ("Devices/notes.txt", "x");

    auto packs = lib.scan();
    // Three files are left out: the model inside the rig folder, the cabinet model and the text
    // file.
    EXPECT_EQ (packs.size(), 8) << names (packs).joinIntoString ("|");

    auto* blue = find (packs, "Blue");
    // ASSERT ends the test here if the device is missing; with EXPECT the next line would follow a
    // null pointer.
    ASSERT_NE (blue, nullptr);
    EXPECT_TRUE (blue->isRigZip);
    EXPECT_FALSE (blue->isSingleModel || blue->isBuiltIn);
    EXPECT_EQ (blue->alias, "Other Name");
    EXPECT_EQ (blue->rigId, "blue");
    EXPECT_EQ (blue->familyId, "fam");
    EXPECT_EQ (blue->toneType, ToneType::crunch);   // from the first entry that is not "other"
    EXPECT_EQ (blue->slot, Slot::amp);
    EXPECT_EQ (blue->modified.toMilliseconds(), 1000000);
    // The "other" entry stays in the chain, although tone type and slot come from the entry after
    // it.
    EXPECT_EQ (blue->rig.chain.size(), 2u);

    auto* dot = find (packs, "Dot Rig");
    ASSERT_NE (dot, nullptr);
    EXPECT_EQ (dot->name, "Dot Rig");

    auto* f = find (packs, "Folder Rig");
    ASSERT_NE (f, nullptr);
    EXPECT_FALSE (f->isRigZip || f->isSingleModel);
    EXPECT_EQ (f->file, folder);
    EXPECT_EQ (f->slot, Slot::pedal);
    EXPECT_EQ (find (packs, "inner"), nullptr);

    auto* meta = find (packs, " Model X");   // gear_model is taken untrimmed
    ASSERT_NE (meta, nullptr);
    EXPECT_TRUE (meta->isSingleModel);
    EXPECT_EQ (meta->alias, "Al");
    EXPECT_EQ (meta->toneType, ToneType::highGain);
    EXPECT_EQ (meta->slot, Slot::amp);
    // Single models carry no time, although their files have one, and no rig id either, which
    // keeps them out of the merge by id.
    EXPECT_EQ (meta->modified.toMilliseconds(), 0);
    EXPECT_TRUE (meta->rigId.isEmpty());
    // A single model is presented as a rig with one entry filled from its metadata, so it can be
    // read the same way as a real rig.
    ASSERT_EQ (meta->rig.chain.size(), 1u);
    auto& entry = meta->rig.chain[0];
    EXPECT_EQ (meta->rig.name, " Model X");
    EXPECT_EQ (entry.kind, brightloom::rigplayer::RigSpec::Kind::nam);
    // The entry keeps the tone text as written; only the pack's own field is turned into the enum.
    EXPECT_EQ (entry.toneType, "High-Gain");
    EXPECT_EQ (entry.circuit, "circuit");
    EXPECT_TRUE (entry.showCurve);
    EXPECT_EQ (entry.highPass.placement, "post");
    EXPECT_EQ (entry.capture.name, " Model X");
    ASSERT_EQ (entry.capture.files.size(), 1u);
    // The file is named without its folder.
    EXPECT_EQ (entry.capture.files[0].file, "meta.nam");

    auto* pedal = find (packs, "pedal");
    ASSERT_NE (pedal, nullptr);
    EXPECT_EQ (pedal->slot, Slot::pedal);
    EXPECT_EQ (pedal->toneType, ToneType::clean);

    EXPECT_EQ (find (packs, "cab"), nullptr);          // a slot the product does not place
    EXPECT_NE (find (packs, "broken"), nullptr);       // broken JSON: listed by file name
    EXPECT_NE (find (packs, "bare"), nullptr);         // no metadata block
    auto* packed = find (packs, "Packed");
    ASSERT_NE (packed, nullptr);
    EXPECT_EQ (packed->toneType, ToneType::edge);
    EXPECT_EQ (packed->rig.chain[0].capture.files[0].file, "packed.namz");
}

TEST (DeviceLibrary, BrokenRigsAreSkippedWithTheirReason)
{
    Library lib;
    lib.rigZip (lib.devices / "good.zephyrrig.zip", { .rigId = "good" });
    devtest::writeZip (lib.devices / "norig.zephyrrig.zip", { { "a.nam", "{}" } });
    devtest::writeZip (lib.devices / "badjson.zephyrrig.zip", { { "rig.json", "{\"format\":\"zephyrrig\"," } });
    devtest::writeZip (lib.devices / "emptychain.zephyrrig.zip", { { "rig.json", R"({"format":"zephyrrig","chain":[]})" } });
    // Three megabytes of spaces (3 << 20 = 3145728 bytes) pack into a very small zip, so the
    // expected refusal has to come from the unpacked size.
    devtest::writeZip (lib.devices / "bomb.zephyrrig.zip", { { "rig.json", std::string (3 << 20, ' ') } });
    lib.dir.write ("Devices/emptyrig/rig.json", "");
    lib.dir.write ("Devices/toneFail/rig.json", R"({"format":"zephyrrig","chain":[{"kind":"nam","tone":[{"positions":[],"sections":[]}]}]})");
    lib.dir.write ("Devices/junk.zephyrrig.zip", "not a zip");
    // Two billion still fits a signed 32-bit integer (up to 2147483647), so the number itself
    // reads correctly and it is the limit of 4096 that refuses it. The sweep in the next rig works
    // the same way.
    lib.dir.write ("Devices/bigGrid/rig.json", R"({"format":"zephyrrig","rig_id":" big-grid ","chain":[{"kind":"nam","files":[{"file":"a.nam"}],)"
                                               R"("blend":[{"name":"Mix","grid":{"points":2000000000},"positions":[{"value":"a","dry_db":0,"wet_db":0}]}]}]})");
    lib.dir.write ("Devices/bigSweep/rig.json", R"({"format":"zephyrrig","chain":[{"kind":"nam","files":[{"file":"a.nam"}],)"
                                                R"("tone":[{"name":"Bass","sweep":2000000000,"reference":"5","sections":[{"type":"bell","hz":500.0,"q":1.0,"range_db":[-3,3]}]}]}]})");

    auto packs = lib.scan();
    ASSERT_EQ (packs.size(), 1);
    EXPECT_EQ (packs[0].name, "good");

    std::map<juce::String, juce::String> reasons;
    std::map<juce::String, DeviceLibrary::Skipped> skips;
    for (auto& s : lib.skipped)
    {
        // Keyed by the last part of the path: the zip's file name, or the folder's name for a rig
        // folder.
        reasons[s.file.getFileName()] = s.reason;
        skips[s.file.getFileName()] = s;
    }

    // Counts the nine broken rigs before the lookups below, because operator[] on a map adds an
    // empty entry for a name it doesn't find. The junk file is covered by this count alone.
    EXPECT_EQ (reasons.size(), 9u);
    EXPECT_TRUE (reasons["norig.zephyrrig.zip"].contains ("rig.json")) << reasons["norig.zephyrrig.zip"];
    EXPECT_TRUE (reasons["badjson.zephyrrig.zip"].contains ("not a valid")) << reasons["badjson.zephyrrig.zip"];
    EXPECT_TRUE (reasons["emptychain.zephyrrig.zip"].contains ("empty chain")) << reasons["emptychain.zephyrrig.zip"];
    EXPECT_TRUE (reasons["bomb.zephyrrig.zip"].contains ("larger than")) << reasons["bomb.zephyrrig.zip"];
    EXPECT_TRUE (reasons["emptyrig"].contains ("empty")) << reasons["emptyrig"];
    EXPECT_TRUE (reasons["toneFail"].contains ("not a valid")) << reasons["toneFail"];
    EXPECT_EQ (reasons["bigGrid"], "bigGrid: rig.json: the blend map \"Mix\" has a grid of 2000000000 points (at most 4096)");
    EXPECT_EQ (reasons["bigSweep"], "bigSweep: rig.json: the tone map \"Bass\" has a sweep of 2000000000 steps (at most 4096)");
    // A refused rig keeps the names a project may know it by.
    const auto& big = skips["bigGrid"];
    EXPECT_EQ (big.name, "bigGrid");
    EXPECT_EQ (big.rigId, "big-grid");
    // Both the id, trimmed, and the name match. Empty text must not, or a blank reference would
    // hit a refused rig.
    EXPECT_TRUE (big.names ("big-grid") && big.names ("bigGrid") && ! big.names ("") && ! big.names ("good"));
    // The detail is the reason without the leading device name.
    EXPECT_EQ (big.detail(), "rig.json: the blend map \"Mix\" has a grid of 2000000000 points (at most 4096)");
    for (const auto& [file, s] : skips)
        EXPECT_TRUE (s.isDevice()) << file;
}

TEST (DeviceLibrary, FactorySetListFilters)
{
    Library lib;
    lib.rigZip (lib.factory / "Blue.Mk2.zephyrrig.zip", { .rigId = "b" });
    lib.rigZip (lib.factory / "Red.zephyrrig.zip", { .rigId = "r" });
    lib.rigFolder (lib.factory / "Green", { .rigId = "g" });
    lib.nam (lib.factory / "one.nam", {});
    lib.nam (lib.factory / "sub" / "deep.nam", {});
    lib.nam (lib.devices / "user.nam", {});

    // Without a set list only user devices are listed.
    EXPECT_EQ (names (lib.scan()), juce::StringArray ("user"));

    // Entries must equal the full name of something directly in the factory folder. "Blue" lacks
    // the rest of its file name, "red" differs in case, and the two "sub" entries point into a
    // sub-folder, so just "Green" and "one.nam" take effect.
    lib.sets = { "Blue", "red.zephyrrig.zip", "Green", "one.nam", "sub", "sub/deep.nam" };
    auto packs = lib.scan();
    EXPECT_EQ (names (packs), juce::StringArray ("Green", "one", "user"));
    EXPECT_TRUE (packs[0].isBuiltIn && packs[1].isBuiltIn && ! packs[2].isBuiltIn);
    EXPECT_TRUE (packs[0].folderPath.isEmpty());

    // With the full file name the rig appears, still shown by its short name.
    lib.sets.add ("Blue.Mk2.zephyrrig.zip");
    EXPECT_EQ (names (lib.scan()), juce::StringArray ("Blue", "Green", "one", "user"));
}

TEST (DeviceLibrary, MergesRigsByRigId)
{
    Library lib;
    lib.sets = { "Built.zephyrrig.zip" };
    // The factory rig is far older than the user's copy and still wins: being built in counts
    // before the time.
    lib.rigZip (lib.factory / "Built.zephyrrig.zip", { .rigId = "shared" }, 1000);
    lib.rigZip (lib.devices / "NewerUser.zephyrrig.zip", { .rigId = "shared" }, 9000000);

    // Between two user rigs the later time wins, here 3000000 over 2000000, and a folder competes
    // with a zip on equal terms.
    lib.rigZip (lib.devices / "Old.zephyrrig.zip", { .rigId = "two" }, 2000000);
    lib.rigFolder (lib.devices / "New", { .rigId = "two" }, 3000000);

    // With equal times one of the two must still go, and B is the one expected to stay.
    lib.rigZip (lib.devices / "a.zephyrrig.zip", { .rigId = "tie" }, 4000000);
    lib.rigZip (lib.devices / "B.zephyrrig.zip", { .rigId = "tie" }, 4000000);

    // Rigs without an id and single models are never merged.
    lib.rigZip (lib.devices / "NoId1.zephyrrig.zip", {});
    lib.rigZip (lib.devices / "NoId2.zephyrrig.zip", {});
    // Sharing an alias is not enough to merge two models.
    lib.nam (lib.devices / "same1.nam", { { "alias", "\"x\"" } });
    lib.nam (lib.devices / "same2.nam", { { "alias", "\"x\"" } });

    auto packs = lib.scan();
    EXPECT_EQ (names (packs), juce::StringArray ("Built", "B", "New", "NoId1", "NoId2", "same1", "same2"));
    EXPECT_TRUE (packs[0].isBuiltIn);
}

TEST (DeviceLibrary, LibraryOrder)
{
    Library lib;
    // The set list is deliberately not in alphabetical order: it chooses factory devices but
    // doesn't sort them.
    lib.sets = { "Zed.zephyrrig.zip", "Alpha.zephyrrig.zip" };
    lib.rigZip (lib.factory / "Zed.zephyrrig.zip", { .rigId = "z" });
    lib.rigZip (lib.factory / "Alpha.zephyrrig.zip", { .rigId = "a" });

    // Families: shared leading words name the group, tone type orders its members.
    lib.rigZip (lib.devices / "Big Amp Drive.zephyrrig.zip", { .rigId = "bd", .familyId = "big", .toneType = "crunch" });
    lib.rigZip (lib.devices / "Big Amp Clean.zephyrrig.zip", { .rigId = "bc", .familyId = "big", .toneType = "clean" });
    // These two names share no leading word and have the same tone type, so they are ordered by
    // name within their family.
    lib.rigZip (lib.devices / "Drive.zephyrrig.zip", { .rigId = "xd", .familyId = "bx", .toneType = "clean" });
    lib.rigZip (lib.devices / "Clean.zephyrrig.zip", { .rigId = "xc", .familyId = "bx", .toneType = "clean" });
    // Clean comes before crunch, so Zebra leads this family. The whole group then stands at
    // Zebra's place, after "Drive", and not at Aardvark's, which would be ahead of "Amp 2".
    lib.rigZip (lib.devices / "Aardvark Crunch.zephyrrig.zip", { .rigId = "ac", .familyId = "zoo", .toneType = "crunch" });
    lib.rigZip (lib.devices / "Zebra Clean.zephyrrig.zip", { .rigId = "zc", .familyId = "zoo", .toneType = "clean" });
    // Numbers in names are compared by value and case is ignored, giving 2, 3, 10.
    lib.nam (lib.devices / "Amp 10.nam", {});
    lib.nam (lib.devices / "Amp 2.nam", {});
    lib.nam (lib.devices / "amp 3.nam", {});

    // Sub-folders come last, folder by folder in natural order, depth first.
    lib.nam (lib.devices / "Folder 10" / "x.nam", {});
    lib.nam (lib.devices / "Folder 2" / "b.nam", {});
    // A nested folder follows its parent's own files and precedes the parent's next sibling, so
    // "deep" lands between "c" and "x".
    lib.nam (lib.devices / "Folder 2" / "Inner" / "deep.nam", {});
    lib.nam (lib.devices / "Folder 2" / "a crunch.nam", { { "tone_type", "\"crunch\"" } });
    // Shares its family with the two "Big Amp" rigs above but stays in its own folder: families
    // don't reach across folders.
    lib.rigZip (lib.devices / "Folder 2" / "c.zephyrrig.zip", { .rigId = "c", .familyId = "big" });

    auto packs = lib.scan();
    EXPECT_EQ (names (packs), juce::StringArray ({ "Alpha", "Zed",
                                                   "Amp 2", "amp 3", "Amp 10",
                                                   "Big Amp Clean", "Big Amp Drive",
                                                   "Clean", "Drive",
                                                   "Zebra Clean", "Aardvark Crunch",
                                                   "a crunch", "b", "c", "deep", "x" }))
        << names (packs).joinIntoString ("|");

    EXPECT_EQ (find (packs, "deep")->folderPath, juce::StringArray ("Folder 2", "Inner"));
    EXPECT_TRUE (find (packs, "Amp 2")->folderPath.isEmpty());
}

TEST (DeviceLibrary, FolderDepthAndLinkLoops)
{
    Library lib;
    // Eight folders below the devices folder is the deepest level read, so the model in the ninth
    // must not appear.
    fs::path eight = lib.devices, nine;
    for (int i = 1; i <= 8; ++i)
        eight /= "d" + std::to_string (i);
    nine = eight / "d9";
    lib.nam (eight / "eight.nam", {});
    lib.nam (nine / "nine.nam", {});

    // A link back up the tree and a second link to a folder already read.
    lib.nam (lib.devices / "loop" / "once.nam", {});
    // The first link would make a scan that follows links run in circles, the second would list
    // the same model twice.
    fs::create_directory_symlink (lib.devices / "loop", lib.devices / "loop" / "again");
    fs::create_directory_symlink (lib.devices / "loop", lib.devices / "alias");

    auto packs = lib.scan();
    // "once" comes first, which fits its folder being read through "alias": that name sorts before
    // "d1", while "loop" sorts after it.
    EXPECT_EQ (names (packs), juce::StringArray ("once", "eight")) << names (packs).joinIntoString ("|");
    EXPECT_EQ (find (packs, "eight")->folderPath.size(), 8);
}

TEST (DeviceLibrary, SlotFilter)
{
    Library lib;
    lib.nam (lib.devices / "amp.nam", { { "slot", "\"amp\"" } });
    lib.nam (lib.devices / "pedal.nam", { { "slot", "\"pedal\"" } });
    lib.nam (lib.devices / "any.nam", {});

    // A model that names no slot passes either filter.
    EXPECT_EQ (names (lib.scan (Slot::amp)), juce::StringArray ("amp", "any"));
    EXPECT_EQ (names (lib.scan (Slot::pedal)), juce::StringArray ("any", "pedal"));
    EXPECT_EQ (lib.scan (Slot::none).size(), 3);
}

TEST (DeviceLibrary, ScanUsesTheProductFolders)
{
    // Must come before any folder is looked up, so that the product folders resolve inside the
    // temporary home.
    mbtest::ScopedHome home;
    const juce::String product = "MarigoldBass";
    const auto factory = zephyramp::factoryFolders (product)[0];
    // Stops the test before it writes anything if the factory folder lies outside the temporary
    // home.
    ASSERT_TRUE (factory.getFullPathName().startsWith (juce::String (home.dataHome().string())));

    factory.getChildFile ("sets").createDirectory();
    // The set list lies in "sets" under the product's name, with one factory file name on a line.
    factory.getChildFile ("sets").getChildFile (product + ".txt").replaceWithText ("# factory\nFactory.zephyrrig.zip\n");
    devtest::writeRigZip (fs::path (factory.getChildFile ("Factory.zephyrrig.zip").getFullPathName().toStdString()), { .rigId = "f" });

    const auto devices = zephyramp::appDataFolder (product).getChildFile ("Devices");
    // Checked before the scan, so that finding the folder afterwards proves the scan created it.
    EXPECT_FALSE (devices.isDirectory());

    auto packs = DeviceLibrary::scan (product, Slot::none);
    EXPECT_TRUE (devices.isDirectory());
    ASSERT_EQ (packs.size(), 1);
    EXPECT_EQ (packs[0].name, "Factory");
    EXPECT_TRUE (packs[0].isBuiltIn);
}
