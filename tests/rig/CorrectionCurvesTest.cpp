/*
 * Checks the arithmetic that turns measured dB curves into correction filters and blend levels.
 * Data runs from a control's position through measuredCurve, which interpolates between stored
 * curves, and sideCurve, which adds up the curves of one side on the common grid, to designCurve,
 * which makes FIR taps. The helpers that limit a curve's range, and levelOf and blendDryCurve for
 * blends, are tested on their own. An empty result means that there is nothing to apply or that
 * the input was refused, which the tests keep apart from a curve of zeros.
 */
#include "rig/CorrectionCurves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <tuple>

using namespace brightloom::rigplayer;

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Magnitude of an FIR in dB at f.
double firDb (const std::vector<float>& taps, double f, double rate)
{
    std::complex<double> sum {};
    for (size_t n = 0; n < taps.size(); ++n)
        sum += double (taps[n]) * std::polar (1.0, -2.0 * kPi * f * double (n) / rate);
    return 20.0 * std::log10 (std::abs (sum));
}

RigSpec::Position measured (const std::string& value, double norm, std::vector<double> db)
{
    RigSpec::Position p;
    p.value = value;
    p.norm = norm;
    p.db = std::move (db);
    return p;
}

RigSpec::Curve measuredTone (int points, std::vector<RigSpec::Position> positions, int sweep = 0)
{
    RigSpec::Curve t;
    t.name = "tone";
    t.sweep = sweep;
    t.grid.points = points;
    t.positions = std::move (positions);
    return t;
}

RigSpec::BlendPosition blendAt (const std::string& value, double norm, double dry, double wet)
{
    RigSpec::BlendPosition p;
    p.value = value;
    p.norm = norm;
    p.dryDb = dry;
    p.wetDb = wet;
    return p;
}
} // namespace

TEST (CorrectionCurves, GridIs121LogPointsEndingAt20k)
{
    const auto& g = correctionGrid();
    ASSERT_EQ (g.size(), 121u);
    EXPECT_EQ (g.front(), 20.0);
    EXPECT_EQ (g.back(), 20000.0);
    // Equal ratios between points put the middle one at the geometric mean, 20 x sqrt (1000) =
    // 632.5 Hz. The two ends are compared exactly, so they must not carry any rounding.
    EXPECT_NEAR (g[60], 20.0 * std::sqrt (1000.0), 1e-9);
}

