#pragma once

// Bit pins: a test runs a fixed input through a unit and hashes its output bit for bit. The stored
// hash is the output the unit gave when the pin was written; a change of any single bit of any
// value fails the pin, and the message prints the hash now.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace mbtest
{
/** FNV-1a over the bit patterns of floats and doubles. */
struct BitHash
{
    std::uint64_t value = 14695981039346656037ull;

    void byte (std::uint8_t b) noexcept
    {
        value ^= b;
        value *= 1099511628211ull;
    }
    void word (std::uint64_t w) noexcept
    {
        for (int i = 0; i < 8; ++i)
            byte (static_cast<std::uint8_t> (w >> (8 * i)));
    }
    void add (float v) noexcept { word (std::bit_cast<std::uint32_t> (v)); }
    void add (double v) noexcept { word (std::bit_cast<std::uint64_t> (v)); }
    template <typename T>
    void add (const T* x, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            add (x[i]);
    }
    template <typename T>
    void add (const std::vector<T>& x) noexcept
    {
        add (x.data(), static_cast<int> (x.size()));
    }
    /** The five coefficients of a biquad section. */
    template <typename Section>
        requires requires (const Section& s) { s.b0 + s.b1 + s.b2 + s.a1 + s.a2; }
    void add (const Section& c) noexcept
    {
        for (double v : { c.b0, c.b1, c.b2, c.a1, c.a2 })
            add (v);
    }
};

inline std::string hex (std::uint64_t v)
{
    std::ostringstream s;
    s << "0x" << std::hex << std::setw (16) << std::setfill ('0') << v << "ull";
    return s.str();
}
} // namespace mbtest

#define EXPECT_PIN(hash, expected) EXPECT_EQ ((hash).value, expected##ull) << "hash now " << mbtest::hex ((hash).value)
