/*
 * Checks where a product's folders lie and how its impulse response files are listed. The folder
 * test runs in a temporary home and compares paths built from the product's display name; the
 * others fill a temporary directory and read it back through readIrSet(), or through listIrFiles()
 * and collectIrFiles(), which flattens the tree into one list.
 */
#include "appkit/ProductFolders.h"

#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace
{
using namespace zephyramp;
namespace fs = std::filesystem;

juce::File toFile (const fs::path& path)
{
    return juce::File (juce::String (path.string()));
}

TEST (ProductFolders, UserAndFactoryFoldersFollowTheProductName)
{
    // Has to exist before the first folder is asked for, as the expected paths are all taken from
    // it.
    mbtest::ScopedHome home;
    const auto user = toFile (home.configHome() / "Heron's Wake" / "Amps" / "Marigold Bass");
    EXPECT_EQ (appDataFolder ("MarigoldBass"), user);
    // Asking for the folder does not create it, unlike userIrFolder() below.
    EXPECT_FALSE (user.exists());
    // An id that is not in the product table becomes the folder name unchanged.
    EXPECT_EQ (appDataFolder ("NoSuchAmp"), toFile (home.configHome() / "Heron's Wake" / "Amps" / "NoSuchAmp"));

    const auto candidates = factoryFolders ("MarigoldBass");
    ASSERT_EQ (candidates.size(), 3);
    const fs::path tail = fs::path ("Heron's Wake") / "Amps" / "Marigold Bass" / "Factory";
    EXPECT_EQ (candidates[0], toFile (home.dataHome() / tail));
    EXPECT_EQ (candidates[1], toFile (home.dataDir() / tail));
    EXPECT_EQ (candidates[2], toFile ("/opt" / tail));

    // Nothing installed: the first candidate. Installed machine-wide: that folder.
    if (! candidates[2].isDirectory())
    {
        // Skipped on a machine where the folder under /opt really exists, since that one would
        // then be found instead.
        EXPECT_EQ (factoryFolder ("MarigoldBass"), candidates[0]);
    }
    // The per-user candidate is still missing, so the search has to go past it to this one.
    ASSERT_TRUE (candidates[1].createDirectory());
    EXPECT_EQ (factoryFolder ("MarigoldBass"), candidates[1]);

    const auto irs = userIrFolder ("MarigoldBass");
    EXPECT_EQ (irs, user.getChildFile ("IRs"));
    EXPECT_TRUE (irs.isDirectory());
}

TEST (ProductFolders, IrSetKeepsEntriesInsideTheFolder)
{
    mbtest::TempDir dir;
    // Lines are trimmed of blanks and of the "\r" before they are judged, so an indented "#" still
    // starts a comment. Absolute paths and ".." as a whole path component are dropped, while a
    // file name that merely begins with ".." stays. The order of the lines is kept.
    dir.write ("sets/MarigoldBass.txt", "# factory IRs\r\n"
                                        "\n"
                                        "   IRs/Other/01-cookie-monster.wav  \r\n"
                                        "IRs/../../etc/passwd\n"
                                        "/etc/passwd\n"
                                        "IRs/Orange PPC212V/11-red-giant.wav\n"
                                        "  # indented comment\n"
                                        "IRs/Other/..hidden-but-legal.wav\n");
    const auto folder = toFile (dir.path());

    EXPECT_EQ (readIrSet (folder, "MarigoldBass"),
               juce::StringArray ({ "IRs/Other/01-cookie-monster.wav", "IRs/Orange PPC212V/11-red-giant.wav",
                                    "IRs/Other/..hidden-but-legal.wav" }));
    // A product without a set file and a folder that does not exist both give an empty list, not
    // an error.
    EXPECT_TRUE (readIrSet (folder, "QuartzBass").isEmpty());
    EXPECT_TRUE (readIrSet (toFile (dir.path() / "missing"), "MarigoldBass").isEmpty());
    EXPECT_EQ (factoryIrPath ("Orange PPC212V", "11-red-giant.wav"), "IRs/Orange PPC212V/11-red-giant.wav");
}

TEST (ProductFolders, IrListIsSortedFoldersFirstInNaturalOrder)
{
    mbtest::TempDir dir;
    for (const auto* name : { "b.wav", "A.WAV", "cab 10.aif", "cab 9.aif", ".hidden.wav", "notes.txt", "Old/x.aiff",
                              ".git/y.wav", "Old/Deeper/z.wav", "Empty/readme.md" })
        dir.write (name, "x");
    const auto root = toFile (dir.path());

    const auto node = listIrFiles (root);
    EXPECT_TRUE (node.isFolder);
    EXPECT_EQ (node.path, root);

    juce::Array<juce::File> files;
    collectIrFiles (node, files);
    juce::StringArray relative;
    for (const auto& f : files)
        relative.add (f.getRelativePathFrom (root));
    // Folders come before files at each level. Case is ignored in the extension and in sorting,
    // and "cab 9" precedes "cab 10" because digits compare as numbers. Hidden files, hidden
    // folders and other file types are left out.
    EXPECT_EQ (relative, juce::StringArray ({ "Old/Deeper/z.wav", "Old/x.aiff", "A.WAV", "b.wav", "cab 9.aif", "cab 10.aif" }));

    // Two folders and four files. "Empty" keeps its node although nothing in it is listed.
    ASSERT_EQ (node.children.size(), 6u);
    EXPECT_EQ (node.children[0].path.getFileName(), "Empty");
    EXPECT_TRUE (node.children[0].children.empty());
    EXPECT_EQ (node.children[1].path.getFileName(), "Old");

    EXPECT_TRUE (listIrFiles (root.getChildFile ("missing")).children.empty());
}

TEST (ProductFolders, IrListFollowsLinksButEndsOnCycles)
{
    mbtest::TempDir dir;
    dir.write ("Cabs/a.wav", "x");
    dir.write ("Other/b.wav", "x");
    fs::create_directory_symlink (dir.path(), dir.path() / "Cabs" / "loop");       // back to the root
    fs::create_directory_symlink (dir.path() / "Other", dir.path() / "Cabs" / "more"); // a plain link
    fs::create_symlink (dir.path() / "Other" / "b.wav", dir.path() / "linked.wav");

    juce::Array<juce::File> files;
    collectIrFiles (listIrFiles (toFile (dir.path())), files);
    juce::StringArray relative;
    for (const auto& f : files)
        relative.add (f.getRelativePathFrom (toFile (dir.path())));
    // The link back to the root adds nothing, but b.wav appears under three paths: only cycles are
    // cut, not files reached twice.
    EXPECT_EQ (relative, juce::StringArray ({ "Cabs/more/b.wav", "Cabs/a.wav", "Other/b.wav", "linked.wav" }));

    // A chain deeper than the bound stops there instead of running on.
    fs::path deep = dir.path() / "deep";
    for (int i = 0; i < maxIrScanDepth + 4; ++i)
        deep /= "d";
    fs::create_directories (deep);
    std::ofstream (deep / "bottom.wav") << "x";
    // Still holds the four files from above, which would spoil the check for an empty list.
    files.clear();
    collectIrFiles (listIrFiles (toFile (dir.path() / "deep")), files);
    EXPECT_TRUE (files.isEmpty());
}
} // namespace
