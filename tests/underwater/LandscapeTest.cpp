/*
 * Tests a landscape renderer that draws palette indices into a frame from height, shade and sky
 * maps. Each look is built from a seed by makeMaps, sized by setRows and drawn by render at a
 * 16-bit position; the tests then read the public maps, palette and frame directly. They cover
 * sizing, colours, seamless wrapping, ground coverage, decoration, repeatable output, wide sky
 * arithmetic and allocation. The final test writes one image per look for a person to look at.
 */
#include "WorldFixture.h"

#include "underwater/Mars1993.h"

#include <testkit/AllocationGuard.h>

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <cstdlib>
#include <memory>

using zephyramp::bramble::Mars1993;

namespace
{
// The names below and the expected hashes further down are matched to this array by index, so all
// three must keep the same order.
constexpr Mars1993::Look looks[] = { Mars1993::Mars, Mars1993::Ice, Mars1993::Titan, Mars1993::Walker, Mars1993::Underwater };
const char* const lookNames[] = { "mars", "ice", "titan", "walker", "underwater" };

// Prepares the maps and the frame size but draws nothing; a test may alter the maps before it
// calls render.
std::unique_ptr<Mars1993> landscape (std::uint16_t seed, Mars1993::Look look, int rows = 200, double aspect = 2.6)
{
    auto m = std::make_unique<Mars1993>();
    m->makeMaps (seed, look);
    m->setRows (rows, aspect);
    return m;
}

std::uint32_t rgb (int r, int g, int b) { return 0xff000000u | std::uint32_t (r) << 16 | std::uint32_t (g) << 8 | std::uint32_t (b); }

// Frames are stored row by row from the top, and the value is a palette index, not a colour.
int pixel (const Mars1993& m, int row, int column) { return m.frame[static_cast<size_t> (row * m.width + column)]; }
} // namespace

TEST (Mars1993, SetRowsSizesTheFrame)
{
    Mars1993 m;
    m.render (10, 10); // nothing before setRows
    EXPECT_TRUE (m.frame.empty());
    EXPECT_EQ (m.width, 0);

    // Row counts are made even and never less than 2: 1 becomes 2 here, and the cases below turn 5
    // into 4 and -7 into 2.
    m.setRows (1, 1.0);
    EXPECT_EQ (m.rows, 2);
    EXPECT_EQ (m.width, 10);
    EXPECT_EQ (m.horizon, 1);
    EXPECT_EQ (m.horizonLine, 0);
    EXPECT_EQ (m.rangeRows, 0);
    EXPECT_EQ (m.frame.size(), 20u);
    m.makeMaps (7, Mars1993::Mars);
    m.render (100, 200); // no sky rows at all: nothing to walk, nothing out of the frame

    struct Case
    {
        int rowsIn;
        double aspect;
        int rows, width, horizonLine, rangeRows;
        // Width / rows / aspect, so 22 columns by 4 rows at aspect 2.0 gives 2.75. A zero or
        // negative aspect gives 1.0 instead of a division by it.
        double pixelAspect;
    };
    const Case cases[] = {
        { 5, 2.0, 4, 22, 1, 1, 22.0 / 4 / 2.0 },       { 200, 0.0, 200, 1070, 99, 40, 1.0 },
        { 201, -3.0, 200, 1070, 99, 40, 1.0 },         { 940, 3.0, 940, 5024, 465, 188, 5024.0 / 940 / 3.0 },
        { 470, 2.5, 470, 2512, 233, 94, 2512.0 / 470 / 2.5 }, { -7, 1.0, 2, 10, 0, 0, 5.0 },
    };
    // The same object is resized throughout, so the frame and columnTop must follow both growth
    // and shrinkage: the width goes from 1070 to 5024 and finally down to 10.
    for (const auto& c : cases)
    {
        m.setRows (c.rowsIn, c.aspect);
        EXPECT_EQ (m.rows, c.rows) << c.rowsIn;
        EXPECT_EQ (m.width, c.width) << c.rowsIn;
        EXPECT_EQ (m.horizon, c.rows / 2);
        EXPECT_EQ (m.horizonLine, c.horizonLine) << c.rowsIn;
        EXPECT_EQ (m.rangeRows, c.rangeRows) << c.rowsIn;
        EXPECT_DOUBLE_EQ (m.pixelAspect, c.pixelAspect) << c.rowsIn;
        EXPECT_EQ (m.frame.size(), size_t (c.rows) * size_t (c.width));
        EXPECT_EQ (m.columnTop.size(), size_t (c.width));
    }
}

