/*
 * Builds small WAV and AIFF files in memory and checks which of them the header check accepts as
 * impulse responses. Two structs hold the header fields with valid defaults and turn them into
 * bytes, so a test case changes just the fields it is about. The bytes then go through one wrapper
 * to the function under test. Further cases append a chunk to a valid file to test metadata
 * contents and the limit on their total size.
 */
#include "formats/IrHeader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using brightloom::formats::isPlausibleIrFile;

namespace
{
using Bytes = std::vector<std::uint8_t>;

// Writes the low n bytes of v, lowest first, and drops the rest: 0xFFFE in two bytes becomes FE
// FF. It shares its signature with be, which lets withChunk choose between them at run time.
void le (Bytes& b, std::uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b.push_back (std::uint8_t (v >> (8 * i)));
}

void be (Bytes& b, std::uint32_t v, int n)
{
    for (int i = n - 1; i >= 0; --i)
        b.push_back (std::uint8_t (v >> (8 * i)));
}

// Copies exactly four characters, so shorter chunk names need their trailing space, as in "cue ".
void id (Bytes& b, const char* s)
{
    for (int i = 0; i < 4; ++i)
        b.push_back (std::uint8_t (s[i]));
}

// The case tables fill this struct by position, so the order of the members matters: inserting or
// moving one would silently change what the cases mean. Members left out keep their valid
// defaults, which describe a 16-bit mono file of four frames.
struct Wav
{
    std::uint32_t format = 1, channels = 1, rate = 48000, bits = 16, frames = 4;
    std::uint32_t mask = 0x4, subFormat = 1;
    std::int64_t declaredBytes = -1;   // the data chunk's length field; -1: what the frames need
    int missingBytes = 0;              // sample bytes left out of the file

    Bytes bytes() const
    {
        Bytes fmt;
        le (fmt, format, 2);
        le (fmt, channels, 2);
        le (fmt, rate, 4);
        le (fmt, rate * channels * bits / 8, 4);
        le (fmt, channels * bits / 8, 2);
        le (fmt, bits, 2);
        if (format == 0xFFFE)
        {
            // The extension holds 22 bytes: 2 for the valid bits, 4 for the speaker mask and 16
            // for the sub-format, whose first four bytes vary here. The whole format body grows
            // from 16 to 40 bytes.
            le (fmt, 22, 2);
            le (fmt, bits, 2);
            le (fmt, mask, 4);
            le (fmt, subFormat, 4);
            for (std::uint8_t v : { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 })
                fmt.push_back (v);
        }
        const std::uint32_t dataBytes = frames * channels * bits / 8;
        Bytes b;
        id (b, "RIFF");
        // The outer length stays 0 even in files that must be accepted, so the expected results do
        // not rest on it.
        le (b, 0, 4);
        id (b, "WAVE");
        id (b, "fmt ");
        le (b, std::uint32_t (fmt.size()), 4);
        b.insert (b.end(), fmt.begin(), fmt.end());
        id (b, "data");
        le (b, declaredBytes < 0 ? dataBytes : std::uint32_t (declaredBytes), 4);
        // Appends silent samples. The length field above is not reduced by missingBytes, so a
        // truncated file promises more than it holds: 8 bytes declared and 7 present with the
        // defaults.
        b.resize (b.size() + dataBytes - std::uint32_t (missingBytes), 0);
        return b;
    }
};

// Filled by position in the case table, like Wav, so the member order is part of the tests.
struct Aiff
{
    std::uint32_t channels = 1, frames = 4, bits = 16;
    // The rate is an 80-bit extended float whose exponent is biased by 16383, so each step doubles
    // or halves it. 0x400A is four steps lower and gives 48000 / 16 = 3000 Hz.
    std::uint16_t rateExponent = 0x400E; // 48000 with the mantissa below
    const char* compression = nullptr;   // AIFC when set
    std::uint32_t offset = 0;
    int missingBytes = 0;

