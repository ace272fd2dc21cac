/*
 * Checks how recipe texts become `cabir::State` values: which texts are accepted, what the
 * accepted ones yield, and what a recipe holds when a key is left out. A table of small documents
 * goes through `parseRecipe`, which gives a recipe or nothing. A second test drives `TomlReader`
 * directly, where problems are collected in one list shared by a reader and its children. The
 * remaining tests cover the variant that falls back to a default recipe, and the defaults and
 * equality that the other tests rely on.
 */
#include "synth/Recipe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
// The smallest text that is accepted. It ends at the top level, so a case can append plain keys
// directly, but once it has opened a table header the following keys belong to that table.
const std::string head = "cabir = 1\nbox = \"4x10-classic\"\n";

struct Case
{
    const char* what;
    std::string text;
    bool valid;
    // Called only when the text was accepted, so for an invalid case it is a filler.
    std::function<bool (const cabir::State&)> check;
};

// For cases where acceptance is all that matters.
bool any (const cabir::State&) { return true; }
} // namespace

// Filter slopes are whole numbers from 6 to 48, moved to the nearest of 6, 12, 24 and 48, with a
// tie going up. So 9, midway between 6 and 12, becomes 12; 20 becomes 24; 35 stays below the
// midpoint of 24 and 48 and becomes 24; 36 is that midpoint and becomes 48. A slope of 5 is
// refused and not raised to 6.
TEST (RecipeReader, DocumentsTable)
{
    // One known key with a wrong type or a value out of range refuses the whole text, while an
    // unknown key is let through. `horn_db` takes whole numbers only, so -6.0 fails, but `blend`
    // takes 1 as well as 1.0. `back` is more lenient: a word it does not know, such as "Open",
    // counts as the box's own back. `shift` is read under `mic.b` alone and ignored under `mic.a`.
    // A microphone model must suit the kind of box even while that microphone is off.
    const Case cases[] = {
        { "minimal", head, true, [] (const cabir::State& s) {
              // Compares the whole recipe, so a reader that touched any field without a key in the
              // text would be caught.
              cabir::State d;
              d.box = "4x10-classic";
              return s == d;
          } },
        { "empty text", "", false, any },
        { "comments only", "# nothing\n", false, any },
        { "preset keys before cabir", "name = \"ROCK · X\"\nstyle = \"Rock\"\n" + head, true, any },
        { "version 2", "cabir = 2\nbox = \"4x10-classic\"\n", false, any },
        { "version float", "cabir = 1.0\nbox = \"4x10-classic\"\n", false, any },
        { "version string", "cabir = \"1\"\nbox = \"4x10-classic\"\n", false, any },
        { "no box", "cabir = 1\n", false, any },
        { "empty box", "cabir = 1\nbox = \"\"\n", false, any },
        { "unknown box", "cabir = 1\nbox = \"3x9-odd\"\n", false, any },
        { "box in capitals", "cabir = 1\nbox = \"4X10-CLASSIC\"\n", false, any },
        { "guitar box", "cabir = 1\nbox = \"4x12-closed\"\n", true, any },
        { "horn_db -12", head + "horn_db = -12\n", true, [] (const cabir::State& s) { return s.horn_db == -12.0; } },
        { "horn_db -13", head + "horn_db = -13\n", false, any },
        { "horn_db float", head + "horn_db = -6.0\n", false, any },
        { "horn_db -6.5", head + "horn_db = -6.5\n", false, any },
        { "blend integer", head + "blend = 1\n", true, [] (const cabir::State& s) { return s.blend == 1.0; } },
        { "blend above 1", head + "blend = 1.0001\n", false, any },
        { "blend negative zero", head + "blend = -0.0\n", true,
          [] (const cabir::State& s) { return s.blend == 0.0 && std::signbit (s.blend); } },
        { "distance minimum", head + "[mic.a]\ndistance = 0.001\n", true, [] (const cabir::State& s) { return s.a.distance == 0.001; } },
        { "distance below", head + "[mic.a]\ndistance = 0.0009\n", false, any },
        { "x 1.5", head + "[mic.b]\nx = 1.5\n", true, [] (const cabir::State& s) { return s.b.x == 1.5; } },
        { "x 1.6", head + "[mic.b]\nx = 1.6\n", false, any },
        { "huge integer number", head + "blend = 900719925474100\n", false, any },
        { "high_pass integer", head + "[eq]\nhigh_pass = 80\n", true, [] (const cabir::State& s) { return s.eq.high_pass == 80.0; } },
        { "slope 20", head + "[eq]\nhigh_pass_slope = 20\n", true, [] (const cabir::State& s) { return s.eq.high_pass_slope == 24; } },
        { "slope 9", head + "[eq]\nhigh_pass_slope = 9\n", true, [] (const cabir::State& s) { return s.eq.high_pass_slope == 12; } },
        { "slope 36", head + "[eq]\nhigh_pass_slope = 36\n", true, [] (const cabir::State& s) { return s.eq.high_pass_slope == 48; } },
        { "slope 35", head + "[eq]\nhigh_pass_slope = 35\n", true, [] (const cabir::State& s) { return s.eq.high_pass_slope == 24; } },
        { "slope 6", head + "[eq]\nlow_pass_slope = 6\n", true, [] (const cabir::State& s) { return s.eq.low_pass_slope == 6; } },
        { "slope 48", head + "[eq]\nlow_pass_slope = 48\n", true, [] (const cabir::State& s) { return s.eq.low_pass_slope == 48; } },
        { "slope 5", head + "[eq]\nhigh_pass_slope = 5\n", false, any },
        { "slope float", head + "[eq]\nhigh_pass_slope = 12.0\n", false, any },
        { "bell values", head + "[eq.bell2]\nhz = 1000\ndb = -3.5\nq = 0.7\n", true,
          [] (const cabir::State& s) { return s.eq.bell[1].hz == 1000 && s.eq.bell[1].db == -3.5 && s.eq.bell[1].q == 0.7; } },
        { "bell q too small", head + "[eq.bell3]\nq = 0.09\n", false, any },
        { "back own", head + "back = \"own\"\n", true, [] (const cabir::State& s) { return s.back == -1; } },
        { "back Open", head + "back = \"Open\"\n", true, [] (const cabir::State& s) { return s.back == -1; } },
        { "back half", head + "back = \"half\"\n", true, [] (const cabir::State& s) { return s.back == 3; } },
        { "back ported", head + "back = \"ported\"\n", true, [] (const cabir::State& s) { return s.back == 1; } },
        { "back integer", head + "back = 1\n", false, any },
        { "shift under mic.a", head + "[mic.a]\nshift = 1.0\n", true, [] (const cabir::State& s) { return s.shift == 0.0; } },
        { "shift under mic.b", head + "[mic.b]\nshift = -2\n", true, [] (const cabir::State& s) { return s.shift == -2.0; } },
        { "mic b off with a foreign model", head + "[mic.b]\non = false\nmodel = \"e906\"\n", false, any },
        { "mic a with empty model", head + "[mic.a]\nmodel = \"\"\n", true, [] (const cabir::State& s) { return s.a.model.empty(); } },
        { "guitar mic on a guitar box", "cabir = 1\nbox = \"2x12-open\"\n[mic.a]\nmodel = \"e906\"\n", true, any },
        { "model wrong type", head + "[mic.a]\nmodel = 57\n", false, any },
        { "mic header twice", head + "[mic.a]\n[mic.a]\n", false, any },
        { "dotted mic.a then header", head + "mic.a.on = true\n[mic.a]\n", false, any },
        { "mic.a then mic", head + "[mic.a]\non = false\n[mic]\n", true, [] (const cabir::State& s) { return ! s.a.on; } },
        { "inline microphones", head + "mic = { a = { on = false, x = 0.5 }, b = { on = true, model = \"u47\" } }\n", true,
          [] (const cabir::State& s) { return ! s.a.on && s.a.x == 0.5 && s.b.on && s.b.model == "u47"; } },
        { "mic as array of tables", head + "[[mic]]\n", false, any },
        { "mic as a value", head + "mic = 1\n", false, any },
        { "eq as a string", head + "eq = \"on\"\n", false, any },
        { "bell as an array", head + "[eq]\nbell1 = [1]\n", false, any },
        { "unknown keys anywhere", head + "colour = \"red\"\n[mic.a]\nfoo = 1\n[extra]\nz = 1\n", true, any },
        { "wall and strings", head + "wall = true\nspeaker = \"dark\"\ncone = \"paper\"\nroom = \"hall\"\n", true,
          [] (const cabir::State& s) { return s.wall && s.speaker == "dark" && s.cone == "paper" && s.room == "hall"; } },
        { "bool wrong type", head + "horn = 1\n", false, any },
        { "crlf text", "cabir = 1\r\nbox = \"1x12-round\"\r\n", true, any },
        { "byte-order mark", "\xEF\xBB\xBF" + head, false, any },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto r = cabir::parseRecipe (c.text);
        // Also protects the check below, which must not run without a recipe. A failure here ends
        // the test, so the cases after it are not tried.
        ASSERT_EQ (r.has_value(), c.valid);
        if (r)
        {
            EXPECT_TRUE (c.check (*r));
        }
    }
}