TEST (Mars1993, PaletteBytes)
{
    struct Entry
    {
        Mars1993::Look look;
        int index;
        std::uint32_t colour;
    };
    const Entry entries[] = {
        { Mars1993::Mars, 96, rgb (255, 255, 255) },     { Mars1993::Mars, 97, rgb (196, 135, 89) },
        { Mars1993::Mars, 98, rgb (43, 20, 8) },         { Mars1993::Mars, 161, rgb (196, 135, 89) },
        { Mars1993::Mars, 0, rgb (147, 88, 48) },        { Mars1993::Mars, 63, rgb (196, 135, 89) },
        { Mars1993::Mars, 250, rgb (0, 0, 0) },          { Mars1993::Walker, 97, rgb (77, 31, 41) },
        { Mars1993::Underwater, 97, rgb (15, 102, 112) }, { Mars1993::Underwater, 64, rgb (77, 158, 158) },
        { Mars1993::Underwater, 95, rgb (15, 92, 102) },  { Mars1993::Underwater, 162, rgb (8, 20, 26) },
        { Mars1993::Underwater, 225, rgb (20, 84, 94) },  { Mars1993::Titan, 97, rgb (166, 140, 179) },
        { Mars1993::Titan, 242, rgb (163, 119, 75) },     { Mars1993::Titan, 243, rgb (166, 122, 79) },
        { Mars1993::Titan, 244, rgb (168, 125, 82) },     { Mars1993::Titan, 193, rgb (31, 20, 18) },
        { Mars1993::Titan, 162, rgb (128, 89, 51) },      { Mars1993::Titan, 63, rgb (153, 128, 133) },
        { Mars1993::Ice, 97, rgb (150, 171, 204) },       { Mars1993::Ice, 63, rgb (255, 255, 255) },
        { Mars1993::Ice, 0, rgb (38, 59, 102) },          { Mars1993::Ice, 70, rgb (0, 0, 0) },
        { Mars1993::Ice, 248, rgb (0, 0, 0) },            { Mars1993::Ice, 96, rgb (255, 255, 255) },
    };
    for (const auto& e : entries)
    {
        Mars1993 m;
        // The palette depends on makeMaps alone; no frame size has been set at this point.
        m.makeMaps (1, e.look);
        EXPECT_EQ (m.palette[static_cast<size_t> (e.index)], e.colour) << "look " << e.look << " entry " << e.index << " 0x" << std::hex
                                                                        << m.palette[static_cast<size_t> (e.index)];
        EXPECT_EQ (m.fillIndex, 97);
    }
    // Alpha is always opaque.
    for (auto look : looks)
    {
        Mars1993 m;
        m.makeMaps (1, look);
        for (auto c : m.palette)
            ASSERT_EQ (c >> 24, 0xffu);
    }
}

TEST (Mars1993, SeedUsesOnlyItsLowFifteenBits)
{
    for (auto look : looks)
    {
        // 0x1234 and 0x9234 differ only in bit 15, which must have no effect; 0x1235 differs in
        // bit 0, which must change the heights.
        auto a = landscape (0x1234, look), b = landscape (0x9234, look), c = landscape (0x1235, look);
        EXPECT_EQ (a->heightMap, b->heightMap);
        EXPECT_EQ (a->shadeMap, b->shadeMap);
        EXPECT_EQ (a->skyMap, b->skyMap);
        EXPECT_EQ (a->rangeProfiles, b->rangeProfiles);
        EXPECT_NE (a->heightMap, c->heightMap);
        a->render (1000, 2000);
        b->render (1000, 2000);
        EXPECT_EQ (a->frame, b->frame);
    }
}

