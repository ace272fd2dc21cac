/*
 * Compares the built-in bass and guitar cabinet lists with tables held in the tests, then checks
 * how a list is chosen, built and first used from several threads. The two table tests walk list
 * and table by the same index, so the order of the cabinets and the numbers in their captions are
 * fixed as well as the settings. The building test feeds the builder through a resource table of
 * its own, whose texts sit in a static map that must be filled before the builder runs. The last
 * test compares addresses, which works because the lists are returned by reference and stay in
 * place.
 */
#include "synth/Catalog.h"
#include "synth/FactoryCabinets.h"
#include "synth/Recipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

namespace
{
// The tables fill this by position, so changing the order of the fields silently changes what each
// number means.
struct MicRow
{
    bool on;
    const char* model;
    double x, y, distance, angle;
};

struct BassRow
{
    const char* caption;
    const char* box;
    int back;
    bool horn;
    // Checked even where the horn is off: the first row has no horn and still expects -6.
    double hornDb, blend;
    MicRow a, b;
    double shift;
};

// These are the defaults of a recipe's second microphone. A row that uses `off` therefore also
// checks that the cabinet leaves that microphone untouched.
constexpr MicRow off { false, "u87", 0.4, 0.0, 0.25, 0.0 };

bool same (const cabir::State::Mic& m, const MicRow& r)
{
    // Exact comparison is fine here because the values are not computed: 0.05 in the table and
    // 0.05 read from a text are the same double. The model is a `std::string`, so its characters
    // are compared and not the pointers.
    return m.on == r.on && m.model == r.model && m.x == r.x && m.y == r.y && m.distance == r.distance && m.angle == r.angle;
}
} // namespace

TEST (FactoryCabinets, BassListIsTheTable)
{
    const BassRow rows[] = {
        { "1: 8x10 STACK", "8x10-classic", 0, false, -6, 0.5, { true, "re20", 0, 0, 0.05, 0 }, off, 0 },
        { "2: 6x10 WALL", "6x10-classic", 1, true, -12, 0.2, { true, "md421", -0.6, 0.05, 0.032, 0 }, { true, "re20", 0.675, 0.425, 0.12, 0 }, 0.25 },
        { "3: 4x10 CRUNCH", "4x10-classic", 0, true, -6, 0.5, { true, "md421", 0.7, -0.15, 0.05, 20 }, off, 0 },
        { "4: 4x10 SHEEN", "4x10-classic", 0, true, 0, 0.5, { true, "u87", -0.6, 0.3, 0.08, 0 }, off, 0 },
        { "5: 2x12 TORQUE", "2x12-round", 0, true, 0, 0.5, { true, "sm57", 0.2, 0, 0.048, 0 }, { true, "re20", -0.525, -0.075, 0.124, 0 }, -0.075 },
        { "6: 2x10 GUTTER", "2x10-round", 0, false, -12, 0.5, { true, "md421", 0.75, 0, 0.03, 15 }, off, 0 },
        { "7: 1x15 THUMP", "1x15-classic", 1, false, -6, 0.35, { true, "md421", -0.3, 0, 0.04, 0 }, { true, "d112", 0.825, 0, 0.066, 0 }, 0 },
        { "8: 1x15 EXTENDED", "1x15-classic", 1, true, 0, 0.5, { true, "u87", 0.6, 0.3, 0.06, 0 }, off, 0 },
        { "9: 1x12 SQUAT", "1x12-round", 1, false, -12, 0.5, { true, "re20", 0, 0, 0.05, 0 }, off, 0 },
        { "10: 1x12 CLUB", "1x12-round", 1, true, -12, 0.5, { true, "md421", -0.3, 0, 0.04, 0 }, off, 0 },
        { "11: 4x6 BOX", "4x6-neo", 1, false, -12, 0.5, { true, "sm57", 0.45, 0, 0.02, 0 }, off, 0 },
        { "12: 4x6 NEO", "4x6-neo", 1, true, 0, 0.5, { true, "md421", -0.6, 0, 0.024, 25 }, off, 0 },
    };
    const auto& list = cabir::factoryCabinets (0);
    // Must stop the test on failure, since the loop uses the list's size to index the twelve rows.
    ASSERT_EQ (list.size(), 12u);
    for (size_t i = 0; i < list.size(); ++i)
    {
        const auto& r = list[i].recipe;
        const auto& row = rows[i];
        // Puts the caption into each failure message, which would otherwise not tell which row was
        // wrong.
        SCOPED_TRACE (row.caption);
        EXPECT_EQ (list[i].caption, juce::String (row.caption));
        EXPECT_EQ (r.box, row.box);
        EXPECT_EQ (r.back, row.back);
        EXPECT_EQ (r.horn, row.horn);
        EXPECT_EQ (r.horn_db, row.hornDb);
        EXPECT_EQ (r.blend, row.blend);
        EXPECT_TRUE (same (r.a, row.a));
        EXPECT_TRUE (same (r.b, row.b));
        EXPECT_EQ (r.shift, row.shift);
        // Settings without a column in the table are the same for all twelve cabinets. One that
        // needs another value here needs a new column first.
        EXPECT_TRUE (r.align && ! r.invert && ! r.wall && r.speaker.empty() && r.cone.empty() && r.room.empty());
        EXPECT_TRUE (r.eq == cabir::State::Eq {});
    }
}

