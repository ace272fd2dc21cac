/*
 * Turns a model description into the bytes of a NAMZ container. The weight lists are moved out of
 * a copy of the JSON, each leaving its index behind, and then the header, the metadata, the
 * remaining text and the tensors are appended in that order.
 */
#include "NamzWrite.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace zephyramp::capture
{
namespace
{
// Low byte first on any machine: 0x01020304 goes out as 04 03 02 01.
void put32 (std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back (static_cast<char> ((v >> (8 * i)) & 0xff));
}

/** Replaces every weight list by the index of a new tensor, depth first. */
void extract (nlohmann::json& node, std::vector<std::vector<float>>& tensors)
{
    if (node.is_object())
    {
        for (auto it = node.begin(); it != node.end(); ++it)
        {
            if (it.key() == "weights" && it->is_array())
            {
                std::vector<float> t;
                t.reserve (it->size());
                for (const auto& w : *it)
                    t.push_back (w.get<float>());
                *it = static_cast<std::uint64_t> (tensors.size());
                // The index stored just before is the size ahead of this push: 0 for the first
                // list, 1 for the next.
                tensors.push_back (std::move (t));
            }
            else
            {
                extract (*it, tensors);
            }
        }
    }
    else if (node.is_array())
    {
        for (auto& element : node)
            extract (element, tensors);
    }
}
} // namespace

std::string packNamz (const nlohmann::json& description)
{
    auto config = description;
    std::vector<std::vector<float>> tensors;
    extract (config, tensors);
    if (tensors.empty())
        throw std::invalid_argument ("packNamz: the description has no weights");

    // The length is written in two bytes, so 65535 is the longest that fits.
    const auto metadata = description.contains ("metadata") ? description.at ("metadata").dump() : std::string ("{}");
    if (metadata.size() > 0xffff)
        throw std::invalid_argument ("packNamz: metadata longer than the block allows");
    const auto text = config.dump();

    std::string out = "NAMZ";
    out.push_back (2); // version
    out.push_back (0); // reserved
    out.push_back (0); // float32
    out.push_back (1); // shuffled
    out.push_back (static_cast<char> (metadata.size() & 0xff));
    out.push_back (static_cast<char> (metadata.size() >> 8));
    out += metadata;
    put32 (out, static_cast<std::uint32_t> (text.size()));
    out += text;
    put32 (out, static_cast<std::uint32_t> (tensors.size()));
    std::vector<std::uint32_t> elements;
    for (const auto& t : tensors)
    {
        put32 (out, static_cast<std::uint32_t> (t.size()));
        for (const float f : t)
        {
            std::uint32_t bits;
            std::memcpy (&bits, &f, 4);
            elements.push_back (bits);
        }
    }
    // The planes run over all tensors together, lowest byte first. For 1.0 (3f800000) and 0.5
    // (3f000000) they are 00 00, 00 00, 80 00 and 3f 3f.
    for (int plane = 0; plane < 4; ++plane)
        for (const auto bits : elements)
            out.push_back (static_cast<char> ((bits >> (8 * plane)) & 0xff));
    return out;
}
} // namespace zephyramp::capture
