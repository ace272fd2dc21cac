// The world's meshes: unit-sized shapes that the shaders place, bend and animate per instance.
#include "underwater/Js.h"
#include "underwater/UnderwaterWorld.h"
#include "underwater/WorldHash.h"

#include <cmath>
#include <map>

namespace zephyramp::underwater
{
namespace Js = harrow::WalkerWorld::Js;

namespace
{
using Vec3 = UnderwaterWorld::Vec3;
using Mesh = UnderwaterWorld::Mesh;

constexpr double pi = 3.141592653589793;

Vec3 sub (const Vec3& a, const Vec3& b) noexcept { return { a[0] - b[0], a[1] - b[1], a[2] - b[2] }; }

// Order matters: swapping the arguments flips the result. The face normals in icosphere and the
// ribbon normals in strip take their direction from it.
Vec3 cross (const Vec3& a, const Vec3& b) noexcept
{
    return { a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0] };
}

/** i / n, or 0 for an empty count (so degenerate meshes hold no NaN). */
double fraction (int i, int n) noexcept { return n != 0 ? static_cast<double> (i) / static_cast<double> (n) : 0.0; }

// The i-th of n equal steps round a full turn, in radians: angle (2, 8) is pi / 2. A count of 0
// gives 0.
double angle (int i, int n) noexcept { return (fraction (i, n) * 2.0) * pi; }

/** The grid index pattern of the tube and the bell: bands of quads over rows of columns + 1. */
void gridIndices (Mesh& mesh, int columns, int rows)
{
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j)
        {
            // a is the quad's corner in row i and b the one above it in row i + 1. With 4 columns
            // a row holds 5 vertices, so i = 1, j = 2 gives a = 7, b = 12 and the triangles 7, 8,
            // 12 and 8, 13, 12. Indices are cut to 16 bits, so (columns + 1) * (rows + 1) must not
            // exceed 65536.
            const int a = i * (columns + 1) + j;
            const int b = a + columns + 1;
            for (int v : { a, a + 1, b, a + 1, b + 1, b })
                mesh.indices.push_back (static_cast<std::uint16_t> (v));
        }
}

/** A plant under construction, in doubles, narrowed at the end. */
struct Plant
{
    // Twelve values per vertex, in this order: position, normal, colour (three each), u, v, flag.
    // The division in vertex() depends on that stride.
    std::vector<double> vertices;
    std::vector<int> indices;

    int vertex (const Vec3& position, const Vec3& normal, const Vec3& colour, double u, double v, double flag)
    {
        // Taken before the push, so it is the new vertex's own index: with 24 values stored, the
        // next vertex is number 2.
        const int index = static_cast<int> (vertices.size() / 12);
        for (double value : { position[0], position[1], position[2], normal[0], normal[1], normal[2], colour[0], colour[1],
                              colour[2], u, v, flag })
            vertices.push_back (value);
        return index;
    }

    // Corners go round the perimeter; the quad is split along the diagonal from a to c, and both
    // triangles keep that turning direction.
    void quad (int a, int b, int c, int d)
    {
        for (int i : { a, b, c, a, c, d })
            indices.push_back (i);
    }

