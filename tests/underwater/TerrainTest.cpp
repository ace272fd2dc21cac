/*
 * Checks the sea floor and the scattered fields that stand on it: the generated maps, the floor
 * height with its range and repeat, the cells of the eight field kinds, and the window that caches
 * cells around a point. Apart from the first test, those that need terrain share one built world
 * by const reference, so none may change it. Cells are found by hashing wrapped coordinates, then
 * thinned by a field factor for most kinds. Several tests rebuild one of these stages themselves
 * and compare. FieldWindow is the only part here that carries state from call to call.
 */
#include "WorldFixture.h"

#include "underwater/WorldHash.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace zephyramp::underwater;
using worldtest::builtWorld;

namespace
{
/** Deterministic points spread over the repeating world and somewhat beyond it. */
std::vector<std::pair<double, double>> samplePoints (int count)
{
    // The points come from the world's own integer hash, so a failing point turns up again on the
    // next run.
    std::vector<std::pair<double, double>> points;
    std::uint32_t h = 12345;
    for (int i = 0; i < count; ++i)
    {
        h = ih (h + 1);
        // A unit value of 0.5 lands at 15000, and the whole span is -5000 to 35000. That covers
        // the 0 to 30240 of one repeat and reaches over the seam on both sides.
        const double x = unit (h) * 40000.0 - 5000.0;
        h = ih (h + 1);
        const double y = unit (h) * 40000.0 - 5000.0;
        points.emplace_back (x, y);
    }
    return points;
}
} // namespace

TEST (WorldTerrain, NothingBeforeBuild)
{
    UnderwaterWorld world;
    EXPECT_EQ (world.floorHeight (1200, 800), 0.0);
    EXPECT_EQ (world.floorHeight (-5, 1e6), 0.0);
    UnderwaterWorld::Cell cell;
    // A marker value: fieldCell must leave the caller's cell alone when it returns false.
    cell.px = 42;
    for (int kind = 0; kind < 8; ++kind)
        for (int c = -2; c < 3; ++c)
            EXPECT_FALSE (world.fieldCell (kind, c, c * 3, cell));
    EXPECT_EQ (cell.px, 42); // untouched
    const auto range = world.floorRange();
    EXPECT_EQ (range.lowest, 0.0);
    EXPECT_EQ (range.highest, 0.0);
}

TEST (WorldTerrain, MapsAreTheSameOnEveryMachine)
{
    const auto& world = builtWorld();
    // 256 x 256 texels with four channels each.
    ASSERT_EQ (world.heightMap.size(), 256u * 256 * 4);
    ASSERT_EQ (world.detailMap.size(), 256u * 256 * 4);
    ASSERT_EQ (world.causticMap.size(), 256u * 256 * 4);
    // The bytes behind these hashes must come out equal on each platform. The failure prints the
    // new hash in hex for the case that the terrain is changed on purpose.
    EXPECT_EQ (worldtest::fnv1a (world.heightMap), 0x9dc2aff9501e34b6ull) << std::hex << worldtest::fnv1a (world.heightMap);
    EXPECT_EQ (worldtest::fnv1a (world.detailMap), 0xd96d351ab1ce66ccull) << std::hex << worldtest::fnv1a (world.detailMap);

    // Every height layer is normalised onto exactly [0, 1]; the detail alpha is opaque.
    for (size_t ch = 0; ch < 4; ++ch)
    {
        // Both start outside [0, 1], on the wrong side, so the first texel replaces them and a
        // layer cannot pass on its starting values.
        float lo = 2, hi = -1;
        // The channels are interleaved, so starting at ch and stepping by 4 stays within one
        // layer.
        for (size_t t = ch; t < world.heightMap.size(); t += 4)
        {
            lo = std::min (lo, world.heightMap[t]);
            hi = std::max (hi, world.heightMap[t]);
        }
        EXPECT_EQ (lo, 0.0f) << ch;
        EXPECT_EQ (hi, 1.0f) << ch;
    }
    for (size_t t = 3; t < world.detailMap.size(); t += 4)
        ASSERT_EQ (world.detailMap[t], 255);
}

