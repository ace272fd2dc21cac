#pragma once

// The framework's text form of a block of bytes (juce::MemoryBlock::toBase64Encoding, also how a
// value tree writes a binary value into XML): the byte count in decimal, ".", then six bits per
// character. The framework's reader sizes the block by the count before it looks at a character,
// so a negative count (a size near 2^64) or a few characters claiming gigabytes cost an
// allocation failure or the memory; this check runs first.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brightloom::formats
{
/** True when the text is "<count>.<characters>" with a count of 1 to 10 decimal digits, at
    least 1 and no more than the characters can fill (six bits each, rounded up to a byte).
    Characters are not checked: the framework skips those outside its alphabet. */
bool isFittingBlockText (std::string_view text) noexcept;

/** True when the text is exactly what the framework writes for a block: "<count>." as above,
    then the ceil(count * 8 / 6) characters of its alphabet that carry the bytes, no more, no
    fewer. The count goes to `count`. */
bool isExactBlockText (std::string_view text, std::uint64_t& count) noexcept;
} // namespace brightloom::formats
