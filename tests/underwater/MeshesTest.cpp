/*
 * Checks the fixed geometry that UnderwaterWorld builds: rocks, tubes, jellyfish bells, tendrils
 * and plants, and the camera basis. The mesh functions are called on the class itself, so no world
 * has to be built first. Most tests work out the expected float and index counts by hand, read a
 * few vertices at known offsets, and pass the mesh to a shared helper that checks its indices. The
 * last test chains one hash through the rocks, the other meshes and the plants, so a change of
 * shape that the spot checks miss still shows there.
 */
#include "WorldFixture.h"

#include "underwater/Js.h"

#include <gtest/gtest.h>

#include <cmath>

using zephyramp::underwater::UnderwaterWorld;
namespace Js = zephyramp::harrow::WalkerWorld::Js;

namespace
{
double length3 (const float* v) { return std::sqrt (double (v[0]) * v[0] + double (v[1]) * v[1] + double (v[2]) * v[2]); }

// An index is valid when it is below the vertex count, not the float count, so the caller must
// pass the right stride. A tube of 210 floats at 3 per vertex has 70 vertices, and 69 is its
// highest index. The ASSERT leaves only this helper at the first bad index; the calling test
// carries on.
void expectIndicesInRange (const UnderwaterWorld::Mesh& mesh, size_t floatsPerVertex)
{
    const size_t count = mesh.vertices.size() / floatsPerVertex;
    EXPECT_EQ (mesh.indices.size() % 3, 0u);
    for (auto i : mesh.indices)
        ASSERT_LT (i, count);
}

// Dividing by the length removes the lump radius, so two rocks with different lumps can be
// compared by where their vertices point.
UnderwaterWorld::Vec3 direction (const float* p)
{
    return UnderwaterWorld::normalised ({ p[0], p[1], p[2] });
}
} // namespace

TEST (WorldMeshes, IcosphereLayoutAndLumps)
{
    const auto rock = UnderwaterWorld::icosphere (77);
    const auto other = UnderwaterWorld::icosphere (78);
    // 20 icosahedron faces x 4 children x 3 corners x 6 floats (position, then normal) = 1440.
    // Corners are not shared between faces, hence 240 vertices and no index list.
    ASSERT_EQ (rock.size(), 1440u);
    ASSERT_EQ (other.size(), 1440u);
    // The seed alone decides the lumps: the same seed must give equal floats, and a neighbouring
    // seed a different rock.
    EXPECT_EQ (rock, UnderwaterWorld::icosphere (77));
    EXPECT_NE (rock, other);

    for (size_t v = 0; v < 240; ++v)
    {
        EXPECT_NEAR (length3 (&rock[v * 6 + 3]), 1.0, 1e-6) << v;
        // The lumps move a vertex by at most 0.22 either way from the unit sphere. The 1e-6 leaves
        // room for the rounding of the stored floats.
        const double r = length3 (&rock[v * 6]);
        EXPECT_GE (r, 0.78 - 1e-6);
        EXPECT_LE (r, 1.22 + 1e-6);
        // The two seeds share their face order: every vertex points the same way.
        const auto a = direction (&rock[v * 6]), b = direction (&other[v * 6]);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR (a[static_cast<size_t> (k)], b[static_cast<size_t> (k)], 1e-6);
    }

    // The first face is the first child of (0, 11, 5): vertex 0, then the midpoints m(0, 11)
    // and m(5, 0).
    const double phi = 1.618033988749895;
    const auto v0 = UnderwaterWorld::normalised ({ -1, phi, 0 });
    const auto v11 = UnderwaterWorld::normalised ({ -phi, 0, 1 });
    const auto v5 = UnderwaterWorld::normalised ({ 0, 1, phi });
    // The midpoint of an edge lies inside the sphere, so it is normalised to bring it back onto
    // the surface. Halving the sum first is not needed, as normalising drops the scale.
    const auto mid = [] (const UnderwaterWorld::Vec3& a, const UnderwaterWorld::Vec3& b) {
        return UnderwaterWorld::normalised ({ a[0] + b[0], a[1] + b[1], a[2] + b[2] });
    };
    // The corners are listed in drawing order. Swapping two of them would turn the triangle's
    // winding round, even though the same three points are used.
    const UnderwaterWorld::Vec3 expected[3] = { v0, mid (v0, v11), mid (v5, v0) };
    for (int corner = 0; corner < 3; ++corner)
    {
        const auto d = direction (&rock[static_cast<size_t> (corner) * 6]);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR (d[static_cast<size_t> (k)], expected[corner][static_cast<size_t> (k)], 1e-6) << corner;
    }
}

