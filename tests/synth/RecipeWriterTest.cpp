/*
 * Pins the exact text cabir::writeToml makes from a cabir::State and checks that the text reads
 * back. Most tests start from withBox(), change one or a few fields, write, and look for whole
 * lines or fragments of the result. The reading side goes through parseRecipe or readToml, with
 * toml::parse as an independent reader of the same text. The last test joins these steps over 300
 * generated recipes. A change to key order, number of decimals, quoting or defaults in the writer
 * shows up here as a text difference.
 */
#include "../formats/TomlTestSupport.h"
#include "synth/Recipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

namespace
{
// Expected text when only the box is set. Microphone a has no model line because its model is
// empty, and wall, speaker, cone and room are absent too. The State's own shift is written last,
// inside the [mic.b] table.
const char defaultText[] =
    "cabir = 1\n"
    "box = \"4x10-classic\"\n"
    "back = \"own\"\n"
    "horn = true\n"
    "horn_db = 0\n"
    "blend = 0.500\n"
    "align = true\n"
    "invert = false\n"
    "\n"
    "[mic.a]\n"
    "on = true\n"
    "x = -0.300\n"
    "y = 0.000\n"
    "distance = 0.050\n"
    "angle = 0.0\n"
    "\n"
    "[mic.b]\n"
    "on = false\n"
    "model = \"u87\"\n"
    "x = 0.400\n"
    "y = 0.000\n"
    "distance = 0.250\n"
    "angle = 0.0\n"
    "shift = 0.000\n";

// Follows defaultText directly when the EQ is written. It opens with a newline because defaultText
// ends with just one, and a blank line has to stand before [eq].
const char eqText[] =
    "\n"
    "[eq]\n"
    "on = true\n"
    "high_pass = 0\n"
    "low_pass = 0\n"
    "high_pass_slope = 12\n"
    "low_pass_slope = 12\n"
    "\n"
    "[eq.bell1]\n"
    "hz = 250\n"
    "db = 0.0\n"
    "q = 1.00\n"
    "\n"
    "[eq.bell2]\n"
    "hz = 800\n"
    "db = 0.0\n"
    "q = 1.00\n"
    "\n"
    "[eq.bell3]\n"
    "hz = 3500\n"
    "db = 0.0\n"
    "q = 1.00\n";

// The box has to be set for a round trip: a default State has an empty one, and parseRecipe turns
// its text down.
cabir::State withBox (const char* box = "4x10-classic")
{
    cabir::State s;
    s.box = box;
    return s;
}

// Matches a complete line, so "db = 2.0" is not found inside "horn_db = 2.0". The newline put in
// front lets the first line match as well; the last line matches only if the text ends in a
// newline. Which table the line belongs to is not looked at.
bool hasLine (const std::string& text, const std::string& line)
{
    const std::string all = std::string (1, '\n').append (text);
    return all.find (std::string (1, '\n').append (line).append (1, '\n')) != std::string::npos;
}
} // namespace

TEST (RecipeWriter, DefaultRecipeText)
{
    EXPECT_EQ (cabir::writeToml (withBox()), defaultText);

    auto s = withBox();
    s.eq.on = true;
    EXPECT_EQ (cabir::writeToml (s), std::string (defaultText) + eqText);

    // EQ off but one bell moved: the whole table is written.
    auto moved = withBox();
    // Bells count from 0 in the State and from 1 in the text, so bell[1] is written under
    // [eq.bell2].
    moved.eq.bell[1].db = 2.0;
    const auto text = cabir::writeToml (moved);
    EXPECT_TRUE (hasLine (text, "[eq]"));
    EXPECT_TRUE (hasLine (text, "on = false"));
    EXPECT_TRUE (hasLine (text, "[eq.bell3]"));
    EXPECT_TRUE (hasLine (text, "db = 2.0"));

    // An empty box is still written, and the text does not read back.
    const cabir::State blank;
    const auto empty = cabir::writeToml (blank);
    EXPECT_TRUE (hasLine (empty, "box = \"\""));
    EXPECT_FALSE (cabir::parseRecipe (empty).has_value());
}

