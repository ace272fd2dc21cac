// What a frame lists before it draws: the view volume, the floor's runs, the field cells and the
// jelly records. All of it runs without GL.
#include "WorldFixture.h"

#include "underwater/UnderwaterGl.h"

#include <testkit/AllocationGuard.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using zephyramp::underwater::UnderwaterGl;
using zephyramp::underwater::UnderwaterWorld;
using Vec3 = UnderwaterGl::Vec3;

namespace
{
struct Renderer
{
    UnderwaterWorld world = worldtest::builtWorld();
    UnderwaterGl gl { world };

    Renderer()
    {
        world.settle();
        world.setPitchOffset (-0.1308996938995747);
        world.settleCamera();
        world.updateJellies (0.0);
    }
};

/** A frame at a place with heading 0 (forward is -y) and the planes given. */
UnderwaterGl::Frame syntheticFrame (double x, double y, std::initializer_list<UnderwaterGl::Plane> planes)
{
    UnderwaterGl::Frame f;
    f.x = x;
    f.y = y;
    f.cellX = std::floor (x);
    f.cellY = std::floor (y);
    f.fracX = static_cast<float> (x - f.cellX);
    f.fracY = static_cast<float> (y - f.cellY);
    f.sinH = 0.0;
    f.cosH = 1.0;
    for (const auto& p : planes)
        f.planes.planes[static_cast<size_t> (f.planes.count++)] = p;
    return f;
}

/** Clip coordinates of a frame point. */
std::array<double, 4> clip (const UnderwaterGl::Frame& f, const Vec3& p)
{
    std::array<double, 4> c {};
    for (size_t r = 0; r < 4; ++r)
        c[r] = f.viewProj[r] * p[0] + f.viewProj[4 + r] * p[1] + f.viewProj[8 + r] * p[2] + f.viewProj[12 + r];
    return c;
}

struct IndexRun
{
    std::int32_t first, count;
    bool operator== (const IndexRun&) const = default;
};

std::vector<IndexRun> runsOf (const UnderwaterGl::Runs& runs)
{
    std::vector<IndexRun> out;
    for (size_t i = 0; i < runs.firsts.size(); ++i)
        out.push_back ({ runs.firsts[i], runs.counts[i] });
    return out;
}

std::vector<IndexRun> everyRow (std::int32_t first, std::int32_t count)
{
    std::vector<IndexRun> out;
    for (std::int32_t j = 0; j < 160; ++j)
        out.push_back ({ 960 * j + first, count });
    return out;
}

/** Runs ascend, do not overlap and stay inside an index list of that size. */
void expectOrdered (const UnderwaterGl::Runs& runs, std::int32_t size, const char* what)
{
    std::int32_t end = 0;
    for (size_t i = 0; i < runs.firsts.size(); ++i)
    {
        EXPECT_GE (runs.firsts[i], end) << what << " run " << i;
        EXPECT_GT (runs.counts[i], 0) << what << " run " << i;
        EXPECT_EQ (runs.firsts[i] % 6, 0) << what << " run " << i << " starts inside a cell";
        EXPECT_EQ (runs.counts[i] % 6, 0) << what << " run " << i << " ends inside a cell";
        end = runs.firsts[i] + runs.counts[i];
    }
    EXPECT_LE (end, size) << what;
}
} // namespace

TEST (SceneCulling, AddRunAppendsMergesAndRefusesRunsThatGoBack)
{
    struct Step
    {
        std::int32_t first, count, gap;
        bool added;
    };
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
        std::vector<IndexRun> runs;
    };
    const Case cases[] = {
        { "first run", { { 96, 48, 0, true } }, { { 96, 48 } } },
        { "adjacent runs merge even without a gap", { { 0, 48, 0, true }, { 48, 12, 0, true } }, { { 0, 60 } } },
        { "a gap up to the allowance merges", { { 0, 48, 144, true }, { 192, 48, 144, true } }, { { 0, 240 } } },
        { "a wider gap starts a run", { { 0, 48, 144, true }, { 193, 48, 144, true } }, { { 0, 48 }, { 193, 48 } } },
        { "a run that goes back is refused", { { 960, 96, 144, true }, { 0, 48, 144, false } }, { { 960, 96 } } },
        { "a run that starts inside the last is refused", { { 0, 96, 0, true }, { 48, 12, 0, false } }, { { 0, 96 } } },
        { "empty and negative runs are refused", { { 0, 0, 0, false }, { 12, -6, 0, false }, { -6, 12, 0, false } }, {} },
    };
    for (const auto& c : cases)
    {
        std::vector<std::int32_t> firsts, counts;
        for (const auto& s : c.steps)
            EXPECT_EQ (UnderwaterGl::addRun (firsts, counts, s.first, s.count, s.gap), s.added) << c.what;
        UnderwaterGl::Runs runs { firsts, counts };
        EXPECT_EQ (runsOf (runs), c.runs) << c.what;
    }
}

