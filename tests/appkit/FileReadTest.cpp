/*
 * Runs readWholeFile on ordinary, oversized, missing and non-regular paths, once into a
 * MemoryBlock and once into a vector, and checks that both report the same success and size.
 */
#include "appkit/FileRead.h"

#include <testkit/TempDir.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

using brightloom::appkit::readWholeFile;

// A file over the limit is refused before anything of it is read (the sparse files here would
// take gigabytes otherwise); so is anything that is not a regular file.
TEST (FileRead, WholeFilesWithinTheirLimit)
{
    mbtest::TempDir dir;
    const auto path = [&dir] (const char* name) { return juce::File (juce::String ((dir.path() / name).string())); };
    dir.write ("small", "twelve bytes");
    dir.write ("empty", "");
    dir.write ("huge", "x");
    // Extends the one written byte to 2^40 bytes, far over its limit of 2^20, without storing the
    // gap on file systems that support sparse files.
    std::filesystem::resize_file (dir.path() / "huge", std::uintmax_t (1) << 40);
    std::filesystem::create_directory (dir.path() / "folder");
    ::mkfifo ((dir.path() / "fifo").c_str(), 0600);

    struct Case
    {
        const char* name;
        juce::int64 limit;
        bool read;
        size_t size;
    };
    // The limit is inclusive: 12 bytes pass at 12 and fail at 11, and an empty file passes at 0.
    const Case cases[] = {
        { "small", 12, true, 12 }, { "small", 11, false, 0 }, { "empty", 0, true, 0 },  { "huge", juce::int64 (1) << 20, false, 0 },
        { "missing", 100, false, 0 }, { "folder", 100, false, 0 }, { "fifo", 100, false, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.name) + " within " + std::to_string (c.limit));
        // Both outputs start with 5 old bytes, so a failed read must empty them, and a good one
        // must replace rather than append.
        juce::MemoryBlock block ("stale", 5);
        std::vector<std::uint8_t> vector (5, 1);
        EXPECT_EQ (readWholeFile (path (c.name), c.limit, block), c.read);
        EXPECT_EQ (readWholeFile (path (c.name), c.limit, vector), c.read);
        EXPECT_EQ (block.getSize(), c.size);
        EXPECT_EQ (vector.size(), c.size);
    }
    juce::MemoryBlock block;
    ASSERT_TRUE (readWholeFile (path ("small"), 100, block));
    EXPECT_EQ (block.toString(), "twelve bytes");
}
