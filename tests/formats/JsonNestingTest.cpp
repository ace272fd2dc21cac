/*
 * Runs nestsAtMost() over a table of short texts, each with a depth limit and the answers expected
 * under both StrayClosers modes. Braces and brackets share one depth, and those inside strings
 * must not count.
 */
#include "formats/JsonNesting.h"

#include <gtest/gtest.h>

#include <string>

using namespace brightloom::formats;

namespace
{
// Gives exactly that depth: nested (2) is "[[]]". The count must not be negative, as the cast
// would make it huge.
std::string nested (int levels)
{
    return std::string (static_cast<std::size_t> (levels), '[') + std::string (static_cast<std::size_t> (levels), ']');
}
} // namespace

TEST (JsonNesting, DepthLimitInsideAndOutsideStrings)
{
    // count and ignore hold the expected answers. For "]][[[" at limit 2, counted closers bring
    // the depth to -2 and the openers raise it to 1; ignored, the openers reach 3.
    struct Case { const char* what; std::string text; int limit; bool count, ignore; };
    const Case cases[] = {
        { "empty", "", 0, true, true },
        { "at the limit", nested (64), 64, true, true },
        { "one past the limit", nested (65), 64, false, false },
        { "braces and brackets alike", "{\"a\":[{}]}", 3, true, true },
        { "braces and brackets alike, too deep", "{\"a\":[{}]}", 2, false, false },
        { "siblings do not add up", "[[],[],[[]]]", 3, true, true },
        { "brackets in a string", "[\"[[[[{{{{\"]", 1, true, true },
        { "escaped quote keeps the string open", "[\"\\\"[[\"]", 1, true, true },
        { "escaped backslash closes it", "[\"\\\\\"[[]]]", 1, false, false },
        { "an unterminated string ends the scan", "[\"[[[[", 1, true, true },
        { "stray closers first", "]][[[", 2, true, false },
        { "stray closers between", "[]]][[[", 2, true, false },
        { "stray closers, still too deep", "]][[[[[", 2, false, false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (nestsAtMost (c.text, c.limit, StrayClosers::count), c.count) << c.what;
        EXPECT_EQ (nestsAtMost (c.text, c.limit, StrayClosers::ignore), c.ignore) << c.what;
    }
}