TEST (FactoryCabinets, GuitarListIsTheTable)
{
    struct Row
    {
        const char* caption;
        int back;
        const char* speaker;
        bool wall;
        double blend;
        // False only for the sixth cabinet.
        bool align;
        MicRow a, b;
        double shift;
        // A negative value marks a cabinet without equaliser settings, as in the ninth row, whose
        // other three filter columns are then fillers.
        double hp;
        int hpSlope;
        double lp;
        int lpSlope;
    };
    const Row rows[] = {
        { "1: 4x12 SELFISH GENE", 2, "scoop", true, 0.5, true, { true, "sm57", 0.366, -0.187, 0.032, 0 }, { true, "e906", -0.308, -0.13, 0.02, 0 }, 0, 77, 48, 6795, 24 },
        { "2: 4x12 ANCESTOR'S TALE", 0, "flat", true, 0.5, true, { true, "sm57", 0.214, -0.167, 0.061, 0 }, { true, "md421", -0.15, 0, 0.02, 0 }, 0.05, 82, 48, 7117, 12 },
        { "3: 4x12 GREEN MARS", 3, "flat", true, 0.5, true, { true, "e906", -0.254, 0.053, 0.02, 0 }, { true, "md421", 0.147, 0.102, 0.04, 0 }, 0, 82, 48, 7442, 24 },
        { "4: 4x12 MOONBOW", 2, "flat", true, 0.5, true, { true, "e906", 0.203, -0.077, 0.02, 0 }, { true, "u87", 0.848, -0.662, 0.156, 0 }, -0.15, 69, 48, 5429, 12 },
        { "5: 4x12 NEPTUNE'S ARCS", 0, "snap", false, 0.25, true, { true, "md421", 0.037, -0.116, 0.018, 0 }, { true, "ribbon", 0.194, -0.162, 0.12, 0 }, 0, 87, 48, 5962, 12 },
        { "6: 2x12 RED SPOT", 2, "mid", false, 0.35, false, { true, "md421", -0.097, -0.191, 0.3, 0 }, { true, "e906", 0.143, -0.155, 0.12, 0 }, 0.5, 67, 6, 7605, 6 },
        { "7: 1x12 TIKTAALIK", 2, "mid", false, 0.679, true, { true, "sm57", -0.25, 0, 0.02, 0 }, { true, "e906", 0.4, 0, 0.12, 45 }, -0.05, 67, 6, 7605, 6 },
        { "8: 1x10 BEAGLE 2", 2, "mid", false, 0.5, true, { true, "sm57", -0.25, 0, 0.02, 0 }, { true, "e906", -0.15, 0, 0.02, 60 }, 0, 80, 24, 6748, 12 },
        { "9: 4x12 TITAN LAKES", 0, "scoop", false, 0.5, true, { true, "sm57", 0.25, 0, 0.02, 0 }, { true, "sm57", 0.25, 0, 0.02, 45 }, 0, -1, 0, 0, 0 },
        { "10: 4x12 KUIPER BELT", 2, "mid", false, 0.35, true, { true, "md421", -0.207, -0.037, 0.03, 0 }, { true, "ribbon", 0.4, 0, 0.12, 0 }, 0, 58, 48, 8078, 12 },
        { "11: 4x12 QUANTUM LEAP", 2, "bright", true, 0.472, true, { true, "md421", -0.162, -0.114, 0.03, 0 }, { true, "u87", 0.987, 0.068, 0.12, 0 }, -0.05, 59, 48, 8297, 12 },
        { "12: 4x12 SUPERSTRING", 0, "mid", false, 0.371, true, { true, "u87", -0.087, -0.279, 0.032, 0 }, { true, "e906", 0.263, 0.043, 0.054, 0 }, 0, 85, 48, 5332, 12 },
    };
    // Goes with the rows above by index, so inserting or moving a row means doing the same here.
    const char* boxes[] = { "4x12-closed", "4x12-closed", "4x12-closed", "4x12-closed", "4x12-closed", "2x12-vertical",
                            "1x12-open", "1x10-open", "4x12-closed", "4x12-closed", "4x12-closed", "4x12-closed" };
    const auto& list = cabir::factoryCabinets (2);
    ASSERT_EQ (list.size(), 12u);
    for (size_t i = 0; i < list.size(); ++i)
    {
        const auto& r = list[i].recipe;
        const auto& row = rows[i];
        SCOPED_TRACE (row.caption);
        EXPECT_EQ (list[i].caption, juce::String (row.caption));
        EXPECT_EQ (r.box, boxes[i]);
        EXPECT_EQ (r.back, row.back);
        EXPECT_EQ (r.speaker, row.speaker);
        EXPECT_EQ (r.wall, row.wall);
        EXPECT_EQ (r.blend, row.blend);
        EXPECT_EQ (r.align, row.align);
        EXPECT_TRUE (same (r.a, row.a));
        EXPECT_TRUE (same (r.b, row.b));
        EXPECT_EQ (r.shift, row.shift);
        // These four checks hold for the whole guitar list, so they have no column in the table.
        EXPECT_EQ (r.cone, "paper");
        EXPECT_FALSE (r.horn);
        EXPECT_EQ (r.horn_db, 0.0);
        EXPECT_FALSE (r.invert);
        // Without a filter the whole equaliser must equal the default, and the filler zeros must
        // not be compared with it; hence the `continue`.
        if (row.hp < 0)
        {
            EXPECT_TRUE (r.eq == cabir::State::Eq {});
            continue;
        }
        EXPECT_TRUE (r.eq.on);
        EXPECT_EQ (r.eq.high_pass, row.hp);
        EXPECT_EQ (r.eq.high_pass_slope, row.hpSlope);
        EXPECT_EQ (r.eq.low_pass, row.lp);
        EXPECT_EQ (r.eq.low_pass_slope, row.lpSlope);
        // The guitar cabinets use the two pass filters only, so the bells stay at their defaults
        // even with the equaliser on.
        EXPECT_TRUE (r.eq.bell == cabir::State::Eq {}.bell);
    }
}

