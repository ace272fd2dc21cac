// What the world takes from art files: the sprite atlas description, the glass mask and the
// panel mask of the dashboard picture.
#include "underwater/UnderwaterWorld.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <locale>
#include <sstream>
#include <string>

namespace zephyramp::underwater
{
namespace
{
/** Ceiling of a / b for b > 0 and any sign of a. */
std::int32_t ceilDiv (std::int32_t a, std::int32_t b) noexcept
{
    // Integer division truncates toward zero, which is already the ceiling for a negative
    // quotient, so only a positive remainder adds one: 7 / 4 gives 1 + 1 = 2, while -7 / 4 stays
    // at -1.
    const std::int32_t q = a / b;
    return q + ((a % b != 0 && a > 0) ? 1 : 0);
}

/** A word as a number in the classic locale; NaN unless the whole word is one. */
double numberOf (const std::string& word)
{
    std::istringstream in (word);
    in.imbue (std::locale::classic());
    double value = 0.0;
    in >> value;
    // The rest of the word has to be empty after the number, so "1.5m" gives NaN instead of 1.5.
    if (in.fail() || ! (in >> std::ws).eof())
        return std::numeric_limits<double>::quiet_NaN();
    return value;
}

// Each group is stored only when its whole pattern matches, so a malformed header leaves the
// sprites' earlier values untouched. "cells 64 x 48 px, 20 px per metre" sets a 64 by 48 cell and
// 20.0.
void readHeader (const std::string& line, UnderwaterWorld::Sprites& sprites)
{
    if (const auto at = line.find ("cells "); at != std::string::npos)
    {
        int w = 0, h = 0;
        double perMetre = 0.0;
        if (std::sscanf (line.c_str() + at, "cells %d x %d px, %lf px per metre", &w, &h, &perMetre) == 3)
        {
            sprites.cellWidth = w;
            sprites.cellHeight = h;
            sprites.pxPerMetre = perMetre;
        }
    }
    if (const auto at = line.find ("atlas "); at != std::string::npos)
    {
        int columns = 0, rows = 0;
        if (std::sscanf (line.c_str() + at, "atlas %d x %d", &columns, &rows) == 2)
        {
            sprites.atlasColumns = columns;
            sprites.atlasRows = rows;
        }
    }
}
} // namespace

// One pass over the lines, in which order matters: a lamp line belongs to the nearest cell line
// above it. Lines that start with any other word are skipped without an error.
UnderwaterWorld::Sprites UnderwaterWorld::parseSprites (std::string_view text)
{
    Sprites sprites;
    size_t start = 0;
    while (start < text.size())
    {
        auto end = text.find ('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string line (text.substr (start, end - start));
        // For a last line without a newline this moves start past the end of the text, which ends
        // the loop.
        start = end + 1;

        if (! line.empty() && line[0] == '#' && line.find ("px per metre") != std::string::npos)
        {
            readHeader (line, sprites);
            continue;
        }

        std::istringstream in (line);
        in.imbue (std::locale::classic());
        std::vector<std::string> words;
        for (std::string word; in >> word;)
            words.push_back (word);
        if (words.empty())
            continue;
        if (words[0] == "cell")
        {
            // The list is added even if no lamp follows, so a cell's position in lamps matches its
            // order in the text.
            sprites.lamps.emplace_back();
        }
        else if (words[0] == "lamp" && words.size() >= 7 && ! sprites.lamps.empty())
        {
            // The second word is not read, and words after the seventh are ignored. A field that
            // is no number is stored as NaN and the lamp is still kept.
            sprites.lamps.back().push_back ({ numberOf (words[2]), numberOf (words[3]), numberOf (words[4]),
                                              numberOf (words[5]), numberOf (words[6]) });
        }
    }
    return sprites;
}

UnderwaterWorld::Glass UnderwaterWorld::Glass::of (const std::uint8_t* rgba, std::int32_t width, std::int32_t height,
                                                   std::int32_t step)
{
    Glass glass;
    if (rgba == nullptr || width <= 0 || height <= 0 || step <= 0)
        return glass;
    glass.columns = ceilDiv (width, step);
    glass.rows = ceilDiv (height, step);
    // rgba must hold width * height tightly packed pixels of four bytes each.
    glass.alpha.resize (static_cast<size_t> (glass.columns) * static_cast<size_t> (glass.rows));
    for (std::int32_t r = 0; r < glass.rows; ++r)
        for (std::int32_t c = 0; c < glass.columns; ++c)
        {
            // Each block is represented by its top left pixel alone. Rounding the grid up stays
            // inside the picture: width 10 with step 4 gives three columns, sampled at x = 0, 4
            // and 8.
            const auto pixel = static_cast<size_t> (r) * static_cast<size_t> (step) * static_cast<size_t> (width)
                               + static_cast<size_t> (c) * static_cast<size_t> (step);
            glass.alpha[static_cast<size_t> (r * glass.columns + c)] = rgba[pixel * 4 + 3];
        }
    return glass;
}

bool UnderwaterWorld::Glass::open (float u, float v) const noexcept
{
    // Without a mask everything counts as open.
    if (alpha.empty() || columns <= 0 || rows <= 0)
        return true;
    const auto cellOf = [] (float f, std::int32_t count) {
        const float scaled = f * static_cast<float> (count);
        // The negated comparison also catches NaN, which must not reach the integer cast below.
        // With three columns, u = 0.5 scales to 1.5 and picks column 1, while u = 1 scales to 3
        // and is held at column 2.
        if (! (scaled >= 1.0f))
            return 0; // below 1, negative or NaN
        if (scaled >= static_cast<float> (count))
            return count - 1;
        return static_cast<std::int32_t> (scaled);
    };
    const auto c = cellOf (u, columns), r = cellOf (v, rows);
    return alpha[static_cast<size_t> (r * columns + c)] < 128;
}

UnderwaterWorld::PanelMask UnderwaterWorld::PanelMask::of (const std::uint8_t* rgba, std::int32_t width, std::int32_t height,
                                                           std::int32_t step, std::int32_t inner, std::int32_t outer)
{
    PanelMask mask;
    if (rgba == nullptr || width <= 0 || height <= 0 || step <= 0)
        return mask;
    mask.step = step;
    mask.width = width;
    mask.height = height;
    mask.columns = ceilDiv (width, step);
    mask.rows = ceilDiv (height, step);
    const auto blocks = static_cast<size_t> (mask.columns) * static_cast<size_t> (mask.rows);

    // Each block starts with the extremes reversed, so its first pixel sets both. Unlike the glass
    // mask, every pixel is read, so a single stray alpha value shows in its block.
    std::vector<std::uint8_t> lowest (blocks, 255), highest (blocks, 0);
    for (std::int32_t py = 0; py < height; ++py)
    {
        const std::uint8_t* row = rgba + static_cast<size_t> (py) * static_cast<size_t> (width) * 4;
        const auto blockRow = static_cast<size_t> (py / step) * static_cast<size_t> (mask.columns);
        for (std::int32_t px = 0; px < width; ++px)
        {
            const std::uint8_t a = row[static_cast<size_t> (px) * 4 + 3];
            const size_t b = blockRow + static_cast<size_t> (px / step);
            lowest[b] = std::min (lowest[b], a);
            highest[b] = std::max (highest[b], a);
        }
    }

    // The reaches are rounded up to whole blocks and stored back in pixels as the distances really
    // used: inner 5 with step 4 becomes two blocks, or 8 pixels.
    const std::int32_t ni = ceilDiv (inner, step), no = ceilDiv (outer, step);
    mask.inner = ni * step;
    mask.outer = no * step;

    // Whether every block within `reach` of (r, c), inside the grid, passes the test.
    const auto all = [&] (std::int32_t r, std::int32_t c, std::int32_t reach, auto&& test) {
        // The neighbourhood is a square clipped to the grid, so blocks at the picture's border are
        // judged only by neighbours that exist.
        for (std::int32_t rr = std::max (0, r - reach); rr <= std::min (mask.rows - 1, r + reach); ++rr)
            for (std::int32_t cc = std::max (0, c - reach); cc <= std::min (mask.columns - 1, c + reach); ++cc)
                if (! test (static_cast<size_t> (rr * mask.columns + cc)))
                    return false;
        return true;
    };

    mask.cells.resize (blocks);
    for (std::int32_t r = 0; r < mask.rows; ++r)
        for (std::int32_t c = 0; c < mask.columns; ++c)
        {
            // 1 means fully opaque throughout the inner reach, 2 means alpha 0 or 1 throughout the
            // outer reach, and 0 is everything else, such as blocks near an edge. The block itself
            // is part of both tests, so they cannot both hold for reaches of zero or more. One
            // pixel of alpha 254 within the inner reach is enough to turn a 1 into a 0.
            std::uint8_t value = 0;
            if (all (r, c, ni, [&] (size_t b) { return lowest[b] == 255; }))
                value = 1;
            else if (all (r, c, no, [&] (size_t b) { return highest[b] < 2; }))
                value = 2;
            mask.cells[static_cast<size_t> (r * mask.columns + c)] = value;
        }
    return mask;
}
} // namespace zephyramp::underwater