TEST (SceneCulling, FineFloorRunsForSyntheticViews)
{
    Renderer r;
    // Heading 0 from (1000.25, 500.75): the grid is snapped to 1.5 m and centred 42 m ahead (-y).
    const auto origin = r.gl.floorRuns (syntheticFrame (1000.25, 500.75, {}));
    ASSERT_DOUBLE_EQ (origin.originX, -121.0);
    ASSERT_DOUBLE_EQ (origin.originZ, -162.5);
    EXPECT_GE (origin.morphNear, 999999.0) << "no morph band on the fine floor";
    const double X0 = origin.originX, Z0 = origin.originZ;

    struct Case
    {
        const char* what;
        std::vector<UnderwaterGl::Plane> planes;
        std::vector<IndexRun> runs;
    };
    const Case cases[] = {
        // Without planes every row is one run, and touching rows merge.
        { "no planes", {}, { { 0, 153600 } } },
        // x >= X0 + 100: blocks 8 to 19 (block 7 ends at X0 + 96); 384 indices apart, rows stay apart.
        { "right part", { { 1, 0, 0, -(X0 + 100) } }, everyRow (384, 576) },
        // x <= X0 + 30: blocks 0 to 2, 816 indices apart.
        { "left edge", { { -1, 0, 0, X0 + 30 } }, everyRow (0, 144) },
        // x <= X0 + 200: blocks 0 to 16 end 144 indices before the next row: one run.
        { "merging rows", { { -1, 0, 0, X0 + 200 } }, { { 0, 159 * 960 + 816 } } },
        // z >= Z0 + 30: rows 19 to 159 (row 18 ends at Z0 + 28.5).
        { "far rows", { { 0, 0, 1, -(Z0 + 30) } }, { { 960 * 19, 960 * 141 } } },
        // Nothing inside: no run at all.
        { "nothing", { { 1, 0, 0, -(X0 + 1000) } }, {} },
        // A box below the floor's lowest point is outside; the margin keeps a sliver of 0.05 m.
        { "below", { { 0, -1, 0, r.gl.floorLowest - 0.06 } }, {} },
        { "at the margin", { { 0, -1, 0, r.gl.floorLowest - 0.04 } }, { { 0, 153600 } } },
    };
    for (const auto& c : cases)
    {
        auto frame = syntheticFrame (1000.25, 500.75, {});
        for (const auto& p : c.planes)
            frame.planes.planes[static_cast<size_t> (frame.planes.count++)] = p;
        r.gl.floorRuns (frame);
        EXPECT_EQ (runsOf (r.gl.fineRuns), c.runs) << c.what;
        EXPECT_TRUE (r.gl.coarseRuns.firsts.empty()) << c.what;
    }
}