TEST (FactoryCabinets, KindChoosesTheList)
{
    // Kinds 0, 1 and 3 give the very same list object, not merely equal ones, and only 2 gives the
    // guitar list. The last line shows that a kind out of range, here -1, falls back to the bass
    // list.
    EXPECT_EQ (&cabir::factoryCabinets (0), &cabir::factoryCabinets (1));
    EXPECT_EQ (&cabir::factoryCabinets (0), &cabir::factoryCabinets (3));
    EXPECT_NE (&cabir::factoryCabinets (0), &cabir::factoryCabinets (2));
    EXPECT_EQ (cabir::factoryCabinets (-1).front().recipe.box, "8x10-classic");
}

namespace
{
// A stand-in resource table for building lists from texts of the test's own.
std::map<std::string, std::string>& fakeResources()
{
    // The getter is passed as a plain function pointer and cannot capture anything, so its texts
    // have to live in static storage.
    static std::map<std::string, std::string> m;
    return m;
}

// The returned pointer leads into the map's own string, so it holds only until that entry is
// changed or the map is filled anew. The size leaves out the closing zero. An unknown name gives
// null and size 0, and a null name is looked up as an empty one.
const char* fakeGet (const char* name, int& size)
{
    const auto it = fakeResources().find (name ? name : "");
    if (it == fakeResources().end())
    {
        size = 0;
        return nullptr;
    }
    size = static_cast<int> (it->second.size());
    return it->second.c_str();
}
} // namespace