    Bytes bytes() const
    {
        Bytes comm;
        be (comm, channels, 2);
        be (comm, frames, 4);
        be (comm, bits, 2);
        be (comm, rateExponent, 2);
        be (comm, 0xBB800000, 4);
        be (comm, 0, 4);
        if (compression != nullptr)
        {
            id (comm, compression);
            // An empty compression name: a zero length byte and a pad byte that keeps the chunk
            // even, 24 bytes instead of 18.
            comm.push_back (0);
            comm.push_back (0);
        }
        // Unlike in Wav, missingBytes also shortens the declared chunk length. The mismatch is
        // then between the frame count in COMM and the size of SSND: four 16-bit frames need 8
        // bytes and find 7.
        const std::uint32_t sound = frames * channels * bits / 8 + offset - std::uint32_t (missingBytes);
        Bytes b;
        id (b, "FORM");
        be (b, 0, 4);
        id (b, compression != nullptr ? "AIFC" : "AIFF");
        id (b, "COMM");
        be (b, std::uint32_t (comm.size()), 4);
        b.insert (b.end(), comm.begin(), comm.end());
        id (b, "SSND");
        // The 8 extra bytes are the offset and block size fields that come before the sound data.
        be (b, 8 + sound, 4);
        be (b, offset, 4);
        be (b, 0, 4);
        b.resize (b.size() + sound, 0);
        return b;
    }
};

bool plausible (const Bytes& b)
{
    return isPlausibleIrFile (b.data(), b.size());
}
} // namespace

