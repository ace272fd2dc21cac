#pragma once

#include "underwater/UnderwaterGl.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

namespace gltest
{
using zephyramp::underwater::UnderwaterGl;

/** A test dashboard of w x h pixels (rows top first): opaque, coloured by position, around a
    clear windscreen from 1/8 to 7/8 of the width and 1/9 to 2/3 of the height, with a 3-pixel
    half-transparent rim inside the opaque edge. */
inline UnderwaterGl::Picture testDashboard (int w, int h)
{
    UnderwaterGl::Picture p;
    p.width = w;
    p.height = h;
    p.rgba.resize (static_cast<size_t> (w) * static_cast<size_t> (h) * 4);
    const int left = w / 8, right = w - w / 8, top = h / 9, bottom = 2 * h / 3;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            auto* px = &p.rgba[static_cast<size_t> ((y * w + x) * 4)];
            const bool glass = x >= left && x < right && y >= top && y < bottom;
            const bool rim = ! glass && x >= left - 3 && x < right + 3 && y >= top - 3 && y < bottom + 3;
            px[0] = static_cast<std::uint8_t> (40 + (x * 150) / w);
            px[1] = static_cast<std::uint8_t> (30 + (y * 120) / h);
            px[2] = static_cast<std::uint8_t> (90 + ((x + y) % 64));
            px[3] = glass ? 0 : (rim ? 128 : 255);
        }
    return p;
}

/** One colour, opaque. */
inline UnderwaterGl::Picture flatPicture (int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    UnderwaterGl::Picture p;
    p.width = w;
    p.height = h;
    p.rgba.resize (static_cast<size_t> (w) * static_cast<size_t> (h) * 4);
    for (size_t i = 0; i < p.rgba.size(); i += 4)
    {
        p.rgba[i] = r;
        p.rgba[i + 1] = g;
        p.rgba[i + 2] = b;
        p.rgba[i + 3] = 255;
    }
    return p;
}

/** RGBA bytes with the bottom row first, as GL reads them, as an opaque image. */
inline juce::Image imageOf (const std::vector<std::uint8_t>& pixels, int w, int h)
{
    juce::Image image (juce::Image::RGB, w, h, false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const auto* px = &pixels[static_cast<size_t> (((h - 1 - y) * w + x) * 4)];
            image.setPixelAt (x, y, juce::Colour (px[0], px[1], px[2]));
        }
    return image;
}
} // namespace gltest
