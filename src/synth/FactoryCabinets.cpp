/*
 * Turns the embedded recipe files into two captioned lists, one for bass and one for guitar. Each
 * stem is matched to a resource by file name, its text goes through parseRecipe, and the caption
 * comes from a separate search of the same text for the name. The first request for either kind
 * builds both lists in one static object, and later calls return references into it.
 */
#include "synth/FactoryCabinets.h"

#include "synth/Recipe.h"

#include <BinaryData.h>
#include <GuitarCabData.h>

#include <cstring>

namespace cabir
{

// The order here is the order of the finished list and so decides the caption numbers.
const std::array<const char*, 12> bassFactoryStems = {
    "rock-03-8x10-stack", "rock-09-6x10-wall", "rock-08-4x10-crunch", "modern-02-4x10-sheen",
    "metal-14-2x12-torque", "punk-07-2x10-gutter", "rock-14-1x15-thump", "modern-18-1x15-extended",
    "punk-17-1x12-squat", "rock-17-1x12-club", "punk-19-4x6-box", "modern-13-4x6-neo",
};

const std::array<const char*, 12> guitarFactoryStems = {
    "top12-01-4x12-selfish-gene", "top12-02-4x12-ancestors-tale", "top12-03-4x12-green-mars",
    "top12-04-4x12-moonbow", "top12-05-4x12-neptunes-arcs", "top12-06-2x12-red-spot",
    "top12-07-1x12-tiktaalik", "top12-08-1x10-beagle-2", "top12-09-4x12-titan-lakes",
    "top12-10-4x12-kuiper-belt", "top12-11-4x12-quantum-leap", "top12-12-4x12-superstring",
};

namespace
{
// Strips the six ASCII whitespace characters without consulting the locale, so the bytes of UTF-8
// characters are left alone. Text of blanks alone gives an empty string, as the second loop stops
// at a.
std::string trimmed (const std::string& s)
{
    const auto isSpace = [] (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    size_t a = 0, b = s.size();
    while (a < b && isSpace (s[a]))
        ++a;
    while (b > a && isSpace (s[b - 1]))
        --b;
    return s.substr (a, b - a);
}

// Cuts at the first occurrence of the marker. The result is empty both when the marker is missing
// and when nothing but blanks follows it, and factoryLabel treats the two alike.
std::string after (const std::string& s, const std::string& marker)
{
    const auto at = s.find (marker);
    return at == std::string::npos ? std::string() : trimmed (s.substr (at + marker.size()));
}

std::vector<std::string> toStrings (const std::array<const char*, 12>& stems)
{
    return std::vector<std::string> (stems.begin(), stems.end());
}
} // namespace

// Works on the raw text rather than on parsed TOML, so escapes in the name are not decoded.
// Without a closing quote the rest of the text is taken.
std::string recipeName (const std::string& text)
{
    static const std::string opening = "name = \"";
    const auto at = text.find (opening);
    if (at == std::string::npos)
        return {};
    const auto start = at + opening.size();
    const auto close = text.find ('"', start);
    return close == std::string::npos ? text.substr (start) : text.substr (start, close - start);
}

std::string factoryLabel (const std::string& name)
{
    // The marker is the UTF-8 bytes of the middle dot and a space. It is tried before the colon,
    // so "A: B · C" gives "C" and "A: B" gives "B".
    std::string label = after (name, "\xC2\xB7 ");
    if (label.empty())
        label = after (name, ": ");
    if (label.empty())
        label = name;
    return label;
}

std::vector<FactoryCabinet> buildFactoryCabinets (const std::vector<std::string>& stems, const ResourceTable& table)
{
    std::vector<FactoryCabinet> list;
    for (const auto& stem : stems)
    {
        const std::string file = stem + ".toml";
        std::string text;
        for (int i = 0; i < table.count; ++i)
        {
            // The index found in the file names is also used for the resource names, so the two
            // lists must run in parallel.
            if (file == table.originalFilenames[i])
            {
                int size = 0;
                if (const char* data = table.getNamedResource (table.namedResourceList[i], size); data != nullptr && size > 0)
                    text.assign (data, static_cast<size_t> (size));
                break;
            }
        }
        // A stem without a resource arrives here as empty text, which parseRecipe refuses because
        // the required keys are missing; one check thus covers missing and invalid recipes.
        auto recipe = parseRecipe (text);
        if (! recipe)
            continue;
        const std::string label = factoryLabel (recipeName (text));
        // Numbered by the entries already accepted, not by stem position: if the second of three
        // stems fails, the captions still run 1, 2.
        const std::string caption = std::to_string (list.size() + 1) + ": " + label;
        list.push_back (FactoryCabinet { juce::String::fromUTF8 (caption.data(), static_cast<int> (caption.size())),
                                         std::move (*recipe) });
    }
    return list;
}

namespace
{
struct FactoryLists
{
    std::vector<FactoryCabinet> bass;
    std::vector<FactoryCabinet> guitar;
};

const FactoryLists& lists()
{
    // Initialisation of a local static runs once even when several threads arrive together; the
    // others wait until both lists are complete.
    static const FactoryLists built = [] {
        FactoryLists l;
        l.bass = buildFactoryCabinets (toStrings (bassFactoryStems),
                                       ResourceTable { BinaryData::namedResourceList, BinaryData::originalFilenames,
                                                       BinaryData::namedResourceListSize, &BinaryData::getNamedResource });
        l.guitar = buildFactoryCabinets (toStrings (guitarFactoryStems),
                                         ResourceTable { GuitarCabData::namedResourceList, GuitarCabData::originalFilenames,
                                                         GuitarCabData::namedResourceListSize, &GuitarCabData::getNamedResource });
        return l;
    }();
    return built;
}
} // namespace

const std::vector<FactoryCabinet>& factoryCabinets (int32_t kind)
{
    return kind == 2 ? lists().guitar : lists().bass;
}

} // namespace cabir
