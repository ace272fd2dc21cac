#pragma once

#include "underwater/UnderwaterWorld.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace worldtest
{
/** 64-bit FNV-1a over raw bytes: checksums of maps and meshes. */
inline std::uint64_t fnv1a (const void* data, size_t size, std::uint64_t hash = 0xcbf29ce484222325ull)
{
    const auto* p = static_cast<const std::uint8_t*> (data);
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ p[i]) * 0x100000001b3ull;
    return hash;
}

template <typename T>
std::uint64_t fnv1a (const std::vector<T>& v, std::uint64_t hash = 0xcbf29ce484222325ull)
{
    return fnv1a (v.data(), v.size() * sizeof (T), hash);
}

/** One built world, shared by the tests of a binary (building takes a few tens of ms). */
inline const zephyramp::underwater::UnderwaterWorld& builtWorld()
{
    static const auto world = [] {
        zephyramp::underwater::UnderwaterWorld w;
        w.build();
        return w;
    }();
    return world;
}
} // namespace worldtest
