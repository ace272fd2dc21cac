#pragma once

#include "synth/CabState.h"

#include <juce_core/juce_core.h>

#include <array>
#include <string>
#include <vector>

// The twelve built-in cabinets of each product kind, read from the embedded recipes, validated and
// captioned once per process. Built on the first call (thread-safe), read-only afterwards.
namespace cabir
{

struct FactoryCabinet
{
    juce::String caption;   // "n: LABEL", n counting from 1 in list order
    State recipe;
};

extern const std::array<const char*, 12> bassFactoryStems;
extern const std::array<const char*, 12> guitarFactoryStems;

// Kind 2 is guitar; every other kind is bass.
const std::vector<FactoryCabinet>& factoryCabinets (int32_t kind);

// Where the recipes of one kind come from: parallel resource and file name lists and a lookup.
struct ResourceTable
{
    const char* const* namedResourceList = nullptr;
    const char* const* originalFilenames = nullptr;
    int count = 0;
    const char* (*getNamedResource) (const char* name, int& size) = nullptr;
};

// Builds one list; a stem that is missing or does not parse and validate adds no entry.
std::vector<FactoryCabinet> buildFactoryCabinets (const std::vector<std::string>& stems, const ResourceTable& table);

// The preset's display name, found by a text search for `name = "` (empty when absent).
std::string recipeName (const std::string& text);

// The label of a name: the part after "· ", else after ": ", else the whole name, trimmed.
std::string factoryLabel (const std::string& name);

} // namespace cabir
