/*
 * Exercises SettingsStore on real files below a temporary folder: where the file lies, how values
 * survive a write and a read, and what becomes of content that is not a JSON object. Further tests
 * pin the lock name and show a write being given up while a forked child holds that lock. Fixture
 * tests share no state, as each gets its own folder and store, while a second store built on the
 * same folder works on the same file.
 */
#include "appkit/SettingsStore.h"

#include <testkit/TempDir.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

using brightloom::appkit::SettingsStore;

namespace
{
juce::File toFile (const std::filesystem::path& p) { return juce::File (juce::String (p.string())); }

struct StoreFixture : ::testing::Test
{
    // Declared before store, whose initialiser reads dir.path(), and so also destroyed after it.
    mbtest::TempDir dir;
    SettingsStore store { "MarigoldBass", toFile (dir.path()) };
};
} // namespace

TEST_F (StoreFixture, FileLivesInTheProductFolder)
{
    // The known id gets a folder with a display name, while an id without one, as below, is itself
    // the folder name.
    EXPECT_EQ (store.file(), toFile (dir.path()).getChildFile ("Heron's Wake/Amps/Marigold Bass/settings.json"));
    SettingsStore other ("NoSuchAmp", toFile (dir.path()));
    EXPECT_EQ (other.file(), toFile (dir.path()).getChildFile ("Heron's Wake/Amps/NoSuchAmp/settings.json"));
}