// Each case changes one field of a fresh recipe and names the single line that must result, so
// cases cannot affect each other.
TEST (RecipeWriter, FieldForms)
{
    struct Case
    {
        const char* what;
        std::function<void (cabir::State&)> change;
        const char* line;
    };
    // Halves round away from zero: -2.5 gives -3 and 0.0005 gives 0.001. The two q cases turn on
    // how doubles fall: 0.705 * 100 is exactly 70.5 and gives 0.71, while 1.005 * 100 stays just
    // under 100.5 and gives 1.00. A minus sign survives rounding to zero, so -0.0004 is written as
    // -0.000. In texts a tab stays raw, but quotes, backslashes and the control byte 0x01 are
    // escaped.
    const Case cases[] = {
        { "back above 3", [] (auto& s) { s.back = 7; }, "back = \"half\"" },
        { "negative back", [] (auto& s) { s.back = -5; }, "back = \"own\"" },
        { "closed back", [] (auto& s) { s.back = 0; }, "back = \"closed\"" },
        { "horn level rounds half down away", [] (auto& s) { s.horn_db = -2.5; }, "horn_db = -3" },
        { "horn level rounds half up away", [] (auto& s) { s.horn_db = 2.5; }, "horn_db = 3" },
        { "blend half up", [] (auto& s) { s.blend = 0.0005; }, "blend = 0.001" },
        { "blend three decimals", [] (auto& s) { s.blend = 0.12345; }, "blend = 0.123" },
        { "negative zero", [] (auto& s) { s.a.x = -0.0; }, "x = -0.000" },
        { "tiny negative", [] (auto& s) { s.a.x = -0.0004; }, "x = -0.000" },
        { "bell db", [] (auto& s) { s.eq.bell[0].db = -0.04; }, "db = -0.0" },
        { "q exactly half", [] (auto& s) { s.eq.bell[0].q = 0.705; }, "q = 0.71" },
        { "q just below half", [] (auto& s) { s.eq.bell[0].q = 1.005; }, "q = 1.00" },
        { "cone", [] (auto& s) { s.cone = "paper"; }, "cone = \"paper\"" },
        { "tab in a text", [] (auto& s) { s.speaker = "a\tb"; }, "speaker = \"a\tb\"" },
        { "quote and backslash", [] (auto& s) { s.room = "a\"b\\c"; }, "room = \"a\\\"b\\\\c\"" },
        { "control byte", [] (auto& s) { s.room = std::string ("a\x01", 2); }, "room = \"a\\u0001\"" },
        { "shift", [] (auto& s) { s.shift = -1.25; }, "shift = -1.250" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto s = withBox();
        c.change (s);
        EXPECT_TRUE (hasLine (cabir::writeToml (s), c.line)) << cabir::writeToml (s);
    }
}

TEST (RecipeWriter, OptionalKeysAndTheirOrder)
{
    auto s = withBox();
    // The bare word is searched for, so neither a key nor a value containing it may appear
    // anywhere in the text.
    EXPECT_EQ (cabir::writeToml (s).find ("speaker"), std::string::npos);
    EXPECT_EQ (cabir::writeToml (s).find ("wall"), std::string::npos);

    s.wall = true;
    // The searched text spans several lines, which fixes the position of wall between back and
    // horn as well as its form. With speaker set below, that line comes directly before wall.
    EXPECT_NE (cabir::writeToml (s).find ("back = \"own\"\nwall = true\nhorn"), std::string::npos);
    s.speaker = "dark";
    EXPECT_NE (cabir::writeToml (s).find ("speaker = \"dark\"\nwall = true\n"), std::string::npos);

    // An empty model is left out; microphone b then reads back as u87.
    auto b = withBox();
    b.b.model.clear();
    const auto text = cabir::writeToml (b);
    EXPECT_EQ (text.find ("model"), std::string::npos);
    const auto back = cabir::parseRecipe (text);
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (back->b.model, "u87");
}

TEST (RecipeWriter, MultiLineTextsRoundTrip)
{
    auto s = withBox();
    // Holds line breaks, quotes inside a line and a quote as the last character, which sits right
    // against the closing delimiter.
    s.room = "line one\nline \"two\"\n\"";
    const auto text = cabir::writeToml (s);
    // TOML drops a newline that directly follows the opening three quotes, so the writer's extra
    // one does not become part of the room text. Quotes within a line stay plain; the final one is
    // escaped to keep it apart from the closing delimiter.
    EXPECT_NE (text.find ("room = \"\"\"\nline one\nline \"two\"\n\\\"\"\"\""), std::string::npos) << text;
    const auto back = cabir::parseRecipe (text);
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (back->room, s.room);
    EXPECT_NO_THROW (toml::parse (text));
}

TEST (RecipeWriter, TextsLikeTableHeadersReadBackUnchanged)
{
    // A text that holds the writer's own table headers stays a text.
    using Field = std::string cabir::State::*;
    const Field fields[] { &cabir::State::box, &cabir::State::room, &cabir::State::speaker, &cabir::State::cone };
    // The headers stand at the very start, after a leading newline, and in the middle. The leading
    // newline is the delicate one, since TOML drops the first newline of a multi-line string and
    // the text's own must survive.
    for (const std::string text : { "[mic]\n\n[mic.a]", "\n[mic]\n\n[mic.a]\n", "x\n[mic.b]\n[eq]" })
    {
        for (const auto field : fields)
        {
            auto s = withBox();
            s.*field = text;
            const auto written = cabir::writeToml (s);
            const auto back = cabir::readToml (written.data(), written.size());
            ASSERT_TRUE (back.has_value()) << written;
            EXPECT_EQ ((*back).*field, text) << written;
            // Writing the recipe just read must give the same bytes, so repeated saving does not
            // alter the text.
            EXPECT_EQ (cabir::writeToml (*back), written);
        }
    }
}

// One bad field empties the whole result instead of dropping or altering its line, so a caller can
// tell failure by the empty string.
TEST (RecipeWriter, UnwritableValuesGiveAnEmptyText)
{
    // The byte 0xFF cannot occur in UTF-8, and 0xC3 alone is a lead byte without its continuation.
    // NaN and infinity are refused, and so is 1e13, although it is finite. The room text is one
    // byte longer than 65536.
    const std::function<void (cabir::State&)> changes[] = {
        [] (auto& s) { s.a.model = "sm\xFF"; },
        [] (auto& s) { s.speaker = std::string (1, char (0xC3)); },
        [] (auto& s) { s.blend = std::numeric_limits<double>::quiet_NaN(); },
        [] (auto& s) { s.a.x = 1e13; },
        [] (auto& s) { s.horn_db = std::numeric_limits<double>::infinity(); },
        [] (auto& s) { s.room = std::string (65537, 'r'); },
    };
    for (const auto& change : changes)
    {
        auto s = withBox();
        change (s);
        EXPECT_EQ (cabir::writeToml (s), "");
    }
}

// Recipes with values on the writer's grid come back equal, and the reference reader accepts the
// same text with the same values.
TEST (RecipeWriter, WrittenRecipesReadBackEqual)
{
    // The fixed seed repeats the same recipes on each run with a given standard library, so a
    // failure can be reproduced.
    std::mt19937 rng (1234);
    auto pick = [&] (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); };
    const char* bassMics[] = { "", "md421", "sm57", "re20", "d112", "u87", "u47", "ribbon" };
    const char* guitarMics[] = { "", "sm57", "e906", "md421", "re20", "u87", "ribbon" };
    const char* bassBoxes[] = { "1x15-classic", "8x10-classic", "4x6-neo", "2x15-light", "1x12-round" };
    const char* guitarBoxes[] = { "4x12-closed", "2x12-vertical", "1x10-open" };
    for (int n = 0; n < 300; ++n)
    {
        const bool guitar = n % 3 == 0;
        cabir::State s;
        s.box = guitar ? guitarBoxes[pick (0, 2)] : bassBoxes[pick (0, 4)];
        s.back = pick (-1, 3);
        s.speaker = guitar && pick (0, 1) ? "scoop" : "";
        s.wall = pick (0, 1) != 0;
        s.cone = pick (0, 1) ? "paper" : "";
        s.horn = pick (0, 1) != 0;
        s.horn_db = pick (-12, 0);
        // An integer divided by 1000.0 is the double nearest to that three-decimal number, the
        // same one a correct reader gets from the text: 123 becomes 0.123 and is written as 0.123.
        // Values off this grid would be rounded by the writer and fail the equality check below.
        s.blend = pick (0, 1000) / 1000.0;
        s.align = pick (0, 1) != 0;
        s.invert = pick (0, 1) != 0;
        s.shift = pick (-2000, 2000) / 1000.0;
        for (auto* m : { &s.a, &s.b })
        {
            m->on = pick (0, 1) != 0;
            // The draw starts at 1 and so skips the empty name at index 0. Only microphone a is
            // cleared, about one time in four, because an empty model of b reads back as u87 and
            // would not compare equal.
            m->model = guitar ? guitarMics[pick (1, 6)] : bassMics[pick (1, 7)];
            if (m == &s.a && pick (0, 3) == 0)
                m->model.clear();
            m->x = pick (-1500, 1500) / 1000.0;
            m->y = pick (-1500, 1500) / 1000.0;
            m->distance = pick (1, 2000) / 1000.0;
            m->angle = pick (0, 900) / 10.0;
        }
        // About half the recipes keep the default EQ, which covers the text without an [eq] table.
        // In the others, on may be drawn false while the remaining values still have to survive.
        if (pick (0, 1))
        {
            s.eq.on = pick (0, 1) != 0;
            s.eq.high_pass = pick (0, 2000);
            s.eq.low_pass = pick (0, 24000);
            const int slopes[] = { 6, 12, 24, 48 };
            s.eq.high_pass_slope = slopes[pick (0, 3)];
            s.eq.low_pass_slope = slopes[pick (0, 3)];
            for (auto& bell : s.eq.bell)
            {
                bell.hz = pick (20, 20000);
                bell.db = pick (-240, 240) / 10.0;
                bell.q = pick (10, 2000) / 100.0;
            }
        }
        const auto text = cabir::writeToml (s);
        SCOPED_TRACE (text);
        const auto back = cabir::parseRecipe (text);
        ASSERT_TRUE (back.has_value());
        EXPECT_TRUE (*back == s);

        // Compares the project's own parser with toml::parse value by value. An empty string from
        // compareTable means no difference; otherwise its text appears in the failure message.
        const auto ours = cabir::parseToml (text.data(), text.size());
        ASSERT_TRUE (ours.ok);
        toml::table ref;
        ASSERT_NO_THROW (ref = toml::parse (text));
        EXPECT_EQ (tomltest::compareTable (ours.table, ref, ""), "");
    }
}
