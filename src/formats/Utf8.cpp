/*
 * Checks and decodes UTF-8 one sequence at a time. utf8SequenceLength holds the rules on bytes;
 * decodeUtf8 relies on it before it assembles a code point, and isStrictUtf8 steps through a text
 * with it, skipping plain ASCII in blocks.
 */
#include "formats/Utf8.h"

#include <cstring>

namespace brightloom::formats
{
std::size_t utf8SequenceLength (const unsigned char* p, std::size_t n) noexcept
{
    const unsigned char c = p[0];
    // Returning here keeps p[1] unread when only one byte is available.
    if (c < 0x80)
        return 1;
    std::size_t len = 0;
    // These bounds apply to the second byte alone; later bytes are held to 80..BF in the loop.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out because they could only encode values below 0x80, which take one
    // byte.
    if (c >= 0xC2 && c <= 0xDF)
        len = 2;
    else if (c >= 0xE0 && c <= 0xEF)
    {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0;       // no overlong form
        else if (c == 0xED)
            hi = 0x9F;       // no surrogate
    }
    else if (c >= 0xF0 && c <= 0xF4)
    {
        len = 4;
        // F0 8F BF BF would be U+FFFF, which fits in three bytes.
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;       // nothing above U+10FFFF
    }
    else
        return 0;
    // Must come before the reads of p[1] and beyond.
    if (n < len)
        return 0;
    if (p[1] < lo || p[1] > hi)
        return 0;
    for (std::size_t i = 2; i < len; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    return len;
}

bool decodeUtf8 (std::string_view s, std::size_t& pos, std::uint32_t& cp) noexcept
{
    if (pos >= s.size())
        return false;
    const auto* p = reinterpret_cast<const unsigned char*> (s.data()) + pos;
    const auto len = utf8SequenceLength (p, s.size() - pos);
    if (len == 0)
        return false;

    // Indexed by length: for E2 82 AC the lead gives 2, then 0x82, then 0x20AC.
    static constexpr unsigned char leadBits[] = { 0, 0x7F, 0x1F, 0x0F, 0x07 };
    std::uint32_t value = p[0] & leadBits[len];
    for (std::size_t i = 1; i < len; ++i)
        value = (value << 6) | (p[i] & 0x3Fu);
    cp = value;
    pos += len;
    return true;
}

bool isStrictUtf8 (std::string_view bytes) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*> (bytes.data());
    std::size_t i = 0;
    while (i < bytes.size())
    {
        // Eight ASCII bytes at a time.
        while (i + 8 <= bytes.size())
        {
            std::uint64_t word;
            // The copy allows any alignment, and the mask tests each byte's top bit, so byte order
            // doesn't matter.
            std::memcpy (&word, p + i, 8);
            if ((word & 0x8080808080808080u) != 0)
                break;
            i += 8;
        }
        if (i == bytes.size())
            break;
        const std::size_t len = utf8SequenceLength (p + i, bytes.size() - i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}
} // namespace brightloom::formats
