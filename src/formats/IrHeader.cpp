#include "formats/IrHeader.h"

#include "formats/XmlScan.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace brightloom::formats
{
namespace
{
constexpr std::uint32_t maxChannels = 8;
constexpr double minRate = 8000.0;
constexpr double maxRate = 768000.0;
constexpr std::uint32_t definedSpeakerBits = 0x3FFFF; // the 18 speaker positions of WAVE_FORMAT_EXTENSIBLE
// The chunks the framework's readers turn into metadata entries, together: they spend about
// 15 µs on each entry (a cue point, a label or a comment takes 8 to 24 bytes).
constexpr std::uint64_t maxMetadataBytes = 64 * 1024;

std::uint32_t le32 (const unsigned char* p) noexcept
{
    return std::uint32_t (p[0]) | std::uint32_t (p[1]) << 8 | std::uint32_t (p[2]) << 16 | std::uint32_t (p[3]) << 24;
}

std::uint16_t le16 (const unsigned char* p) noexcept
{
    return std::uint16_t (p[0] | p[1] << 8);
}

std::uint32_t be32 (const unsigned char* p) noexcept
{
    return std::uint32_t (p[3]) | std::uint32_t (p[2]) << 8 | std::uint32_t (p[1]) << 16 | std::uint32_t (p[0]) << 24;
}

std::uint16_t be16 (const unsigned char* p) noexcept
{
    return std::uint16_t (p[1] | p[0] << 8);
}

bool is (const unsigned char* p, const char* id) noexcept
{
    return std::memcmp (p, id, 4) == 0;
}

bool rateOk (double rate) noexcept
{
    return rate >= minRate && rate <= maxRate;
}

/** The value of an 80-bit IEEE extended number (AIFF's sample rate); NaN when it is not finite. */
double extended (const unsigned char* p) noexcept
{
    const int exponent = ((p[0] & 0x7F) << 8) | p[1];
    std::uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i)
        mantissa = (mantissa << 8) | p[2 + i];
    if (exponent == 0x7FFF)
        return std::nan ("");
    if (mantissa == 0)
        return 0.0;
    // Rates outside a few hundred thousand are refused anyway; keep ldexp's argument small.
    const int shift = exponent - 16383 - 63;
    if (shift > 64 || shift < -200)
        return shift > 0 ? HUGE_VAL : 0.0;
    const double v = std::ldexp (static_cast<double> (mantissa), shift);
    return (p[0] & 0x80) != 0 ? -v : v;
}

bool sampleBitsOk (std::uint32_t bits) noexcept
{
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

/** An "axml" or "iXML" chunk, whose text the framework's WAV reader hands to its XML parser:
    empty (up to the first NUL byte) or text the strict XML scan accepts. */
bool xmlChunkOk (const unsigned char* b, std::uint64_t length) noexcept
{
    std::string_view text (reinterpret_cast<const char*> (b), static_cast<std::size_t> (length));
    text = text.substr (0, text.find ('\0'));
    return text.empty() || isSafeXml (text);
}

bool isWavMetadata (const unsigned char* chunk) noexcept
{
    for (const char* id : { "bext", "smpl", "inst", "INST", "cue ", "axml", "iXML", "LIST", "acid", "Trkn" })
        if (is (chunk, id))
            return true;
    return false;
}

bool isAiffMetadata (const unsigned char* chunk) noexcept
{
    for (const char* id : { "MARK", "COMT", "INST", "basc", "cate" })
        if (is (chunk, id))
            return true;
    return false;
}

/** The entries of an AIFF "MARK" (cue points) or "COMT" (comments) chunk: the framework reads as
    many as the chunk's count says, past the chunk's end if need be, so each must lie inside it. */
bool aiffEntriesFit (const unsigned char* b, std::uint64_t length, bool comments) noexcept
{
    if (length < 2)
        return false;
    const std::uint32_t count = be16 (b);
    std::uint64_t pos = 2;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        // A comment: time stamp, marker, text length (two bytes), text padded to an even length.
        // A cue point: identifier, position, text length (one byte), text padded so that the
        // length byte and the text take an even number of bytes.
        const std::uint64_t fixed = comments ? 8 : 7;
        if (pos + fixed > length)
            return false;
        const std::uint64_t text = comments ? be16 (b + pos + 6) : b[pos + 6];
        pos += fixed + text + (comments ? (text & 1) : ((text & 1) == 0 ? 1 : 0));
        if (pos > length)
            return false;
    }
    return true;
}

bool wav (const unsigned char* d, std::size_t size) noexcept
{
    if (size < 12 || ! is (d, "RIFF") || ! is (d + 8, "WAVE"))
        return false;
    bool haveFormat = false, haveData = false;
    std::uint32_t channels = 0, bits = 0;
    std::uint64_t metadataBytes = 0;
    std::size_t pos = 12;
    while (pos + 8 <= size)
    {
        const auto* chunk = d + pos;
        const std::uint64_t length = le32 (chunk + 4);
        const std::uint64_t body = pos + 8;
        if (body + length > size)
            return false;
        const auto* b = d + body;
        if (isWavMetadata (chunk) && (metadataBytes += length) > maxMetadataBytes)
            return false;
        if (is (chunk, "fmt "))
        {
            if (haveFormat || haveData || length < 16)
                return false;
            haveFormat = true;
            const auto format = le16 (b);
            channels = le16 (b + 2);
            const auto rate = le32 (b + 4);
            bits = le16 (b + 14);
            if (channels < 1 || channels > maxChannels || ! rateOk (rate))
                return false;
            bool isFloat = format == 3;
            if (format == 0xFFFE)
            {
                if (length < 40)
                    return false;
                if ((le32 (b + 20) & ~definedSpeakerBits) != 0)
                    return false;
                // The sub-format GUID: its first two bytes name the plain format, the rest is fixed.
                static constexpr unsigned char tail[] { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                        0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
                const auto sub = le16 (b + 24);
                if ((sub != 1 && sub != 3) || std::memcmp (b + 26, tail, sizeof tail) != 0)
                    return false;
                isFloat = sub == 3;
            }
            else if (format != 1 && format != 3)
            {
                return false;
            }
            if (isFloat ? bits != 32 : ! sampleBitsOk (bits))
                return false;
        }
        else if (is (chunk, "data"))
        {
            if (! haveFormat || haveData)
                return false;
            haveData = true;
            if (length / (channels * (bits / 8)) < 1)
                return false;
        }
        else if (is (chunk, "axml") || is (chunk, "iXML"))
        {
            if (! xmlChunkOk (b, length))
                return false;
        }
        pos = static_cast<std::size_t> (body + length + (length & 1));
    }
    return haveFormat && haveData;
}

bool aiff (const unsigned char* d, std::size_t size) noexcept
{
    if (size < 12 || ! is (d, "FORM") || ! (is (d + 8, "AIFF") || is (d + 8, "AIFC")))
        return false;
    const bool compressed = is (d + 8, "AIFC");
    bool haveCommon = false, haveSound = false;
    std::uint64_t frameBytes = 0, soundBytes = 0, metadataBytes = 0;
    std::size_t pos = 12;
    while (pos + 8 <= size)
    {
        const auto* chunk = d + pos;
        const std::uint64_t length = be32 (chunk + 4);
        const std::uint64_t body = pos + 8;
        if (body + length > size)
            return false;
        const auto* b = d + body;
        if (isAiffMetadata (chunk) && (metadataBytes += length) > maxMetadataBytes)
            return false;
        if (is (chunk, "COMM"))
        {
            if (haveCommon || length < 18)
                return false;
            haveCommon = true;
            const std::uint32_t channels = be16 (b);
            const std::uint32_t frames = be32 (b + 2);
            const std::uint32_t bits = be16 (b + 6);
            if (channels < 1 || channels > maxChannels || frames < 1 || ! sampleBitsOk (bits) || ! rateOk (extended (b + 8)))
                return false;
            // The framework reads a compression type from every longer common chunk.
            if (compressed || length > 18)
            {
                if (length < 22)
                    return false;
                const bool plain = is (b + 18, "NONE") || is (b + 18, "sowt") || is (b + 18, "twos");
                const bool floats = (is (b + 18, "fl32") || is (b + 18, "FL32")) && bits == 32;
                if (! plain && ! floats)
                    return false;
            }
            frameBytes = std::uint64_t (frames) * channels * (bits / 8);
        }
        else if (is (chunk, "SSND"))
        {
            if (haveSound || length < 8)
                return false;
            haveSound = true;
            const std::uint64_t offset = be32 (b);
            if (offset > length - 8)
                return false;
            soundBytes = length - 8 - offset;
        }
        else if (is (chunk, "MARK") || is (chunk, "COMT"))
        {
            if (! aiffEntriesFit (b, length, is (chunk, "COMT")))
                return false;
        }
        pos = static_cast<std::size_t> (body + length + (length & 1));
    }
    return haveCommon && haveSound && frameBytes <= soundBytes;
}
} // namespace

bool isPlausibleIrFile (const void* data, std::size_t size) noexcept
{
    if (data == nullptr)
        return false;
    const auto* d = static_cast<const unsigned char*> (data);
    return wav (d, size) || aiff (d, size);
}
} // namespace brightloom::formats
