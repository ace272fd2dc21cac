#pragma once

// Reader of NAMZ, the packed form of a capture: a .nam model description whose weight lists are
// replaced by indices into binary float32/float16 tensors (optionally byte-plane shuffled), with an
// optional metadata block (version 2) that can be read without touching the model.
//
// Every function is stateless, reads only the bytes it is given, never throws and may run on any
// thread (never the audio thread: they parse and allocate). Failures give an empty result.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace namz
{

// A decoded container: the parsed description, whose weight nodes ("weights" members holding an
// integer) still name tensors by index, and the tensors, every element finite.
struct Decoded
{
    nlohmann::json config;
    std::vector<std::vector<float>> tensors;

    // The tensor named by node's "weights" member, or null when node is not an object, has no
    // integer "weights" member, or names an index outside the tensor table.
    const std::vector<float>* weightsOf (const nlohmann::json& node) const;
};

// Limits the model build passes.
inline constexpr size_t kMaxWeights = 16777216;   // elements
inline constexpr size_t kMaxTextBytes = 67108864; // bytes of unpacked .nam text

// True when data holds at least four bytes and begins with "NAMZ"; nothing else is examined.
bool isNamz (const void* data, size_t size);

// The whole container validated and decoded. maxWeights bounds the payload's element count and the
// number of elements the weight nodes name together (a tensor named twice counts twice).
std::optional<Decoded> decode (const void* data, size_t size, size_t maxWeights);

// The container as .nam JSON text (compact, keys in ascending order, tensors written in place of
// their indices), or empty. maxBytes bounds the returned text; the input after the header may exceed
// it by at most 4096 bytes.
std::vector<std::byte> unpack (const void* data, size_t size, size_t maxBytes);

// The members of the version-2 metadata object with every value turned into text; empty when there
// is none or it does not read.
std::map<std::string, std::string> readMeta (const void* data, size_t size);

// Exact widening of an IEEE binary16 value, integer operations only.
float halfToFloat (std::uint16_t half);

// Nesting guard run before any JSON parse of outside text: false when brackets and braces outside
// strings nest deeper than 128 levels. Balance is not checked (the parser does that).
bool checkDepth (const char* text, size_t size);

} // namespace namz