    /** A generalised cylinder of `sides` around a polyline; the last ring may carry its own flag. */
    void limb (const std::vector<Vec3>& points, const std::vector<double>& radii, const std::vector<Vec3>& colours, int sides,
               double vScale, double flag, double tipFlag)
    {
        // radii and colours are indexed by point without a check, so they need at least as many
        // entries as points. Both ends of the limb stay open.
        const int n = static_cast<int> (points.size());
        std::vector<int> previous, ring;
        for (int i = 0; i < n; ++i)
        {
            // The direction at a point runs from its predecessor to its successor, which bends the
            // rings smoothly through a corner. Clamping the indices makes it one-sided at the
            // ends: of three points, the first uses p1 - p0, the middle p2 - p0, the last p2 - p1.
            const Vec3 t = UnderwaterWorld::normalised (sub (points[static_cast<size_t> (std::min (i + 1, n - 1))],
                                                             points[static_cast<size_t> (std::max (i - 1, 0))]));
            // The helper axis must not be nearly parallel to t, or the cross product would shrink
            // toward zero and e1 would lose its direction. For the upright bush stem, t = (0, 1,
            // 0), the x axis is used and e1 becomes (0, 0, -1).
            const Vec3 aux = std::fabs (t[1]) < 0.9 ? Vec3 { 0.0, 1.0, 0.0 } : Vec3 { 1.0, 0.0, 0.0 };
            const Vec3 e1 = UnderwaterWorld::normalised (cross (t, aux));
            // t and e1 are perpendicular unit vectors, so e2 has unit length without being
            // normalised.
            const Vec3 e2 = cross (t, e1);
            ring.clear();
            for (int k = 0; k < sides; ++k)
            {
                const double theta = angle (k, sides);
                const double ct = Js::cos (theta), st = Js::sin (theta);
                const Vec3 offset { ct * e1[0] + st * e2[0], ct * e1[1] + st * e2[1], ct * e1[2] + st * e2[2] };
                const auto& p = points[static_cast<size_t> (i)];
                const double r = radii[static_cast<size_t> (i)];
                // The outward offset doubles as the normal, so the taper of the limb does not tilt
                // it. A ring holds exactly `sides` vertices: with 4 sides u takes 0, 0.25, 0.5 and
                // 0.75, and the last quad leads back to the first vertex.
                ring.push_back (vertex ({ p[0] + r * offset[0], p[1] + r * offset[1], p[2] + r * offset[2] }, offset,
                                        colours[static_cast<size_t> (i)], fraction (k, sides), i * vScale,
                                        i == n - 1 ? tipFlag : flag));
            }
            // The first ring has no predecessor to join; n points therefore give n - 1 bands.
            if (i > 0)
                for (int k = 0; k < sides; ++k)
                {
                    const auto next = static_cast<size_t> ((k + 1) % sides);
                    const auto at = static_cast<size_t> (k);
                    quad (previous[at], previous[next], ring[next], ring[at]);
                }
            // The finished ring becomes the predecessor of the next one. The other vector is
            // cleared at the top of the loop and keeps its storage.
            std::swap (previous, ring);
        }
    }

    // An open-bottomed cone standing on y = 0, with one shared apex vertex whose normal points
    // straight up.
    void cone (int sides, const Vec3& colour, double radius, double height, double flag)
    {
        const int centre = vertex ({ 0.0, height, 0.0 }, { 0.0, 1.0, 0.0 }, colour, 0.5, 1.0, flag);
        std::vector<int> ring;
        for (int i = 0; i < sides; ++i)
        {
            const double theta = angle (i, sides);
            const double ct = Js::cos (theta), st = Js::sin (theta);
            // The upward share of 0.6 is fixed, so the rim normals do not follow the ratio of
            // radius to height.
            ring.push_back (vertex ({ radius * ct, 0.0, radius * st }, UnderwaterWorld::normalised ({ ct, 0.6, st }), colour,
                                    fraction (i, sides), 0.0, flag));
        }
        // The modulo closes the fan: with 6 sides the last triangle is ring 5, apex, ring 0. In
        // this order the cross product of the edges points outward.
        for (int j = 1; j <= sides; ++j)
        {
            indices.push_back (ring[static_cast<size_t> (j - 1)]);
            indices.push_back (centre);
            indices.push_back (ring[static_cast<size_t> (j % sides)]);
        }
    }