TEST (FactoryCabinets, SkippedStemsLeaveNoGap)
{
    const std::string body = "cabir = 1\nbox = \"2x10-round\"\n";
    // The second text cannot be read because of its version 2. The others share a valid body and
    // differ only in their name, which the fifth does not have at all.
    fakeResources() = {
        { "one_toml", "name = \"ROCK · FIRST\"\n" + body },
        { "two_toml", "name = \"broken\"\ncabir = 2\nbox = \"2x10-round\"\n" },
        { "three_toml", "name = \"TOP 12: THIRD ONE \"\n" + body },
        { "four_toml", "name = \"plain\"\n" + body },
        { "five_toml", body },
        { "six_toml", "name = \"ROCK ·\"\n" + body },
    };
    static const char* const names[] = { "one_toml", "two_toml", "three_toml", "four_toml", "five_toml", "six_toml" };
    static const char* const files[] = { "one.toml", "two.toml", "three.toml", "four.toml", "five.toml", "six.toml" };
    // The count must match the length of both arrays, which belong together by index.
    const cabir::ResourceTable table { names, files, 6, &fakeGet };
    // Seven stems go in and five cabinets come out: "two" does not parse and "missing" is not in
    // the table. Numbers are given to the cabinets that remain, so "three", the fourth stem, gets
    // caption number 2.
    const auto list = cabir::buildFactoryCabinets ({ "one", "two", "missing", "three", "four", "five", "six" }, table);
    ASSERT_EQ (list.size(), 5u);
    // The part of the name up to the middle dot is dropped, as is "TOP 12: " in the next one,
    // along with the space at its end. A cabinet without a name keeps just its number, and "ROCK
    // ·", with nothing after the dot, is kept whole.
    EXPECT_EQ (list[0].caption, juce::String::fromUTF8 ("1: FIRST"));
    EXPECT_EQ (list[1].caption, juce::String ("2: THIRD ONE"));
    EXPECT_EQ (list[2].caption, juce::String ("3: plain"));
    EXPECT_EQ (list[3].caption, juce::String ("4: "));
    EXPECT_EQ (list[4].caption, juce::String::fromUTF8 ("5: ROCK \xC2\xB7"));
    EXPECT_EQ (list[1].recipe.box, "2x10-round");
}

// The lists and catalogues are built once even when several threads ask first.
TEST (FactoryCabinetsConcurrency, FirstCallsFromManyThreads)
{
    std::atomic<int> ready { 0 };
    std::vector<const void*> seen (8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back ([&, t] {
            ++ready;
            // Holds each thread until all eight have arrived, so that their first calls fall as
            // close together as possible.
            while (ready.load() < 8)
                std::this_thread::yield();
            // The remainder spreads the threads over kinds 0, 1 and 2, so both lists are asked for
            // by several threads at once.
            const auto& list = cabir::factoryCabinets (t % 3);
            seen[static_cast<size_t> (t)] = &list;
            EXPECT_EQ (list.size(), 12u);
            EXPECT_TRUE (cabir::bassCatalog().hasCabinet ("4x10-classic"));
        });
    for (auto& th : threads)
        th.join();
    // Read after all joins, so no lock is needed. The same address for each thread of a kind shows
    // that none of them was given a list of its own.
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ (seen[static_cast<size_t> (t)], &cabir::factoryCabinets (t % 3));
}
