#include "rig/ToneBands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace brightloom::rigplayer;
using Type = RigSpec::BandType;

namespace
{
constexpr double kRate = 48000.0;

RigSpec::Position position (const std::string& value, std::vector<RigSpec::Section> bands = {}, double hz = 0.0,
                            double q = 0.0, double norm = 0.0)
{
    RigSpec::Position p;
    p.value = value;
    p.sections = std::move (bands);
    p.hz = hz;
    p.q = q;
    p.norm = norm;
    return p;
}

RigSpec::Curve stepped (const std::string& name, std::vector<RigSpec::Position> positions, const std::string& placement = "post")
{
    RigSpec::Curve c;
    c.name = name;
    c.placement = placement;
    c.positions = std::move (positions);
    return c;
}

// The parametric entry: range -12..12 dB, 500 Hz moving to 250 / 1000 Hz, reference "5" of 10.
RigSpec::Curve parametric (const std::string& hzBy = {})
{
    RigSpec::Curve c;
    c.name = "mid";
    c.sweep = 10;
    c.reference = "5";
    RigSpec::Band b;
    b.type = Type::bell;
    b.hz = 500.0;
    b.q = 1.0;
    b.rangeDb = { -12.0, 12.0 };
    b.hzAt = { 250.0, 1000.0 };
    b.hzBy = hzBy;
    c.bands = { b };
    return c;
}

double responseDb (const SideBands& s, double hz)
{
    double db = 0.0;
    for (int i = 0; i < s.set.count; ++i)
        db += sectionGainDb (s.set.sections[size_t (i)], hz, kRate);
    return db;
}

// Frequency of the largest |gain| of one section on a fine log sweep.
double peakHz (const BiquadCoeffs& b)
{
    double best = 0.0, at = 0.0;
    for (double f = 100.0; f < 4000.0; f *= 1.001)
        if (const double g = std::abs (sectionGainDb (b, f, kRate)); g > best)
        {
            best = g;
            at = f;
        }
    return at;
}
} // namespace

TEST (ToneBands, SteppedPositionsPublishTheirBands)
{
    RigSpec::Section shelf { Type::highShelf, 3000.0, 0.7, 6.0, 0.5 };
    const std::vector<RigSpec::Curve> controls { stepped ("bright", { position ("flat"), position ("bright", { shelf }) }) };

    const auto bright = designSideBands (controls, { { "bright", "bright" } }, 1, kRate);
    ASSERT_EQ (bright.set.count, 1);
    EXPECT_NEAR (responseDb (bright, 15000.0), 6.0, 0.1);
    EXPECT_NEAR (responseDb (bright, 100.0), 0.0, 0.05);
    EXPECT_EQ (bright.sections.size(), 1u);

    EXPECT_EQ (designSideBands (controls, { { "bright", "flat" } }, 1, kRate).set.count, 0);
    EXPECT_EQ (designSideBands (controls, { { "bright", "bright" } }, 0, kRate).set.count, 0) << "other side";
    EXPECT_EQ (designSideBands (controls, {}, 1, kRate).set.count, 0) << "absent position";

    for (const char* placement : { "Pre", "POST", "" })
    {
        auto odd = controls;
        odd[0].placement = placement;
        EXPECT_EQ (sideOf (odd[0]), -1);
        EXPECT_EQ (designSideBands (odd, { { "bright", "bright" } }, 1, kRate).set.count, 0);
    }
}