TEST (Mars1993, MapsAreInRangeAndWrapWithoutASeam)
{
    for (auto look : looks)
    {
        const auto m = landscape (4242, look);
        for (auto v : m->skyMap)
            ASSERT_TRUE (v >= 64 && v <= 95);
        for (auto v : m->shadeMap)
        {
            if (look == Mars1993::Titan)
                ASSERT_TRUE (v <= 31 || (v >= 65 && v <= 127)) << int (v); // land, or sea
            else
                ASSERT_LE (v, 63);
        }
        // Neighbours across the map's edge differ no more than neighbours inside it.
        double edge = 0, inside = 0;
        // Sums the height steps across the seam between index 255 and 0, for columns and for rows,
        // and across the middle between 127 and 128 as a yardstick. The factor and the constant in
        // the check leave room for ordinary variation and for very flat maps.
        for (int r = 0; r < 256; ++r)
        {
            edge += std::abs (m->heightMap[size_t (r * 256 + 255)] - m->heightMap[size_t (r * 256)]);
            inside += std::abs (m->heightMap[size_t (r * 256 + 127)] - m->heightMap[size_t (r * 256 + 128)]);
            edge += std::abs (m->heightMap[size_t (255 * 256 + r)] - m->heightMap[size_t (r)]);
            inside += std::abs (m->heightMap[size_t (127 * 256 + r)] - m->heightMap[size_t (128 * 256 + r)]);
        }
        EXPECT_LT (edge, 2.0 * inside + 64) << look;
    }
    // A camera stepping over x = 65535 moves one position, not across the map.
    const auto m = landscape (4242, Mars1993::Underwater);
    // Positions count sixteenths of a map cell: 65535 is cell 255 with fraction 15, and the next
    // step, 0, is cell 0. The ordinary step from 30000 to 30001 measures how many pixels a single
    // step normally changes.
    m->render (65535, 3000);
    // A copy is needed because the next render overwrites the frame.
    const auto before = m->frame;
    m->render (0, 3000);
    size_t differ = 0;
    for (size_t i = 0; i < before.size(); ++i)
        differ += before[i] != m->frame[i];
    m->render (30000, 3000);
    const auto inside = m->frame;
    m->render (30001, 3000);
    size_t differInside = 0;
    for (size_t i = 0; i < inside.size(); ++i)
        differInside += inside[i] != m->frame[i];
    EXPECT_LT (differ, before.size() / 4);
    EXPECT_LT (differ, 3 * differInside + before.size() / 100);
}

TEST (Mars1993, FlatGroundFillsEveryColumnToTheBottom)
{
    for (auto look : { Mars1993::Underwater, Mars1993::Mars, Mars1993::Ice })
    {
        auto m = landscape (99, look, 300);
        // The maps are overwritten after landscape has built them, so this relies on render
        // reading them afresh for each frame.
        std::fill (m->heightMap.begin(), m->heightMap.end(), std::uint8_t { 140 });
        std::fill (m->shadeMap.begin(), m->shadeMap.end(), std::uint8_t { 32 });
        m->render (5000, 7000);
        // Ground shades 0 to 63 are drawn as 98 to 161, except for Ice, which uses them unshifted.
        // The fillIndex value, 97, lies outside both ranges, so a pixel left at it is caught.
        const int lo = look == Mars1993::Ice ? 0 : 98, hi = look == Mars1993::Ice ? 63 : 161;
        for (int c = 0; c < m->width; ++c)
            for (int r = m->horizon + m->rangeRows; r < m->rows; ++r)
            {
                const int v = pixel (*m, r, c);
                ASSERT_TRUE (v >= lo && v <= hi) << "look " << look << " row " << r << " column " << c << " value " << v;
            }
    }
}

