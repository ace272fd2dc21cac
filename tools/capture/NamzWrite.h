#pragma once

// Packs a .nam description into NAMZ version 2: float32 elements, byte-plane shuffled (the planes
// of exponents and high mantissa bytes deflate far better than the decimal text), the description's
// "metadata" object as the readable metadata block, and one tensor per weight list.

#include <nlohmann/json.hpp>

#include <string>

namespace zephyramp::capture
{
/** The container's bytes; throws when the description has no weight list or its metadata is too
    long for the block. */
std::string packNamz (const nlohmann::json& description);
} // namespace zephyramp::capture