TEST (ToneBands, SectionShapes)
{
    // A tilt turns about its pivot.
    const BiquadCoeffs tilt = designSection (Type::tilt, 1000.0, 0.7, 6.0, 0.5, kRate);
    EXPECT_NEAR (sectionGainDb (tilt, 20.0, kRate), -3.0, 0.1);
    EXPECT_NEAR (sectionGainDb (tilt, 20000.0, kRate), 3.0, 0.1);
    const BiquadCoeffs low = designSection (Type::lowShelf, 200.0, 0.7, -6.0, 0.5, kRate);
    EXPECT_NEAR (sectionGainDb (low, 20.0, kRate), -6.0, 0.1);
    EXPECT_NEAR (sectionGainDb (low, 10000.0, kRate), 0.0, 0.05);
    const BiquadCoeffs bell = designSection (Type::bell, 1000.0, 2.0, 9.0, 0.5, kRate);
    EXPECT_NEAR (sectionGainDb (bell, 1000.0, kRate), 9.0, 1e-6);

    // Frequencies and Qs outside the design range are clamped; nothing is undefined.
    EXPECT_EQ (designSection (Type::bell, 5.0, 1.0, 6.0, 0.5, kRate), designSection (Type::bell, 10.0, 1.0, 6.0, 0.5, kRate));
    EXPECT_EQ (designSection (Type::bell, 30000.0, 1.0, 6.0, 0.5, kRate),
               designSection (Type::bell, 23520.0, 1.0, 6.0, 0.5, kRate));
    EXPECT_EQ (designSection (Type::bell, 500.0, 0.001, 6.0, 0.5, kRate), designSection (Type::bell, 500.0, 0.05, 6.0, 0.5, kRate));
    EXPECT_EQ (designSection (Type::bell, 500.0, 80.0, 6.0, 0.5, kRate), designSection (Type::bell, 500.0, 20.0, 6.0, 0.5, kRate));
    const BiquadCoeffs wild = designSection (Type::highShelf, std::nan (""), std::nan (""), std::nan (""), std::nan (""), kRate);
    for (double v : { wild.b0, wild.b1, wild.b2, wild.a1, wild.a2 })
        EXPECT_TRUE (std::isfinite (v));
}

TEST (ToneBands, ParametricSectionFollowsTheKnob)
{
    const auto tone = parametric();
    struct Case
    {
        const char* text;
        double deviation, gainDb, hz;
    };
    const Case cases[] = { { "0", -1.0, -12.0, 250.0 }, { "5", 0.0, 0.0, 500.0 }, { "10", 1.0, 12.0, 1000.0 },
                           { "8", 0.6, 7.2, 500.0 * std::pow (2.0, 0.6) } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        double x = 0.0;
        ASSERT_TRUE (positionOf (tone, c.text, x));
        EXPECT_NEAR (knobDeviation (tone, x), c.deviation, 1e-12);
        const auto s = designSideBands ({ tone }, { { "mid", c.text } }, 1, kRate);
        ASSERT_EQ (s.set.count, 1);
        EXPECT_NEAR (sectionGainDb (s.set.sections[0], c.hz, kRate), c.gainDb, 1e-6);
        if (c.gainDb != 0.0)
        {
            EXPECT_NEAR (peakHz (s.set.sections[0]), c.hz, c.hz * 0.002);
        }
    }
    double x = 0.0;
    EXPECT_FALSE (positionOf (tone, "7.5", x));
    EXPECT_EQ (designSideBands ({ tone }, { { "mid", "loud" } }, 1, kRate).set.count, 0);

    // Deviation edge rules: no sweep, a non-numeric reference or one past the sweep give 0.
    auto broken = tone;
    broken.reference = "11";
    EXPECT_EQ (knobDeviation (broken, 1.0), 0.0);
    broken.reference = "";
    EXPECT_EQ (knobDeviation (broken, 1.0), 0.0);
    broken = tone;
    broken.reference = "0";
    EXPECT_EQ (knobDeviation (broken, 0.0), 0.0);
    EXPECT_EQ (knobDeviation (broken, 0.5), 0.5);
}

TEST (ToneBands, DriverEntrySetsTheFrequency)
{
    const auto driver = stepped ("freq", { position ("lo", {}, 200.0, 0.9), position ("hi", {}, 800.0, 2.0) });
    const std::vector<RigSpec::Curve> controls { parametric ("freq"), driver };
    EXPECT_TRUE (isFrequencyDriver (driver));
    for (const char* knob : { "0", "5", "10" })
    {
        SCOPED_TRACE (knob);
        const auto s = designSideBands (controls, { { "mid", knob }, { "freq", "hi" } }, 1, kRate);
        ASSERT_EQ (s.set.count, 1);
        if (std::string (knob) != "5")
        {
            EXPECT_NEAR (peakHz (s.set.sections[0]), 800.0, 2.0);
        }
    }
    // A swept driver interpolates the frequency geometrically between its positions.
    auto swept = driver;
    swept.sweep = 10;
    swept.positions[0].norm = 0.0;
    swept.positions[1].norm = 1.0;
    double hz = 0.0, q = 0.0;
    ASSERT_TRUE (bandOf ({ swept }, { { "freq", "5" } }, "freq", hz, q));
    EXPECT_NEAR (hz, 400.0, 1e-9);
    EXPECT_NEAR (q, 1.45, 1e-12);
    // Without a stored position the driver's default, then its reference, is used.
    swept.reference = "10";
    ASSERT_TRUE (bandOf ({ swept }, {}, "freq", hz, q));
    EXPECT_NEAR (hz, 800.0, 1e-9);
}