TEST (Mars1993, EachLookDrawsItsOwnDecoration)
{
    // Counts pixels whose index lies from lo to hi, both included, in the top rowsTo rows.
    const auto count = [] (const Mars1993& m, int lo, int hi, int rowsTo) {
        int n = 0;
        for (int r = 0; r < rowsTo; ++r)
            for (int c = 0; c < m.width; ++c)
                n += pixel (m, r, c) >= lo && pixel (m, r, c) <= hi;
        return n;
    };
    // Titan: no ranges, a planet and its rings in the sky.
    auto titan = landscape (321, Mars1993::Titan, 400);
    for (const auto& profile : titan->rangeProfiles)
        for (float v : profile)
            ASSERT_EQ (v, 0.0f);
    titan->render (9000, 9000);
    EXPECT_GT (count (*titan, 194, 241, titan->horizonLine), 100);
    EXPECT_GT (count (*titan, 242, 244, titan->horizonLine), 20);

    // Ice: a banded planet (and its spot) in the sky, ground straight from entries 0..63.
    auto ice = landscape (321, Mars1993::Ice, 400);
    ice->render (9000, 9000);
    EXPECT_GT (count (*ice, 98, 241, ice->horizonLine), 1000);
    EXPECT_GT (count (*ice, 242, 247, ice->horizonLine), 10);
    // The subtraction leaves only the rows from horizonLine down. None of them may use an index of
    // 98 or more, which is where shifted ground would appear.
    EXPECT_EQ (count (*ice, 98, 255, ice->rows) - count (*ice, 98, 255, ice->horizonLine), 0);

    // Underwater: ranges made and drawn, a tinted sky.
    auto sea = landscape (321, Mars1993::Underwater, 400);
    float highest = 0;
    for (float v : sea->rangeProfiles[0])
        highest = std::max (highest, v);
    // The first profile is scaled so that its highest point is 0.4.
    EXPECT_NEAR (highest, 0.4f, 1e-6f);
    sea->render (9000, 9000);
    EXPECT_GT (count (*sea, 162, 225, sea->rows), 100);

    // A look above 4: the Mars palette, no ranges, no sky tint, the identity ground remap.
    auto odd = landscape (321, Mars1993::Look (7), 400);
    auto mars = landscape (321, Mars1993::Mars, 400);
    EXPECT_EQ (odd->palette, mars->palette);
    for (const auto& profile : odd->rangeProfiles)
        for (float v : profile)
            ASSERT_EQ (v, 0.0f);
    odd->render (9000, 9000);
    // With an unshifted remap the ground stays within 0 to 63, and without ranges or a sky tint
    // nothing else reaches 98.
    EXPECT_EQ (count (*odd, 98, 255, odd->rows), 0);
}

TEST (Mars1993, FramesAreTheSameOnEveryMachine)
{
    const std::uint64_t expected[] = { 0x158dbf997c601e09, 0x22a263e03deba298, 0xc274e89266b61225, 0x02d2000bdb005123, 0x0656c2fd88f6634e };
    for (size_t i = 0; i < std::size (looks); ++i)
    {
        auto m = landscape (0x2b3c, looks[i], 240, 2.6);
        // Each hash is the starting value of the next, so one number covers the maps, the palette
        // and three frames. The order of the calls is therefore part of the expected value, and a
        // mismatch prints the new hash.
        std::uint64_t h = worldtest::fnv1a (m->heightMap);
        h = worldtest::fnv1a (m->shadeMap, h);
        h = worldtest::fnv1a (m->skyMap, h);
        h = worldtest::fnv1a (m->palette.data(), sizeof (m->palette), h);
        // 65535 puts the camera on the wrapping edge of the map, so the hash covers that path as
        // well.
        for (auto [x, y] : { std::pair { 1000, 1000 }, { 65535, 40000 }, { 31337, 123 } })
        {
            m->render (static_cast<std::uint16_t> (x), static_cast<std::uint16_t> (y));
            h = worldtest::fnv1a (m->frame, h);
        }
        EXPECT_EQ (h, expected[i]) << lookNames[i] << " 0x" << std::hex << h;
    }
}