    // A flat ribbon from p0 to p1 with one normal for its whole length. `side` has to be a unit
    // vector for w0 and w1 to be true widths, and must not be parallel to the ribbon, or the
    // normal becomes zero.
    void strip (const Vec3& p0, const Vec3& p1, int segments, const Vec3& side, double w0, double w1, const Vec3& c0,
                const Vec3& c1, double innerFlag, double tipFlag)
    {
        const Vec3 along = sub (p1, p0);
        const Vec3 t = UnderwaterWorld::normalised (along);
        const Vec3 normal = UnderwaterWorld::normalised (cross (t, side));
        int left = -1, right = -1;
        for (int i = 0; i <= segments; ++i)
        {
            const double o = fraction (i, segments);
            const Vec3 centre { p0[0] + o * along[0], p0[1] + o * along[1], p0[2] + o * along[2] };
            const double width = (w1 - w0) * o + w0;
            const Vec3 colour { (c1[0] - c0[0]) * o + c0[0], (c1[1] - c0[1]) * o + c0[1], (c1[2] - c0[2]) * o + c0[2] };
            // The last two rows carry tipFlag, not just the end: with 5 segments, rows 0 to 3 get
            // innerFlag and rows 4 and 5 get tipFlag.
            const double flag = i < segments - 1 ? innerFlag : tipFlag;
            const Vec3 half { side[0] * width * 0.5, side[1] * width * 0.5, side[2] * width * 0.5 };
            const int l = vertex ({ centre[0] - half[0], centre[1] - half[1], centre[2] - half[2] }, normal, colour, 0.0, o, flag);
            const int r = vertex ({ centre[0] + half[0], centre[1] + half[1], centre[2] + half[2] }, normal, colour, 1.0, o, flag);
            if (i > 0)
                quad (left, right, r, l);
            left = l;
            right = r;
        }
    }

    // Indices lose their upper bits here, so a plant may hold at most 65536 vertices. The bush has
    // 155: 8 for the stem and 21 for each of 7 branches with their twigs.
    Mesh narrowed() const
    {
        Mesh mesh;
        mesh.vertices.reserve (vertices.size());
        for (double v : vertices)
            mesh.vertices.push_back (static_cast<float> (v));
        mesh.indices.reserve (indices.size());
        for (int i : indices)
            mesh.indices.push_back (static_cast<std::uint16_t> (i));
        return mesh;
    }
};

/** The salted random value of a plant part: index 0 is the first branch or tentacle. */
double partRandom (int index, std::uint32_t salt) noexcept
{
    // The part number picks k and the salt separates the properties of one part, so a draw does
    // not depend on how many were made before it. The result can be exactly 1.
    const std::uint32_t k = static_cast<std::uint32_t> (index + 1) * 0x9E3779B1u;
    return unit (ih (k ^ salt));
}

// A sheet of 9 by 9 vertices, one unit wide and high, standing on the middle of its lower edge.
Mesh makeFans()
{
    Plant p;
    const Vec3 colour { 0.55, 0.22, 0.68 };
    for (int r = 0; r <= 8; ++r)
        for (int c = 0; c <= 8; ++c)
        {
            const double u = c * 0.125, v = r * 0.125;
            // The bow in z grows with v: the lower edge is straight, while the top corners reach
            // 0.06 forward and back. The normal stays that of the flat sheet.
            p.vertex ({ u - 0.5, v, Js::sin ((u - 0.5) * pi) * 0.06 * v }, { 0.0, 0.0, 1.0 }, colour, u, v, 1.0);
        }
    // Rows are 9 vertices apart: r = 1, c = 2 joins 11, 12, 21 and 20.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            p.quad (r * 9 + c, r * 9 + c + 1, (r + 1) * 9 + c + 1, (r + 1) * 9 + c);
    return p.narrowed();
}

