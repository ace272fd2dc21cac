#pragma once

// A lossless WebP of one colour at any size in a dozen bytes: a VP8L header, no transforms and
// five prefix codes of one symbol each, so that no pixel takes a bit. libwebp decodes it at the
// size it declares, which makes it the test input for pixel budgets.

#include <cstdint>
#include <string>
#include <vector>

namespace mbtest
{
/** Opaque pixels of B 0x20, G 0x40, R 0x80 (A 0xff); `riff` wraps the bitstream in its container.
    1 <= width, height <= 16384. */
inline std::string solidWebp (int width, int height, bool riff = true)
{
    std::vector<int> bits;
    const auto put = [&bits] (std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i)
            bits.push_back (static_cast<int> ((value >> i) & 1u));
    };
    put (0x2f, 8);
    put (static_cast<std::uint32_t> (width - 1), 14);
    put (static_cast<std::uint32_t> (height - 1), 14);
    put (1, 1); // alpha used
    put (0, 3); // version
    put (0, 1); // no transform
    put (0, 1); // no colour cache
    put (0, 1); // no meta prefix codes
    for (const std::uint32_t symbol : { 0x40u, 0x80u, 0x20u, 0xffu, 0u }) // green, red, blue, alpha, distance
    {
        put (1, 1); // a simple code
        put (0, 1); // of one symbol
        put (symbol > 1 ? 1 : 0, 1);
        put (symbol, symbol > 1 ? 8 : 1);
    }
    std::string stream ((bits.size() + 7) / 8, '\0');
    for (size_t i = 0; i < bits.size(); ++i)
        stream[i / 8] = static_cast<char> (stream[i / 8] | (bits[i] << (i % 8)));
    if (! riff)
        return stream;

    const auto le32 = [] (std::uint32_t v) {
        std::string s;
        for (int i = 0; i < 4; ++i)
            s += static_cast<char> ((v >> (8 * i)) & 0xffu);
        return s;
    };
    std::string chunk = "VP8L" + le32 (static_cast<std::uint32_t> (stream.size())) + stream;
    if (stream.size() % 2 != 0)
        chunk += '\0';
    return "RIFF" + le32 (static_cast<std::uint32_t> (4 + chunk.size())) + "WEBP" + chunk;
}
} // namespace mbtest
