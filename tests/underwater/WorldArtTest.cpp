/*
 * Checks how text and pixels turn into the data the underwater scene uses: an atlas description
 * parsed into sizes and lamp lists, and an RGBA picture reduced to a coarse alpha map or to cell
 * codes. The parsing tests feed literal strings and compare fields. The mask tests paint pictures
 * whose colour bytes are constant, so that alpha alone can drive the result. The tests share no
 * state and build no world, since the functions they call are static.
 */
#include "underwater/UnderwaterWorld.h"

#include <gtest/gtest.h>

#include <cmath>

using zephyramp::underwater::UnderwaterWorld;

TEST (WorldSprites, ParsesTheAtlasDescription)
{
    // Empty text leaves the defaults, a 4 x 4 atlas of 1024 x 576 cells; a scale of 0 means that
    // none was read.
    const auto defaults = UnderwaterWorld::parseSprites ("");
    EXPECT_EQ (defaults.cellWidth, 1024);
    EXPECT_EQ (defaults.cellHeight, 576);
    EXPECT_EQ (defaults.pxPerMetre, 0);
    EXPECT_EQ (defaults.atlasColumns, 4);
    EXPECT_EQ (defaults.atlasRows, 4);
    EXPECT_TRUE (defaults.lamps.empty());

    // A lamp belongs to the last cell line above it, so a and b land in cell 0 and d in cell 2.
    // Leading spaces, tabs and a carriage return must not disturb the split into words.
    const auto s = UnderwaterWorld::parseSprites ("# sprite atlas 8 x 2: cells 512 x 288 px, 64 px per metre\n"
                                                  "lamp 0 1 2 3 4 5\n"           // before any cell: ignored
                                                  "cell 0 whale\n"
                                                  "lamp a 10 20 0.5 -0.5 3\n"
                                                  "  lamp   b\t11 21 x 1 2  \r\n"
                                                  "lamp c 1 2 3 4\n"              // six words: ignored
                                                  "# a comment\n"
                                                  "cell 1\n"
                                                  "cell 2\n"
                                                  "lamp d 1e2 -3 0 0 7"); // last line without a line feed
    EXPECT_EQ (s.cellWidth, 512);
    EXPECT_EQ (s.cellHeight, 288);
    EXPECT_EQ (s.pxPerMetre, 64);
    EXPECT_EQ (s.atlasColumns, 8);
    EXPECT_EQ (s.atlasRows, 2);
    // One list per cell line, even for a cell without lamps. This has to stop the test on failure,
    // because the lines below index into the lists.
    ASSERT_EQ (s.lamps.size(), 3u);
    ASSERT_EQ (s.lamps[0].size(), 2u);
    EXPECT_EQ (s.lamps[0][0].x, 10);
    EXPECT_EQ (s.lamps[0][0].y, 20);
    EXPECT_EQ (s.lamps[0][0].dirX, 0.5);
    EXPECT_EQ (s.lamps[0][0].dirY, -0.5);
    EXPECT_EQ (s.lamps[0][0].size, 3);
    EXPECT_EQ (s.lamps[0][1].x, 11);
    // The word "x" is not a number: the lamp is kept and only that field becomes NaN. NaN compares
    // unequal to itself, hence isnan.
    EXPECT_TRUE (std::isnan (s.lamps[0][1].dirX));
    EXPECT_EQ (s.lamps[0][1].size, 2);
    EXPECT_TRUE (s.lamps[1].empty());
    ASSERT_EQ (s.lamps[2].size(), 1u);
    EXPECT_EQ (s.lamps[2][0].x, 100);
    EXPECT_EQ (s.lamps[2][0].size, 7);
}

TEST (WorldSprites, HeaderItemsAreReadIndependently)
{
    struct Case
    {
        const char* text;
        double cellWidth, pxPerMetre;
        int columns;
    };
    // Cell size and scale count as one item: without the cells part, "64 px per metre" alone
    // leaves the scale at 0, as the second case shows. The atlas item is read on its own.
    const Case cases[] = {
        { "# cells 512 x 288 px, 64 px per metre", 512, 64, 4 },
        { "# atlas 3 x 5, 64 px per metre", 1024, 0, 3 },
        { "# cells 512 x 288 px, 64 px, atlas 2 x 2", 1024, 0, 4 },   // no "px per metre": not a header
        { "# cells 512 x px, 64 px per metre; atlas 6 x 1", 1024, 0, 6 }, // a broken item leaves the other
        { "cells 512 x 288 px, 64 px per metre", 1024, 0, 4 },          // not a "#" line
        { "#cells 640 x 360 px, 12.5 px per metre", 640, 12.5, 4 },
    };
    for (const auto& c : cases)
    {
        const auto s = UnderwaterWorld::parseSprites (c.text);
        EXPECT_EQ (s.cellWidth, c.cellWidth) << c.text;
        EXPECT_EQ (s.pxPerMetre, c.pxPerMetre) << c.text;
        EXPECT_EQ (s.atlasColumns, c.columns) << c.text;
    }
    // A bare "cell", with neither number nor name, still opens a list.
    EXPECT_EQ (UnderwaterWorld::parseSprites ("cell\ncell\ncell\n").lamps.size(), 3u);
}

