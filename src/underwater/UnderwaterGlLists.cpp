// The CPU half of a frame: the frame values, the view volume, the jelly records, the listed
// field cells and the floor's draw runs. No GL call here.
#include "underwater/Js.h"
#include "underwater/UnderwaterGl.h"

#include <algorithm>
#include <cmath>

namespace zephyramp::underwater
{
namespace Js = harrow::WalkerWorld::Js;

namespace
{
using Vec3 = UnderwaterGl::Vec3;

constexpr double twoPi = 6.283185307179586;

double fract (double v) noexcept { return v - std::floor (v); }

double dot (const Vec3& a, const Vec3& b) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A zero vector comes back unchanged instead of as NaN.
Vec3 unitOf (const Vec3& v) noexcept
{
    const double length = std::sqrt (dot (v, v));
    return length > 0.0 ? Vec3 { v[0] / length, v[1] / length, v[2] / length } : v;
}

Vec3 crossOf (const Vec3& a, const Vec3& b) noexcept
{
    return { a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0] };
}

std::array<float, 3> floats (const Vec3& v) noexcept
{
    return { static_cast<float> (v[0]), static_cast<float> (v[1]), static_cast<float> (v[2]) };
}

/** A plane from a row combination, scaled to a unit normal. */
UnderwaterGl::Plane planeOf (const std::array<double, 4>& p) noexcept
{
    // With a unit normal the plane's value at a point is a true distance, which the box and sphere
    // tests compare directly with a margin or a radius. The negated test below also catches a NaN
    // length.
    const double length = std::sqrt (p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    if (! (length > 0.0))
        return { 0.0, 0.0, 0.0, 1.0 }; // keeps everything
    return { p[0] / length, p[1] / length, p[2] / length, p[3] / length };
}

constexpr double fogDensity = 0.03846154;
} // namespace

//==================================================================================================

bool UnderwaterGl::Planes::boxOutside (const Vec3& lo, const Vec3& hi, double margin) const noexcept
{
    // A box is outside once it lies wholly behind one plane. One that is beyond a corner of the
    // view but not wholly behind any single plane is kept, so the test may draw too much but does
    // not drop what is visible. With no planes nothing is outside.
    for (int i = 0; i < count; ++i)
    {
        const auto& p = planes[static_cast<size_t> (i)];
        // The corner furthest along the plane's normal: a negative part takes the low side, a
        // positive one the high side. If even this corner is behind, the whole box is.
        const Vec3 corner { p.a >= 0.0 ? hi[0] : lo[0], p.b >= 0.0 ? hi[1] : lo[1], p.c >= 0.0 ? hi[2] : lo[2] };
        if (p.at (corner) < -margin)
            return true;
    }
    return false;
}

// Same rule as for the box, with the radius in place of the corner choice.
bool UnderwaterGl::Planes::sphereOutside (const Vec3& centre, double radius) const noexcept
{
    for (int i = 0; i < count; ++i)
        if (planes[static_cast<size_t> (i)].at (centre) < -radius)
            return true;
    return false;
}

//==================================================================================================

UnderwaterGl::Frame UnderwaterGl::frameValues (int sw, int sh, int width, int height) const
{
    // Gathers what one draw needs without changing any state. It reads rung, footEase and the post
    // size, so prepareTargets has to have run for this frame.
    Frame f;
    f.sw = sw;
    f.sh = sh;
    f.width = width;
    f.height = height;

    // The light: towards it, and a basis of the plane across it.
    static const auto lightAxes = [] {
        // The same numbers and order as lightDirection and shaftBasis in the GL half; the shaft
        // offsets below only fit the shaders' axes while both agree.
        const Vec3 L = unitOf ({ 0.45, 0.8, -0.35 });
        const Vec3 A = unitOf ({ L[1], -L[0], 0.0 });
        const Vec3 B = unitOf (crossOf (L, A));
        return std::array<Vec3, 3> { L, A, B };
    }();
    const auto& [L, A, B] = lightAxes;
    (void) L;

    const double s = world.boostEaseSlow;
    f.silt = s;
    f.fogLevel = { static_cast<float> (0.06 + 0.02 * s), static_cast<float> (0.4 - 0.02 * s), static_cast<float> (0.44 - 0.03 * s) };
    f.fogDeep = { 0.02f, 0.07f, 0.16f };
    f.fogUp = { 0.46f, 0.84f, 0.8f };
    f.sunGlow = { 0.65f, 0.55f, 0.35f };
    f.shaftColour = { 0.55f, 0.85f, 0.8f };

    f.x = world.x;
    f.y = world.y;
    // Floor and not truncation, so the fraction stays positive west of the origin too: -0.25 is
    // cell -1 with fraction 0.75.
    f.cellX = std::floor (f.x);
    f.cellY = std::floor (f.y);
    f.fracX = static_cast<float> (f.x - f.cellX);
    f.fracY = static_cast<float> (f.y - f.cellY);
    f.eye = static_cast<float> (world.eyeHeight);

    f.sinH = Js::sin (world.heading);
    f.cosH = Js::cos (world.heading);
    f.tanX = tanHalf;
    // The horizontal angle is fixed and the vertical one follows from the shape: at 16:9 tanY is
    // 0.5625 times tanX. A zero height falls back to a square view.
    f.tanY = sh > 0 ? tanHalf / (static_cast<double> (sw) / static_cast<double> (sh)) : tanHalf;
    f.basis = UnderwaterWorld::cameraBasis (world.heading, world.pitch);
    const auto& R = f.basis.right;
    const auto& U = f.basis.up;
    const auto& F = f.basis.forward;

    // The eye at uCamRel looking along forward; the image shifted so that forward lands at
    // normalised-device y = shear: clip y = eye y / tanY - shear x eye z (eye z < 0 in front).
    const Vec3 E { f.fracX, f.eye, f.fracY };
    const double n = nearPlane, fa = farPlane;
    // The usual GL depth terms: a point at the near plane lands on -1 after the division by w, one
    // at the far plane on 1.
    const double za = (fa + n) / (n - fa), zb = 2.0 * fa * n / (n - fa);
    const Vec3 rowX { R[0] / f.tanX, R[1] / f.tanX, R[2] / f.tanX };
    const Vec3 rowY { U[0] / f.tanY + shear * F[0], U[1] / f.tanY + shear * F[1], U[2] / f.tanY + shear * F[2] };
    const Vec3 rowZ { -za * F[0], -za * F[1], -za * F[2] };
    // Each row gives one clip coordinate of a point measured from the camera's cell corner; the
    // last column moves the eye to the origin. The fourth row is the distance along forward, which
    // becomes w.
    const std::array<std::array<double, 4>, 4> rows { {
        { rowX[0], rowX[1], rowX[2], -dot (rowX, E) },
        { rowY[0], rowY[1], rowY[2], -dot (rowY, E) },
        { rowZ[0], rowZ[1], rowZ[2], za * dot (F, E) + zb },
        { F[0], F[1], F[2], -dot (F, E) },
    } };
    // Stored by columns for GL: row 0, column 3 goes to index 12.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            f.viewProj[static_cast<size_t> (c * 4 + r)] = rows[static_cast<size_t> (r)][static_cast<size_t> (c)];

    // A point is in view while -w <= x <= w, and likewise for y and z. Row w plus or minus another
    // row therefore gives a plane that is positive on the inside: left, right, bottom, top, near
    // and far in the order below.
    const auto combine = [&] (int row, double k) {
        std::array<double, 4> p {};
        for (size_t c = 0; c < 4; ++c)
            p[c] = rows[3][c] + k * rows[static_cast<size_t> (row)][c];
        return p;
    };
    f.planes.count = 6;
    f.planes.planes[0] = planeOf (combine (0, 1.0));
    f.planes.planes[1] = planeOf (combine (0, -1.0));
    f.planes.planes[2] = planeOf (combine (1, 1.0));
    f.planes.planes[3] = planeOf (combine (1, -1.0));
    f.planes.planes[4] = planeOf (combine (2, 1.0));
    f.planes.planes[5] = planeOf (combine (2, -1.0));

    // Offsets that keep the world-scaled patterns continuous while the origin jumps cell to cell.
    const auto pair = [&] (double period) {
        // Uses the cell and not the exact position, because the shaders get the fraction
        // separately. Cell 5 with period 2.6 gives fract (1.923) = 0.923.
        return std::array<float, 2> { static_cast<float> (fract (f.cellX / period)), static_cast<float> (fract (f.cellY / period)) };
    };
    f.off0 = pair (420.0);
    f.off1 = pair (96.0);
    f.off2 = pair (27.0);
    f.detOff0 = pair (2.6);
    f.detOff1 = pair (0.7);
    f.cauOff1 = pair (2.1);
    f.cauOff2 = pair (1.44);
    f.cauOffW = pair (19.0);
    // The cell corner measured along the two shaft axes. Its height is zero, so only their first
    // and third parts count.
    const double sA = f.cellX * A[0] + f.cellY * A[2], sB = f.cellX * B[0] + f.cellY * B[2];
    f.shaftOff1 = { static_cast<float> (fract (sA / 16.0)), static_cast<float> (fract (sB / 16.0)) };
    f.shaftOff2 = { static_cast<float> (fract (sA / 6.5)), static_cast<float> (fract (sB / 6.5)) };
    const double r = (f.x * A[0] + f.y * A[2]) + 0.4 * (f.x * B[0] + f.y * B[2]);
    f.rayDrift = static_cast<float> (fract (r / 60.0));
    f.rayDrift2 = static_cast<float> (fract (r / 120.0));

    // Lamp places as offsets from the eye: 1.3 to either side, 0.55 up and 1.06 ahead, turning
    // with the camera. The beam dips below forward by about 24 degrees, whose tangent is 0.45.
    f.lampPos0 = floats ({ 0.55 * U[0] - 1.3 * R[0] + 1.06 * F[0], 0.55 * U[1] - 1.3 * R[1] + 1.06 * F[1],
                           0.55 * U[2] - 1.3 * R[2] + 1.06 * F[2] });
    f.lampPos1 = floats ({ 0.55 * U[0] + 1.3 * R[0] + 1.06 * F[0], 0.55 * U[1] + 1.3 * R[1] + 1.06 * F[1],
                           0.55 * U[2] + 1.3 * R[2] + 1.06 * F[2] });
    f.lampDir = floats (unitOf ({ F[0] - 0.45 * U[0], F[1] - 0.45 * U[1], F[2] - 0.45 * U[2] }));

    // The cover needs margins wide enough that the view's blocks never reach into the glass.
    if (live && textures.dashboard != 0 && textures.sea != 0 && cover.count != 0 && sw > 0 && sh > 0)
    {
        // Mask texels per scaled pixel on the coarser axis. A mask of 960 over 480 pixels gives 2,
        // and the cover then needs an inner margin of at least 6.
        const double m = std::max (static_cast<double> (mask.width) / sw, static_cast<double> (mask.height) / sh);
        f.coverLaid = mask.inner >= 2.0 * m + 2.0;
    }
    if (f.coverLaid && coveredBelowY > -1.0)
    {
        // Only what lies above the fully covered bottom band: row y - coveredBelowY x row w.
        std::array<double, 4> p {};
        // Positive where y / w lies above coveredBelowY. This seventh plane is added only with the
        // cover laid; without it that band is in view and its contents have to be listed.
        for (size_t c = 0; c < 4; ++c)
            p[c] = rows[1][c] - coveredBelowY * rows[3][c];
        f.planes.planes[6] = planeOf (p);
        f.planes.count = 7;
    }
    // All three conditions matter: an earlier post target may still exist at full scale, and a
    // failed one has its size cleared.
    f.useOver = rung > 0 && post.framebuffer != 0 && postSize[0] > 0;
    f.thinDistance = (1.0 - footEase) * 250.0 + 40.0;
    return f;
}

//==================================================================================================

int UnderwaterGl::listJellies (const Frame& frame)
{
    // Writes the visible jellies one after another into the staging array and leaves their number
    // in jellyCount for draw. The array is only enlarged, never shrunk, so frames normally
    // allocate nothing.
    const auto capacity = static_cast<size_t> (UnderwaterWorld::jellyCount) * jellyFloats;
    if (jellyStaging.size() < capacity)
        jellyStaging.assign (capacity, 0.0f);

    int written = 0;
    for (const auto& j : world.jellies)
    {
        // Stops before a record would run past the staging array, should the world hold more
        // jellies than it was sized for.
        if (static_cast<size_t> (written + 1) * jellyFloats > jellyStaging.size())
            break;
        // Jellies with an odd index fade out as footEase rises and are left out at 1, which halves
        // the load on the lowest rung.
        const double alpha = (j.index & 1) != 0 ? 1.0 - footEase : 1.0;
        const Vec3 centre { frame.fracX + j.relX, frame.eye + j.relUp, frame.fracY + j.relY };
        if (alpha <= 0.0 || frame.planes.sphereOutside (centre, j.size * (3.2 * j.tendril + 1.5)))
            continue;
        // fmod keeps the sign, so a negative phase gets one turn added: -1 becomes 5.283. The
        // small value also survives the step to float better than a phase that has grown for a
        // long time.
        double phase = std::fmod (j.pulsePhase, twoPi);
        if (phase < 0.0)
            phase += twoPi;
        float* record = jellyStaging.data() + static_cast<size_t> (written) * jellyFloats;
        // Sixteen values in the order the jelly buffer is laid out. draw uploads 64 bytes a
        // record, so a change of number or order has to be made there and in the vertex layout as
        // well.
        const double values[jellyFloats] = { centre[0], centre[1], centre[2], j.size, j.colour[0], j.colour[1], j.colour[2], phase,
                                             j.axisX, j.axisUp, j.axisY, alpha, j.glow[0], j.glow[1], j.glow[2], j.tendril };
        for (int i = 0; i < jellyFloats; ++i)
            record[i] = static_cast<float> (values[i]);
        ++written;
    }
    jellyCount = written;
    return written;
}

void UnderwaterGl::listCells (const Frame& frame)
{
    // Two ints a cell, reserved once. draw sizes its buffer by this capacity.
    if (cellList.capacity() < static_cast<size_t> (cellCapacity) * 2)
        cellList.reserve (static_cast<size_t> (cellCapacity) * 2);
    cellList.clear();

    // Just past the point where the thinning fade ends, so a cell is dropped only after it has
    // vanished.
    const double thin = frame.thinDistance + 0.01;
    for (int k = 0; k < UnderwaterWorld::fieldKindCount; ++k)
    {
        const auto& kind = UnderwaterWorld::fieldKinds[static_cast<size_t> (k)];
        const double c = kind.spacing;
        const std::int32_t n = kind.window;
        // The window is centred 0.3 of its width ahead of the camera.
        const double P = 0.3 * n * c;
        // Lowest cell of the window. With spacing 2, 10 cells and heading 0 the centre lies 6
        // ahead, so y0 is floor ((y - 6) / 2) - 5.
        const auto x0 = static_cast<std::int32_t> (std::floor ((frame.sinH * P + frame.x) / c)) - n / 2;
        const auto y0 = static_cast<std::int32_t> (std::floor ((-frame.cosH * P + frame.y) / c)) - n / 2;
        auto& window = windows[static_cast<size_t> (k)];
        if (window.cells.capacity() < static_cast<size_t> (n) * static_cast<size_t> (n))
            window.cells.reserve (static_cast<size_t> (n) * static_cast<size_t> (n)); // once: frames then allocate nothing
        window.update (world, k, x0, y0);
        const auto reach = UnderwaterWorld::fieldReach (k);

        // The list holds pairs, so half its length is the number of cells so far and the start of
        // this kind's slice.
        const auto start = static_cast<std::int32_t> (cellList.size() / 2);
        for (const auto& cell : window.cells)
        {
            const double dx = cell.px - frame.x, dy = cell.py - frame.y;
            const double d2 = dx * dx + dy * dy;
            if (cell.thins && d2 > thin * thin)
                continue;
            // 70.01 squared; squares are compared to save the root. Kinds from 3 on are the
            // plants.
            if (k >= 3 && d2 > 4901.4001) // plants are drawn to 70 m
                continue;
            // Box and planes are both measured from the camera's cell corner. The box takes in the
            // kind's full reach above, below and around the cell.
            const double bx = cell.px - frame.cellX, bz = cell.py - frame.cellY;
            const Vec3 lo { bx - reach.radius, cell.floorLow - reach.below, bz - reach.radius };
            const Vec3 hi { bx + reach.radius, cell.floorHigh + reach.above, bz + reach.radius };
            if (frame.planes.boxOutside (lo, hi, 0.05))
                continue;
            // A full list ends this kind early, and each later kind gets an empty slice, which
            // draw skips. The list never grows beyond its reserved size.
            if (cellList.size() + 2 > static_cast<size_t> (cellCapacity) * 2)
                break;
            cellList.push_back (cell.cx);
            cellList.push_back (cell.cy);
        }
        slices[static_cast<size_t> (k)] = { start, static_cast<std::int32_t> (cellList.size() / 2) - start };
    }
}

//==================================================================================================

bool UnderwaterGl::addRun (std::vector<std::int32_t>& firsts, std::vector<std::int32_t>& counts, std::int32_t first,
                           std::int32_t count, std::int32_t gap)
{
    // Adds a range of indices or joins it to the last one when at most gap indices lie between.
    // Returns false, leaving the lists as they are, for an empty, negative or backward range.
    if (count <= 0 || first < 0)
        return false;
    if (! firsts.empty())
    {
        const std::int32_t lastFirst = firsts.back();
        const std::int32_t lastEnd = lastFirst + counts.back();
        // Runs go forward: merging one that starts inside or before the last would drop indices
        // or give a negative count.
        if (first < lastEnd)
            return false;
        if (gap >= first - lastEnd)
        {
            // The indices in between are drawn too, which trades a few extra triangles for fewer
            // runs: after 0 to 480, a run at 576 with gap 144 joins and covers the 96 between.
            counts.back() = first + count - lastFirst;
            return true;
        }
    }
    firsts.push_back (first);
    counts.push_back (count);
    return true;
}

UnderwaterGl::FloorPlacement UnderwaterGl::floorRuns (const Frame& frame)
{
    FloorPlacement placement;
    const bool fineOnly = ! (footEase > 0.0);
    // While the floor coarsens it snaps by whole coarse cells, so the coarse lattice stays put.
    const double C = fineOnly ? 1.5 : 3.0;
    // The floor is a square of 240 by 240 whose centre lies 42 ahead of the camera. Snapping to
    // whole quads keeps its vertices on fixed world places while the camera moves.
    const double ox = std::floor ((frame.x + 0.35 * 120.0 * frame.sinH) / C) * C - 120.0;
    const double oz = std::floor ((frame.y - 0.35 * 120.0 * frame.cosH) / C) * C - 120.0;
    placement.originX = ox - frame.cellX;
    placement.originZ = oz - frame.cellY;
    // Where fine quads give way to coarse ones, from 295 down to 45 and always 5 beyond
    // thinDistance. At first it lies outside the square, so coarse quads appear only as the ease
    // goes on.
    const double L = (1.0 - footEase) * 250.0 + 45.0;
    if (! fineOnly)
    {
        placement.morphNear = L - 15.0;
        placement.morphFar = L;
    }

    fineRuns.clear();
    coarseRuns.clear();
    const double X0 = placement.originX, Z0 = placement.originZ;
    const auto outside = [&] (double xa, double xb, double za, double zb) {
        return frame.planes.boxOutside ({ xa, floorLowest, za }, { xb, floorHighest, zb }, 0.05);
    };

    if (fineOnly)
    {
        // A fine row has 160 quads of 6 indices, hence 960 a row. It is tested in 20 blocks of 8
        // quads, 12 wide and 48 indices each.
        for (std::int32_t j = 0; j < 160; ++j)
        {
            // Without planes there is nothing to test against, so whole rows are listed, and these
            // join into one run.
            if (frame.planes.count == 0)
            {
                addRun (fineRuns.firsts, fineRuns.counts, 960 * j, 960, 144);
                continue;
            }
            const double za = Z0 + 1.5 * j, zb = za + 1.5;
            int firstBlock = -1, lastBlock = -1;
            for (int b = 0; b < 20; ++b)
                if (! outside (X0 + 12.0 * b, X0 + 12.0 * b + 12.0, za, zb))
                {
                    if (firstBlock < 0)
                        firstBlock = b;
                    // Only the first and last visible blocks count; what lies between them is
                    // drawn as well, so a row gives at most one run.
                    lastBlock = b;
                }
            // Blocks 3 to 7 of row 2 start at 1920 + 144 = 2064 and hold 240 indices. A gap of
            // 144, three blocks, joins a row to the one before it.
            if (firstBlock >= 0)
                addRun (fineRuns.firsts, fineRuns.counts, 960 * j + 48 * firstBlock, 48 * (lastBlock - firstBlock + 1), 144);
        }
        return placement;
    }

    // Fine near the camera, coarse beyond L: runs of quads of one kind along each coarse row. A
    // fine run covers the two fine rows under its coarse row; the second row's runs are added
    // when the coarse row ends, so the fine list stays ascending even if a row had two fine runs.
    const double camX = frame.fracX, camZ = frame.fracY;
    // Forty entries are enough: two fine runs in a row have at least one column between them, so
    // 80 columns hold at most 40.
    std::array<std::array<std::int32_t, 2>, 40> upper {};
    for (std::int32_t J = 0; J < 80; ++J)
    {
        const double za = Z0 + 3.0 * J, zb = za + 3.0;
        // Distance to the nearest edge of the row, zero while the camera is within it.
        const double dz = std::max ({ 0.0, za - camZ, camZ - zb });
        int runStart = -1;
        bool runCoarse = false;
        size_t upperCount = 0;
        // Closes the open run at endColumn, inclusive, and does nothing if none is open, so it can
        // be called at every change.
        const auto flush = [&] (int endColumn) {
            if (runStart < 0)
                return;
            const std::int32_t columns = endColumn - runStart + 1;
            if (runCoarse)
            {
                addRun (coarseRuns.firsts, coarseRuns.counts, 480 * J + 6 * runStart, 6 * columns, 0);
            }
            else
            {
                // A coarse row covers two fine rows of 960 and a coarse column two fine quads of
                // 6. Row 1 from column 2 thus starts at 1920 + 24 = 1944, and its second fine row
                // 960 later.
                addRun (fineRuns.firsts, fineRuns.counts, 1920 * J + 12 * runStart, 12 * columns, 0);
                upper[upperCount++] = { 1920 * J + 960 + 12 * runStart, 12 * columns };
            }
            runStart = -1;
        };
        for (int I = 0; I < 80; ++I)
        {
            const double xa = X0 + 3.0 * I, xb = xa + 3.0;
            if (outside (xa, xb, za, zb))
            {
                flush (I - 1);
                continue;
            }
            const double dx = std::max ({ 0.0, xa - camX, camX - xb });
            // Measured to the quad's nearest point, so a coarse quad lies wholly beyond L, where
            // the morph of the fine vertices has ended.
            const bool coarse = std::sqrt (dx * dx + dz * dz) >= L + 0.01;
            if (runStart >= 0 && coarse != runCoarse)
                flush (I - 1);
            if (runStart < 0)
            {
                runStart = I;
                runCoarse = coarse;
            }
        }
        // Ends a run that reaches the last column, which no change of kind would close.
        flush (79);
        for (size_t i = 0; i < upperCount; ++i)
            addRun (fineRuns.firsts, fineRuns.counts, upper[i][0], upper[i][1], 0);
    }
    return placement;
}
} // namespace zephyramp::underwater
