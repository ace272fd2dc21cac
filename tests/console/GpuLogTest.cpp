// The OpenGL diagnostics log: its one-line entries, the product it belongs to and its cut.

#include "panel/GpuLog.h"

#include "appkit/ProductFolders.h"

#include "testkit/TempDir.h"

#include <gtest/gtest.h>

namespace
{
using namespace zephyramp;
using namespace zephyramp::face;

TEST (GpuLog, EntriesAreOneLine)
{
    EXPECT_EQ (oneLine ("  Mesa\tllvmpipe\r\nLLVM 15  "), "Mesa llvmpipe / LLVM 15");
    EXPECT_EQ (oneLine ("a\r\rb\nc"), "a /  / b / c"); // empty lines stay
    const auto longText = juce::String::repeatedString ("x", 4000);
    EXPECT_EQ (oneLine (longText), juce::String::repeatedString ("x", 3000) + "...");
}

TEST (GpuLog, WritesAStampedLineForTheNamedProduct)
{
    mbtest::ScopedHome home;
    const auto log = appDataFolder ("MarigoldBass").getChildFile ("gpu.log");
    writeGpuLog ("Marigold Bass  Standalone", "", "Sea: no shaders\nat all");
    writeGpuLog ("Marigold Bass", "Mesa\tllvmpipe", "second");
    writeGpuLog ("Some Other Thing", "ctx", "dropped");

    juce::StringArray lines;
    log.readLines (lines);
    lines.removeEmptyStrings();
    ASSERT_EQ (lines.size(), 2);
    // "YYYY-MM-DD HH:MM:SS", two spaces, the entry.
    EXPECT_EQ (lines[0][4], '-');
    EXPECT_EQ (lines[0][13], ':');
    EXPECT_EQ (lines[0].substring (19, 21), "  ");
    EXPECT_TRUE (lines[0].endsWith ("Marigold Bass  Standalone  |  GL: no context  |  Sea: no shaders / at all"));
    EXPECT_TRUE (lines[1].endsWith ("Marigold Bass  |  GL: Mesa llvmpipe  |  second"));

    // The console installs the writer as the scene view's hook.
    EXPECT_TRUE (log.loadFileAsString().endsWithChar ('\n'));
}

TEST (GpuLog, IsCutBackToItsNewestPartAtALineBoundary)
{
    mbtest::TempDir dir;
    const juce::File log (juce::String (dir.path().string()) + "/sub/gpu.log");
    const auto line = juce::String::repeatedString ("L", 199) + "\n";

    // 262000 bytes of 100-byte lines: a 200-byte line would pass 262144, so the file keeps what
    // follows the first line feed at or after byte n - 131073, then takes the line.
    log.getParentDirectory().createDirectory();
    const auto hundred = juce::String::repeatedString ("a", 99) + "\n";
    log.replaceWithText (juce::String::repeatedString (hundred, 2620), false, false, nullptr);
    appendLogLine (log, line);
    const auto n = 262000;
    const int firstFeed = ((n - 131073) / 100) * 100 + 99; // the line feed at or after n - 131073
    EXPECT_EQ (log.getSize(), n - (firstFeed + 1) + 200);
    EXPECT_TRUE (log.loadFileAsString().endsWith (line));
    EXPECT_LE (log.getSize(), gpuLogKeep + 200);

    // A file without a line feed in its newest part is emptied before the line is added.
    log.replaceWithText (juce::String::repeatedString ("b", 262100));
    appendLogLine (log, line);
    EXPECT_EQ (log.loadFileAsString(), line);

    // Below the limit nothing is cut, line feeds or not.
    log.replaceWithText (juce::String::repeatedString ("c", 140000));
    appendLogLine (log, line);
    EXPECT_EQ (log.getSize(), 140000 + 200);
}
} // namespace