TEST (WorldTerrain, CausticGainBalancesTheFilamentMeans)
{
    const auto& world = builtWorld();
    // The bytes are the integer parts of 255 times the layers, so each layer's mean lies between
    // the bytes' mean and the next step (a value of exactly 1 gives 255).
    double lowR = 0, lowG = 0, highR = 0, highG = 0;
    for (size_t t = 0; t < world.causticMap.size(); t += 4)
    {
        // A byte of 100 stands for a layer value from 100/255 up to 101/255. Adding up both ends
        // brackets the true mean without needing the layers themselves.
        const int r = world.causticMap[t], g = world.causticMap[t + 1];
        lowR += r / 255.0;
        lowG += g / 255.0;
        highR += std::min (r + 1, 255) / 255.0;
        highG += std::min (g + 1, 255) / 255.0;
    }
    const double n = 65536.0;
    // The gain should bring the product of the two means to 1. The low means must therefore give
    // at most 1 and the high means at least 1.
    EXPECT_LE (world.causticGain * (lowR / n) * (lowG / n), 1.0);
    EXPECT_GE (world.causticGain * (highR / n) * (highG / n), 1.0);
    EXPECT_GT (world.causticGain, 1.0);
}

TEST (WorldTerrain, FloorStaysWithinItsRange)
{
    const auto& world = builtWorld();
    const auto range = world.floorRange();
    // The numeric limits are those of the floor formula, and the reported range may overshoot them
    // by a centimetre at most.
    EXPECT_GE (range.lowest, -6.425 - 0.01);
    EXPECT_LE (range.highest, 8.225 + 0.01);
    EXPECT_LT (range.lowest, range.highest);
    double lo = 1e9, hi = -1e9;
    for (const auto& [x, y] : samplePoints (50000))
    {
        const double h = world.floorHeight (x, y);
        ASSERT_GE (h, -6.425) << x << " " << y;
        ASSERT_LE (h, 8.225) << x << " " << y;
        // The samples must also lie inside the reported range, which is what makes it usable as a
        // bound for points that were not sampled.
        ASSERT_GE (h, range.lowest);
        ASSERT_LE (h, range.highest);
        lo = std::min (lo, h);
        hi = std::max (hi, h);
    }
    // The floor really has relief: swell, dunes and mounds.
    EXPECT_GT (hi - lo, 6.0);
}

TEST (WorldTerrain, FloorRepeatsEvery30240Metres)
{
    const auto& world = builtWorld();
    for (const auto& [x, y] : samplePoints (2000))
    {
        const double h = world.floorHeight (x, y);
        EXPECT_NEAR (world.floorHeight (x + 30240, y), h, 1e-9);
        EXPECT_NEAR (world.floorHeight (x, y - 30240), h, 1e-9);
        // The tolerance is ten times wider because large coordinates keep fewer decimals: doubles
        // lie about 2.9e-11 apart near 151200, against 3.6e-12 near 30240.
        EXPECT_NEAR (world.floorHeight (x - 3 * 30240, y + 5 * 30240), h, 1e-8);
    }
    // Far-off and non-finite points still give a floor, never a fault.
    EXPECT_TRUE (std::isfinite (world.floorHeight (1e300, -1e300)));
    // NaN and infinity are both treated as coordinate 0.
    EXPECT_EQ (world.floorHeight (std::nan (""), INFINITY), world.floorHeight (0, 0));
}

TEST (WorldTerrain, FieldRepeatsAndWrapAroundCellsHashAlike)
{
    const auto& world = builtWorld();
    // The number of cells in one repeat, by kind. Multiplied by the spacing it comes to 30240 m or
    // close to it: 13745 cells of 2.2 m make 30239 m.
    const std::int32_t repeats[8] = { 10080, 2160, 27491, 13745, 11631, 18900, 30240, 43200 };
    for (int kind = 0; kind < 8; ++kind)
    {
        const auto m = UnderwaterWorld::fieldRepeat (kind);
        EXPECT_EQ (m, repeats[kind]);
        const double spacing = UnderwaterWorld::fieldKinds[static_cast<size_t> (kind)].spacing;
        // Worms, fans and bushes repeat after m x spacing = 30240.1, 30239 and 30240.6 m: their
        // twin cells hash alike but stand on floor up to a metre apart, so the field factor may
        // answer differently across the seam.
        const bool exactPeriod = std::fabs (spacing * m - 30240.0) < 1e-6;
        EXPECT_EQ (exactPeriod, kind != 2 && kind != 3 && kind != 4) << kind;
        int occupied = 0, disagreements = 0;
        // Eight columns just west of the seam are compared with their twins m columns on. Taking
        // every 7th row keeps it quick: 1441 rows x 8 columns for kind 0.
        for (int col = -8; col < 0; ++col)
            for (int row = -3; row < m; row += 7)
            {
                UnderwaterWorld::Cell a, b;
                const bool inA = world.fieldCell (kind, col, row, a);
                const bool inB = world.fieldCell (kind, m + col, row, b);
                if (exactPeriod)
                {
                    ASSERT_EQ (inA, inB) << kind << " " << col << " " << row;
                }
                disagreements += inA != inB;
                // A cell present on one side only has nothing to compare; it has been counted as a
                // disagreement already.
                if (! (inA && inB))
                    continue;
                ++occupied;
                // The cell reports the column that was asked for, not the wrapped one. Wrapping
                // only feeds the hash.
                EXPECT_EQ (a.cx, col);
                EXPECT_EQ (b.cx, m + col);
                EXPECT_EQ (a.thins, b.thins);
                EXPECT_EQ (a.py, b.py);
                // Same jitter: the centres are m cells apart (up to rounding).
                EXPECT_NEAR (b.px - a.px, spacing * m, 1e-9 * spacing * m);
            }
        // Without this the loop could pass by finding no cells at all.
        EXPECT_GT (occupied, 0) << kind;
        EXPECT_LT (disagreements, occupied) << kind;
    }
}