TEST (Mars1993, TallFramesWalkTheSkyInSixtyFourBits)
{
    // At 1498 rows (scale 7.49) the last sky row's u = floor (K / dist) passes 2^31. Titan: an
    // untinted sky and nothing drawn over its last rows.
    auto m = landscape (555, Mars1993::Titan, 1498, 2.6);
    const std::uint16_t x = 1234, y = 4321;
    m->render (x, y);

    // Recompute the altitude and the last sky row from the map alone.
    const auto h = [&] (int c, int r) { return int (m->heightMap[size_t ((r & 255) * 256 + (c & 255))]); };
    // Whole cells are in the upper bits and sixteenths in the lower four: x = 1234 is cell 77 with
    // fraction 2, and y = 4321 is cell 270, wrapped to 14, with fraction 1.
    const int c = (x >> 4) & 255, r = (y >> 4) & 255;
    const int top = h (c, r) * 16 + (h (c + 1, r) - h (c, r)) * (x & 15);
    const int bottom = h (c, r + 1) * 16 + (h (c + 1, r + 1) - h (c, r + 1)) * (x & 15);
    // Blending along both axes scales a height by 256. The cap of 59135 plus the offset of 6400 is
    // exactly 65535, so the altitude fits in 16 bits.
    const int altitude = std::min ((top * 16 + (bottom - top) * (y & 15)) & 0xffff, 59135) + 6400;
    const int row = m->horizonLine - 1;
    // The shifted altitude bits stay below 2^26 and the constant is 2^27, so the two never overlap
    // and k is always at least 2^27.
    const double k = double ((((-altitude) & 0xfff8) << 10) | 0x8000000);
    // The distance shrinks towards the horizon: for a row 8 above it at scale 7.49 it is 8 / 7.49
    // - 1, about 0.068. Dividing k by that gives at least about 1.97e9, and a larger k takes it
    // past 2^31.
    const double dist = (m->horizon - row) / m->scale - 1;
    const auto u = static_cast<long long> (std::floor (k / dist));
    ASSERT_GT (u, 2147483647LL) << "the case no longer crosses 32 bits";
    const auto step = static_cast<long long> (std::floor (double (u) / (m->scale * 128)));
    // The column where a span of 256 * scale columns, centred in the frame, begins. Taking off c0
    // steps below moves the start back to column 0.
    const long long c0 = std::lround (m->width * 0.5 - 128 * m->scale);
    // The top 16 bits form the sky map index: row in bits 24 to 31, column in bits 16 to 23,
    // fraction below. The cast keeps the low 32 bits, so stepping wraps round the map, and a carry
    // out of the column moves on to the next row.
    auto acc = static_cast<std::uint32_t> ((((x * 512LL - u) & 0xffffff) | (((y * 512LL + u) & 0xff0000) << 8)) - c0 * step);
    for (int col = 0; col < m->width; ++col, acc += static_cast<std::uint32_t> (step))
    {
        ASSERT_EQ (pixel (*m, row, col), m->skyMap[acc >> 16]) << col;
    }
}

TEST (Mars1993, RenderAllocatesNothing)
{
    auto m = landscape (77, Mars1993::Titan, 470);
    // A first frame is drawn before the guard exists, so only repeated rendering from new
    // positions is held to zero allocations.
    m->render (1, 2);
    mbtest::AllocationGuard guard;
    for (int i = 0; i < 5; ++i)
        m->render (static_cast<std::uint16_t> (100 * i), static_cast<std::uint16_t> (300 * i));
    EXPECT_EQ (guard.count(), 0u);
}

TEST (Mars1993, FramesForTheEye)
{
    // One frame of every look as the windscreen would show it (stretched to a 2.6 display), in
    // the build's artefact folder.
    const juce::File folder (MB_ARTEFACTS);
    ASSERT_TRUE (folder.createDirectory());
    for (size_t i = 0; i < std::size (looks); ++i)
    {
        const int rows = 470;
        const double aspect = 2.6;
        auto m = landscape (0x2b3c, looks[i], rows, aspect);
        m->render (21000, 9000);
        const int w = static_cast<int> (std::lround (rows * aspect));
        // The image is not cleared, since the loops below set every pixel.
        juce::Image image (juce::Image::RGB, w, rows, false);
        for (int yy = 0; yy < rows; ++yy)
            for (int xx = 0; xx < w; ++xx)
            {
                // Picks the source column for each output column: 1222 output columns cover a
                // frame 2512 wide, so the last one, 1221, reads column 2509.
                const int column = std::min (m->width - 1, xx * m->width / w);
                image.setPixelAt (xx, yy, juce::Colour (m->palette[pixel (*m, yy, column)]));
            }
        const auto file = folder.getChildFile (juce::String ("landscape-") + lookNames[i] + ".png");
        // A JUCE FileOutputStream opens an existing file at its end, so an image from an earlier
        // run has to be removed first.
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }
}