TEST (SceneCulling, CoarseFloorCoversEveryVisibleQuadOnce)
{
    Renderer r;
    r.gl.footEase = 1.0; // L = 45 m: fine near, coarse beyond
    const auto frame0 = syntheticFrame (1000.25, 500.75, {});
    const auto placement = r.gl.floorRuns (frame0);
    EXPECT_DOUBLE_EQ (placement.morphNear, 30.0);
    EXPECT_DOUBLE_EQ (placement.morphFar, 45.0);
    // Snapped to 3 m while coarse: the coarse lattice stays put as the camera moves.
    EXPECT_EQ (std::fmod (placement.originX + frame0.cellX, 3.0), 0.0);
    EXPECT_EQ (std::fmod (placement.originZ + frame0.cellY, 3.0), 0.0);

    const double X0 = placement.originX;
    struct Case
    {
        const char* what;
        std::vector<UnderwaterGl::Plane> planes;
        int firstColumn; // quads from this column on are visible
    };
    const Case cases[] = { { "no planes", {}, 0 }, { "right part", { { 1, 0, 0, -(X0 + 120) } }, 39 } };
    for (const auto& c : cases)
    {
        auto frame = syntheticFrame (1000.25, 500.75, {});
        for (const auto& p : c.planes)
            frame.planes.planes[static_cast<size_t> (frame.planes.count++)] = p;
        const auto place = r.gl.floorRuns (frame);
        expectOrdered (r.gl.fineRuns, UnderwaterGl::fineIndexCount, "fine");
        expectOrdered (r.gl.coarseRuns, UnderwaterGl::coarseIndexCount, "coarse");

        // Every coarse quad is drawn exactly once: by its coarse cell or by its 2 x 2 fine cells.
        std::vector<int> fineCells (160 * 160, 0), coarseCells (80 * 80, 0);
        for (const auto& run : runsOf (r.gl.fineRuns))
            for (std::int32_t i = run.first / 6; i < (run.first + run.count) / 6; ++i)
                ++fineCells[static_cast<size_t> (i)];
        for (const auto& run : runsOf (r.gl.coarseRuns))
            for (std::int32_t i = run.first / 6; i < (run.first + run.count) / 6; ++i)
                ++coarseCells[static_cast<size_t> (i)];
        int fineQuads = 0, coarseQuads = 0;
        for (int J = 0; J < 80; ++J)
            for (int I = 0; I < 80; ++I)
            {
                const int fine[4] = { fineCells[static_cast<size_t> (2 * J * 160 + 2 * I)], fineCells[static_cast<size_t> (2 * J * 160 + 2 * I + 1)],
                                      fineCells[static_cast<size_t> ((2 * J + 1) * 160 + 2 * I)],
                                      fineCells[static_cast<size_t> ((2 * J + 1) * 160 + 2 * I + 1)] };
                const int coarse = coarseCells[static_cast<size_t> (J * 80 + I)];
                EXPECT_TRUE (fine[0] == fine[1] && fine[1] == fine[2] && fine[2] == fine[3]) << c.what << " quad " << I << ", " << J;
                const bool visible = I >= c.firstColumn;
                EXPECT_EQ (fine[0] + coarse, visible ? 1 : 0) << c.what << " quad " << I << ", " << J;

                // Fine exactly where the quad comes nearer than L to the camera.
                const double xa = place.originX + 3.0 * I, za = place.originZ + 3.0 * J;
                const double dx = std::max ({ 0.0, xa - frame.fracX, frame.fracX - (xa + 3.0) });
                const double dz = std::max ({ 0.0, za - frame.fracY, frame.fracY - (za + 3.0) });
                if (visible)
                {
                    EXPECT_EQ (fine[0] == 1, std::sqrt (dx * dx + dz * dz) < 45.01) << c.what << " quad " << I << ", " << J;
                }
                fineQuads += fine[0];
                coarseQuads += coarse;
            }
        EXPECT_GT (fineQuads, 0) << c.what;
        EXPECT_GT (coarseQuads, 0) << c.what;
    }

    // With L beyond the grid every quad is fine: whole coarse rows cover two fine rows each, and
    // all of them merge into one run.
    r.gl.footEase = 0.1; // L = 270 m
    r.gl.floorRuns (frame0);
    EXPECT_EQ (runsOf (r.gl.fineRuns), (std::vector<IndexRun> { { 0, 153600 } }));
    EXPECT_TRUE (r.gl.coarseRuns.firsts.empty());
}

