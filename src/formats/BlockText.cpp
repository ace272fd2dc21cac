/*
 * Tests counted text blocks in two stages: the first bounds the count by the characters that
 * follow, and the exact test builds on it before checking length and alphabet.
 */
#include "formats/BlockText.h"

#include <array>
#include <cstdint>

namespace brightloom::formats
{
bool isFittingBlockText (std::string_view text) noexcept
{
    const auto dot = text.find ('.');
    if (dot == std::string_view::npos || dot < 1 || dot > 10)
        return false;
    std::uint64_t count = 0;
    for (const char c : text.substr (0, dot))
    {
        if (c < '0' || c > '9')
            return false;
        count = count * 10 + std::uint64_t (c - '0');
    }
    const auto characters = static_cast<std::uint64_t> (text.size() - dot - 1);
    // Rounds the bits up to bytes: 3 characters carry 18 bits, (18 + 7) / 8 = 3, so a count of 3
    // passes and 4 fails.
    return count >= 1 && count <= (characters * 6 + 7) / 8;
}

bool isExactBlockText (std::string_view text, std::uint64_t& count) noexcept
{
    if (! isFittingBlockText (text))
        return false;
    const auto dot = text.find ('.');
    count = 0;
    for (const char c : text.substr (0, dot))
        count = count * 10 + std::uint64_t (c - '0');
    const auto characters = text.substr (dot + 1);
    // One byte needs (8 + 5) / 6 = 2 characters, 3 bytes need 4.
    if (characters.size() != (count * 8 + 5) / 6)
        return false;
    static const auto alphabet = [] {
        std::array<bool, 256> in {};
        for (const char c : std::string_view (".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"))
            in[static_cast<unsigned char> (c)] = true;
        return in;
    }();
    bool all = true;
    for (const char c : characters)
        all &= alphabet[static_cast<unsigned char> (c)];
    return all;
}
} // namespace brightloom::formats