TEST (RecipeReader, IssuesAreCollectedWithPathsAndPositions)
{
    // Holds one problem of each of three kinds: a number where `box` needs a string, the unknown
    // key `odd`, and an `x` beyond its range. The fourth issue comes from asking for a key that is
    // absent.
    const std::string text = "cabir = 1\nbox = 7\nodd = 1\n[mic.b]\nx = 3.0\n";
    auto parsed = cabir::parseToml (text.data(), text.size());
    ASSERT_TRUE (parsed.ok);
    std::vector<cabir::TomlReader::Issue> issues;
    // The severity given here is the one that unknown keys are reported with. The empty last
    // argument is the path of the root, so its keys appear without a prefix.
    cabir::TomlReader root (parsed.table, issues, cabir::TomlReader::Severity::Warning, "");
    std::string box;
    int64_t version = 0;
    // A range from 1 to 1 admits a single version.
    root.readInteger ("cabir", version, { 1, 1 }, false);
    root.readString ("box", box, false);
    // The text has no `name`, and as the last argument is false its absence is recorded as an
    // issue.
    root.readString ("name", box, false);
    const auto* mic = root.subTable ("mic");
    ASSERT_NE (mic, nullptr);
    // Each child adds its name to the path, so the value read two levels down is reported as
    // "mic.b.x".
    auto micReader = root.child (*mic, "mic");
    const auto* b = micReader.subTable ("b");
    ASSERT_NE (b, nullptr);
    auto bReader = micReader.child (*b, "b");
    double x = 0.4;
    bReader.readNumber ("x", x, { -1.5, 1.5 });
    EXPECT_EQ (x, 0.4);  // an out-of-range value leaves the default
    // Reports keys that nobody asked for, so it has to come after the reads; called earlier, it
    // would also name keys still to be read. The second call must add nothing, which the count of
    // four below confirms.
    root.finish();
    root.finish();

    ASSERT_EQ (issues.size(), 4u);
    EXPECT_EQ (issues[0].kind, cabir::TomlReader::IssueKind::WrongType);
    EXPECT_EQ (issues[0].path, "box");
    // Lines and columns count from 1, and the position is that of the value, not of the key: in
    // "box = 7" the 7 is the seventh character.
    EXPECT_EQ (issues[0].position.line, 2u);
    EXPECT_EQ (issues[0].position.column, 7u);
    EXPECT_EQ (issues[1].kind, cabir::TomlReader::IssueKind::MissingKey);
    EXPECT_EQ (issues[2].kind, cabir::TomlReader::IssueKind::OutOfRange);
    EXPECT_EQ (issues[2].path, "mic.b.x");
    EXPECT_EQ (issues[2].position.line, 5u);
    EXPECT_EQ (issues[3].kind, cabir::TomlReader::IssueKind::UnexpectedKey);
    EXPECT_EQ (issues[3].severity, cabir::TomlReader::Severity::Warning);
    EXPECT_EQ (issues[3].path, "odd");
}