TEST (WorldMeshes, TubeBellAndTendrilCounts)
{
    // Both directions carry one extra vertex to close the grid: (6 + 1) x (9 + 1) = 70 vertices,
    // and 6 x 9 quads x 6 indices = 324.
    const auto tube = UnderwaterWorld::tubeMesh (6, 9);
    ASSERT_EQ (tube.vertices.size(), 70u * 3);
    EXPECT_EQ (tube.indices.size(), 324u);
    expectIndicesInRange (tube, 3);
    EXPECT_EQ (tube.vertices[0], 1.0f);
    EXPECT_EQ (tube.vertices[1], 0.0f);
    EXPECT_EQ (tube.vertices[2], 0.0f);
    // The seam vertex repeats the first up to the rounding of sin 2 pi.
    EXPECT_EQ (tube.vertices[18], 1.0f);
    // Float 18 is where vertex 6 starts, the last of the first ring. Its z gets a tolerance
    // because sin of the double nearest to 2 pi is about -2.4e-16, not 0.
    EXPECT_EQ (tube.vertices[19], 0.0f);
    EXPECT_NEAR (tube.vertices[20], 0.0f, 1e-15f);
    // Float 207 starts vertex 69, the last one: the seam again, now at the far end where y has
    // reached 1.
    EXPECT_EQ (tube.vertices[207], 1.0f);
    EXPECT_EQ (tube.vertices[208], 1.0f);
    EXPECT_NEAR (tube.vertices[209], 0.0f, 1e-15f);
    // A ring has 7 vertices, so vertex 7 sits above vertex 0 and the first quad 0, 1, 8, 7 is
    // split into two triangles. The parentheses round the braced vector keep the macro from taking
    // its commas as argument separators.
    EXPECT_EQ (std::vector<std::uint16_t> (tube.indices.begin(), tube.indices.begin() + 6),
               (std::vector<std::uint16_t> { 0, 1, 7, 1, 8, 7 }));

    // The grid is counted like the tube's but with two floats per vertex: 29 x 13 = 377 vertices
    // and 28 x 12 x 6 = 2016 indices. The last vertex has both parameters at 1.
    const auto bell = UnderwaterWorld::bellMesh (28, 12);
    EXPECT_EQ (bell.vertices.size(), 377u * 2);
    EXPECT_EQ (bell.indices.size(), 2016u);
    expectIndicesInRange (bell, 2);
    EXPECT_EQ (bell.vertices[2 * 376], 1.0f);
    EXPECT_EQ (bell.vertices[2 * 376 + 1], 1.0f);

    // Each of the 10 tendrils is a ribbon of 14 segments, so 15 rows of two vertices: 10 x 15 x 2
    // = 300 vertices and 10 x 14 x 6 = 840 indices.
    const auto tendrils = UnderwaterWorld::tendrilMesh (10, 14);
    ASSERT_EQ (tendrils.vertices.size(), 300u * 3);
    EXPECT_EQ (tendrils.indices.size(), 840u);
    expectIndicesInRange (tendrils, 3);
    // Vertex 1 differs from vertex 0 in the second float, the side of the ribbon. Vertex 30, at
    // float 90, opens the second tendril and carries 1 in the third float.
    EXPECT_EQ (std::vector<float> (tendrils.vertices.begin() + 3, tendrils.vertices.begin() + 6), (std::vector<float> { 0, 1, 0 }));
    EXPECT_EQ (std::vector<float> (tendrils.vertices.begin() + 90, tendrils.vertices.begin() + 93), (std::vector<float> { 0, 0, 1 }));
    EXPECT_EQ (std::vector<std::uint16_t> (tendrils.indices.begin(), tendrils.indices.begin() + 6),
               (std::vector<std::uint16_t> { 0, 1, 2, 1, 3, 2 }));
}