TEST (CorrectionCurves, MinimumPhaseFirFollowsTheCurve)
{
    // A bass shelf and a presence bump, well inside what a tone control does.
    const auto& grid = correctionGrid();
    std::vector<double> curve (grid.size());
    for (size_t i = 0; i < grid.size(); ++i)
    {
        const double octaves = std::log2 (grid[i] / 2000.0);
        // The shelf gives about 5.9 dB at 20 Hz and 3 dB at 150 Hz; the bump peaks with 4 dB at 2
        // kHz.
        curve[i] = 6.0 / (1.0 + std::pow (grid[i] / 150.0, 2.0)) + 4.0 * std::exp (-octaves * octaves);
    }
    for (double rate : { 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        const auto taps = designCurve (curve, grid, rate);
        ASSERT_EQ (taps.size(), size_t (correctionTaps));
        // 0.45 x 48000 is 21600, already above the grid's 20 kHz end, so at both rates only the
        // points below 50 Hz are left out of the comparison.
        double worst = 0.0;
        for (size_t i = 0; i < grid.size(); ++i)
            if (grid[i] >= 50.0 && grid[i] < 0.45 * rate)
                worst = std::max (worst, std::abs (firDb (taps, grid[i], rate) - curve[i]));
        EXPECT_LT (worst, 0.02) << "dB";
        // Minimum phase: the energy sits at the start.
        double head = 0.0, total = 0.0;
        for (size_t n = 0; n < taps.size(); ++n)
        {
            total += double (taps[n]) * taps[n];
            if (n < 64)
                head += double (taps[n]) * taps[n];
        }
        EXPECT_GT (head / total, 0.95);
        EXPECT_LT (std::abs (taps.back()), 1e-6f); // faded out
    }
    // Nothing to correct.
    EXPECT_TRUE (designCurve (std::vector<double> (grid.size(), 0.04), grid, 48000.0).empty());
    // Refused input gives the same empty result as a flat curve: a rate of 0, a grid of a single
    // point, and two values on a grid of three.
    EXPECT_TRUE (designCurve (curve, grid, 0.0).empty());
    EXPECT_TRUE (designCurve ({ 3.0 }, { 100.0 }, 48000.0).empty());
    EXPECT_TRUE (designCurve ({ 3.0, 3.0 }, { 100.0, 200.0, 300.0 }, 48000.0).empty());
}

TEST (CorrectionCurves, MeasuredCurveAtAPosition)
{
    // Sweep of 10 with curves at 0, 0.5 and 1; position "3" lies 0.6 of the way from the first to the second.
    auto tone = measuredTone (3, { measured ("0", 0.0, { 0, 0, 0 }), measured ("5", 0.5, { 10, 20, 30 }),
                                   measured ("10", 1.0, { 50, 50, 50 }), measured ("bad", 0.7, { 1, 2 }) },
                              10);
    tone.grid.fLo = 100.0;
    tone.grid.fHi = 400.0;
    // 3 / 10 = 0.3, which is 0.6 of the way to the curve at 0.5, so the values are 0.6 x 10, 0.6 x
    // 20 and 0.6 x 30.
    EXPECT_EQ (measuredCurve (tone, "3"), (std::vector<double> { 6, 12, 18 }));
    EXPECT_EQ (measuredCurve (tone, "10"), (std::vector<double> { 50, 50, 50 }));
    // A text past the end of the sweep takes the last curve; nothing is extrapolated.
    EXPECT_EQ (measuredCurve (tone, "99"), (std::vector<double> { 50, 50, 50 }));

    // Named positions: by value; none of that name gives nothing.
    auto named = measuredTone (3, { measured ("warm", 0.0, { 1, 2, 3 }) });
    named.grid.fLo = 100.0;
    named.grid.fHi = 400.0;
    EXPECT_EQ (measuredCurve (named, "warm"), (std::vector<double> { 1, 2, 3 }));
    EXPECT_TRUE (measuredCurve (named, "cold").empty());
    named.grid.points = 0;
    EXPECT_TRUE (measuredCurve (named, "warm").empty());

    // From 20 Hz, points below the first grid point at or above 50 Hz hold its value.
    auto low = measuredTone (4, { measured ("a", 0.0, { 9, 8, 7, 6 }) });
    low.grid.fLo = 20.0;
    low.grid.fHi = 20.0 * 27.0; // 20, 60, 180, 540
    EXPECT_EQ (measuredCurve (low, "a"), (std::vector<double> { 8, 8, 7, 6 }));
}

TEST (CorrectionCurves, TrustedRange)
{
    const std::vector<double> c { 1, 2, 3, 4, 5 };
    RigSpec::TrustRange t;
    EXPECT_EQ (applyTrustedRange (c, t), c) << "no range";
    t.levels = 2;
    t.loIndex = 1;
    t.hiIndex = 3;
    // Values outside indexes 1 to 3 are replaced by the nearest one inside: the leading 1 becomes
    // 2 and the final 5 becomes 4.
    EXPECT_EQ (applyTrustedRange (c, t), (std::vector<double> { 2, 2, 3, 4, 4 }));
    t.hiIndex = 99;
    EXPECT_EQ (applyTrustedRange (c, t), (std::vector<double> { 2, 2, 3, 4, 5 }));
    t.levels = 1;
    EXPECT_EQ (applyTrustedRange (c, t), c) << "one level";
    t.levels = 2;
    // A low index of 1 above a high index of 0 leaves no usable point, so the answer is zeros of
    // the same length, meaning no correction. Too few levels, by contrast, leave the curve as it
    // was.
    t.hiIndex = 0;
    EXPECT_EQ (applyTrustedRange (c, t), std::vector<double> (5, 0.0)) << "inverted indexes";
    t.hiIndex = 3;
    // The indexes are in order again here, so the frequencies alone bring about the zeros.
    t.loHz = 500.0;
    t.hiHz = 400.0;
    EXPECT_EQ (applyTrustedRange (c, t), std::vector<double> (5, 0.0)) << "inverted frequencies";
}

TEST (CorrectionCurves, HoldingTheEdges)
{
    const std::vector<double> grid { 20, 40, 80, 160 }, c { 1, 2, 3, 4 };
    // 80 Hz is the first grid point at or above 50 Hz, so its value 3 fills everything below it.
    EXPECT_EQ (holdCurveEdges (c, grid, 50.0, 160.0), (std::vector<double> { 3, 3, 3, 4 }));
    EXPECT_EQ (holdCurveEdges (c, grid, 10.0, 100.0), (std::vector<double> { 1, 2, 3, 3 }));
    EXPECT_EQ (holdCurveEdges (c, grid, 100.0, 50.0), std::vector<double> (4, 0.0));
    // A grid whose length differs from the curve's, or limits of 0, leave the curve alone, unlike
    // the crossed limits above, which give zeros.
    EXPECT_EQ (holdCurveEdges (c, { 20, 40 }, 50.0, 160.0), c);
    EXPECT_EQ (holdCurveEdges (c, grid, 0.0, 0.0), c);
}

TEST (CorrectionCurves, SidesSumTheirEntriesOnTheCommonGrid)
{
    auto a = measuredTone (2, { measured ("on", 0.0, { 3, 3 }) });
    auto b = a;
    b.name = "other";
    auto pre = a;
    pre.name = "pre";
    pre.placement = "pre";
    auto flatDb = a;
    flatDb.name = "zero";
    flatDb.positions[0].db = { 0, 0 };
    const std::vector<RigSpec::Curve> controls { a, b, pre, flatDb };
    const std::map<std::string, std::string> positions { { "tone", "on" }, { "other", "on" }, { "pre", "on" }, { "zero", "on" } };

    // Side 1 takes the two 3 dB curves and the 0 dB one, 3 + 3 + 0 = 6; the entry placed "pre"
    // belongs to side 0 and must not leak in.
    const auto post = sideCurve (controls, positions, 1);
    ASSERT_TRUE (post.has_value());
    ASSERT_EQ (post->size(), 121u);
    for (double v : *post)
        EXPECT_DOUBLE_EQ (v, 6.0);
    const auto side0 = sideCurve (controls, positions, 0);
    ASSERT_TRUE (side0.has_value());
    EXPECT_DOUBLE_EQ (side0->at (50), 3.0);
    EXPECT_FALSE (sideCurve (controls, {}, 1).has_value()) << "no position matches";

    // A curve that is flat everywhere designs no FIR.
    const auto zero = sideCurve ({ flatDb }, positions, 1);
    // Here a position matched and its curve happens to be flat, so there is a value full of zeros.
    // Without a matching position there is no value at all.
    ASSERT_TRUE (zero.has_value());
    EXPECT_TRUE (designCurve (*zero, correctionGrid(), 48000.0).empty());

    // Entries with bands or naming frequencies do not contribute curves.
    auto banded = a;
    banded.positions[0].sections = { RigSpec::Section {} };
    auto driver = a;
    driver.positions[0].hz = 300.0;
    EXPECT_FALSE (contributesCurve (banded));
    EXPECT_FALSE (contributesCurve (driver));
    EXPECT_TRUE (contributesCurve (a));
}

TEST (CorrectionCurves, BlendLevels)
{
    RigSpec::Blend b;
    b.name = "blend";
    b.sweep = 10;
    b.positions = { blendAt ("0", 0.0, 0.0, -120.0), blendAt ("10", 1.0, -120.0, 0.0) };
    auto level = [&] (const std::string& text) { return levelOf (b, text); };

    // Gains are mixed as amplitudes, not in dB, and -120 dB counts as full silence: (1 + 0) / 2 =
    // 0.5. Taking it as 0.000001 would already miss the 1e-12 tolerance.
    EXPECT_NEAR (level ("5").first, 0.5, 1e-12);
    EXPECT_NEAR (level ("5").second, 0.5, 1e-12);
    EXPECT_NEAR (level ("0").first, 1.0, 1e-12);
    EXPECT_NEAR (level ("0").second, 0.0, 1e-12);
    EXPECT_NEAR (level ("15").second, 1.0, 1e-12);
    b.polarity = -1;
    // The first of the pair is the dry gain. Polarity shows up as its sign, and dryLevelDb further
    // down as a factor on it.
    EXPECT_NEAR (level ("5").first, -0.5, 1e-12);
    b.polarity = 1;
    b.dryLevelDb = -6.0;
    EXPECT_NEAR (level ("5").first, 0.5 * std::pow (10.0, -6.0 / 20.0), 1e-12);

    // Named positions, a missing one, no positions.
    RigSpec::Blend named;
    named.positions = { blendAt ("mix", 0.0, -6.0, -3.0), blendAt ("hot", 0.0, 15.0, 0.0) };
    EXPECT_NEAR (levelOf (named, "mix").first, std::pow (10.0, -6.0 / 20.0), 1e-12);
    EXPECT_NEAR (levelOf (named, "mix").second, std::pow (10.0, -3.0 / 20.0), 1e-12);
    EXPECT_NEAR (levelOf (named, "hot").first, std::pow (10.0, 15.0 / 20.0), 1e-12); // callers clamp to 4
    // With no position to go by, the blend falls back to no dry signal and the full wet one.
    EXPECT_EQ (levelOf (named, "none"), (std::pair<double, double> { 0.0, 1.0 }));
    RigSpec::Blend empty;
    empty.sweep = 10;
    EXPECT_EQ (levelOf (empty, "3"), (std::pair<double, double> { 0.0, 1.0 }));

    // The dry curve: present only with one value per grid point.
    RigSpec::Blend curved;
    curved.grid.points = 3;
    curved.grid.fLo = 100.0;
    curved.grid.fHi = 400.0;
    curved.dry = { -3, -2, -1 };
    EXPECT_EQ (blendDryCurve (curved), (std::vector<double> { -3, -2, -1 }));
    curved.dry = { -3, -2 };
    EXPECT_TRUE (blendDryCurve (curved).empty());
}

// Grids the reader refuses never reach the player's maths either: a corner of 0 Hz made NaN
// frequencies, which the look-up read past the end of.
TEST (CorrectionCurves, GridsOutOfRangeGiveNoCurve)
{
    // In turn: a lower corner of 0, a negative one, two equal corners, an upper corner of 2 MHz,
    // and one point more than the 4096 accepted below.
    for (const auto& [lo, hi, points] : { std::tuple { 0.0, 20000.0, 61 }, { -20.0, 20000.0, 61 }, { 500.0, 500.0, 61 },
                                          { 20.0, 2e6, 61 }, { 20.0, 20000.0, 4097 } })
    {
        SCOPED_TRACE (std::to_string (lo) + " " + std::to_string (hi) + " " + std::to_string (points));
        RigSpec::Blend blend;
        blend.grid = { lo, hi, points };
        // There are as many values as points, so a length mismatch cannot be the reason for the
        // empty result; the grid itself has to be refused.
        blend.dry.assign (size_t (points), 6.0);
        EXPECT_TRUE (gridOf (blend.grid).empty());
        EXPECT_TRUE (blendDryCurve (blend).empty());

        auto tone = measuredTone (points, { measured ("a", 0.0, std::vector<double> (size_t (points), 6.0)),
                                            measured ("b", 1.0, std::vector<double> (size_t (points), 0.0)) });
        tone.grid.fLo = lo;
        tone.grid.fHi = hi;
        EXPECT_TRUE (measuredCurve (tone, "a").empty());
    }
    // The limits themselves still pass: 1 Hz, 1 MHz and 4096 points.
    EXPECT_EQ (gridOf ({ 1.0, 1e6, 4096 }).size(), 4096u);
    const std::vector<double> curve { 1.0, 2.0 }, grid { 20.0, 20000.0 };
    // NaN compares false with each grid frequency, so an ordinary search cannot place it and the
    // look-up needs a fixed answer, 0 dB.
    EXPECT_EQ (curveAt (curve, grid, std::nan ("")), 0.0);
}