TEST (IrHeader, WavHeadersAreCheckedAgainstTheirBytes)
{
    struct Case
    {
        const char* what;
        Wav wav;
        bool ok;
    };
    Wav extensible;
    extensible.format = 0xFFFE;
    extensible.bits = 24;
    // The cases sit close to the limits: 8 channels pass and 9 fail, 768000 Hz passes and 768001
    // fails, 7999 Hz is too low. Float is accepted at 32 bits but refused at 16 and 64.
    const Case cases[] {
        { "16-bit mono", {}, true },
        { "24-bit stereo", { 1, 2, 44100, 24 }, true },
        { "32-bit float", { 3, 1, 96000, 32 }, true },
        { "8 channels at 768 kHz", { 1, 8, 768000, 16 }, true },
        { "extensible PCM", extensible, true },
        { "extensible float", { 0xFFFE, 2, 48000, 32, 4, 0x3, 3 }, true },
        { "no channel", { 1, 0 }, false },
        { "0x8000 channels", { 1, 0x8000 }, false },
        { "9 channels", { 1, 9 }, false },
        { "zero bits", { 1, 1, 48000, 0 }, false },
        { "12 bits", { 1, 1, 48000, 12 }, false },
        { "64-bit float", { 3, 1, 48000, 64 }, false },
        { "16-bit float", { 3, 1, 48000, 16 }, false },
        { "rate 0", { 1, 1, 0 }, false },
        { "rate 7999", { 1, 1, 7999 }, false },
        { "rate 768001", { 1, 1, 768001 }, false },
        { "compressed format", { 2 }, false },
        { "no frame", { 1, 1, 48000, 16, 0 }, false },
        { "undefined speaker bits", { 0xFFFE, 1, 48000, 16, 4, 0x80000000u }, false },
        { "ambisonic sub-format", { 0xFFFE, 1, 48000, 16, 4, 0x4, 2 }, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (plausible (c.wav.bytes()), c.ok) << c.what;

    Wav beyond;
    beyond.rate = 768000;
    beyond.declaredBytes = 4000000; // 2 million samples in a 60-byte file
    EXPECT_FALSE (plausible (beyond.bytes()));
    Wav truncated;
    truncated.missingBytes = 1;
    EXPECT_FALSE (plausible (truncated.bytes()));
    Wav odd;
    odd.bits = 8;
    odd.frames = 3; // the pad byte after the odd data chunk may be missing at the end
    EXPECT_TRUE (plausible (odd.bytes()));

    auto twoFormats = Wav {}.bytes();
    // The format chunk lies after the 12-byte outer header and takes 8 + 16 bytes, hence 12 to 36.
    // Inserting the copy at 36 puts it directly before the data chunk.
    const Bytes fmt (twoFormats.begin() + 12, twoFormats.begin() + 36);
    twoFormats.insert (twoFormats.begin() + 36, fmt.begin(), fmt.end());
    EXPECT_FALSE (plausible (twoFormats));
    const auto good = Wav {}.bytes();
    EXPECT_FALSE (plausible (Bytes (good.begin(), good.begin() + 36))); // no data chunk
    EXPECT_FALSE (isPlausibleIrFile (nullptr, 0));
}

TEST (IrHeader, AiffHeadersAreCheckedAgainstTheirBytes)
{
    struct Case
    {
        const char* what;
        Aiff aiff;
        bool ok;
    };
    const Case cases[] {
        { "16-bit mono", {}, true },
        { "24-bit stereo", { 2, 4, 24 }, true },
        { "AIFC none", { 1, 4, 16, 0x400E, "NONE" }, true },
        { "AIFC sowt", { 1, 4, 16, 0x400E, "sowt" }, true },
        { "AIFC float", { 1, 4, 32, 0x400E, "fl32" }, true },
        { "offset inside the sound chunk", { 1, 4, 16, 0x400E, nullptr, 6 }, true },
        { "0x8000 channels", { 0x8000 }, false },
        { "no channel", { 0 }, false },
        { "zero bits", { 1, 4, 0 }, false },
        { "no frame", { 1, 0 }, false },
        { "rate far above", { 1, 4, 16, 0x4030 }, false },
        { "rate below 8000", { 1, 4, 16, 0x400A }, false },
        { "infinite rate", { 1, 4, 16, 0x7FFF }, false },
        { "AIFC compressed", { 1, 4, 16, 0x400E, "ima4" }, false },
        { "AIFC float of 16 bits", { 1, 4, 16, 0x400E, "fl32" }, false },
        { "frames beyond the sound chunk", { 1, 4, 16, 0x400E, nullptr, 0, 1 }, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (plausible (c.aiff.bytes()), c.ok) << c.what;

    // The 38-byte file of 0x8000 channels and no sound chunk.
    const Bytes header { 'F', 'O', 'R', 'M', 0, 0, 0, 30, 'A', 'I', 'F', 'F', 'C', 'O', 'M', 'M', 0, 0, 0, 18,
                         0x80, 0x00, 0, 0, 0, 64, 0, 16, 0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0 };
    // The outer length of 30 and the COMM length of 18 both fit the file, so the refusal has to
    // come from the channel count or the absent sound chunk.
    EXPECT_FALSE (plausible (header));
}

namespace
{
/** The bytes with one more chunk at their end (its length in the file's byte order, a pad byte
    after an odd body). */
Bytes withChunk (Bytes b, bool bigEndian, const char* chunkId, const Bytes& body)
{
    // The parameter b is a copy, so callers can reuse their base file. The length written excludes
    // the pad byte, and both default files have an even size, so the new chunk starts on an even
    // offset.
    id (b, chunkId);
    (bigEndian ? be : le) (b, std::uint32_t (body.size()), 4);
    b.insert (b.end(), body.begin(), body.end());
    if (body.size() % 2 != 0)
        b.push_back (0);
    return b;
}

// Takes a std::string so that a body can contain NUL bytes when the caller gives the length; a
// bare literal would end at its first NUL.
Bytes text (const std::string& s)
{
    return Bytes (s.begin(), s.end());
}
} // namespace

TEST (IrHeader, ChunksTheFrameworkReadsFurtherAreChecked)
{
    // Cue points: identifier, position, text length (a byte), text padded to an even total.
    Bytes twoCues { 0, 2 };
    for (const auto& cue : { Bytes { 0, 1, 0, 0, 0, 0, 0, 0 }, Bytes { 0, 2, 0, 0, 0, 9, 3, 'a', 'b', 'c' } })
        twoCues.insert (twoCues.end(), cue.begin(), cue.end());
    // Comments: time stamp, marker, text length (two bytes), text padded to an even length.
    const Bytes comment { 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 'a', 'b', 'c', 0 };
    struct Case
    {
        const char* what;
        bool aiff;
        const char* chunk;
        Bytes body;
        bool ok;
    };
    // The same text is refused in iXML and axml but accepted in LIST, so the chunk's name decides
    // how its body is read. Counts and text lengths must fit the body: a count of 65535 with
    // nothing after it fails, and so does a text of 9 bytes where one remains.
    const Case cases[] {
        { "iXML element", false, "iXML", text ("<BWFXML><NOTE>x</NOTE></BWFXML>"), true },
        { "axml element", false, "axml", text ("<ebuCoreMain/>"), true },
        { "empty iXML", false, "iXML", {}, true },
        { "iXML of NUL bytes", false, "iXML", Bytes (4, 0), true },
        { "iXML element then NUL padding", false, "iXML", text (std::string ("<a/>\0\0", 6)), true },
        { "iXML processing instruction in an element", false, "iXML", text ("<a><?a?>x</a>"), false },
        { "axml processing instruction in an element", false, "axml", text ("<a><?a?>x</a>"), false },
        { "iXML ending inside a UTF-8 sequence", false, "iXML", text ("<a>\xE2\x82"), false },
        { "other chunks are not read as XML", false, "LIST", text ("<a><?a?>x</a>"), true },
        { "two cue points", true, "MARK", twoCues, true },
        { "no cue point", true, "MARK", { 0, 0 }, true },
        { "one comment", true, "COMT", comment, true },
        { "no comment", true, "COMT", { 0, 0 }, true },
        { "65535 cue points in two bytes", true, "MARK", { 0xFF, 0xFF }, false },
        { "65535 comments in two bytes", true, "COMT", { 0xFF, 0xFF }, false },
        { "comment count without its chunk", true, "COMT", {}, false },
        { "cue point text beyond its chunk", true, "MARK", { 0, 1, 0, 1, 0, 0, 0, 0, 9, 'a' }, false },
        { "comment text beyond its chunk", true, "COMT", { 0, 1, 0, 0, 0, 0, 0, 0, 0, 9, 'a', 0 }, false },
    };
    for (const auto& c : cases)
    {
        // The aiff flag selects both the base file and the byte order of the appended length,
        // which have to agree.
        const auto base = c.aiff ? Aiff {}.bytes() : Wav {}.bytes();
        EXPECT_EQ (plausible (withChunk (base, c.aiff, c.chunk, c.body)), c.ok) << c.what;
    }

    // Metadata chunks of 64 KiB together pass, a byte more is refused, however it is split.
    const auto filler = [] (std::size_t n) { return Bytes (n, 0); };
    const auto aiff = Aiff {}.bytes();
    const auto wav = Wav {}.bytes();
    EXPECT_TRUE (plausible (withChunk (aiff, true, "INST", filler (65536))));
    EXPECT_FALSE (plausible (withChunk (aiff, true, "INST", filler (65537))));
    // The COMT body is valid by itself, with a count of 0; the sum 65530 + 8 = 65538 is what goes
    // over 65536.
    EXPECT_FALSE (plausible (withChunk (withChunk (aiff, true, "cate", filler (65530)), true, "COMT", { 0, 0, 0, 0, 0, 0, 0, 0 })));
    // 60000 + 5536 is exactly 65536, so the two 8-byte chunk headers do not count towards the
    // limit.
    EXPECT_TRUE (plausible (withChunk (withChunk (wav, false, "LIST", filler (60000)), false, "cue ", filler (5536))));
    EXPECT_FALSE (plausible (withChunk (withChunk (wav, false, "LIST", filler (60000)), false, "cue ", filler (5537))));
    EXPECT_TRUE (plausible (withChunk (wav, false, "JUNK", filler (100000)))); // not read as metadata
    // An empty comment takes 8 bytes: time stamp 4, marker 2, text length 2. The count matches the
    // contents, but the body of 524282 bytes is far beyond the 64 KiB limit.
    Bytes manyComments (2 + 8 * 65535, 0); // 65535 empty comments that fit their chunk
    manyComments[0] = manyComments[1] = 0xFF;
    EXPECT_FALSE (plausible (withChunk (aiff, true, "COMT", manyComments)));
}