TEST (SceneCulling, TheViewVolumeMatchesTheProjection)
{
    Renderer r;
    const auto f = r.gl.frameValues (320, 180, 320, 180);
    const Vec3 eye { f.fracX, f.eye, f.fracY };
    const auto along = [&] (const Vec3& d, double t) { return Vec3 { eye[0] + d[0] * t, eye[1] + d[1] * t, eye[2] + d[2] * t }; };

    // Straight ahead lands at ndc (0, shear); the water's direction formula lands where it says.
    for (const auto& [nx, ny] : { std::pair { 0.0, -0.2339 }, std::pair { 0.5, 0.3 }, std::pair { -0.9, -0.8 }, std::pair { 0.99, 0.99 } })
    {
        const auto& b = f.basis;
        Vec3 dir {};
        for (size_t i = 0; i < 3; ++i)
            dir[i] = b.forward[i] + b.right[i] * (nx * f.tanX) + b.up[i] * ((ny - r.gl.shear) * f.tanY);
        for (double t : { 1.0, 40.0, 500.0 })
        {
            const auto c = clip (f, along (dir, t));
            EXPECT_NEAR (c[0] / c[3], nx, 1e-9);
            EXPECT_NEAR (c[1] / c[3], ny, 1e-9);
            // Inside the volume the planes agree.
            EXPECT_FALSE (f.planes.sphereOutside (along (dir, t), 0.0)) << nx << ", " << ny << " at " << t;
        }
        // Behind the eye, nearer than the near plane and beyond the far plane: outside.
        EXPECT_TRUE (f.planes.sphereOutside (along (dir, -5.0), 0.0));
        EXPECT_TRUE (f.planes.sphereOutside (along (dir, 0.1), 0.0));
        EXPECT_TRUE (f.planes.sphereOutside (along (dir, 700.0), 0.0));
    }
    // Just beyond the picture's edges.
    for (const auto& [nx, ny] : { std::pair { 1.02, 0.0 }, std::pair { -1.02, 0.0 }, std::pair { 0.0, 1.02 }, std::pair { 0.0, -1.02 } })
    {
        const auto& b = f.basis;
        Vec3 dir {};
        for (size_t i = 0; i < 3; ++i)
            dir[i] = b.forward[i] + b.right[i] * (nx * f.tanX) + b.up[i] * ((ny - r.gl.shear) * f.tanY);
        EXPECT_TRUE (f.planes.sphereOutside (along (dir, 30.0), 0.0)) << nx << ", " << ny;
    }
    EXPECT_NEAR (f.tanY, f.tanX * 180.0 / 320.0, 1e-15);
}

TEST (SceneCulling, FieldCellsInTheListAreTheVisibleNearOnes)
{
    Renderer r;
    auto f = r.gl.frameValues (320, 180, 320, 180);
    r.gl.listCells (f);
    const auto& list = r.gl.cellList;

    std::int32_t expectedStart = 0;
    for (int k = 0; k < UnderwaterWorld::fieldKindCount; ++k)
    {
        const auto slice = r.gl.slices[static_cast<size_t> (k)];
        const auto& kind = UnderwaterWorld::fieldKinds[static_cast<size_t> (k)];
        const auto& window = r.gl.windows[static_cast<size_t> (k)];
        EXPECT_EQ (slice.start, expectedStart) << kind.name;
        EXPECT_LE (slice.count, static_cast<std::int32_t> (window.cells.size())) << kind.name;
        EXPECT_GT (slice.count, 0) << kind.name << ": something of every kind is in view";
        expectedStart += slice.count;

        // The window is centred 0.3 of its width ahead of the camera.
        const double P = 0.3 * kind.window * kind.spacing;
        EXPECT_EQ (window.x0, static_cast<std::int32_t> (std::floor ((f.sinH * P + f.x) / kind.spacing)) - kind.window / 2);
        EXPECT_EQ (window.y0, static_cast<std::int32_t> (std::floor ((-f.cosH * P + f.y) / kind.spacing)) - kind.window / 2);

        const auto reach = UnderwaterWorld::fieldReach (k);
        for (const auto& cell : window.cells)
        {
            bool listed = false;
            for (std::int32_t i = slice.start; i < slice.start + slice.count; ++i)
                listed = listed || (list[static_cast<size_t> (2 * i)] == cell.cx && list[static_cast<size_t> (2 * i + 1)] == cell.cy);
            const double d = std::hypot (cell.px - f.x, cell.py - f.y);
            if (listed && k >= 3)
            {
                EXPECT_LE (d, 70.01) << kind.name;
            }
            if (listed && cell.thins)
            {
                EXPECT_LE (d, f.thinDistance + 0.01) << kind.name;
            }
            if (listed || (k >= 3 && d > 70.01) || (cell.thins && d > f.thinDistance + 0.01))
                continue;
            // A near cell left out must lie wholly outside the view: every corner of its box on the
            // outer side of one clip plane.
            const double bx = cell.px - f.cellX, bz = cell.py - f.cellY;
            int outside[6] = {};
            for (int corner = 0; corner < 8; ++corner)
            {
                const Vec3 p { bx + ((corner & 1) ? reach.radius : -reach.radius),
                               (corner & 2) ? cell.floorHigh + reach.above : cell.floorLow - reach.below,
                               bz + ((corner & 4) ? reach.radius : -reach.radius) };
                const auto c = clip (f, p);
                outside[0] += c[3] + c[0] < 0.0 ? 1 : 0;
                outside[1] += c[3] - c[0] < 0.0 ? 1 : 0;
                outside[2] += c[3] + c[1] < 0.0 ? 1 : 0;
                outside[3] += c[3] - c[1] < 0.0 ? 1 : 0;
                outside[4] += c[3] + c[2] < 0.0 ? 1 : 0;
                outside[5] += c[3] - c[2] < 0.0 ? 1 : 0;
            }
            EXPECT_TRUE (std::find (std::begin (outside), std::end (outside), 8) != std::end (outside))
                << kind.name << " cell " << cell.cx << ", " << cell.cy << " was culled while in view";
        }
    }
    EXPECT_EQ (static_cast<size_t> (expectedStart) * 2, list.size());
}

