#include "appkit/FileWrite.h"
#include "testkit/FileSizeLimit.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace
{
using namespace brightloom::appkit;

juce::String contents (const juce::File& f)
{
    juce::MemoryBlock bytes;
    f.loadFileAsData (bytes);
    return bytes.toString();
}

// Hidden files included: the temporary file is a hidden one.
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}

using Job = std::function<bool()>;

struct Form
{
    const char* name;
    // Readies a replacement of the target by the text (the copy writes its source here) and
    // returns it, to be run later.
    std::function<Job (const juce::File& target, const juce::String& text)> prepare;
};

const Form forms[] = {
    { "contents",
      [] (const juce::File& t, const juce::String& s) -> Job {
          return [t, s] { return replaceFileContents (t, s.toRawUTF8(), s.getNumBytesAsUTF8()); };
      } },
    { "text", [] (const juce::File& t, const juce::String& s) -> Job { return [t, s] { return replaceFileText (t, s, nullptr); }; } },
    { "copy",
      [] (const juce::File& t, const juce::String& s) -> Job {
          const auto source = t.getParentDirectory().getSiblingFile ("source");
          if (! source.replaceWithText (s, false, false, nullptr))
              return [] { return false; };
          return [source, t] { return replaceFileWithCopy (source, t); };
      } },
};

TEST (FileWrite, ReplacesOnlyWhenEveryByteIsWritten)
{
    const juce::String big = juce::String::repeatedString ("0123456789abcdef", 4096); // 64 KiB
    for (const auto& form : forms)
    {
        SCOPED_TRACE (form.name);
        mbtest::TempDir dir;
        const juce::File folder (juce::String ((dir.path() / "files").string()));
        ASSERT_TRUE (folder.createDirectory());
        const auto target = folder.getChildFile ("target.txt");

        ASSERT_TRUE (form.prepare (target, "old contents")());
        EXPECT_EQ (contents (target), "old contents");
        ASSERT_TRUE (form.prepare (target, big)());
        EXPECT_EQ (contents (target), big);
        ASSERT_TRUE (form.prepare (target, "old contents")());

        // A disk that fills up part way, in a write larger than the stream's buffer and in the
        // buffer's last flush (a short write the stream's status misses).
        for (const auto& [text, room] : { std::pair { big, 20000 }, std::pair { big.substring (0, 1000), 100 } })
        {
            const auto job = form.prepare (target, text);
            {
                mbtest::FileSizeLimit limit (static_cast<rlim_t> (room));
                EXPECT_FALSE (job()) << room;
            }
            EXPECT_EQ (contents (target), "old contents");
            EXPECT_EQ (namesIn (folder), juce::StringArray ("target.txt")) << "no temporary file is left";
        }
    }
}

TEST (FileWrite, TextLineBreaksAndRefusedWrites)
{
    mbtest::TempDir dir;
    const juce::File target (juce::String ((dir.path() / "t.txt").string()));
    ASSERT_TRUE (replaceFileText (target, "a\nb\r\nc"));
    EXPECT_EQ (contents (target), "a\r\nb\r\nc");
    ASSERT_TRUE (replaceFileText (target, "a\nb\r\nc", "\n"));
    EXPECT_EQ (contents (target), "a\nb\nc");

    // A writer that gives up, a missing copy source, a folder or no file at all: the target stays.
    EXPECT_FALSE (replaceFileWith (target, [] (juce::OutputStream& out) { return out.writeText ("x", false, false, nullptr) && false; }));
    EXPECT_FALSE (replaceFileWithCopy (target.getSiblingFile ("missing"), target));
    EXPECT_EQ (contents (target), "a\nb\nc");
    EXPECT_FALSE (replaceFileContents (target.getParentDirectory(), "x", 1));
    EXPECT_FALSE (replaceFileContents (juce::File(), "x", 1));
    EXPECT_EQ (namesIn (target.getParentDirectory()), juce::StringArray ("t.txt"));
}
} // namespace

// A write cut short by a crash leaves its complete hidden temporary file; at start such files are
// removed once they are old enough that no other process can still be writing them.
TEST (FileWrite, StaleTemporaryFilesAreRemoved)
{
    mbtest::TempDir dir;
    const juce::File folder (juce::String (dir.path().string()));
    const auto target = folder.getChildFile ("Deep Reef.marigoldbass");
    const juce::TemporaryFile ours (target, juce::TemporaryFile::useHiddenFile);
    EXPECT_TRUE (isTemporaryFileName (ours.getFile().getFileName())) << ours.getFile().getFileName();
    for (const char* name : { ".Deep Reef_temp9324d471.marigoldbass", ".Deep Reef_tempffffffff2.marigoldbass", ".settings_temp1a.json",
                              ".IR_temp0" })
        EXPECT_TRUE (isTemporaryFileName (name)) << name;
    for (const char* name : { "Deep Reef.marigoldbass", ".Deep Reef.marigoldbass", ".notes", "Deep Reef_temp9324d471.marigoldbass",
                              ".Deep Reef_tempXYZ.marigoldbass", ".Deep Reef_temp9324d471.marigoldbass.bak~x" })
        EXPECT_FALSE (isTemporaryFileName (name)) << name;

    const auto old = juce::Time::getCurrentTime() - juce::RelativeTime::hours (2.0);
    const auto place = [&] (const juce::String& path, bool stale) {
        const auto f = folder.getChildFile (path);
        f.getParentDirectory().createDirectory();
        f.replaceWithText ("x");
        if (stale)
            f.setLastModificationTime (old);
        return f;
    };
    const auto staleHere = place (".Deep Reef_temp9324d471.marigoldbass", true);
    const auto fresh = place (".Low_temp12ab.marigoldbass", false);
    const auto notOurs = place (".notes", true);
    const auto preset = place ("Deep Reef.marigoldbass", true);
    const auto staleBelow = place ("Room/.Cab_temp77.wav", true);

    EXPECT_EQ (removeStaleTemporaryFiles (folder, false), 1);
    EXPECT_FALSE (staleHere.exists());
    EXPECT_TRUE (fresh.exists() && notOurs.exists() && preset.exists() && staleBelow.exists());
    EXPECT_EQ (removeStaleTemporaryFiles (folder, true), 1);
    EXPECT_FALSE (staleBelow.exists());
    EXPECT_EQ (removeStaleTemporaryFiles (folder.getChildFile ("missing"), true), 0);
}