TEST (WorldMeshes, DegenerateCountsMakeNoNaNAndNoTriangles)
{
    // The expected sizes count floats, not vertices. A count of 0 still leaves the closing vertex
    // of a grid: tubeMesh (3, 0) gives 4 x 1 vertices x 3 = 12 floats, while -1 makes the factor 0
    // and the mesh empty.
    struct Case
    {
        UnderwaterWorld::Mesh mesh;
        size_t vertexFloats, indices;
    };
    const Case cases[] = {
        { UnderwaterWorld::tubeMesh (-1, 4), 0, 0 },  { UnderwaterWorld::tubeMesh (4, -1), 0, 0 },
        { UnderwaterWorld::tubeMesh (0, 0), 3, 0 },   { UnderwaterWorld::tubeMesh (3, 0), 12, 0 },
        { UnderwaterWorld::bellMesh (0, 2), 6, 0 },   { UnderwaterWorld::bellMesh (-2, 2), 0, 0 },
        { UnderwaterWorld::tendrilMesh (0, 5), 0, 0 }, { UnderwaterWorld::tendrilMesh (-3, 5), 0, 0 },
        { UnderwaterWorld::tendrilMesh (3, 0), 18, 0 }, { UnderwaterWorld::tendrilMesh (3, -2), 0, 0 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (c.mesh.vertices.size(), c.vertexFloats);
        EXPECT_EQ (c.mesh.indices.size(), c.indices);
        // A fraction such as i / count turns into 0 / 0 when the count is 0, so the vertices left
        // over must be checked for NaN as well as counted.
        for (float v : c.mesh.vertices)
            EXPECT_TRUE (std::isfinite (v));
    }
}

TEST (WorldMeshes, PlantsCountsNormalsColoursAndFlags)
{
    const auto flora = UnderwaterWorld::floraMeshes();
    // These are vertex counts by plant kind, and their order must match flora's index operator.
    // They follow from the parts checked below: fans 9 x 9 = 81, bushes 8 + 7 x 21 = 155, anemones
    // 9 + 14 x 12 = 177.
    const size_t counts[5] = { 81, 155, 177, 18, 7 };
    for (int k = 0; k < 5; ++k)
    {
        const auto& mesh = flora[k];
        ASSERT_EQ (mesh.vertices.size(), counts[k] * 12) << k;
        expectIndicesInRange (mesh, 12);
        for (size_t v = 0; v < counts[k]; ++v)
        {
            // Twelve floats per vertex: position at 0, normal at 3, colour at 6, u and v at 9, and
            // the flag at 11.
            const float* vertex = &mesh.vertices[v * 12];
            EXPECT_NEAR (length3 (vertex + 3), 1.0, 1e-6) << "kind " << k << " vertex " << v;
            // The flag packs two things into one float: adding 10 marks a glowing vertex, and what
            // remains (0, 1 or 2) tells how it moves, 0 being still. So 12 is a glowing vertex of
            // the kind 2 that tentacles use. Small whole numbers are exact in a float, which makes
            // == sound here.
            const float flag = vertex[11];
            EXPECT_TRUE (flag == 0 || flag == 1 || flag == 2 || flag == 10 || flag == 11 || flag == 12);
        }
    }

    // Kelp: foot and top colours, all swaying.
    const auto& kelp = flora.kelp.vertices;
    EXPECT_EQ (std::vector<float> (kelp.begin() + 6, kelp.begin() + 9), (std::vector<float> { 0.42f, 0.66f, 0.72f }));
    EXPECT_EQ (std::vector<float> (kelp.begin() + 17 * 12 + 6, kelp.begin() + 17 * 12 + 9), (std::vector<float> { 0.55f, 0.78f, 0.82f }));
    for (size_t v = 0; v < 18; ++v)
        EXPECT_EQ (kelp[v * 12 + 11], 1.0f);
    EXPECT_EQ (kelp[17 * 12 + 1], 1.0f); // top at height 1

    for (size_t v = 0; v < 7; ++v)
        EXPECT_EQ (flora.polyps.vertices[v * 12 + 11], 10.0f);

    // Anemone: a still foot cone of 9, then 14 tentacles of six rows of two whose last two rows glow.
    const auto& anemone = flora.anemones.vertices;
    for (size_t v = 0; v < 9; ++v)
        EXPECT_EQ (anemone[v * 12 + 11], 0.0f);
    for (size_t t = 0; t < 14; ++t)
        for (size_t row = 0; row < 6; ++row)
            for (size_t s = 0; s < 2; ++s)
                EXPECT_EQ (anemone[(9 + t * 12 + row * 2 + s) * 12 + 11], row >= 4 ? 12.0f : 2.0f);

    // Bush: the trunk is still; every branch and twig sways with a glowing tip ring.
    const auto& bush = flora.bushes.vertices;
    for (size_t v = 0; v < 8; ++v)
        EXPECT_EQ (bush[v * 12 + 11], 0.0f);
    for (size_t b = 0; b < 7; ++b)
    {
        // The trunk takes the first 8 vertices and each branch with its twigs the next 21, so
        // branch 2 starts at 8 + 2 x 21 = 50.
        const size_t base = 8 + b * 21;
        for (size_t v = 0; v < 21; ++v)
        {
            // The 21 vertices are rings of three. Rings 2, 4 and 6 are the tips, at 6 to 8, 12 to
            // 14 and 18 to 20; the others sway without glowing.
            const bool tipRing = (v >= 6 && v < 9) || (v >= 12 && v < 15) || v >= 18;
            EXPECT_EQ (bush[(base + v) * 12 + 11], tipRing ? 11.0f : 1.0f) << b << " " << v;
        }
    }

    // Fans: a flat 9 x 9 sheet, normals along z, u and v in eighths.
    const auto& fan = flora.fans.vertices;
    EXPECT_EQ (std::vector<float> (fan.begin(), fan.begin() + 12),
               (std::vector<float> { -0.5f, 0, 0, 0, 0, 1, 0.55f, 0.22f, 0.68f, 0, 0, 1 }));
    EXPECT_EQ (flora.fans.indices.size(), 8u * 8 * 6);
}

TEST (WorldMeshes, CameraBasisIsOrthonormal)
{
    // Only the first element names std::pair; the loop takes its element type from that one and
    // the bare braces convert to it. Heading 7.0 is more than a full turn, so headings need not be
    // reduced first.
    for (const auto& [h, p] : { std::pair { 0.0, 0.0 }, { 0.35, -0.06 }, { -2.5, 0.4 }, { 7.0, -1.2 } })
    {
        const auto b = UnderwaterWorld::cameraBasis (h, p);
        const auto dot = [] (const UnderwaterWorld::Vec3& a, const UnderwaterWorld::Vec3& c) {
            return a[0] * c[0] + a[1] * c[1] + a[2] * c[2];
        };
        EXPECT_NEAR (dot (b.right, b.right), 1.0, 1e-15);
        EXPECT_NEAR (dot (b.up, b.up), 1.0, 1e-15);
        EXPECT_NEAR (dot (b.forward, b.forward), 1.0, 1e-15);
        EXPECT_NEAR (dot (b.right, b.up), 0.0, 1e-15);
        EXPECT_NEAR (dot (b.right, b.forward), 0.0, 1e-15);
        EXPECT_NEAR (dot (b.up, b.forward), 0.0, 1e-15);
    }
    // Heading 0 looks along -y (GL -z); the heading direction is (sin h, -cos h) in the plane.
    const auto b = UnderwaterWorld::cameraBasis (0.0, 0.0);
    // The exact comparison works because sin 0 and cos 0 carry no rounding, and -0.0 compares
    // equal to 0.0.
    EXPECT_EQ (b.forward, (UnderwaterWorld::Vec3 { 0.0, 0.0, -1.0 }));
    // A zero vector has no direction; it must come back as zero rather than as NaN from a division
    // by its length.
    EXPECT_EQ (UnderwaterWorld::normalised ({ 0, 0, 0 }), (UnderwaterWorld::Vec3 { 0, 0, 0 }));
    EXPECT_EQ (UnderwaterWorld::normalised ({ 3, 0, 4 }), (UnderwaterWorld::Vec3 { 0.6, 0, 0.8 }));
}

TEST (WorldMeshes, ChecksumsAreTheSameOnEveryMachine)
{
    using worldtest::fnv1a;
    // Each call takes the previous hash as its start, so the result depends on the order of the
    // meshes as well as their contents. Within a mesh the vertices go in before the indices.
    std::uint64_t h = fnv1a (UnderwaterWorld::icosphere (77));
    h = fnv1a (UnderwaterWorld::icosphere (78), h);
    for (const auto& mesh : { UnderwaterWorld::tubeMesh (6, 9), UnderwaterWorld::bellMesh (28, 12), UnderwaterWorld::tendrilMesh (10, 14) })
        h = fnv1a (mesh.indices, fnv1a (mesh.vertices, h));
    const auto flora = UnderwaterWorld::floraMeshes();
    for (int k = 0; k < 5; ++k)
        h = fnv1a (flora[k].indices, fnv1a (flora[k].vertices, h));
    // A wanted change of shape needs a new figure here, and the failure message prints it in hex.
    EXPECT_EQ (h, 0x61bad63c094d96e3ull) << std::hex << h;
}