TEST (ToneBands, AtMost24SectionsPerSide)
{
    RigSpec::Section bell { Type::bell, 1000.0, 1.0, 1.0, 0.5 };
    std::vector<RigSpec::Curve> controls { stepped ("a", { position ("on", std::vector<RigSpec::Section> (20, bell)) }),
                                           stepped ("b", { position ("on", std::vector<RigSpec::Section> (10, bell)) }) };
    const auto s = designSideBands (controls, { { "a", "on" }, { "b", "on" } }, 1, kRate);
    EXPECT_EQ (s.set.count, 24);
    EXPECT_EQ (s.dropped, 6u);
    EXPECT_EQ (s.sections.size(), 24u);
}

// The tone table holds a row for every position a knob reaches: its size is bounded by the
// sweep bound and by the sections a side can play, whatever the description holds (a sweep of
// 2147483647 could only end the row loop by overflow, and 40000 bands in a 2 MB rig at sweep
// 4096 took gigabytes).
TEST (ToneBands, ToneTableStaysWithinItsBounds)
{
    // A row keeps the sections the audio side plays (the first 24) and assembles what the side's
    // own design plays.
    auto wide = parametric();
    wide.bands.resize (30, wide.bands[0]);
    const auto table = designToneTable ({ wide }, { { "mid", "5" } }, kRate, false);
    ASSERT_EQ (table.sides[1].entries.size(), 1u);
    ASSERT_EQ (table.rows.size(), 11u);
    for (const auto& row : table.rows)
        EXPECT_EQ (row.count, maxBandSections);
    const float knobs[6] { 0.8f, 0, 0, 0, 0, 0 };
    BandSet played;
    table.assemble (1, knobs, played);
    const auto designed = designSideBands ({ wide }, { { "mid", "8" } }, 1, kRate);
    ASSERT_EQ (played.count, designed.set.count);
    for (int i = 0; i < played.count; ++i)
        EXPECT_EQ (played.sections[size_t (i)], designed.set.sections[size_t (i)]) << i;

    // A knob moves a sweep up to the bound through a row per position; a longer one (only a
    // hand-made description has it) stays at its current position. Ascending, and stopped at the
    // first failure, so that a table without the bound does not take the machine's memory.
    for (const int sweep : { RigSpec::Curve::maxSweep, 20000, std::numeric_limits<int>::max() })
    {
        SCOPED_TRACE (sweep);
        auto tone = parametric();
        tone.sweep = sweep;
        const std::string at = "1000";
        const auto t = designToneTable ({ tone }, { { "mid", at } }, kRate, false);
        ASSERT_EQ (t.sides[1].entries.size(), 1u);
        const auto& e = t.sides[1].entries[0];
        const bool moves = sweep <= RigSpec::Curve::maxSweep;
        ASSERT_EQ (t.rows.size(), moves ? size_t (sweep) + 1 : 1u);
        EXPECT_EQ (e.knob, moves ? 0 : -1);
        EXPECT_EQ (e.rows, int (t.rows.size()));
        const auto current = designSideBands ({ tone }, { { "mid", at } }, 1, kRate);
        const auto& row = t.rows[moves ? 1000u : 0u];
        ASSERT_EQ (row.count, 1);
        ASSERT_EQ (current.set.count, 1);
        EXPECT_EQ (t.sections[size_t (row.first)], current.set.sections[0]);
    }
}

TEST (ToneBands, PassFilterSettings)
{
    struct Case
    {
        double hz;
        int slope;
        const char* placement;
        bool nam;
        PassFilterSetting expect;
    };
    const Case cases[] = {
        { 80.0, 18, "pre", true, { 80.0, 3, 1 } },   { 80.0, 48, "post", true, { 80.0, 8, 2 } },
        { 80.0, 20, "pre", true, {} },               { 80.0, 54, "pre", true, {} },
        { 80.0, 18, "PRE", true, {} },               { 0.0, 18, "pre", true, {} },
        { 80.0, 18, "pre", false, {} },
    };
    for (const auto& c : cases)
    {
        RigSpec::FilterSpec f { c.hz, c.slope, c.placement };
        const auto s = passFilterOf (f, c.nam);
        EXPECT_EQ (s.hz, c.expect.hz);
        EXPECT_EQ (s.order, c.expect.order);
        EXPECT_EQ (s.place, c.expect.place);
    }
}
