/*
 * Compares the facts compiled into the program with what git says about the source tree and with
 * the target macros this test is built with. The tree comes from MB_SOURCE_DIR; without it the
 * commit test is skipped, and where git fails there the facts must read unknown. The tree must
 * stay as it was at build time, since a later commit or edit changes git's answers but not the
 * facts.
 */
#include "appkit/BuildFacts.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>

using brightloom::appkit::buildFacts;

namespace
{
/** The trimmed output of git in the source tree, or nothing when git fails there. */
std::optional<juce::String> git (juce::StringArray arguments)
{
    const char* source = std::getenv ("MB_SOURCE_DIR");
    if (source == nullptr)
        return std::nullopt;
    arguments.insert (0, "git");
    arguments.insert (1, "-C");
    arguments.insert (2, source);
    juce::ChildProcess process;
    if (! process.start (arguments, juce::ChildProcess::wantStdOut))
        return std::nullopt;
    // Reading to the end comes before waiting, since a child with a full pipe would block and
    // never exit. An empty result with exit code 0 still counts as an answer, which is how a tree
    // without changes shows.
    const auto output = process.readAllProcessOutput();
    if (! process.waitForProcessToFinish (10000) || process.getExitCode() != 0)
        return std::nullopt;
    return output.trim();
}

/** The stamp's fields as a UTC time; nothing when they name no calendar time. */
std::optional<juce::Time> stampTime (std::int64_t stamp)
{
    // Takes two decimal digits at a time from the right, so a stamp ending in 140709 gives second
    // 9, minute 7 and hour 14. The remainder is taken in 64 bits before narrowing, as a whole
    // stamp overflows an int.
    const int second = int (stamp % 100), minute = int (stamp / 100 % 100), hour = int (stamp / 10000 % 100);
    const int day = int (stamp / 1000000 % 100), month = int (stamp / 100000000 % 100);
    const int year = int (stamp / 10000000000LL);
    if (year < 2000 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    // juce::Time counts months from 0, and the final false reads the fields as UTC.
    return juce::Time (year, month - 1, day, hour, minute, second, 0, false);
}
} // namespace

TEST (BuildFacts, CommitAndStateAreThoseOfTheTreeThatWasBuilt)
{
    if (std::getenv ("MB_SOURCE_DIR") == nullptr)
        GTEST_SKIP() << "MB_SOURCE_DIR names no source tree";
    const auto& facts = buildFacts();
    const auto head = git ({ "rev-parse", "HEAD" });
    if (! head)
    {
        // Built outside a repository: nothing is made up.
        EXPECT_STREQ (facts.commit, "unknown");
        EXPECT_STREQ (facts.describe, "unknown");
        EXPECT_FALSE (facts.dirty);
        return;
    }

    const juce::String commit (facts.commit);
    EXPECT_GE (commit.length(), 8);
    EXPECT_TRUE (commit.containsOnly ("0123456789abcdef")) << commit;
    EXPECT_TRUE (head->startsWith (commit)) << "built " << commit << ", tree at " << *head;

    const auto changes = git ({ "status", "--porcelain", "--untracked-files=no" });
    ASSERT_TRUE (changes.has_value());
    EXPECT_EQ (facts.dirty, changes->isNotEmpty());
    const juce::String describe (facts.describe);
    EXPECT_EQ (describe.endsWith ("-dirty"), facts.dirty);
    EXPECT_TRUE (describe.contains (commit.substring (0, 7))) << describe;

    // Written by this build: after the commit it records, and not later than now.
    const auto built = stampTime (facts.stamp);
    ASSERT_TRUE (built.has_value()) << facts.stamp;
    const auto committed = git ({ "log", "-1", "--format=%ct" });
    ASSERT_TRUE (committed.has_value());
    // %ct is in seconds, so the milliseconds are divided first; a commit at 1000 s accepts a stamp
    // from 940 s on.
    EXPECT_GE (built->toMilliseconds() / 1000, committed->getLargeIntValue() - 60);
    EXPECT_LE (built->toMilliseconds(), juce::Time::currentTimeMillis() + 1000);
}

TEST (BuildFacts, PlatformTargetAndLibrariesOfThisBuild)
{
    const auto& facts = buildFacts();
    EXPECT_STREQ (facts.platform, "Linux");
    // This file is compiled for the same target as the program.
#if defined(__AVX2__) && defined(__FMA__) && defined(__BMI2__)
    EXPECT_STREQ (facts.architecture, "x86-64-v3");
#else
    EXPECT_STREQ (facts.architecture, "x86-64");
#endif

    ASSERT_EQ (facts.libraryCount, 3u);
    for (std::size_t i = 0; i < facts.libraryCount; ++i)
    {
        const juce::String version (facts.libraries[i].version);
        // containsOnly is true for an empty string, so emptiness needs its own check.
        EXPECT_TRUE (version.isNotEmpty() && version.containsOnly ("0123456789.")) << facts.libraries[i].name;
    }
    EXPECT_STREQ (facts.libraries[0].name, "Eigen");
    EXPECT_STREQ (facts.libraries[1].name, "nlohmann-json");
    EXPECT_STREQ (facts.libraries[2].name, "libwebp");
}
