/*
 * Turns a packed capture into either a parsed description with separate tensors (decode) or plain
 * JSON text with the tensors written back in (unpack), and reads its metadata block alone
 * (readMeta). The first two share readHeader for the fixed prefix and then walk the same body:
 * config length, config text, tensor count, element counts, payload. Lengths are checked against
 * the bytes left before anything is read or allocated from them, so the order of those checks
 * matters. Integer "weights" members link the description to the tensors by index. Nothing is kept
 * between calls, and exceptions end as empty results.
 */
#include "stage/Namz.h"

#include "formats/JsonNesting.h"

#include <bit>
#include <cstring>
#include <limits>

namespace namz
{
namespace
{
using json = nlohmann::json;

// Also bounds the recursion of checkReferences, substitute and dump(), which go one call deeper
// per nesting level; a larger value needs more stack in each of them.
constexpr int kMaxDepth = 128;

// Assembled byte by byte because the fields follow variable-length text and may lie at any
// alignment. The lowest byte comes first on every host: 01 02 00 00 gives 513.
std::uint32_t readU32 (const std::uint8_t* p)
{
    return std::uint32_t (p[0]) | (std::uint32_t (p[1]) << 8) | (std::uint32_t (p[2]) << 16)
           | (std::uint32_t (p[3]) << 24);
}

struct Header
{
    // 8 for version 1, 10 plus the metadata length for version 2.
    size_t length = 0;      // H: offset of the body
    size_t elementSize = 4; // E
    bool half = false;
    bool shuffled = false;
};

// The checks decode and unpack share: magic, version 1 or 2, reserved 0, encoding 0 or 1.
std::optional<Header> readHeader (const std::uint8_t* p, size_t size)
{
    // The size test must come before the reads of p[4] to p[7] below.
    if (p == nullptr || size < 8 || ! isNamz (p, size))
        return std::nullopt;

    const auto version = p[4];
    if ((version != 1 && version != 2) || p[5] != 0 || p[6] > 1)
        return std::nullopt;

    Header h;
    h.half = p[6] == 1;
    h.elementSize = h.half ? 2 : 4;
    // Only the lowest flag bit is looked at; the other seven are ignored.
    h.shuffled = (p[7] & 1) != 0;
    h.length = 8;

    if (version == 2)
    {
        if (size < 10)
            return std::nullopt;
        // At most 65535, so adding 10 cannot wrap. Bytes 2C 01 give 300, which puts the body at
        // offset 310.
        const size_t metaLength = size_t (p[8]) | (size_t (p[9]) << 8);
        if (10 + metaLength > size)
            return std::nullopt;
        h.length = 10 + metaLength;
    }
    return h;
}

bool isFiniteBits (std::uint32_t bits)
{
    // With the sign masked off, 0x7f7fffff is the largest finite float; infinity (0x7f800000) and
    // every NaN lie above it. The integer comparison also holds under floating-point options that
    // assume NaN does not occur.
    return (bits & 0x7fffffffu) <= 0x7f7fffffu;
}

// Decodes `count` elements starting at element `first` of a payload of `total` elements into out.
// Returns false when any element is infinite or NaN.
bool decodeElements (const std::uint8_t* payload, size_t total, const Header& h, size_t first,
                     size_t count, float* out)
{
    // An empty tensor's data() may be null, which must not reach memcpy even with a length of
    // zero.
    if (count == 0)
        return true;
    // Gathered over the whole run without an early exit, so out is filled completely even when the
    // result is false.
    bool finite = true;
    if (h.half)
    {
        for (size_t j = first; j < first + count; ++j)
        {
            // Shuffled data holds all low bytes first, then all high bytes. The planes span the
            // whole payload, not one tensor, hence the stride of total and the absolute index j.
            const std::uint8_t lo = h.shuffled ? payload[j] : payload[2 * j];
            const std::uint8_t hi = h.shuffled ? payload[total + j] : payload[2 * j + 1];
            const float v = halfToFloat (std::uint16_t (lo | (hi << 8)));
            finite &= isFiniteBits (std::bit_cast<std::uint32_t> (v));
            *out++ = v;
        }
        return finite;
    }

    if (! h.shuffled)
    {
        // A copy rather than a cast of the pointer, since the payload need not be aligned for
        // float.
        std::memcpy (out, payload + 4 * first, 4 * count);
    }
    else
    {
        for (size_t j = first; j < first + count; ++j)
        {
            // One byte from each of four planes: with total = 3, element 1 is made of payload
            // bytes 1, 4, 7 and 10.
            const std::uint32_t bits = std::uint32_t (payload[j])
                                       | (std::uint32_t (payload[total + j]) << 8)
                                       | (std::uint32_t (payload[2 * total + j]) << 16)
                                       | (std::uint32_t (payload[3 * total + j]) << 24);
            out[j - first] = std::bit_cast<float> (bits);
        }
    }
    for (size_t j = 0; j < count; ++j)
        finite &= isFiniteBits (std::bit_cast<std::uint32_t> (out[j]));
    return finite;
}

bool isWeightNode (const std::string& key, const json& value)
{
    // is_number_integer() holds for signed and unsigned values alike. A "weights" member of
    // another type is no reference and is walked like any other member.
    return key == "weights" && value.is_number_integer();
}

// Index of a weight node, read as signed 64-bit and compared as unsigned (negative indices fail).
std::uint64_t indexOf (const json& value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    // -1 becomes 2^64 - 1, which fails the callers' comparison with the table size.
    return std::uint64_t (value.get<std::int64_t>());
}

std::optional<json> parseGuarded (const char* text, size_t size)
{
    // Must precede the parse: the tree it returns is walked recursively by the callers.
    if (! checkDepth (text, size))
        return std::nullopt;
    try
    {
        return json::parse (text, text + size);
    }
    catch (...)
    {
        return std::nullopt;
    }
}

// Sums the element counts named by weight nodes; false on a bad index or a total over the limit.
bool checkReferences (const json& value, const std::vector<std::uint32_t>& counts, size_t limit,
                      size_t& total)
{
    if (value.is_object())
    {
        for (const auto& [key, member] : value.items())
        {
            if (isWeightNode (key, member))
            {
                const auto k = indexOf (member);
                // total stays at or below limit, so the subtraction cannot wrap. With limit 10 and
                // total 7, a tensor of 4 is refused because only 3 remain.
                if (k >= counts.size() || counts[k] > limit - total)
                    return false;
                total += counts[k];
            }
            else if (! checkReferences (member, counts, limit, total))
            {
                return false;
            }
        }
    }
    else if (value.is_array())
    {
        for (const auto& element : value)
            if (! checkReferences (element, counts, limit, total))
                return false;
    }
    return true;
}

// Replaces every weight node by its tensor; walks the whole tree and reports whether all indices were good.
bool substitute (json& value, const std::vector<std::vector<float>>& tensors)
{
    bool ok = true;
    if (value.is_object())
    {
        for (auto& [key, member] : value.items())
        {
            if (isWeightNode (key, member))
            {
                const auto k = indexOf (member);
                if (k >= tensors.size())
                {
                    // The walk goes on after a bad index; the node keeps its number and unpack
                    // drops the whole tree.
                    ok = false;
                    continue;
                }
                json array = json::array();
                // The underlying array is taken by reference because the json type itself offers
                // no reserve().
                auto& elements = array.get_ref<json::array_t&>();
                elements.reserve (tensors[k].size());
                // Widening to double is exact, so the printed digits lead back to the same float:
                // 0.1f is written as 0.10000000149011612. Infinities and NaN have no JSON form,
                // which is why decodeElements refuses them earlier.
                for (float f : tensors[k])
                    elements.emplace_back (double (f));
                // Only the value under an existing key changes, so the iteration over the object
                // stays valid.
                member = std::move (array);
            }
            else
            {
                ok &= substitute (member, tensors);
            }
        }
    }
    else if (value.is_array())
    {
        for (auto& element : value)
            ok &= substitute (element, tensors);
    }
    return ok;
}

} // namespace

bool isNamz (const void* data, size_t size)
{
    return data != nullptr && size >= 4 && std::memcmp (data, "NAMZ", 4) == 0;
}

float halfToFloat (std::uint16_t half)
{
    // Moves the sign from bit 15 to bit 31.
    const std::uint32_t sign = std::uint32_t (half & 0x8000u) << 16;
    std::uint32_t exponent = (half >> 10) & 0x1fu;
    std::uint32_t mantissa = half & 0x3ffu;
    std::uint32_t bits;

    if (exponent == 0)
    {
        if (mantissa == 0)
        {
            // Zero is handled apart, since the loop below would never find a set bit; the sign is
            // kept, so -0 survives.
            bits = sign;
        }
        else
        {
            // Subnormal: normalise until the hidden bit (bit 10) is reached, then drop it.
            int shifts = 0;
            while ((mantissa & 0x400u) == 0)
            {
                mantissa <<= 1;
                ++shifts;
            }
            mantissa &= 0x3ffu;
            // A subnormal is mantissa * 2^-24. For mantissa 1 the loop shifts 10 times, giving
            // exponent 103, and 2^(103 - 127) is 2^-24.
            bits = sign | (std::uint32_t (113 - shifts) << 23) | (mantissa << 13);
        }
    }
    else if (exponent == 31)
    {
        // Infinity stays infinity and NaN keeps its mantissa bits; decodeElements then rejects
        // both.
        bits = sign | 0x7f800000u | (mantissa << 13);
    }
    else
    {
        // 112 is the difference of the biases, 127 - 15, and 13 that of the mantissa widths, 23 -
        // 10. For 0x3c00 the exponent 15 becomes 127, which is 1.0.
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    }
    return std::bit_cast<float> (bits);
}

bool checkDepth (const char* text, size_t size)
{
    return brightloom::formats::nestsAtMost (std::string_view (text, size), kMaxDepth, brightloom::formats::StrayClosers::ignore);
}

std::optional<Decoded> decode (const void* data, size_t size, size_t maxWeights)
{
    try
    {
        const auto* p = static_cast<const std::uint8_t*> (data);
        const auto header = readHeader (p, size);
        if (! header)
            return std::nullopt;

        const std::uint8_t* body = p + header->length;
        const size_t B = size - header->length;
        if (B < 4)
            return std::nullopt;
        const size_t C = readU32 (body);
        // B is at least 4 here, so the subtraction cannot wrap; the same pattern guards R below.
        if (C > B - 4)
            return std::nullopt;

        const size_t R = B - 4 - C;
        if (R < 4)
            return std::nullopt;
        const size_t N = readU32 (body + 4 + C);
        // Dividing the space instead of multiplying N avoids overflow and bounds the counts vector
        // by the input's real size. With B = 100 and C = 40, R is 56 and N may be at most 13.
        if (N > (R - 4) / 4)
            return std::nullopt;

        const size_t P = R - 4 - 4 * N;
        const size_t E = header->elementSize;
        // The payload is whatever follows the counts, so it must be a whole number of elements.
        // Continuing the example with N = 2 and float32, P is 44 and T is 11.
        if (P % E != 0 || P / E > maxWeights)
            return std::nullopt;
        const size_t T = P / E;

        const std::uint8_t* countBytes = body + 8 + C;
        std::vector<std::uint32_t> counts (N);
        size_t sum = 0;
        for (size_t i = 0; i < N; ++i)
        {
            counts[i] = readU32 (countBytes + 4 * i);
            // Compared with what is left of T, so sum never passes T and cannot overflow.
            if (counts[i] > T - sum)
                return std::nullopt;
            sum += counts[i];
        }
        // The tensors must use up the payload exactly; leftover elements are refused too.
        if (sum != T)
            return std::nullopt;

        // Parsed only after the table has proved consistent, so a damaged container is turned away
        // before the costlier work.
        auto config = parseGuarded (reinterpret_cast<const char*> (body + 4), C);
        if (! config)
            return std::nullopt;

        size_t named = 0;
        // Fails on an index outside the table as well, so each weight node in a returned config
        // names an existing tensor. Repeats add up: a 1000-element tensor named three times counts
        // 3000.
        if (! checkReferences (*config, counts, maxWeights, named))
            return std::nullopt;

        Decoded result;
        result.config = std::move (*config);
        result.tensors.resize (N);
        const std::uint8_t* payload = countBytes + 4 * N;
        // Tensors lie back to back in table order, so first is the running sum of the earlier
        // counts.
        size_t first = 0;
        for (size_t i = 0; i < N; ++i)
        {
            auto& tensor = result.tensors[i];
            tensor.resize (counts[i]);
            if (! decodeElements (payload, T, *header, first, counts[i], tensor.data()))
                return std::nullopt;
            first += counts[i];
        }
        return result;
    }
    catch (...)
    {
        return std::nullopt;
    }
}

std::vector<std::byte> unpack (const void* data, size_t size, size_t maxBytes)
{
    try
    {
        const auto* p = static_cast<const std::uint8_t*> (data);
        const auto header = readHeader (p, size);
        if (! header)
            return {};

        const std::uint8_t* body = p + header->length;
        const size_t B = size - header->length;
        // Written as a subtraction after the comparison so that a huge maxBytes cannot overflow.
        // With maxBytes 1000, a body of 5096 bytes passes and one of 5097 does not.
        if (B > maxBytes && B - maxBytes > 4096)
            return {};
        if (B < 4)
            return {};
        const size_t C = readU32 (body);
        if (C > B - 4)
            return {};
        const char* configText = reinterpret_cast<const char*> (body + 4);

        const size_t R = B - 4 - C;
        if (R < 4)
            return {};
        const size_t N = readU32 (body + 4 + C);
        if (N > (R - 4) / 4)
            return {};

        const std::uint8_t* countBytes = body + 8 + C;
        std::vector<std::uint32_t> counts (N);
        std::uint64_t T = 0;
        for (size_t i = 0; i < N; ++i)
        {
            counts[i] = readU32 (countBytes + 4 * i);
            if (T > std::numeric_limits<std::uint64_t>::max() - counts[i])
                return {};
            T += counts[i];
        }

        const size_t P = R - 4 - 4 * N;
        const size_t E = header->elementSize;
        // Once this holds, T is backed by real payload bytes, so the allocation below is bounded
        // by the input and the cast to size_t loses nothing.
        if (P % E != 0 || P / E != T)
            return {};

        std::vector<std::vector<float>> tensors (N);
        if (T > 0)
        {
            std::vector<float> all (static_cast<size_t> (T));
            // The whole payload is decoded in one run and then cut up, so a non-finite element
            // fails the call even in a tensor that no node names.
            if (! decodeElements (countBytes + 4 * N, size_t (T), *header, 0, size_t (T), all.data()))
                return {};
            size_t first = 0;
            for (size_t i = 0; i < N; ++i)
            {
                tensors[i].assign (all.begin() + std::ptrdiff_t (first),
                                   all.begin() + std::ptrdiff_t (first + counts[i]));
                first += counts[i];
            }
        }

        auto config = parseGuarded (configText, C);
        if (! config || ! substitute (*config, tensors))
            return {};

        const std::string text = config->dump();
        if (text.size() > maxBytes)
            return {};
        const auto* bytes = reinterpret_cast<const std::byte*> (text.data());
        return std::vector<std::byte> (bytes, bytes + text.size());
    }
    catch (...)
    {
        return {};
    }
}

std::map<std::string, std::string> readMeta (const void* data, size_t size)
{
    try
    {
        const auto* p = static_cast<const std::uint8_t*> (data);
        // Looks at neither the encoding nor the body, so metadata can be had from a container that
        // decode refuses.
        if (! isNamz (p, size) || size < 10 || p[4] < 2)
            return {};
        const size_t M = size_t (p[8]) | (size_t (p[9]) << 8);
        if (M == 0 || 10 + M > size)
            return {};

        const auto meta = parseGuarded (reinterpret_cast<const char*> (p + 10), M);
        if (! meta || ! meta->is_object())
            return {};

        std::map<std::string, std::string> result;
        for (const auto& [key, value] : meta->items())
        {
            // Unsigned is tested before integer because is_number_integer() is true for both, and
            // values above the signed 64-bit range must be read as unsigned. Null, arrays and
            // objects end up as their JSON text.
            std::string text;
            if (value.is_string())
                text = value.get<std::string>();
            else if (value.is_boolean())
                text = value.get<bool>() ? "true" : "false";
            else if (value.is_number_unsigned())
                text = std::to_string (value.get<std::uint64_t>());
            else if (value.is_number_integer())
                text = std::to_string (value.get<std::int64_t>());
            else if (value.is_number_float())
                text = std::to_string (value.get<double>());
            else
                text = value.dump();
            result.emplace (key, std::move (text));
        }
        return result;
    }
    catch (...)
    {
        return {};
    }
}

// The pointer refers into tensors: it is valid only while this object lives and that vector is not
// changed.
const std::vector<float>* Decoded::weightsOf (const nlohmann::json& node) const
{
    if (! node.is_object())
        return nullptr;
    const auto it = node.find ("weights");
    if (it == node.end() || ! it->is_number_integer())
        return nullptr;
    const auto k = indexOf (*it);
    // The range is checked again because node may come from any tree, not just this object's
    // config.
    return k < tensors.size() ? &tensors[k] : nullptr;
}

} // namespace namz
