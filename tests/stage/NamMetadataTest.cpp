/*
 * Checks readNamMetadata against a slower reference that parses the whole text with nlohmann::json
 * and turns the members of the top-level "metadata" object into strings. Both sides yield a map,
 * so a text the reference refuses must give an empty map from the reader too, even when the fault
 * comes after a well-formed metadata object. One test compares with a handwritten map, one runs a
 * table of edge cases through both sides, and one does the same with randomly damaged copies of a
 * valid text.
 */
#include "stage/NamMetadata.h"

#include "stage/Namz.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>

using zephyramp::device::readNamMetadata;

namespace
{

/** The plain way: parse the whole text and take the "metadata" object's members. */
std::map<std::string, std::string> reference (const std::string& text)
{
    std::map<std::string, std::string> meta;
    if (! namz::checkDepth (text.data(), text.size()))
        return meta;

    // No callback, no exceptions and no tolerance for comments: a syntax error gives a discarded
    // value, which the next test turns into an empty map.
    auto root = nlohmann::json::parse (text, nullptr, false, false);
    // The object test comes before the lookups, and contains() before operator[], which would
    // otherwise insert a null member. With a repeated "metadata" key the last one counts, so an
    // object followed by 3 gives an empty map.
    if (root.is_discarded() || ! root.is_object() || ! root.contains ("metadata") || ! root["metadata"].is_object())
        return meta;

    for (auto& [key, value] : root["metadata"].items())
    {
        // Unsigned is tested before integer because is_number_integer() is also true for unsigned
        // values: 18446744073709551615 read as int64_t would come out as -1. Strings are taken
        // without the quotes that dump() would add, and floats get the six decimals of
        // std::to_string, so 0.5 becomes "0.500000".
        if (value.is_string())                 meta[key] = value.get<std::string>();
        else if (value.is_boolean())           meta[key] = value.get<bool>() ? "true" : "false";
        else if (value.is_number_unsigned())   meta[key] = std::to_string (value.get<std::uint64_t>());
        else if (value.is_number_integer())    meta[key] = std::to_string (value.get<std::int64_t>());
        else if (value.is_number_float())      meta[key] = std::to_string (value.get<double>());
        else                                   meta[key] = value.dump();
    }
    return meta;
}

std::map<std::string, std::string> fast (const std::string& text)
{
    return readNamMetadata (text.data(), text.size());
}

} // namespace

TEST (NamMetadata, ReadsTheMetadataObject)
{
    auto meta = fast (R"({"weights":[1,-2.5e-3,0,3E+2],"metadata":{"gear_model":"X","n":3,"f":0.5,"b":true,"z":null,"o":{"a":[1]}},"v":"0.5"})");
    EXPECT_EQ (meta, (std::map<std::string, std::string> { { "gear_model", "X" }, { "n", "3" }, { "f", "0.500000" },
                                                           { "b", "true" }, { "z", "null" }, { "o", R"({"a":[1]})" } }));
}