// A stem with seven branches of two twigs each. The stem carries flag 0, branches and twigs carry
// 1, and their outermost rings 11.
Mesh makeBushes()
{
    Plant p;
    const Vec3 wood { 0.85, 0.45, 0.18 }, tip { 1.0, 0.72, 0.32 };
    p.limb ({ { 0.0, 0.0, 0.0 }, { 0.0, 0.3, 0.0 } }, { 0.07, 0.05 }, { wood, wood }, 4, 1.0, 0.0, 0.0);
    for (int b = 0; b < 7; ++b)
    {
        // Branches are 2 pi / 7, about 0.9 radians, apart and the random part adds at most 0.4, so
        // they keep their order round the stem.
        const double yaw = partRandom (b, 0x8EF01142u) * 0.4 + ((b / 7.0) * 2.0) * pi;
        const double e = partRandom (b, 0x6777BF28u) * 0.35 + 0.55;
        const double length = partRandom (b, 0x6E230E06u) * 0.2 + 0.55;
        const double ce = Js::cos (e), se = Js::sin (e), cy = Js::cos (yaw), sy = Js::sin (yaw);
        const Vec3 middle { length * ce * cy * 0.5, se * length * 0.5 + 0.28, sy * ce * length * 0.5 };
        // The factor 1.1 on the height, against 0.5 at the middle, makes the outer half rise more
        // steeply than the inner: 0.6 against 0.5 of se * length. The branch curves upward.
        const Vec3 end { length * ce * cy, se * length * 1.1 + 0.28, sy * ce * length };
        p.limb ({ { 0.0, 0.28, 0.0 }, middle, end }, { 0.045, 0.03, 0.012 }, { wood, wood, tip }, 3, 0.5, 1.0, 11.0);
        for (double side : { -0.9, 0.9 })
        {
            // A twig leaves the branch's middle point 0.9 radians to one side and 0.3 steeper, and
            // is 0.28 long whatever the angles.
            const double yaw2 = yaw + side, e2 = e + 0.3;
            const double ce2 = Js::cos (e2);
            const Vec3 twig { middle[0] + Js::cos (yaw2) * ce2 * 0.28, middle[1] + Js::sin (e2) * 0.28,
                              middle[2] + Js::sin (yaw2) * ce2 * 0.28 };
            p.limb ({ middle, twig }, { 0.025, 0.01 }, { wood, tip }, 3, 1.0, 1.0, 11.0);
        }
    }
    return p.narrowed();
}

// A low eight-sided cone with 14 ribbons round its axis. The base carries flag 0, the ribbons 2
// with 12 on their last two rows.
Mesh makeAnemones()
{
    Plant p;
    p.cone (8, { 0.18, 0.46, 0.46 }, 0.32, 0.14, 0.0);
    for (int i = 0; i < 14; ++i)
    {
        // The spacing of 2 pi / 14 is about 0.45 and the random part at most 0.2, so neighbouring
        // ribbons do not change places.
        const double yaw = ((i / 14.0) * 2.0) * pi + partRandom (i, 0x517719EBu) * 0.2;
        const double tilt = partRandom (i, 0x9A4DCD8Fu) * 0.5 + 0.75;
        const double foot = partRandom (i, 0xF117DADFu) * 0.16 + 0.08;
        const double length = partRandom (i, 0xCCF25677u) * 0.3 + 0.6;
        const double cy = Js::cos (yaw), sy = Js::sin (yaw), ct = Js::cos (tilt);
        const Vec3 p0 { foot * cy, 0.12, foot * sy };
        const Vec3 p1 { p0[0] + length * ct * cy, p0[1] + length * Js::sin (tilt), p0[2] + length * ct * sy };
        // The side vector is horizontal, of unit length and at right angles to the ribbon's yaw,
        // so the flat face looks along the lean and the widths hold exactly.
        p.strip (p0, p1, 5, { -sy, 0.0, cy }, 0.07, 0.025, { 0.5, 0.28, 0.78 }, { 0.95, 0.5, 0.85 }, 2.0, 12.0);
    }
    return p.narrowed();
}

Mesh makeKelp()
{
    Plant p;
    // A single upright ribbon of unit height. Both flags are 1, so the tip rows are not marked off
    // from the rest.
    p.strip ({ 0.0, 0.0, 0.0 }, { 0.0, 1.0, 0.0 }, 8, { 1.0, 0.0, 0.0 }, 0.085, 0.045, { 0.42, 0.66, 0.72 },
             { 0.55, 0.78, 0.82 }, 1.0, 1.0);
    return p.narrowed();
}

Mesh makePolyps()
{
    Plant p;
    p.cone (6, { 0.35, 1.0, 0.9 }, 0.09, 0.12, 10.0);
    return p.narrowed();
}
} // namespace

// Any kind outside 0 to 3, negative ones included, gives the polyps. The reference lives as long
// as this FloraMeshes.
const UnderwaterWorld::Mesh& UnderwaterWorld::FloraMeshes::operator[] (int floraKind) const noexcept
{
    switch (floraKind)
    {
        case 0: return fans;
        case 1: return bushes;
        case 2: return anemones;
        case 3: return kelp;
        default: return polyps;
    }
}