TEST (SceneCulling, JellyRecordsThinAtTheFootAndFollowTheWorldsOrder)
{
    Renderer r;
    const auto f = r.gl.frameValues (320, 180, 320, 180);
    const int all = r.gl.listJellies (f);
    EXPECT_GT (all, 0);
    EXPECT_LT (all, UnderwaterWorld::jellyCount) << "some are out of view";
    // Far to near, as the world sorted them; every record's centre is in frame coordinates.
    double lastDistance = 1e30;
    for (int i = 0; i < all; ++i)
    {
        const float* rec = &r.gl.jellyStaging[static_cast<size_t> (i * UnderwaterGl::jellyFloats)];
        const double d = std::hypot (rec[0] - f.fracX, rec[1] - f.eye, rec[2] - f.fracY);
        EXPECT_LE (d, lastDistance + 1e-3);
        lastDistance = d;
        EXPECT_EQ (rec[11], 1.0f) << "full opacity off the foot";
        EXPECT_GE (rec[7], 0.0f);
        EXPECT_LT (rec[7], 6.2831855f) << "the phase wraps at 2 pi";
    }

    r.gl.footEase = 0.5;
    EXPECT_EQ (r.gl.listJellies (f), all);
    r.gl.footEase = 1.0;
    const int thinned = r.gl.listJellies (f);
    int even = 0;
    for (const auto& j : r.world.jellies)
        even += (j.index & 1) == 0 ? 1 : 0;
    EXPECT_LT (thinned, all);
    EXPECT_LE (thinned, even) << "no odd jelly gets a record at the foot";
}

TEST (SceneCulling, AFrameOfListsAllocatesNothing)
{
    Renderer r;
    r.gl.footEase = 0.0;
    // The first frame takes the lists' storage once.
    auto f = r.gl.frameValues (1600, 900, 1600, 900);
    r.gl.listJellies (f);
    r.gl.listCells (f);
    r.gl.floorRuns (f);
    for (int frame = 0; frame < 30; ++frame)
    {
        r.world.step (1.0 / 60.0);
        mbtest::AllocationGuard guard;
        r.world.updateJellies (1.0 / 60.0);
        f = r.gl.frameValues (1600, 900, 1600, 900);
        r.gl.listJellies (f);
        r.gl.listCells (f);
        r.gl.floorRuns (f);
        EXPECT_EQ (guard.count(), 0u) << "frame " << frame;
    }
}