TEST (NamMetadata, AgreesWithAFullParse)
{
    // Many entries put the fault after the metadata, so stopping early would show up as a
    // difference. On number range, 1E-400 underflows to zero and 0.0000001e315 is a finite 1e308,
    // but 1e309 overflows and fails the parse. The last two entries nest 128 and 129 levels,
    // counting the outer object.
    const std::string texts[] = {
        R"({"metadata":{"a":"1"}})",
        "\xEF\xBB\xBF{\"metadata\":{\"a\":\"1\"}}",
        "\xEF\xBB{\"metadata\":{\"a\":\"1\"}}",
        R"( {"metadata" : { "a" : "1" } } )",
        R"({"metadata":{"a":"1"},"metadata":{"b":"2"}})",
        R"({"metadata":{"a":"1"},"metadata":3})",
        R"({"x":{"metadata":{"a":"1"}}})",
        R"([{"metadata":{"a":"1"}}])",
        R"({"\u006detadata":{"a":"1"}})",
        R"({"metadata":{"a":"\ud83d\ude00 \u00e9 \" \\ \/ \b \f \n \r \t"}})",
        R"({"metadata":{"a":"\ud83d"}})",
        R"({"metadata":{"a":"\ude00"}})",
        R"({"metadata":{"a":"\x"}})",
        "{\"metadata\":{\"a\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}}",
        "{\"metadata\":{\"a\":\"\xC0\xAF\"}}",
        "{\"metadata\":{\"a\":\"\xED\xA0\x80\"}}",
        "{\"metadata\":{\"a\":\"\xF4\x90\x80\x80\"}}",
        "{\"metadata\":{\"a\":\"\xE2\x82\"}}",
        "{\"metadata\":{\"a\":\"tab\there\"}}",
        std::string (R"({"metadata":{"a":"1"}})") + std::string (1, '\0'),
        std::string (R"({"metadata":{"a":"1)") + std::string (1, '\0') + "\"}}",
        R"({"metadata":{"a":1},"w":[01]})",
        R"({"metadata":{"a":1},"w":[1.]})",
        R"({"metadata":{"a":1},"w":[.5]})",
        R"({"metadata":{"a":1},"w":[+1]})",
        R"({"metadata":{"a":1},"w":[-]})",
        R"({"metadata":{"a":1},"w":[1e]})",
        R"({"metadata":{"a":1},"w":[1e+]})",
        R"({"metadata":{"a":1},"w":[-0, 0e0, 1E-400, 123456789012345678901234567890]})",
        R"({"metadata":{"a":1},"w":[1e309]})",
        R"({"metadata":{"a":1},"w":[1.7976931348623157e308, 0.0000001e315]})",
        R"({"metadata":{"a":1},"w":[17976931348623159e292]})",
        R"({"metadata":{"a":1e308,"b":-1,"c":18446744073709551615}})",
        R"({"metadata":{"a":1},"w":[1,]})",
        R"({"metadata":{"a":1},"w":[1 2]})",
        R"({"metadata":{"a":1},})",
        R"({"metadata":{"a":1}} x)",
        R"({"metadata":{"a":1}} // c)",
        R"({"metadata":{"a":1}}})",
        R"({"metadata":{"a":1})",
        R"({"metadata":{"a":1},"t":tru})",
        R"({"metadata":{"a":1},"t":[true,false,null,nul]})",
        R"({"metadata":{"a":1},"k":{1:2}})",
        R"({"metadata":{"a":1},"k":{"x" 2}})",
        R"({"metadata":[1]})",
        R"({"metadata":{}})",
        R"({})",
        R"("x")",
        "",
        "   ",
        std::string (129, '[') + std::string (129, ']'),
        "{\"metadata\":{\"a\":1},\"d\":" + std::string (127, '[') + std::string (127, ']') + "}",
        "{\"metadata\":{\"a\":1},\"d\":" + std::string (128, '[') + std::string (128, ']') + "}",
    };

    for (auto& t : texts)
        EXPECT_EQ (fast (t), reference (t)) << t;
}

TEST (NamMetadata, AgreesWithAFullParseOnDamagedTexts)
{
    const std::string seed = R"({"version":"0.5.4","metadata":{"gear_model":"Amp \u00e9","loudness":-18.5,"n":[1,{"k":null}]},)"
                             R"("weights":[0.125,-1e-05,3,-0,2.5E+3],"config":{"a":true,"b":false,"s":"\"q\""}})";
    // A fixed seed repeats the same damaged texts on every run, so a failure can be reproduced.
    std::mt19937 rng (7);
    // The high bytes can break UTF-8 sequences or, as C3 A9, form a valid one.
    const char alphabet[] = "{}[],:\"\\0123456789eE.+-tfnul metadata\x80\xC3\xA9\xFF";

    for (int i = 0; i < 3000; ++i)
    {
        auto text = seed;
        const int edits = 1 + (int) (rng() % 3);
        for (int e = 0; e < edits; ++e)
        {
            // The position may equal the length, which lets an insertion append. Erasing and
            // replacing skip that position, so an edit can leave the text unchanged.
            const auto at = rng() % (text.size() + 1);
            const auto c = alphabet[rng() % (sizeof (alphabet) - 1)];
            switch (rng() % 3)
            {
                case 0: if (at < text.size()) text.erase (at, 1); break;
                case 1: text.insert (at, 1, c); break;
                default: if (at < text.size()) text[at] = c; break;
            }
        }
        ASSERT_EQ (fast (text), reference (text)) << text;
    }
}
