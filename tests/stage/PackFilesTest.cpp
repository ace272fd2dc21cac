/*
 * Exercises readPackFile and makeFileLoader on real files in a temporary folder. One lookup by
 * name serves three kinds of pack: a zip, a folder and a single model file. The tests check which
 * names match in each kind, that names and links cannot reach outside the rig, and that size
 * limits hold. Failure comes back as an empty block, with a reason in the optional error string.
 */
#include "stage/PackFiles.h"

#include "DeviceFixtures.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

using namespace zephyramp::device;
using devtest::toFile;

namespace
{

DeviceLibrary::Pack zipPack (const juce::File& file)
{
    DeviceLibrary::Pack p;
    p.file = file;
    p.isRigZip = true;
    return p;
}

// The kind flags keep their defaults, which readPackFile treats as a folder.
DeviceLibrary::Pack folderPack (const juce::File& folder)
{
    DeviceLibrary::Pack p;
    p.file = folder;
    return p;
}

std::string text (const juce::MemoryBlock& block)
{
    return block.toString().toStdString();
}

} // namespace

TEST (PackFiles, ReadsEachKindOfDevice)
{
    mbtest::TempDir dir;

    // Rig package: entries are found ignoring case, subfolders included.
    auto zip = devtest::writeZip (dir.path() / "r.zephyrrig.zip", { { "Rig.JSON", "R" }, { "caps/Clean.nam", "C" }, { "caps/", "" } });
    EXPECT_EQ (text (readPackFile (zipPack (zip), "rig.json")), "R");
    EXPECT_EQ (text (readPackFile (zipPack (zip), "CAPS/clean.NAM")), "C");
    EXPECT_TRUE (readPackFile (zipPack (zip), "missing.nam").isEmpty());
    // An absent archive gives the same empty result as an absent entry.
    EXPECT_TRUE (readPackFile (zipPack (toFile (dir.path() / "none.zip")), "rig.json").isEmpty());

    // A file that is not a zip at all.
    dir.write ("junk.zephyrrig.zip", "not a zip");
    EXPECT_TRUE (readPackFile (zipPack (toFile (dir.path() / "junk.zephyrrig.zip")), "rig.json").isEmpty());

    // Rig folder: the same names behave the same unpacked.
    dir.write ("folder/RIG.json", "R");
    dir.write ("folder/Caps/clean.nam", "C");
    auto folder = folderPack (toFile (dir.path() / "folder"));
    EXPECT_EQ (text (readPackFile (folder, "rig.json")), "R");
    EXPECT_EQ (text (readPackFile (folder, "caps/CLEAN.nam")), "C");
    EXPECT_EQ (text (readPackFile (folder, "./Caps//clean.nam")), "C");
    EXPECT_TRUE (readPackFile (folder, "Caps").isEmpty());         // a directory
    EXPECT_TRUE (readPackFile (folder, "nothing.nam").isEmpty());

    // Single model: its own file whatever the name.
    auto model = dir.write ("m.nam", "M");
    DeviceLibrary::Pack single;
    single.file = toFile (model);
    single.isSingleModel = true;
    EXPECT_EQ (text (readPackFile (single, "anything")), "M");
    EXPECT_EQ (text (readPackFile (single, {})), "M");
}

TEST (PackFiles, NamesCannotLeaveTheRig)
{
    mbtest::TempDir dir;
    dir.write ("secret.nam", "S");
    dir.write ("rig/sub/inside.nam", "I");
    // The archive has an entry literally called ../secret.nam, so an empty result for that name
    // shows that the name itself was refused and not just absent.
    auto zip = devtest::writeZip (dir.path() / "r.zephyrrig.zip", { { "../secret.nam", "Z" }, { "ok.nam", "O" } });
    auto folder = folderPack (toFile (dir.path() / "rig"));

    const char* refused[] = { "../secret.nam", "sub/../../secret.nam", "..\\secret.nam", "/etc/passwd",
                              "\\secret.nam", "C:/x.nam", "" };
    for (auto* name : refused)
    {
        // Declared per name, so a message left by an earlier one cannot satisfy the check.
        juce::String error;
        EXPECT_TRUE (readPackFile (folder, name, maxPackFileBytes, &error).isEmpty()) << name;
        EXPECT_TRUE (error.isNotEmpty()) << name;
        EXPECT_TRUE (readPackFile (zipPack (zip), name).isEmpty()) << name;
    }

    EXPECT_EQ (text (readPackFile (folder, "sub/inside.nam")), "I");
    EXPECT_EQ (text (readPackFile (zipPack (zip), "ok.nam")), "O");

    // A link inside the rig that leads out of it is refused; one that stays inside is followed.
    std::filesystem::create_symlink (dir.path() / "secret.nam", dir.path() / "rig" / "out.nam");
    // up points back to the rig root: sub/up/sub/inside.nam goes through it and ends inside, so
    // the final location decides and not the presence of a link.
    std::filesystem::create_symlink (dir.path() / "rig", dir.path() / "rig" / "sub" / "up");
    std::filesystem::create_symlink (dir.path() / "rig" / "sub" / "inside.nam", dir.path() / "rig" / "in.nam");
    juce::String error;
    EXPECT_TRUE (readPackFile (folder, "out.nam", maxPackFileBytes, &error).isEmpty());
    EXPECT_TRUE (error.contains ("outside")) << error;
    EXPECT_EQ (text (readPackFile (folder, "in.nam")), "I");
    EXPECT_EQ (text (readPackFile (folder, "sub/up/sub/inside.nam")), "I");
}