namespace
{
/** An RGBA picture whose alpha is a function of the pixel. */
template <typename Alpha>
std::vector<std::uint8_t> picture (int w, int h, Alpha&& alpha)
{
    // Every byte starts as 7, then the loop overwrites the fourth byte of each pixel. The alpha
    // function has to stay within 0 to 255, as its result is cut to one byte.
    std::vector<std::uint8_t> rgba (static_cast<size_t> (w * h * 4), 7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            rgba[static_cast<size_t> ((y * w + x) * 4 + 3)] = static_cast<std::uint8_t> (alpha (x, y));
    return rgba;
}
} // namespace

TEST (WorldMasks, GlassSamplesEveryStepthPixel)
{
    // 10 x 6 pixels, step 4: 3 x 2 cells from pixels x = 0, 4, 8 and y = 0, 4.
    const auto rgba = picture (10, 6, [] (int x, int y) { return x * 20 + y; });
    const auto glass = UnderwaterWorld::Glass::of (rgba.data(), 10, 6, 4);
    ASSERT_EQ (glass.columns, 3);
    ASSERT_EQ (glass.rows, 2);
    // Each byte is a single sampled pixel, not an average: pixel (8, 4) gives 8 * 20 + 4 = 164.
    // The last column is kept although only two pixels remain for it.
    EXPECT_EQ (glass.alpha, (std::vector<std::uint8_t> { 0, 80, 160, 4, 84, 164 }));

    struct Case
    {
        float u, v;
        bool open;
    };
    // Coordinates are fractions of the map: u = 0.5 of 3 columns is column 1, v = 0.9 of 2 rows is
    // row 1. The cases place the limit between open and closed above 80 and no higher than 160.
    const Case cases[] = {
        { 0.1f, 0.1f, true },     // alpha 0
        { 0.5f, 0.1f, true },     // 80
        { 0.9f, 0.1f, false },    // 160
        { 0.9f, 0.9f, false },    // 164
        { -0.5f, 2.0f, true },    // clamps to the bottom-left byte (4)
        { 7.0f, -3.0f, false },   // top right (160)
        { std::nanf (""), 0.9f, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (glass.open (c.u, c.v), c.open) << c.u << " " << c.v;

    // Null pixels, a zero width, a negative height and a zero step all give an empty map, and an
    // empty map is open everywhere.
    for (const auto& empty : { UnderwaterWorld::Glass::of (nullptr, 10, 6, 4), UnderwaterWorld::Glass::of (rgba.data(), 0, 6, 4),
                               UnderwaterWorld::Glass::of (rgba.data(), 10, -1, 4), UnderwaterWorld::Glass::of (rgba.data(), 10, 6, 0) })
    {
        EXPECT_EQ (empty.columns, 0);
        EXPECT_TRUE (empty.alpha.empty());
        EXPECT_TRUE (empty.open (0.5f, 0.5f));
    }
}

TEST (WorldMasks, PanelMaskMarksSolidClearAndEdge)
{
    const auto solid = picture (16, 8, [] (int, int) { return 255; });
    const auto all1 = UnderwaterWorld::PanelMask::of (solid.data(), 16, 8, 4, 3, 5);
    // Blocks of 4 over 16 x 8 pixels make 4 x 2 = 8 cells, and 1 stands for solid. The margins 3
    // and 5 come back rounded up to whole blocks, 4 and 8.
    EXPECT_EQ (all1.cells, std::vector<std::uint8_t> (8, 1));
    EXPECT_EQ (all1.inner, 4);
    EXPECT_EQ (all1.outer, 8);
    EXPECT_EQ (all1.step, 4);
    EXPECT_EQ (all1.width, 16);

    const auto clear = picture (16, 8, [] (int, int) { return 0; });
    EXPECT_EQ (UnderwaterWorld::PanelMask::of (clear.data(), 16, 8, 4, 0, 0).cells, std::vector<std::uint8_t> (8, 2));

    // A panel on the left half, glass on the right; blocks 4 x 4 across 24 x 4 pixels.
    const auto half = picture (24, 4, [] (int x, int) { return x < 12 ? 255 : (x == 13 ? 1 : 0); });
    // The column of alpha 1 at x = 13 lies in block 3 (pixels 12 to 15), which still counts as
    // clear, code 2.
    EXPECT_EQ (UnderwaterWorld::PanelMask::of (half.data(), 24, 4, 4, 0, 0).cells,
               (std::vector<std::uint8_t> { 1, 1, 1, 2, 2, 2 }));
    // One block of margin: the blocks next to the border are edge.
    EXPECT_EQ (UnderwaterWorld::PanelMask::of (half.data(), 24, 4, 4, 4, 4).cells,
               (std::vector<std::uint8_t> { 1, 1, 0, 0, 2, 2 }));
    // A partly translucent block is neither solid nor clear; an alpha of 2 is not clear.
    const auto soft = picture (8, 4, [] (int x, int) { return x < 4 ? 254 : 2; });
    EXPECT_EQ (UnderwaterWorld::PanelMask::of (soft.data(), 8, 4, 4, 0, 0).cells, (std::vector<std::uint8_t> { 0, 0 }));

    // With no pixels even the step stays 0, although 4 was passed in.
    const auto none = UnderwaterWorld::PanelMask::of (nullptr, 16, 8, 4, 0, 0);
    EXPECT_EQ (none.columns, 0);
    EXPECT_EQ (none.step, 0);
    EXPECT_TRUE (none.cells.empty());
}