TEST (RecipeReader, OrDefaultFallsBack)
{
    const auto good = cabir::parseRecipeOrDefault (juce::String::fromUTF8 ((head + "blend = 0.25\n").c_str()));
    EXPECT_TRUE (good.valid);
    EXPECT_EQ (good.recipe.blend, 0.25);

    // An empty text, an unknown box, broken syntax and a value out of range all end the same way.
    for (const char* bad : { "", "cabir = 1\nbox = \"nope\"\n", "garbage = = =", "cabir = 1\nbox = \"4x10-classic\"\nblend = 7\n" })
    {
        const auto r = cabir::parseRecipeOrDefault (juce::String (bad));
        EXPECT_FALSE (r.valid);
        // Nothing of a refused text survives. The last one names a valid box, yet the result is
        // the plain default and not that box with a default blend.
        EXPECT_TRUE (r.recipe == cabir::State {});
    }
}

TEST (RecipeValue, DefaultsAndEquality)
{
    // A key missing from a text takes the value listed here, so changing a default changes the
    // meaning of every recipe that leaves the key out.
    const cabir::State s;
    EXPECT_EQ (s.back, -1);
    EXPECT_TRUE (s.horn);
    EXPECT_EQ (s.horn_db, 0.0);
    EXPECT_TRUE (s.a.on);
    EXPECT_TRUE (s.a.model.empty());
    EXPECT_EQ (s.a.x, -0.3);
    EXPECT_EQ (s.a.distance, 0.05);
    EXPECT_FALSE (s.b.on);
    EXPECT_EQ (s.b.model, "u87");
    EXPECT_EQ (s.b.x, 0.4);
    EXPECT_EQ (s.b.distance, 0.25);
    EXPECT_EQ (s.blend, 0.5);
    EXPECT_TRUE (s.align);
    EXPECT_FALSE (s.invert);
    EXPECT_FALSE (s.eq.on);
    EXPECT_EQ (s.eq.high_pass_slope, 12);
    EXPECT_EQ (s.eq.bell[0].hz, 250.0);
    EXPECT_EQ (s.eq.bell[1].hz, 800.0);
    EXPECT_EQ (s.eq.bell[2].hz, 3500.0);
    EXPECT_EQ (s.eq.bell[2].q, 1.0);

    cabir::State::Mic m1, m2;
    m1.model = "U87";
    m2.model = "u87";
    // Model names are compared with their case.
    EXPECT_FALSE (m1 == m2);
    m1.model = "u87";
    // Numbers are compared by value, so a negative zero equals the default zero although its sign
    // bit differs.
    m1.y = -0.0;
    EXPECT_TRUE (m1 == m2);

    cabir::State a, b;
    // The last bell lies deepest in the recipe, so this shows that equality reaches into the
    // nested parts.
    b.eq.bell[2].q = 1.5;
    EXPECT_FALSE (a == b);
    // Undoes the change to the bell, so that only the shift can make the next comparison fail.
    b = a;
    b.shift = 0.1;
    EXPECT_FALSE (a == b);
}
