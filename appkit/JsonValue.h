#pragma once

// JSON text from outside (settings files, update replies) read into the framework's var values.
// The framework's own JSON reader overflows a signed 64-bit integer on a long run of digits and
// recurses once per level; this one checks the text first and parses with the project's JSON
// library.

#include <juce_core/juce_core.h>

#include <string_view>

namespace brightloom::appkit
{
/** Parses one JSON value (RFC 8259) from strict UTF-8 text nesting at most maxDepth levels, into
    the var the framework's reader would give for it: integers as int when they fit 32 bits, else
    as int64, integers beyond the 64-bit range and every other number as double, null as a void
    var, objects as DynamicObjects with their members in text order (the last of a repeated key
    wins, at the place of its first). False, with out untouched, for anything else. Any thread. */
bool parseJsonValue (std::string_view text, int maxDepth, juce::var& out);
} // namespace brightloom::appkit