TEST (PackFiles, SizesAreCappedBeforeReading)
{
    mbtest::TempDir dir;
    const std::string big (1 << 20, '\0');   // compresses to about 1 KB: a small zip bomb
    auto zip = devtest::writeZip (dir.path() / "bomb.zephyrrig.zip", { { "big.nam", big }, { "small.nam", "s" } });

    juce::String error;
    // The entry unpacks to 1048576 bytes against a limit of 65536. A limit equal to the size is
    // accepted, as the next calls show for this entry and the one-byte one.
    EXPECT_TRUE (readPackFile (zipPack (zip), "big.nam", 64 << 10, &error).isEmpty());
    EXPECT_TRUE (error.contains ("larger than")) << error;
    EXPECT_EQ (readPackFile (zipPack (zip), "big.nam", 1 << 20, &error).getSize(), big.size());
    EXPECT_EQ (text (readPackFile (zipPack (zip), "small.nam", 1, &error)), "s");

    dir.write ("rig/big.nam", std::string (4096, 'x'));
    EXPECT_TRUE (readPackFile (folderPack (toFile (dir.path() / "rig")), "big.nam", 4095, &error).isEmpty());
    EXPECT_TRUE (error.contains ("larger than")) << error;

    // A package whose central directory claims most of a large file is refused before it is read.
    const auto huge = dir.path() / "huge.zephyrrig.zip";
    {
        // A bare end-of-central-directory record: 4 + 12 + 4 + 2 = 22 bytes, with no entries
        // before it.
        std::string eocd = "PK\x05\x06";
        eocd += std::string (12, '\0');
        eocd += std::string (4, '\0');   // directory offset 0
        eocd += std::string (2, '\0');
        auto f = toFile (huge);
        juce::FileOutputStream out (f);
        // The directory is said to start at offset 0 and its end record sits here, so the span
        // between them is 100 bytes over the limit. Seeking forward avoids writing that many
        // bytes.
        out.setPosition (maxZipDirectoryBytes + 100);
        out.write (eocd.data(), eocd.size());
    }
    EXPECT_TRUE (readPackFile (zipPack (toFile (huge)), "rig.json", maxPackFileBytes, &error).isEmpty());
    EXPECT_TRUE (error.contains ("directory")) << error;
}

TEST (PackFiles, LoaderKeepsItsDevice)
{
    mbtest::TempDir dir;
    auto zip = devtest::writeZip (dir.path() / "r.zephyrrig.zip", { { "a.nam", "AB" } });

    // Only the loader outlives the inner block. pack goes out of scope there, so the loader has to
    // share ownership or its calls would use a destroyed Pack.
    FileLoader loader;
    {
        auto pack = std::make_shared<const DeviceLibrary::Pack> (zipPack (zip));
        loader = makeFileLoader (pack);
    }

    auto bytes = loader ("A.nam");
    ASSERT_EQ (bytes.size(), 2u);
    EXPECT_EQ (bytes[0], std::byte ('A'));
    EXPECT_TRUE (loader ("b.nam").empty());
    // A null pack still gives a callable loader, one that finds nothing.
    EXPECT_TRUE (makeFileLoader (nullptr) ("a.nam").empty());
}

TEST (PackFilesConcurrency, LoadersAndReadersOnSeveralThreads)
{
    mbtest::TempDir dir;
    const std::string rig = devtest::rigJson ({ .rigId = "r", .name = "R" });
    auto zip = devtest::writeZip (dir.path() / "r.zephyrrig.zip", { { "rig.json", rig }, { "a.nam", std::string (100000, 'a') } });
    // One loader is shared by the four threads, so its calls must be able to overlap.
    auto loader = makeFileLoader (std::make_shared<const DeviceLibrary::Pack> (zipPack (zip)));

    std::atomic<int> failures { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&]
        {
            for (int i = 0; i < 20; ++i)
            {
                auto json = loader ("rig.json");
                bool ok = false;
                // The string_view points into json, which has to live until parsing is done.
                auto spec = brightloom::rigplayer::parseRigJson (
                    std::string_view (reinterpret_cast<const char*> (json.data()), json.size()), ok);
                // The fixture rig has a chain of two. Threads count failures in an atomic instead
                // of asserting, and the total is read after the joins.
                if (! ok || spec.chain.size() != 2 || loader ("a.nam").size() != 100000)
                    ++failures;
            }
        });

    // Joined before dir is destroyed, since the threads read the zip inside it.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ (failures.load(), 0);
}
