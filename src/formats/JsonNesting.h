#pragma once

// The nesting guard run before a JSON parser that recurses once per level reads outside text.

#include <string_view>

namespace brightloom::formats
{
/** What a closing bracket or brace without an open one does to the depth count. */
enum class StrayClosers
{
    count,  // lowers it below zero, so that later openers have that much more room
    ignore, // leaves it at zero
};

/** False when brackets and braces outside strings nest deeper than limit levels. Balance is not
    checked (the parser does that); an unterminated string ends the scan. */
bool nestsAtMost (std::string_view text, int limit, StrayClosers strayClosers) noexcept;
} // namespace brightloom::formats
