/*
 * Builds NAMZ containers in memory for the tests. A model description goes through packNamz, which
 * lifts its weight arrays out of the JSON into one flat list with a table of lengths, encodes that
 * list with encodePayload and hands everything to assemble. Tests that need a broken container
 * fill a ContainerSpec themselves and call assemble directly, since it writes the fields without
 * checking them.
 */
#pragma once

// Test-only NAMZ writer: assembles containers field by field, and packs any .nam description into
// NAMZ by moving every weight list into a tensor.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace stagetest
{
using Bytes = std::vector<std::uint8_t>;

// Low byte first whatever the host's byte order: 13 becomes 0D 00 00 00.
inline void putU32 (Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back (std::uint8_t (v >> (8 * i)));
}

// Nothing ties the fields together: counts may disagree with payload and config need not be JSON,
// which the malformed cases depend on.
struct ContainerSpec
{
    int version = 1;
    int reserved = 0;
    int encoding = 0; // 0 float32, 1 float16
    int flags = 0;
    std::string meta;   // version >= 2 only
    std::string config;
    std::vector<std::uint32_t> counts;
    Bytes payload;      // already encoded and laid out
};

inline Bytes assemble (const ContainerSpec& s)
{
    Bytes b;
    b.reserve (24 + s.meta.size() + s.config.size() + 4 * s.counts.size() + s.payload.size());
    for (int v : std::initializer_list<int> { 'N', 'A', 'M', 'Z', s.version, s.reserved, s.encoding, s.flags })
        b.push_back (std::uint8_t (v));
    if (s.version >= 2)
    {
        // The length field has two bytes, so meta must stay under 65536 bytes for it to match the
        // text that follows.
        b.push_back (std::uint8_t (s.meta.size()));
        b.push_back (std::uint8_t (s.meta.size() >> 8));
        b.insert (b.end(), s.meta.begin(), s.meta.end());
    }
    putU32 (b, std::uint32_t (s.config.size()));
    b.insert (b.end(), s.config.begin(), s.config.end());
    putU32 (b, std::uint32_t (s.counts.size()));
    for (auto c : s.counts)
        putU32 (b, c);
    b.insert (b.end(), s.payload.begin(), s.payload.end());
    return b;
}

// Round to nearest even binary16; test data stays in the normal range.
inline std::uint16_t floatToHalf (float f)
{
    std::uint32_t x;
    std::memcpy (&x, &f, 4);
    const std::uint32_t sign = (x >> 16) & 0x8000u;
    // Rebiased from 127 to 15: 1.0f has exponent 127, which gives 15 and the half 0x3C00.
    const int exponent = int ((x >> 23) & 0xff) - 127 + 15;
    std::uint32_t mantissa = x & 0x7fffffu;
    if (exponent <= 0)
        return std::uint16_t (sign);
    std::uint32_t h = (std::uint32_t (exponent) << 10) | (mantissa >> 13);
    const std::uint32_t rest = mantissa & 0x1fffu;
    // An exact tie rounds up only if h is odd. A carry out of the mantissa runs into the exponent,
    // which gives the right value: 0x3BFF + 1 is 0x3C00, or 1.0.
    if (rest > 0x1000u || (rest == 0x1000u && (h & 1u)))
        ++h;
    return std::uint16_t (sign | h);
}

// Lays out elements (float32 or float16), optionally byte-plane shuffled.
inline Bytes encodePayload (const std::vector<float>& values, bool half, bool shuffle)
{
    const size_t E = half ? 2 : 4;
    Bytes plain;
    for (float v : values)
    {
        std::uint32_t bits;
        if (half)
            bits = floatToHalf (v);
        else
            std::memcpy (&bits, &v, 4);
        for (size_t k = 0; k < E; ++k)
            plain.push_back (std::uint8_t (bits >> (8 * k)));
    }
    if (! shuffle)
        return plain;
    const size_t T = values.size();
    Bytes planes (plain.size());
    // Byte k of element j goes to plane k, so [1, 2] as float32 turns from 00 00 80 3F 00 00 00 40
    // into 00 00 00 00 80 00 3F 40.
    for (size_t j = 0; j < T; ++j)
        for (size_t k = 0; k < E; ++k)
            planes[k * T + j] = plain[j * E + k];
    return planes;
}

struct PackOptions
{
    int version = 1;
    bool half = false;
    bool shuffle = false;
    std::string meta;
};

// Replaces every "weights" array (at any depth) by a tensor index and packs the result.
inline Bytes packNamz (nlohmann::json model, const PackOptions& options = {})
{
    std::vector<float> all;
    std::vector<std::uint32_t> counts;
    auto extract = [&] (auto& self, nlohmann::json& v) -> void {
        if (v.is_object())
        {
            // Objects iterate in key order, so tensor numbers follow the sorted keys and not the
            // order in the source text.
            for (auto& [key, member] : v.items())
            {
                if (key == "weights" && member.is_array())
                {
                    counts.push_back (std::uint32_t (member.size()));
                    for (const auto& w : member)
                        all.push_back (w.template get<float>());
                    // The count is already in the table, so the last index is this tensor's. An
                    // empty array gets an entry too, with count 0.
                    member = counts.size() - 1;
                }
                else
                {
                    self (self, member);
                }
            }
        }
        else if (v.is_array())
        {
            for (auto& e : v)
                self (self, e);
        }
    };
    extract (extract, model);

    ContainerSpec s;
    s.version = options.version;
    s.encoding = options.half ? 1 : 0;
    s.flags = options.shuffle ? 1 : 0;
    s.meta = options.meta;
    s.config = model.dump();
    s.counts = counts;
    s.payload = encodePayload (all, options.half, options.shuffle);
    return assemble (s);
}

} // namespace stagetest