// The vectors are right, up and forward. Heading 0 and pitch 0 give (1, 0, 0), (0, 1, 0) and (0,
// 0, -1); a positive pitch looks up. The third component is the world's y, so forward agrees with
// the way step() moves the vehicle, and updateJellies expands the same three vectors by hand.
UnderwaterWorld::Basis UnderwaterWorld::cameraBasis (double heading, double pitch) noexcept
{
    const double sh = Js::sin (heading), ch = Js::cos (heading), sp = Js::sin (pitch), cp = Js::cos (pitch);
    return { { ch, 0.0, sh }, { -sh * sp, cp, ch * sp }, { sh * cp, sp, -ch * cp } };
}

// A zero vector comes back as zero instead of NaN.
UnderwaterWorld::Vec3 UnderwaterWorld::normalised (Vec3 v) noexcept
{
    double length = Js::hypot (v[0], v[1], v[2]);
    if (length == 0.0)
        length = 1.0;
    return { v[0] / length, v[1] / length, v[2] / length };
}

// An icosahedron is split once, from 20 to 80 faces, its 42 points are moved in or out at random,
// and the faces are written unindexed with flat normals. The same seed gives the same shape.
std::vector<float> UnderwaterWorld::icosphere (std::int32_t seed)
{
    constexpr double phi = 1.618033988749895;
    std::vector<Vec3> points;
    for (const Vec3& p : { Vec3 { -1, phi, 0 }, Vec3 { 1, phi, 0 }, Vec3 { -1, -phi, 0 }, Vec3 { 1, -phi, 0 },
                           Vec3 { 0, -1, phi }, Vec3 { 0, 1, phi }, Vec3 { 0, -1, -phi }, Vec3 { 0, 1, -phi },
                           Vec3 { phi, 0, -1 }, Vec3 { phi, 0, 1 }, Vec3 { -phi, 0, -1 }, Vec3 { -phi, 0, 1 } })
        points.push_back (normalised (p));

    using Face = std::array<int, 3>;
    const std::vector<Face> base { { 0, 11, 5 }, { 0, 5, 1 },  { 0, 1, 7 },   { 0, 7, 10 }, { 0, 10, 11 },
                                   { 1, 5, 9 },  { 5, 11, 4 }, { 11, 10, 2 }, { 10, 7, 6 }, { 7, 1, 8 },
                                   { 3, 9, 4 },  { 3, 4, 2 },  { 3, 2, 6 },   { 3, 6, 8 },  { 3, 8, 9 },
                                   { 4, 9, 5 },  { 2, 4, 11 }, { 6, 2, 10 },  { 8, 6, 7 },  { 9, 8, 1 } };

    // Two faces share each edge and must share its midpoint as well: separate copies would get
    // different lumps below and open a crack.
    std::map<int, int> midpoints;
    const auto midpoint = [&] (int a, int b) {
        // Sorting the ends gives both directions of an edge one key: 5, 11 and 11, 5 both give
        // 20491. Point numbers must stay below 4096 for keys to be unique.
        const int key = std::min (a, b) * 4096 + std::max (a, b);
        if (const auto found = midpoints.find (key); found != midpoints.end())
            return found->second;
        const auto& pa = points[static_cast<size_t> (a)];
        const auto& pb = points[static_cast<size_t> (b)];
        // The midpoint is computed in full before the vector grows; pa and pb may dangle after
        // this line and must not be used again.
        points.push_back (normalised ({ (pa[0] + pb[0]) * 0.5, (pa[1] + pb[1]) * 0.5, (pa[2] + pb[2]) * 0.5 }));
        const int index = static_cast<int> (points.size()) - 1;
        midpoints.emplace (key, index);
        return index;
    };

    std::vector<Face> faces;
    for (const auto& [a, b, c] : base)
    {
        // The order of these calls fixes the point numbers, and the numbers choose the lumps:
        // reordering them would reshape the result for the same seed.
        const int ab = midpoint (a, b), bc = midpoint (b, c), ca = midpoint (c, a);
        // Three corner triangles and the middle one, wound like their parent so that the normals
        // keep pointing outward.
        faces.push_back ({ a, ab, ca });
        faces.push_back ({ b, bc, ab });
        faces.push_back ({ c, ca, bc });
        faces.push_back ({ ab, bc, ca });
    }

    const std::uint32_t s = ih (static_cast<std::uint32_t> (seed) * 0x85EBCA77u);
    for (size_t j = 0; j < points.size(); ++j)
    {
        // A radius factor from 0.78 to 1.22. It follows the subdivision, so midpoints get their
        // own lump, and precedes the normals, which must fit the moved points.
        const double lump = unit (ih ((static_cast<std::uint32_t> (j + 1) * 0x9E3779B1u) ^ s)) * 0.44 + 0.78;
        for (auto& component : points[j])
            component *= lump;
    }

    std::vector<float> out;
    // 18 is three corners of six floats: position and normal.
    out.reserve (faces.size() * 18);
    for (const auto& face : faces)
    {
        const auto& pa = points[static_cast<size_t> (face[0])];
        const Vec3 n = normalised (cross (sub (points[static_cast<size_t> (face[1])], pa), sub (points[static_cast<size_t> (face[2])], pa)));
        for (int corner : face)
        {
            const auto& p = points[static_cast<size_t> (corner)];
            for (double v : { p[0], p[1], p[2], n[0], n[1], n[2] })
                out.push_back (static_cast<float> (v));
        }
    }
    return out;
}

