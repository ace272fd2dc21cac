/*
 * Checks the NAMZ readers against hand-written bytes and containers built with the fixtures.
 * Typically a container is built once and the same bytes go through decode, which yields the
 * config and separate tensors, and through unpack, which yields JSON text with the weights written
 * back in. On malformed input both must refuse. Failure looks different in each: no value from
 * decode, an empty result from unpack and readMeta.
 */
#include "stage/Namz.h"

#include "NamzFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using stagetest::assemble;
using stagetest::Bytes;
using stagetest::ContainerSpec;

namespace
{
std::string text (const std::vector<std::byte>& bytes)
{
    return std::string (reinterpret_cast<const char*> (bytes.data()), bytes.size());
}

// The worked 41-byte container: version 1, float32, unshuffled, config {"weights":0}, one tensor [1, 2].
const Bytes kWorked { 0x4E, 0x41, 0x4D, 0x5A, 0x01, 0x00, 0x00, 0x00,
                      0x0D, 0x00, 0x00, 0x00,
                      '{', '"', 'w', 'e', 'i', 'g', 'h', 't', 's', '"', ':', '0', '}',
                      0x01, 0x00, 0x00, 0x00,
                      0x02, 0x00, 0x00, 0x00,
                      0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40 };

// The same container with another encoding/flags byte and payload.
Bytes variant (std::uint8_t encoding, std::uint8_t flags, Bytes payload)
{
    // The first 33 bytes are everything before the payload: 8 of header, 4 + 13 for the config
    // length and text, 4 for the number of tensors and 4 for the one count. That count stays 2, so
    // a valid payload holds two elements in the chosen encoding.
    Bytes b;
    b.reserve (33 + payload.size());
    b.assign (kWorked.begin(), kWorked.begin() + 33);
    b[6] = encoding;
    b[7] = flags;
    b.insert (b.end(), payload.begin(), payload.end());
    return b;
}

// Assembles to the same bytes as kWorked; tests change fields from here.
ContainerSpec simpleSpec()
{
    ContainerSpec s;
    s.config = R"({"weights":0})";
    s.counts = { 2 };
    s.payload = stagetest::encodePayload ({ 1.0f, 2.0f }, false, false);
    return s;
}

// Passes kMaxWeights rather than a tight limit, so for these small containers a refusal comes from
// the bytes themselves.
bool decodes (const Bytes& b)
{
    return namz::decode (b.data(), b.size(), namz::kMaxWeights).has_value();
}

bool unpacks (const Bytes& b)
{
    return ! namz::unpack (b.data(), b.size(), namz::kMaxTextBytes).empty();
}
} // namespace

// The cases spell the same two weights, so one set of expectations serves them. Only bit 0 of
// flags selects shuffling: 0xFE has it clear, and its other bits do not cause a refusal.
TEST (Namz, WorkedContainerAndItsEncodingsReadTheSame)
{
    ASSERT_EQ (kWorked.size(), 41u);
    const struct
    {
        const char* name;
        Bytes bytes;
    } cases[] = {
        { "float32", kWorked },
        { "float32 shuffled", variant (0, 1, { 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x3F, 0x40 }) },
        { "float16", variant (1, 0, { 0x00, 0x3C, 0x00, 0x40 }) },
        { "float16 shuffled", variant (1, 1, { 0x00, 0x00, 0x3C, 0x40 }) },
        { "flags 0xFE read unshuffled", variant (0, 0xFE, { 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40 }) },
    };
    EXPECT_EQ (cases[2].bytes.size(), 37u);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_TRUE (namz::isNamz (c.bytes.data(), c.bytes.size()));
        const auto unpacked = namz::unpack (c.bytes.data(), c.bytes.size(), namz::kMaxTextBytes);
        EXPECT_EQ (text (unpacked), R"({"weights":[1.0,2.0]})");
        EXPECT_EQ (unpacked.size(), 21u);

        const auto decoded = namz::decode (c.bytes.data(), c.bytes.size(), namz::kMaxWeights);
        ASSERT_TRUE (decoded);
        EXPECT_EQ (decoded->config, nlohmann::json::parse (R"({"weights":0})"));
        ASSERT_EQ (decoded->tensors.size(), 1u);
        EXPECT_EQ (decoded->tensors[0], (std::vector<float> { 1.0f, 2.0f }));
        const auto* w = decoded->weightsOf (decoded->config);
        ASSERT_NE (w, nullptr);
        // The result points into tensors instead of at a copy, so it is valid only while decoded
        // lives.
        EXPECT_EQ (w, &decoded->tensors[0]);
    }
}

