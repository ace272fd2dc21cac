#pragma once

// Bit pins: a test runs a fixed input through a unit and hashes its output bit for bit. The stored
// hash is the output the unit gave when the pin was written; a change of any single bit of any
// value fails the pin, and the message prints the hash now. The inputs the pins share are here too.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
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

/** A deterministic pin input at 48 kHz: a bass line gliding around baseHz with a harmonic, seeded
    noise and a loud/quiet envelope. */
inline std::vector<float> bassLine (int n, std::uint32_t seed, float level = 0.5f, double baseHz = 55.0)
{
    std::vector<float> x (static_cast<size_t> (n));
    std::uint32_t r = seed;
    for (int i = 0; i < n; ++i)
    {
        r = r * 1664525u + 1013904223u;
        const double noise = static_cast<double> (r >> 8) / 8388608.0 - 1.0;
        const double t = i / 48000.0;
        const double f = baseHz * (1.0 + 0.5 * std::sin (6.283185307179586 * 0.7 * t));
        const double tone = std::sin (6.283185307179586 * f * t) + 0.3 * std::sin (6.283185307179586 * 3.1 * f * t);
        const double envelope = ((i / 4800) % 3 == 2) ? 0.02 : 1.0;
        x[static_cast<size_t> (i)] = static_cast<float> (level * envelope * (0.8 * tone + 0.1 * noise));
    }
    return x;
}

/** Block sizes that cycle through a long, a short, an odd and a one-sample block. */
inline constexpr int pinBlockCycle[] = { 256, 100, 512, 1, 37, 480, 64 };

/** Calls body (offset, length, block index) for the blocks of the cycle that cover total samples. */
template <typename F>
void inBlocks (int total, F&& body)
{
    int k = 0;
    for (int done = 0; done < total; ++k)
    {
        const int n = std::min (pinBlockCycle[k % std::size (pinBlockCycle)], total - done);
        body (done, n, k);
        done += n;
    }
}

inline std::string hex (std::uint64_t v)
{
    std::ostringstream s;
    s << "0x" << std::hex << std::setw (16) << std::setfill ('0') << v << "ull";
    return s.str();
}
} // namespace mbtest

#define EXPECT_PIN(hash, expected) EXPECT_EQ ((hash).value, expected##ull) << "hash now " << mbtest::hex ((hash).value)
