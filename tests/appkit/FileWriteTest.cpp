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
