#pragma once

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF. The one
// validator of the readers of outside text (TOML, NAMZ metadata, the update checker's replies).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brightloom::formats
{
/** Length (1 to 4) of the well-formed UTF-8 sequence at p, of which n bytes are available; 0 when
    the bytes there are not one. n must be at least 1. */
std::size_t utf8SequenceLength (const unsigned char* p, std::size_t n) noexcept;

/** Decodes the well-formed sequence at pos (pos < s.size()) into cp and advances past it; false,
    with pos unchanged, when there is none. */
bool decodeUtf8 (std::string_view s, std::size_t& pos, std::uint32_t& cp) noexcept;

/** True when all of the bytes are well-formed UTF-8 (the empty text included). */
bool isStrictUtf8 (std::string_view bytes) noexcept;

/** Appends the UTF-8 form of a code point. The code point is not checked: callers pass only values
    below U+110000 that are not surrogates. */
inline void appendUtf8 (std::string& out, std::uint32_t cp)
{
    if (cp < 0x80)
    {
        out.push_back (static_cast<char> (cp));
    }
    else if (cp < 0x800)
    {
        out.push_back (static_cast<char> (0xC0 | (cp >> 6)));
        out.push_back (static_cast<char> (0x80 | (cp & 0x3F)));
    }
    else if (cp < 0x10000)
    {
        out.push_back (static_cast<char> (0xE0 | (cp >> 12)));
        out.push_back (static_cast<char> (0x80 | ((cp >> 6) & 0x3F)));
        out.push_back (static_cast<char> (0x80 | (cp & 0x3F)));
    }
    else
    {
        out.push_back (static_cast<char> (0xF0 | (cp >> 18)));
        out.push_back (static_cast<char> (0x80 | ((cp >> 12) & 0x3F)));
        out.push_back (static_cast<char> (0x80 | ((cp >> 6) & 0x3F)));
        out.push_back (static_cast<char> (0x80 | (cp & 0x3F)));
    }
}
} // namespace brightloom::formats