TEST_F (StoreFixture, SetCreatesTheFileAndKeepsOtherMembers)
{
    EXPECT_FALSE (store.file().exists());
    EXPECT_TRUE (store.set ("tuner_reference_hz", 441.25));
    ASSERT_TRUE (store.file().existsAsFile());
    EXPECT_EQ (store.get ("tuner_floor_db", -60), juce::var (-60));
    EXPECT_DOUBLE_EQ (static_cast<double> (store.get ("tuner_reference_hz", 0)), 441.25);

    store.set ("landscape", "sea");
    store.set ("tuner_reference_hz", 0.1234567890123);
    EXPECT_EQ (store.get ("landscape", {}).toString(), "sea");
    EXPECT_NEAR (static_cast<double> (store.get ("tuner_reference_hz", 0)), 0.1234567890123, 1e-15);

    // One object, "\n" line ends only, a final newline.
    const auto text = store.file().loadFileAsString();
    EXPECT_FALSE (text.containsChar ('\r'));
    EXPECT_TRUE (text.endsWithChar ('\n'));
    // tuner_reference_hz was set twice and landscape once, so two members show that a second set
    // replaces the first.
    EXPECT_EQ (juce::JSON::parse (text).getDynamicObject()->getProperties().size(), 2);
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ (store.file().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST_F (StoreFixture, MalformedFilesReadEmptyAndAreKeptAsBackup)
{
    // Two of these are valid JSON without an object at the top, and they must be treated just like
    // text that does not parse.
    for (const char* bad : { "[1, 2, 3]", "not json {", "42" })
    {
        SCOPED_TRACE (bad);
        // Clears the backup of the round before, so the one checked below can only hold this
        // round's text.
        store.file().getParentDirectory().deleteRecursively();
        store.file().create();
        store.file().replaceWithText (bad);
        SettingsStore fresh ("MarigoldBass", toFile (dir.path()));
        EXPECT_EQ (fresh.get ("drive_steps", "none").toString(), "none");

        // Reading left the bad file in place; this write moves it aside and starts a new object.
        fresh.set ("drive_steps", true);
        EXPECT_TRUE (static_cast<bool> (fresh.get ("drive_steps", false)));
        ASSERT_TRUE (fresh.backupFile().existsAsFile());
        EXPECT_EQ (fresh.backupFile().loadFileAsString(), bad);
        EXPECT_TRUE (fresh.read().isObject());
    }
    // Damaged again later (by another program): kept aside again, the first copy untouched.
    store.file().replaceWithText ("{ broken");
    store.set ("x", 1);
    EXPECT_EQ (store.backupFile().loadFileAsString(), "42");
    juce::StringArray kept;
    for (const auto& f : store.file().getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.bad"))
        kept.add (f.loadFileAsString());
    // Folder listings come in no fixed order, and sorting puts "42" before "{ broken".
    kept.sort (false);
    EXPECT_EQ (kept.joinIntoString ("|"), "42|{ broken");
}

TEST_F (StoreFixture, NumbersBeyondSixtyFourBitsReadAsDoubles)
{
    store.file().getParentDirectory().createDirectory();
    // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, and forty nines go
    // far beyond.
    store.file().replaceWithText ("{\"tuner_display\":9223372036854775808,\"tuner_floor_db\":-" + juce::String::repeatedString ("9", 40) + "}");
    EXPECT_DOUBLE_EQ (static_cast<double> (store.get ("tuner_display", 0)), 9223372036854775808.0);
    EXPECT_TRUE (store.get ("tuner_floor_db", 0).isDouble());
    store.set ("drive_steps", true);
    EXPECT_FALSE (store.backupFile().exists()); // well-formed JSON, kept as it was read
}

TEST_F (StoreFixture, TooDeepOrNotUtf8IsMalformed)
{
    store.file().getParentDirectory().createDirectory();
    // The first text nests 100 arrays; the second holds an overlong UTF-8 form of "/".
    for (const auto& bad : { "{\"a\":" + std::string (100, '[') + std::string (100, ']') + "}", std::string ("{\"a\":\"\xC0\xAF\"}") })
    {
        store.backupFile().deleteFile();
        store.file().replaceWithData (bad.data(), bad.size());
        EXPECT_EQ (store.get ("a", "none").toString(), "none");
        store.set ("b", 1);
        EXPECT_TRUE (store.backupFile().existsAsFile());
    }
}

TEST_F (StoreFixture, WellFormedFileMakesNoBackup)
{
    store.set ("a", 1);
    store.set ("b", 2);
    EXPECT_FALSE (store.backupFile().exists());
}

TEST (SettingsStoreCache, OneStorePerProductId)
{
    mbtest::ScopedHome home;
    auto& a = SettingsStore::forProduct ("MarigoldBass");
    EXPECT_EQ (&a, &SettingsStore::forProduct ("MarigoldBass"));
    EXPECT_NE (&a, &SettingsStore::forProduct ("QuartzBass"));
    EXPECT_EQ (SettingsStore::forProduct ("Unknown").file().getParentDirectory().getFileName(), "Unknown");
    // The product's user folder lies in the XDG configuration folder.
    EXPECT_EQ (a.file(), toFile (home.configHome()).getChildFile ("Heron's Wake/Amps/Marigold Bass/settings.json"));
}

TEST (SettingsStoreLock, NameIsTheSignedPathHash)
{
    // hash = hash * 101 + code point, wrapping, printed signed.
    const juce::File f ("/a");
    // '/' is 47 and 'a' is 97, so the value is 47 * 101 + 97 = 4844.
    const std::int64_t expected = static_cast<std::int64_t> (std::uint64_t ('/') * 101u + 'a');
    EXPECT_EQ (SettingsStore::lockNameFor (f), "brightloom.settings." + juce::String (expected));
    const juce::File longPath ("/home/someone/.config/Heron's Wake/Amps/Marigold Bass/settings.json");
    // A path this long wraps the 64-bit hash many times, so just the prefix is checked.
    EXPECT_TRUE (SettingsStore::lockNameFor (longPath).startsWith ("brightloom.settings."));
}

TEST_F (StoreFixture, AnotherProcessHoldingTheLockDropsTheWrite)
{
    store.set ("kept", "old");
    const auto lockName = SettingsStore::lockNameFor (store.file());

    int ready[2];
    ASSERT_EQ (pipe (ready), 0);
    const pid_t child = fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        juce::InterProcessLock lock (lockName);
        const char ok = lock.enter (1000) ? 'y' : 'n';
        [[maybe_unused]] auto written = write (ready[1], &ok, 1);
        // Outlasts the 2500 ms allowed below, so the parent's write has to give up while the lock
        // is still held.
        juce::Thread::sleep (2600);
        // Leaves without running the exit handlers the child inherited from the test runner; the
        // lock ends with the process.
        _exit (0);
    }
    char ok = 0;
    // Blocks until the child reports its lock, otherwise the parent might write first.
    ASSERT_EQ (::read (ready[0], &ok, 1), 1);
    ASSERT_EQ (ok, 'y');

    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_FALSE (store.set ("kept", "new")) << "a dropped write says so";
    const auto took = juce::Time::getMillisecondCounterHiRes() - start;
    EXPECT_EQ (store.get ("kept", {}).toString(), "old"); // reads still work, unlocked
    EXPECT_GT (took, 1800.0);
    EXPECT_LT (took, 2500.0);

    int status = 0;
    // The child must be gone before the next write, which then finds the lock free.
    waitpid (child, &status, 0);
    close (ready[0]);
    close (ready[1]);
    store.set ("kept", "new");
    EXPECT_EQ (store.get ("kept", {}).toString(), "new");
}

TEST_F (StoreFixture, AWriteTheFolderRefusesSaysSo)
{
    // A file where the product folder should be: the folder cannot be made.
    ASSERT_TRUE (store.file().getParentDirectory().getParentDirectory().createDirectory());
    ASSERT_TRUE (store.file().getParentDirectory().replaceWithText ("not a folder"));
    EXPECT_FALSE (store.set ("landscape", "still"));
    // The refused value is not kept in memory either, so the fallback comes back.
    EXPECT_EQ (store.get ("landscape", "sea").toString(), "sea");
}