// An open tube of radius 1 from y = 0 to 1, positions alone. The first and last columns meet at
// the seam as separate vertices, which gridIndices needs for its columns + 1.
UnderwaterWorld::Mesh UnderwaterWorld::tubeMesh (std::int32_t sides, std::int32_t rings)
{
    Mesh mesh;
    // Negative counts give an empty mesh; a count of zero still gives vertices but no triangles.
    if (sides < 0 || rings < 0)
        return mesh;
    for (int i = 0; i <= rings; ++i)
        for (int j = 0; j <= sides; ++j)
        {
            const double theta = angle (j, sides);
            for (double v : { Js::cos (theta), fraction (i, rings), Js::sin (theta) })
                mesh.vertices.push_back (static_cast<float> (v));
        }
    gridIndices (mesh, sides, rings);
    return mesh;
}

UnderwaterWorld::Mesh UnderwaterWorld::bellMesh (std::int32_t columns, std::int32_t rows)
{
    Mesh mesh;
    if (columns < 0 || rows < 0)
        return mesh;
    for (int i = 0; i <= rows; ++i)
        for (int j = 0; j <= columns; ++j)
        {
            // A vertex is just its two fractions across the grid, from 0 to 1; no shape is stored
            // here.
            mesh.vertices.push_back (static_cast<float> (fraction (j, columns)));
            mesh.vertices.push_back (static_cast<float> (fraction (i, rows)));
        }
    gridIndices (mesh, columns, rows);
    return mesh;
}

// Separate ribbons in one mesh. A vertex is the fraction along the tendril, the edge (0 or 1) and
// the tendril's number. Zero segments leave vertices without triangles.
UnderwaterWorld::Mesh UnderwaterWorld::tendrilMesh (std::int32_t tendrils, std::int32_t segments)
{
    Mesh mesh;
    for (int i = 0; i < tendrils; ++i)
    {
        for (int j = 0; j <= segments; ++j)
            for (float side : { 0.0f, 1.0f })
            {
                mesh.vertices.push_back (static_cast<float> (fraction (j, segments)));
                mesh.vertices.push_back (side);
                mesh.vertices.push_back (static_cast<float> (i));
            }
        for (int j = 0; j < segments; ++j)
        {
            // Each tendril owns (segments + 1) * 2 vertices: with 4 segments, i = 1 and j = 2 give
            // a = 14 and the triangles 14, 15, 16 and 15, 17, 16. No index crosses to the next
            // tendril.
            const int a = (i * (segments + 1) + j) * 2;
            for (int v : { a, a + 1, a + 2, a + 1, a + 3, a + 2 })
                mesh.indices.push_back (static_cast<std::uint16_t> (v));
        }
    }
    return mesh;
}

UnderwaterWorld::FloraMeshes UnderwaterWorld::floraMeshes()
{
    // Filled by position, so the order here must match the fields of FloraMeshes.
    return { makeFans(), makeBushes(), makeAnemones(), makeKelp(), makePolyps() };
}
} // namespace zephyramp::underwater
