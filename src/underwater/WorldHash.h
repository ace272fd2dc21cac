#pragma once

#include <cstdint>

/** The integer hash and shaping helpers of the underwater world. Every random choice of the world
    is a hash of fixed seeds and indices through these, and the scene's shaders carry twins of
    ih and hcell that hash identically. All hash arithmetic wraps modulo 2^32. */
namespace zephyramp::underwater
{
/** The lowbias32 integer hash. */
constexpr std::uint32_t ih (std::uint32_t x) noexcept
{
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

/** h / 2^32 rounded to single precision, in [0, 1]: hashes near 2^32 round up to 1.

    The hash is rounded as it becomes a float, and the scaling by 2^-32 is exact. Not written as
    double -> float -> double: GCC 12's SLP vectorizer at -O3 with -fPIC drops that round trip
    when it pairs two such values in registers, which changed the world between builds. */
constexpr double unit (std::uint32_t h) noexcept
{
    return static_cast<double> (static_cast<float> (h) * 0x1p-32f);
}

/** The hash of a cell (column, row) under a salt, as unit. */
constexpr double hcell (std::int32_t cx, std::int32_t cy, std::uint32_t salt) noexcept
{
    const auto col = static_cast<std::uint32_t> (cx), row = static_cast<std::uint32_t> (cy);
    return unit (ih ((col * 0x9E3779B1u) ^ ih ((row * 0x85EBCA77u) ^ salt)));
}

/** The non-negative residue of i modulo m (m > 0). */
constexpr std::int32_t wrap (std::int32_t i, std::int32_t m) noexcept
{
    return ((i % m) + m) % m;
}

/** Smoothstep from e0 to e1 (e1 < e0 runs downward); a NaN stays NaN. The width e1 - e0 is a
    double difference, so smooth (0.55, 0.95, v) divides by 0.3999999999999999. */
constexpr double smooth (double e0, double e1, double v) noexcept
{
    double t = (v - e0) / (e1 - e0);
    t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
    return (3.0 - (t + t)) * (t * t);
}
} // namespace zephyramp::underwater
