#pragma once

// The metadata of a .nam capture without building its weight lists: the library scan reads every
// .nam file whole to reach its "metadata" object, and a capture is mostly a long array of numbers.

#include <cstddef>
#include <map>
#include <string>

namespace zephyramp::device
{

/** The members of the top-level "metadata" object of a .nam text, each value as text (strings
    unchanged, booleans "true"/"false", integers in decimal, other numbers with six decimals,
    null, arrays and objects as compact JSON). Empty when the text is not strict JSON, nests deeper
    than 128 levels, is not an object or holds no "metadata" object; the last "metadata" member
    counts when there are several. One validating pass over the text; only the metadata value is
    parsed into JSON values. Any thread. */
std::map<std::string, std::string> readNamMetadata (const char* text, size_t size);

} // namespace zephyramp::device
