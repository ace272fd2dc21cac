/*
 * Checks UTF-8 handling from three sides: a table of byte strings at the edges of the valid
 * ranges, a sweep over the whole code space, and a walk through one mixed text. The table and the
 * sweep put the same bytes through several calls, so sequence length, decoding and whole-text
 * validation have to agree. Encoded text is compared with a second encoder written here, which
 * also builds the surrogate and overlong forms that must be refused.
 */
#include "formats/Utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

using namespace brightloom::formats;

namespace
{
std::size_t lengthOf (std::string_view bytes)
{
    return utf8SequenceLength (reinterpret_cast<const unsigned char*> (bytes.data()), bytes.size());
}

/** The bytes of cp in an encoding of `length` bytes, without asking whether that is its form. */
std::string encodeAs (std::uint32_t cp, int length)
{
    // Indexed by length, so entry 0 is only padding. For U+00E9 in two bytes the loop stores 0x80
    // | 0x29 = 0xA9 and leaves cp at 3, and the lead becomes 0xC0 | 3 = 0xC3.
    static constexpr unsigned char leads[] = { 0, 0x00, 0xC0, 0xE0, 0xF0 };
    std::string out (static_cast<std::size_t> (length), '\0');
    for (int i = length - 1; i > 0; --i, cp >>= 6)
        out[static_cast<std::size_t> (i)] = static_cast<char> (0x80 | (cp & 0x3F));
    out[0] = static_cast<char> (leads[length] | cp);
    return out;
}
} // namespace

TEST (Utf8, SequenceBoundaries)
{
    struct Case { const char* what; std::string_view bytes; std::size_t length; };
    // A length of 0 means refused. NUL carries its size because a string_view made from a bare
    // literal ends at the first zero byte.
    const Case cases[] = {
        { "NUL", { "\x00", 1 }, 1 },
        { "last ASCII", "\x7F", 1 },
        { "lone continuation", "\x80", 0 },
        { "overlong two bytes C0", "\xC0\x80", 0 },
        { "overlong two bytes C1", "\xC1\xBF", 0 },
        { "first two-byte", "\xC2\x80", 2 },
        { "last two-byte", "\xDF\xBF", 2 },
        { "two-byte with a bad second byte", "\xC2\x7F", 0 },
        { "overlong three bytes", "\xE0\x9F\xBF", 0 },
        { "first three-byte", "\xE0\xA0\x80", 3 },
        { "last before the surrogates", "\xED\x9F\xBF", 3 },
        { "first surrogate", "\xED\xA0\x80", 0 },
        { "last surrogate", "\xED\xBF\xBF", 0 },
        { "after the surrogates", "\xEE\x80\x80", 3 },
        { "last three-byte", "\xEF\xBF\xBF", 3 },
        { "three-byte with a bad third byte", "\xE2\x82\xC0", 0 },
        { "overlong four bytes", "\xF0\x8F\xBF\xBF", 0 },
        { "first four-byte", "\xF0\x90\x80\x80", 4 },
        { "last scalar value", "\xF4\x8F\xBF\xBF", 4 },
        { "above U+10FFFF", "\xF4\x90\x80\x80", 0 },
        { "lead F5", "\xF5\x80\x80\x80", 0 },
        { "lead F8", "\xF8\x88\x80\x80\x80", 0 },
        { "lead FF", "\xFF", 0 },
        { "truncated three-byte", "\xE2\x82", 0 },
        { "truncated four-byte", "\xF0\x90\x80", 0 },
        { "only the first sequence counts", "\xC3\xA9\xFF", 2 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (lengthOf (c.bytes), c.length) << c.what;
        std::size_t pos = 0;
        std::uint32_t cp = 0;
        EXPECT_EQ (decodeUtf8 (c.bytes, pos, cp), c.length != 0) << c.what;
        // A refused sequence must leave pos at 0; an accepted one moves it by exactly its own
        // length.
        EXPECT_EQ (pos, c.length) << c.what;
        // C3 A9 FF decodes, as its first two bytes are a sequence, but 2 of 3 bytes is not the
        // whole text, so it is not strict.
        EXPECT_EQ (isStrictUtf8 (c.bytes), c.length == c.bytes.size()) << c.what;
    }
}

TEST (Utf8, EveryScalarValueRoundTripsAndNothingElseIsAccepted)
{
    for (std::uint32_t cp = 0; cp < 0x110000; ++cp)
    {
        const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
        const int length = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        if (surrogate)
        {
            // Surrogates have no encoding to compare with, so only refusal is tested: U+D800 packs
            // into ED A0 80.
            ASSERT_FALSE (isStrictUtf8 (encodeAs (cp, 3))) << cp;
            continue;
        }
        std::string text;
        appendUtf8 (text, cp);
        ASSERT_EQ (text, encodeAs (cp, length)) << cp;
        ASSERT_EQ (lengthOf (text), text.size()) << cp;
        std::size_t pos = 0;
        std::uint32_t decoded = 0;
        ASSERT_TRUE (decodeUtf8 (text, pos, decoded)) << cp;
        ASSERT_EQ (decoded, cp);
        ASSERT_EQ (pos, text.size());
        // Every longer form of the same value is overlong.
        for (int longer = length + 1; longer <= 4; ++longer)
            ASSERT_EQ (lengthOf (encodeAs (cp, longer)), 0u) << cp << " in " << longer << " bytes";
    }
    // 0x1FFFFF is the most that the 21 payload bits of four bytes can hold, so the lead never goes
    // past 0xF7.
    for (std::uint32_t cp = 0x110000; cp < 0x200000; cp += 0x111)
        EXPECT_EQ (lengthOf (encodeAs (cp, 4)), 0u) << cp;
}

TEST (Utf8, DecodingWalksATextAndStopsAtTheFirstBadSequence)
{
    const std::string_view text ("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB8\xED\xA0\x80z");
    const std::uint32_t expected[] = { 'a', 0xE9, 0x20AC, 0x1F3B8 };
    std::size_t pos = 0;
    for (const auto cp : expected)
    {
        std::uint32_t decoded = 0;
        ASSERT_TRUE (decodeUtf8 (text, pos, decoded));
        EXPECT_EQ (decoded, cp);
    }
    // Sequences of 1, 2, 3 and 4 bytes have put pos at 10, where the surrogate ED A0 80 begins.
    const auto before = pos;
    std::uint32_t decoded = 0;
    EXPECT_FALSE (decodeUtf8 (text, pos, decoded));
    EXPECT_EQ (pos, before);
    EXPECT_FALSE (isStrictUtf8 (text));
    EXPECT_TRUE (isStrictUtf8 (text.substr (0, before)));
    EXPECT_TRUE (isStrictUtf8 ({}));
}
