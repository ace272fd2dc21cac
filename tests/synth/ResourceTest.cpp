/*
 * Checks the two sets of embedded resources, bass and guitar, against the data files on disk, and
 * then checks the recipes among them. The tables array lets the same loops run over both sets
 * through their name lists and lookup functions. One test covers lookup by name, hits and misses
 * alike; the next compares names, order and bytes with the files. The last parses each embedded
 * recipe, checks it against the catalog of its kind and writes it again, so a shipped recipe must
 * already be in the writer's own form.
 */
#include "synth/Catalog.h"
#include "synth/FactoryCabinets.h"
#include "synth/Recipe.h"

#include <BinaryData.h>
#include <GuitarCabData.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace
{
// names and files run in parallel: index i means the same resource in both, and count is the
// length of each. get returns the bytes and sets the size through its reference argument.
// recipeFolder is relative to the data folder.
struct Table
{
    const char* name;
    const char* const* names;
    const char* const* files;
    int count;
    const char* (*get) (const char*, int&);
    const char* recipeFolder;
};

const Table tables[] = {
    { "bass", BinaryData::namedResourceList, BinaryData::originalFilenames, BinaryData::namedResourceListSize,
      &BinaryData::getNamedResource, "recipes/bass" },
    { "guitar", GuitarCabData::namedResourceList, GuitarCabData::originalFilenames, GuitarCabData::namedResourceListSize,
      &GuitarCabData::getNamedResource, "recipes/guitar" },
};

// Binary mode keeps line endings as they are on disk. A file that cannot be opened gives an empty
// string, which then differs from any resource that has content.
std::string fileBytes (const std::filesystem::path& p)
{
    std::ifstream in (p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The resource name of a file name: dashes dropped, the extension's dot made "_", and "_" in front
// of a leading digit.
std::string resourceNameOf (const std::string& file)
{
    // For example, "1x12-closed-horn.toml" becomes "_1x12closedhorn_toml", and
    // "blues-01-1x15-fliptop.toml" becomes "blues011x15fliptop_toml".
    std::string out;
    for (char c : file)
        if (c == '.')
            out.push_back ('_');
        else if (c != '-')
            out.push_back (c);
    // A C++ identifier cannot begin with a digit.
    if (! out.empty() && out[0] >= '0' && out[0] <= '9')
        out.insert (out.begin(), '_');
    return out;
}
} // namespace

TEST (EmbeddedResources, LookupByName)
{
    // Starting from a non-zero size shows that a failed lookup sets it to 0 instead of leaving it
    // alone.
    int size = 7;
    EXPECT_EQ (BinaryData::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
    size = 7;
    EXPECT_EQ (BinaryData::getNamedResource ("", size), nullptr);
    EXPECT_EQ (size, 0);

    const char* text = BinaryData::getNamedResource ("cabinets_txt", size);
    ASSERT_NE (text, nullptr);
    EXPECT_EQ (text, BinaryData::cabinets_txt);
    EXPECT_EQ (size, BinaryData::cabinets_txtSize);
    EXPECT_EQ (text[size], '\0');  // a NUL follows every resource
    EXPECT_EQ (std::strlen (text), static_cast<size_t> (size));

    // These are near misses: the file name in place of the resource name, other capitals, a name
    // cut short, and a name that exists only in the guitar set.
    for (const char* unknown : { "cabinets.txt", "Cabinets_txt", "cabinets_tx", "guitarcabinets_txt" })
    {
        size = 7;
        EXPECT_EQ (BinaryData::getNamedResource (unknown, size), nullptr) << unknown;
        EXPECT_EQ (size, 0);
    }
    EXPECT_EQ (GuitarCabData::getNamedResource ("cabinets_txt", size), nullptr);
    EXPECT_NE (GuitarCabData::getNamedResource ("guitarcabinets_txt", size), nullptr);
    EXPECT_EQ (size, GuitarCabData::guitarcabinets_txtSize);
    EXPECT_NE (BinaryData::getNamedResource ("_1x12closedhorn_toml", size), nullptr);
    EXPECT_NE (BinaryData::getNamedResource ("blues011x15fliptop_toml", size), nullptr);
    EXPECT_NE (BinaryData::getNamedResource ("heronlogo_svg", size), nullptr);
    EXPECT_NE (BinaryData::getNamedResource ("notice_txt", size), nullptr);
}

// Every listed name finds its own file's bytes, in the documented table order.
TEST (EmbeddedResources, TablesHoldTheDataFiles)
{
    // The bass set is four other files followed by 70 recipes, the guitar set one text file and 69
    // recipes. The recipe count at the end of the next test relies on the same split, so adding a
    // recipe means changing both places.
    EXPECT_EQ (BinaryData::namedResourceListSize, 74);
    EXPECT_EQ (GuitarCabData::namedResourceListSize, 70);
    const char* bassHead[] = { "heronlogo.svg", "notice.txt", "disclaimer.txt", "cabinets.txt", "blues-01-1x15-fliptop.toml" };
    for (int i = 0; i < 5; ++i)
        EXPECT_STREQ (BinaryData::originalFilenames[i], bassHead[i]);
    EXPECT_STREQ (BinaryData::originalFilenames[44], "1x12-closed-horn.toml");
    EXPECT_STREQ (BinaryData::originalFilenames[46], "1x12-ported-horn.toml");
    EXPECT_STREQ (BinaryData::originalFilenames[73], "8x8-ported-horn.toml");
    EXPECT_STREQ (GuitarCabData::originalFilenames[0], "guitar-cabinets.txt");
    EXPECT_STREQ (GuitarCabData::originalFilenames[41], "top12-01-4x12-selfish-gene.toml");
    EXPECT_STREQ (GuitarCabData::originalFilenames[53], "1x10-open.toml");

    const std::filesystem::path data = MB_DATA_DIR;
    for (const auto& t : tables)
    {
        SCOPED_TRACE (t.name);
        std::set<std::string> seen;
        for (int i = 0; i < t.count; ++i)
        {
            const std::string file = t.files[i];
            EXPECT_EQ (t.names[i], resourceNameOf (file));
            // insert reports false for a repeated name, and a repeated name could not lead a
            // lookup to two different resources.
            EXPECT_TRUE (seen.insert (t.names[i]).second);
            int size = 0;
            const char* bytes = t.get (t.names[i], size);
            ASSERT_NE (bytes, nullptr) << file;
            auto path = data / file;
            // A file is looked for directly in the data folder first, then in the recipe folder of
            // its set.
            if (! std::filesystem::exists (path))
                path = data / t.recipeFolder / file;
            EXPECT_EQ (std::string (bytes, static_cast<size_t> (size)), fileBytes (path)) << file;
            EXPECT_EQ (bytes[size], '\0');
        }
    }
}

// Every shipped recipe is a valid recipe of its own kind, named and styled as the presets are.
TEST (ShippedRecipes, ParseAndValidate)
{
    const std::set<std::string> styles = { "Blues", "Metal", "Punk", "Rock", "Typical", "Top 12" };
    int recipes = 0;
    for (const auto& t : tables)
    {
        const bool guitar = std::string (t.name) == "guitar";
        const auto& own = guitar ? cabir::guitarCatalog() : cabir::bassCatalog();
        for (int i = 0; i < t.count; ++i)
        {
            const std::string file = t.files[i];
            // The length test has to come first: size() is unsigned, so subtracting 5 from a
            // shorter length would wrap around and make substr throw.
            if (file.size() < 5 || file.substr (file.size() - 5) != ".toml")
                continue;
            SCOPED_TRACE (file);
            ++recipes;
            int size = 0;
            const char* bytes = t.get (t.names[i], size);
            const std::string text (bytes, static_cast<size_t> (size));
            const auto r = cabir::parseRecipe (text);
            ASSERT_TRUE (r.has_value());
            EXPECT_TRUE (own.hasCabinet (r->box));
            // Searching backwards from position 0 can match only at the start, so name has to be
            // the very first key.
            EXPECT_EQ (text.rfind ("name = \"", 0), 0u);
            EXPECT_FALSE (cabir::recipeName (text).empty());
            const auto styleAt = text.find ("style = \"");
            ASSERT_NE (styleAt, std::string::npos);
            // The 9 is the length of the searched text, style = " with its opening quote; the
            // value runs from there to the next quote.
            const auto style = text.substr (styleAt + 9, text.find ('"', styleAt + 9) - styleAt - 9);
            EXPECT_EQ (styles.count (style), 1u) << style;
            // The box's size is the one the file name gives.
            const auto size0 = file.find ('x');
            // Takes the size from one character before the first x up to the next dash. In
            // "blues-01-1x15-fliptop.toml" the x is at 10 and the dash at 13, so four characters
            // from 9 give "1x15". This needs file names with a single digit before the x and no
            // earlier x.
            EXPECT_NE (r->box.find (file.substr (size0 - 1, file.find ('-', size0) - size0 + 1)), std::string::npos);
            // The text is what the writer makes of the recipe, after the two preset keys.
            const auto body = text.substr (text.find ("cabir = 1"));
            // The comparison is byte for byte, so a hand-edited recipe with other spacing, key
            // order or decimals fails even though it parses.
            EXPECT_EQ (cabir::writeToml (*r), body);
        }
    }
    // Makes sure the .toml filter did not skip recipes unnoticed.
    EXPECT_EQ (recipes, 70 + 69);
}