TEST (Namz, MalformedContainersFailEveryReader)
{
    auto with = [] (auto change) {
        auto s = simpleSpec();
        change (s);
        return assemble (s);
    };
    Bytes headerOnly (kWorked.begin(), kWorked.begin() + 8);
    Bytes longer = kWorked;
    longer.push_back (0);
    Bytes shorter (kWorked.begin(), kWorked.end() - 1);
    Bytes wrongMagic = kWorked;
    wrongMagic[3] = 'Y';

    // Index N is 1 here, the first past a table of one tensor. Three counted elements need 12
    // bytes where the payload has 8. In float16, 0x7C00 is infinity and 0x7E00 a NaN; 00 00 C0 7F
    // is a float32 NaN. The empty config case also clears counts and payload, which leaves the
    // empty text as its only defect.
    const struct
    {
        const char* name;
        Bytes bytes;
    } cases[] = {
        { "three bytes", { 'N', 'A', 'M' } },
        { "wrong magic", wrongMagic },
        { "header only", headerOnly },
        { "version 0", with ([] (ContainerSpec& s) { s.version = 0; }) },
        { "version 3", with ([] (ContainerSpec& s) { s.version = 3; }) },
        { "reserved 1", with ([] (ContainerSpec& s) { s.reserved = 1; }) },
        { "encoding 2", with ([] (ContainerSpec& s) { s.encoding = 2; }) },
        { "payload one byte long", longer },
        { "payload one byte short", shorter },
        { "odd float16 payload", variant (1, 0, { 0x00, 0x3C, 0x00 }) },
        { "float16 infinity", variant (1, 0, { 0x00, 0x3C, 0x00, 0x7C }) },
        { "float16 NaN", variant (1, 0, { 0x00, 0x7E, 0x00, 0x40 }) },
        { "float32 NaN", variant (0, 0, { 0x00, 0x00, 0xC0, 0x7F, 0x00, 0x00, 0x00, 0x40 }) },
        { "index -1", with ([] (ContainerSpec& s) { s.config = R"({"weights":-1})"; }) },
        { "index N", with ([] (ContainerSpec& s) { s.config = R"({"weights":1})"; }) },
        { "counts exceed payload", with ([] (ContainerSpec& s) { s.counts = { 3 }; }) },
        { "trailing text after config", with ([] (ContainerSpec& s) { s.config = R"({"weights":0}x)"; }) },
        { "comment in config", with ([] (ContainerSpec& s) { s.config = R"({"weights":0/*c*/})"; }) },
        { "invalid UTF-8", with ([] (ContainerSpec& s) { s.config = "{\"a\":\"\xff\",\"weights\":0}"; }) },
        { "empty config text", with ([] (ContainerSpec& s) { s.config.clear(); s.counts.clear(); s.payload.clear(); }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_FALSE (decodes (c.bytes));
        EXPECT_FALSE (unpacks (c.bytes));
        EXPECT_TRUE (namz::readMeta (c.bytes.data(), c.bytes.size()).empty());
    }

    // Null is refused even with a plausible length, and three bytes are too few for the four-byte
    // magic.
    EXPECT_FALSE (namz::isNamz (nullptr, 41));
    EXPECT_FALSE (namz::isNamz (kWorked.data(), 3));
    EXPECT_FALSE (namz::isNamz (wrongMagic.data(), wrongMagic.size()));
    EXPECT_FALSE (namz::decode (nullptr, 41, namz::kMaxWeights));
    EXPECT_TRUE (namz::unpack (nullptr, 41, namz::kMaxTextBytes).empty());
    EXPECT_TRUE (namz::readMeta (nullptr, 41).empty());
}

TEST (Namz, WeightNodesAreIntegerWeightsMembersOnly)
{
    auto s = simpleSpec();
    // Tensor 0 is named twice, once inside an array, and both places get the full list. A float or
    // string under the same key is ordinary data and comes through unchanged.
    s.config = R"({"a":{"weights":3.0},"b":{"weights":"x"},"c":[{"weights":0}],"weights":0})";
    const auto b = assemble (s);

    EXPECT_EQ (text (namz::unpack (b.data(), b.size(), namz::kMaxTextBytes)),
               R"({"a":{"weights":3.0},"b":{"weights":"x"},"c":[{"weights":[1.0,2.0]}],"weights":[1.0,2.0]})");

    const auto decoded = namz::decode (b.data(), b.size(), namz::kMaxWeights);
    ASSERT_TRUE (decoded);
    EXPECT_EQ (decoded->weightsOf (decoded->config["a"]), nullptr);
    EXPECT_EQ (decoded->weightsOf (decoded->config["b"]), nullptr);
    EXPECT_EQ (decoded->weightsOf (decoded->config["c"]), nullptr); // an array, not an object
    EXPECT_NE (decoded->weightsOf (decoded->config["c"][0]), nullptr);
    // These nodes never went through decode, so weightsOf has to check the range itself: with one
    // tensor, only index 0 is valid.
    EXPECT_EQ (decoded->weightsOf (nlohmann::json::parse (R"({"weights":-1})")), nullptr);
    EXPECT_EQ (decoded->weightsOf (nlohmann::json::parse (R"({"weights":1})")), nullptr);
}

TEST (Namz, NamedElementsAreBoundedByMaxWeights)
{
    ContainerSpec s;
    // Both nodes name the one tensor of 10, so the config names 20 elements while the payload
    // stores 10. The limit applies to the sum: 15 covers the payload but not the 20, and 20 is
    // exactly enough. If mentions were not added up, repeated references could multiply a small
    // payload past the limit.
    s.config = R"({"a":{"weights":0},"b":{"weights":0}})";
    s.counts = { 10 };
    s.payload = stagetest::encodePayload (std::vector<float> (10, 0.5f), false, false);
    const auto b = assemble (s);

    EXPECT_FALSE (namz::decode (b.data(), b.size(), 15));
    EXPECT_TRUE (namz::decode (b.data(), b.size(), 20));
    EXPECT_FALSE (namz::decode (b.data(), b.size(), 9)); // the payload alone is over the limit
}

TEST (Namz, EmptyTableAndVersion2Header)
{
    ContainerSpec s;
    // No tensors and no payload is valid. The output has its keys sorted, so a comes before z.
    s.config = R"({"z":1,"a":[true,null]})";
    const auto v1 = assemble (s);
    const auto decoded = namz::decode (v1.data(), v1.size(), namz::kMaxWeights);
    ASSERT_TRUE (decoded);
    EXPECT_TRUE (decoded->tensors.empty());
    EXPECT_EQ (text (namz::unpack (v1.data(), v1.size(), namz::kMaxTextBytes)), R"({"a":[true,null],"z":1})");

    s.version = 2; // M = 0: the body starts at offset 10
    const auto v2 = assemble (s);
    EXPECT_TRUE (decodes (v2));
    EXPECT_EQ (text (namz::unpack (v2.data(), v2.size(), namz::kMaxTextBytes)), R"({"a":[true,null],"z":1})");
    EXPECT_TRUE (namz::readMeta (v2.data(), v2.size()).empty());

    s.meta = R"({"tone_type":"clean"})"; // metadata is skipped by decode and unpack
    const auto withMeta = assemble (s);
    EXPECT_EQ (text (namz::unpack (withMeta.data(), withMeta.size(), namz::kMaxTextBytes)), R"({"a":[true,null],"z":1})");
}

TEST (Namz, UnpackSizeLimits)
{
    const auto b = assemble (simpleSpec());
    const size_t length = 21; // {"weights":[1.0,2.0]}
    EXPECT_TRUE (namz::unpack (b.data(), b.size(), length - 1).empty());
    EXPECT_EQ (namz::unpack (b.data(), b.size(), length).size(), length);

    // A body more than 4096 bytes over the limit is refused before it is read.
    auto s = simpleSpec();
    // This config is 5022 bytes, beyond 100 + 4096, so the first call is refused early; unpacked
    // it is 5030 bytes, which fits in 6000.
    s.config = R"({"pad":")" + std::string (5000, 'x') + R"(","weights":0})";
    const auto big = assemble (s);
    EXPECT_TRUE (namz::unpack (big.data(), big.size(), 100).empty());
    EXPECT_FALSE (namz::unpack (big.data(), big.size(), 6000).empty());
}

TEST (Namz, DepthGuard)
{
    // Each level adds two characters, hence the lengths 256 and 258 for 128 and 129 levels. 128 is
    // the deepest accepted.
    auto nested = [] (int levels) { return std::string (size_t (levels), '[') + std::string (size_t (levels), ']'); };
    EXPECT_TRUE (namz::checkDepth (nested (128).data(), 256));
    EXPECT_FALSE (namz::checkDepth (nested (129).data(), 258));
    // The 200 brackets sit inside a string and must not count. The escaped quote after them must
    // not end the string either.
    const std::string inString = "{\"s\":\"" + std::string (200, '[') + "\\\"\"}";
    EXPECT_TRUE (namz::checkDepth (inString.data(), inString.size()));
    // Closing brackets at depth 0 are ignored rather than letting the count go negative.
    const std::string unbalanced = "]]]]" + nested (128);
    EXPECT_TRUE (namz::checkDepth (unbalanced.data(), unbalanced.size()));

    auto containerWith = [] (const std::string& value) {
        ContainerSpec s;
        s.config = R"({"deep":)" + value + "}"; // the object itself is one level
        return assemble (s);
    };
    // 127 arrays plus the enclosing object make 128 levels, the last depth allowed; one more fails
    // in both readers.
    EXPECT_TRUE (decodes (containerWith (nested (127))));
    EXPECT_FALSE (decodes (containerWith (nested (128))));
    EXPECT_FALSE (unpacks (containerWith (nested (128))));
}

TEST (Namz, HalfFloatsWidenExactly)
{
    EXPECT_EQ (namz::halfToFloat (0x3C00), 1.0f);
    EXPECT_EQ (namz::halfToFloat (0x0001), std::ldexp (1.0f, -24));
    // -0.0f compares equal to 0.0f, so the sign needs its own check.
    EXPECT_TRUE (std::signbit (namz::halfToFloat (0x8000)) && namz::halfToFloat (0x8000) == 0.0f);
    EXPECT_TRUE (std::isinf (namz::halfToFloat (0x7C00)));
    EXPECT_TRUE (std::isnan (namz::halfToFloat (0x7E00)));

    // Every finite binary16 value against its defining formula.
    for (std::uint32_t h = 0; h < 0x10000; ++h)
    {
        // h is 32 bits wide because a 16-bit counter would wrap before reaching 0x10000. Exponent
        // 31 holds the infinities and NaNs and is skipped.
        const int e = int ((h >> 10) & 0x1f);
        const int m = int (h & 0x3ff);
        if (e == 31)
            continue;
        // With exponent 0 the value is m * 2^-24, with no implied leading 1; otherwise it is (1 +
        // m/1024) * 2^(e-15), so 0x3C00 has e = 15, m = 0 and gives 1. A double holds these values
        // exactly, so the comparison needs no tolerance.
        const double magnitude = e == 0 ? std::ldexp (double (m), -24) : std::ldexp (1.0 + m / 1024.0, e - 15);
        const double expected = (h & 0x8000) ? -magnitude : magnitude;
        ASSERT_EQ (double (namz::halfToFloat (std::uint16_t (h))), expected) << std::hex << h;
        ASSERT_EQ (std::signbit (namz::halfToFloat (std::uint16_t (h))), (h & 0x8000) != 0) << std::hex << h;
    }
}

TEST (Namz, ReadMetaTurnsValuesIntoText)
{
    auto s = simpleSpec();
    s.version = 2;
    // A string loses its quotes, a float gets six decimals, and an array is kept as JSON text.
    s.meta = R"({"z":"Bass Amp","n":2,"m":-3,"f":-1.5,"b":true,"x":null,"a":[1]})";
    const auto b = assemble (s);
    const auto meta = namz::readMeta (b.data(), b.size());
    const std::map<std::string, std::string> expected { { "a", "[1]" },   { "b", "true" }, { "f", "-1.500000" },
                                                        { "m", "-3" },    { "n", "2" },    { "x", "null" },
                                                        { "z", "Bass Amp" } };
    EXPECT_EQ (meta, expected);

    // Version 3 is not decoded, but its metadata still lists.
    auto v3 = b;
    // Byte 4 is the version. decode refuses the new value, while readMeta still finds the metadata
    // where version 2 has it.
    v3[4] = 3;
    EXPECT_FALSE (decodes (v3));
    EXPECT_EQ (namz::readMeta (v3.data(), v3.size()).size(), 7u);

    // Not an object, or metadata past the end.
    s.meta = "[1,2]";
    const auto array = assemble (s);
    EXPECT_TRUE (namz::readMeta (array.data(), array.size()).empty());
    auto cut = b;
    // 12 bytes keep the header, the two-byte length and two bytes of text, so the stated length
    // runs past the end.
    cut.resize (12);
    EXPECT_TRUE (namz::readMeta (cut.data(), cut.size()).empty());
}

TEST (Namz, PackedDescriptionUnpacksToTheSameModel)
{
    const auto model = nlohmann::json::parse (R"({
        "version": "0.5.4", "architecture": "SlimmableContainer", "sample_rate": 48000,
        "metadata": {"loudness": -17.25},
        "config": {"submodels": [
            {"max_value": 0.5, "model": {"version": "0.5.4", "architecture": "Linear",
              "config": {"receptive_field": 3, "bias": true}, "weights": [0.5, -0.25, 0.125, 0.0625]}},
            {"max_value": 1.0, "model": {"version": "0.5.4", "architecture": "Linear",
              "config": {"receptive_field": 2, "bias": false}, "weights": [0.375, 0.75]}}]},
        "weights": []})");

    // Bit 0 of the counter selects float16 and bit 1 shuffling, so the four combinations are
    // covered; 3 also uses a version 2 header with metadata.
    for (int flags = 0; flags < 4; ++flags)
    {
        stagetest::PackOptions options;
        options.half = (flags & 1) != 0;
        options.shuffle = (flags & 2) != 0;
        options.version = flags == 3 ? 2 : 1;
        options.meta = flags == 3 ? R"({"alias":"B15"})" : "";
        SCOPED_TRACE (flags);

        const auto packed = stagetest::packNamz (model, options);
        const auto unpacked = nlohmann::json::parse (text (namz::unpack (packed.data(), packed.size(), namz::kMaxTextBytes)));
        // The weights chosen here are exact in float16 too.
        EXPECT_EQ (unpacked, model);

        const auto decoded = namz::decode (packed.data(), packed.size(), namz::kMaxWeights);
        ASSERT_TRUE (decoded);
        // The empty top-level list takes a tensor too, or it could not come back as []. config
        // sorts before weights, so packing numbers the submodels 0 and 1 and the empty list 2.
        EXPECT_EQ (decoded->tensors.size(), 3u);
        const auto* second = decoded->weightsOf (decoded->config["config"]["submodels"][1]["model"]);
        ASSERT_NE (second, nullptr);
        EXPECT_EQ (*second, (std::vector<float> { 0.375f, 0.75f }));
    }
}