TEST (WorldTerrain, CellsBoundTheFloorAndFollowTheFieldFactor)
{
    const auto& world = builtWorld();
    for (int kind = 0; kind < 8; ++kind)
    {
        const auto& k = UnderwaterWorld::fieldKinds[static_cast<size_t> (kind)];
        const auto m = UnderwaterWorld::fieldRepeat (kind);
        int passHash = 0, occupied = 0, thinning = 0;
        for (int cy = 0; cy < 80; ++cy)
            for (int cx = 0; cx < 80; ++cx)
            {
                // Repeats the presence test from outside: hash the wrapped cell with the kind's
                // salt and compare it with the density as a float. The added 1e-5 makes this copy
                // slightly more generous, so a cell that exists must pass it, while the reverse
                // need not hold.
                const bool hashPasses = hcell (wrap (cx, m), wrap (cy, m), k.presenceSalt) <= double (float (k.density)) + 1e-5;
                UnderwaterWorld::Cell cell;
                const bool in = world.fieldCell (kind, cx, cy, cell);
                passHash += hashPasses;
                if (! in)
                    continue;
                ASSERT_TRUE (hashPasses);
                ++occupied;
                thinning += cell.thins;
                // The jitter may not push a centre out of its own cell: with a spacing of 3 m,
                // cell 2 keeps its centre between 6 and 9 m.
                EXPECT_GE (cell.px, k.spacing * cx);
                EXPECT_LE (cell.px, k.spacing * (cx + 1));
                // The bounds hold within a texel of the centre at the finest scale (27 m / 256).
                for (double dx : { -0.09, 0.0, 0.09 })
                    for (double dy : { -0.09, 0.0, 0.09 })
                    {
                        // 27 m / 256 is about 0.105 m, so offsets of 0.09 m stay within one texel
                        // of the centre.
                        const double h = world.floorHeight (cell.px + dx, cell.py + dy);
                        EXPECT_LE (cell.floorLow, h);
                        EXPECT_GE (cell.floorHigh, h);
                    }
            }
        EXPECT_GT (occupied, 0) << k.name;
        // Boulders skip the field factor, so passing the hash is enough. For the other kinds the
        // factor must remove some of the cells that passed.
        if (kind == 0)
            EXPECT_EQ (occupied, passHash) << "boulders have no field factor";
        else
            EXPECT_LT (occupied, passHash) << k.name;
        if (kind < 2)
            EXPECT_EQ (thinning, 0) << k.name << " never thin";
        else
            EXPECT_GT (thinning, 0) << k.name;
    }
    UnderwaterWorld::Cell cell;
    // The valid kinds are 0 to 7; one past either end finds nothing.
    EXPECT_FALSE (world.fieldCell (8, 0, 0, cell));
    EXPECT_FALSE (world.fieldCell (-1, 0, 0, cell));
}

TEST (WorldTerrain, FieldReach)
{
    for (int kind : { -1, 8, 100 })
    {
        // An unknown kind reaches nowhere, without even the 0.1 m margin the real kinds get.
        const auto r = UnderwaterWorld::fieldReach (kind);
        EXPECT_EQ (r.radius, 0.0);
        EXPECT_EQ (r.below, 0.0);
        EXPECT_EQ (r.above, 0.0);
    }
    // Boulders: a = 1.3, d = 1.586.
    const auto boulders = UnderwaterWorld::fieldReach (0);
    // Size times extent, widened by a quarter, plus 0.1 m: 1.3 x 1.586 x 1.25 + 0.1 = 2.677 m.
    EXPECT_DOUBLE_EQ (boulders.radius, 1.3 * 1.586 * 1.25 + 0.1);
    EXPECT_DOUBLE_EQ (boulders.below, 1.52 * 1.3 * 1.25 + 0.1);
    EXPECT_DOUBLE_EQ (boulders.above, 1.22 * 1.3 * 1.25 + 0.1);
    const auto worms = UnderwaterWorld::fieldReach (2);
    EXPECT_DOUBLE_EQ (worms.below, 0.05 * 1.25 + 0.1);
    // Kelp stands one unit tall on its foot, 3 m at the largest: it reaches up 3.75 m and more.
    const auto kelp = UnderwaterWorld::fieldReach (6);
    EXPECT_NEAR (kelp.above, 1.0 * 3.0 * 1.25 + 0.1, 1e-6);
    EXPECT_NEAR (kelp.below, 0.03 * 1.25 + 0.1, 1e-9);
    for (int kind = 3; kind < 8; ++kind)
    {
        const auto r = UnderwaterWorld::fieldReach (kind);
        // More than 0.1 means the mesh itself adds to the reach, not just the fixed margin.
        EXPECT_GT (r.radius, 0.1);
        EXPECT_GT (r.above, 0.1);
    }
}

TEST (WorldTerrain, FieldWindowEvaluatesOnlyNewCells)
{
    const auto& world = builtWorld();
    UnderwaterWorld::FieldWindow window;
    EXPECT_EQ (window.kind, -1);

    window.update (world, 6, 100, 200);
    const int n = 56;
    // The first update has nothing to reuse, so it evaluates the full 56 x 56 = 3136 cells.
    EXPECT_EQ (window.computed, n * n);
    // There is one slot for each place in the window, while the cell list holds just the occupied
    // ones.
    ASSERT_EQ (window.slots.size(), size_t (n * n));
    const auto first = window.cells;

    window.update (world, 6, 100, 200);
    EXPECT_EQ (window.computed, 0);
    ASSERT_EQ (window.cells.size(), first.size());

    window.update (world, 6, 101, 200);
    // Moving by one column brings in a single new column of 56 cells; the row move below costs the
    // same.
    EXPECT_EQ (window.computed, n);
    window.update (world, 6, 101, 199);
    EXPECT_EQ (window.computed, n);
    window.update (world, 6, 90, 190);
    // The window moved by 11 columns and 9 rows, so 45 x 47 = 2115 cells overlap and 3136 - 2115 =
    // 1021 are new.
    EXPECT_EQ (window.computed, n * n - 45 * 47);

    // The cell list is what a fresh window of the same place holds, in row-major order.
    UnderwaterWorld::FieldWindow fresh;
    // A window filled in one go has no history, so a slot left stale by the moves above would show
    // up as a difference.
    fresh.update (world, 6, 90, 190);
    ASSERT_EQ (fresh.cells.size(), window.cells.size());
    for (size_t i = 0; i < fresh.cells.size(); ++i)
    {
        EXPECT_EQ (fresh.cells[i].cx, window.cells[i].cx);
        EXPECT_EQ (fresh.cells[i].cy, window.cells[i].cy);
        EXPECT_EQ (fresh.cells[i].px, window.cells[i].px);
    }
    // The order is strict, so a cell that appeared twice would fail as well.
    for (size_t i = 1; i < fresh.cells.size(); ++i)
        EXPECT_TRUE (fresh.cells[i - 1].cy < fresh.cells[i].cy
                     || (fresh.cells[i - 1].cy == fresh.cells[i].cy && fresh.cells[i - 1].cx < fresh.cells[i].cx));

    // A new kind refills every slot; an unknown kind keeps an empty window of the clamped size.
    window.update (world, 0, 90, 190);
    // The side of the window depends on the kind, 36 cells for boulders, and slots filled for
    // another kind cannot be reused.
    EXPECT_EQ (window.computed, 36 * 36);
    window.update (world, 9, 0, 0);
    // An unknown kind still goes through all 64 x 64 slots, but fieldCell returns false for each
    // and the list stays empty.
    EXPECT_EQ (window.computed, 64 * 64);
    EXPECT_TRUE (window.cells.empty());
}
