#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace zephyramp::bramble
{
/** The "1993" landscape: a fly-over of an endless wrap-around terrain in a 256-colour indexed
    frame, made on the processor alone. From a 15-bit seed it makes three 256 x 256 maps (height,
    shade, sky texture), a palette and, in some looks, two profiles of distant ranges; each frame
    draws the sky as a perspective texture, a planet or the ranges, and the ground as voxel
    columns from far to near, in integer and fixed-point arithmetic. The caller turns the frame
    into colour through the palette.

    Coordinates: a camera position is two unsigned 16-bit numbers; a map cell is 16 x 16
    positions, cell (column c, row r) at index r x 256 + c, and every map wraps both ways.

    Threads: one thread uses a landscape at a time; nothing is locked. render allocates nothing
    (setRows sizes the frame and the column buffers). */
class Mars1993
{
public:
    enum Look : int
    {
        Mars = 0,
        Ice = 1,    ///< a banded planet with a spot in the sky
        Titan = 2,  ///< a sea, and a ringed planet in the sky
        Walker = 3,
        Underwater = 4,
    };

    static constexpr int mapSize = 65536;

    Mars1993();

    /** Makes the maps, the palette and the range profiles; only the seed's low 15 bits count.
        A look outside 0..4 takes the Mars palette and none of the look-dependent steps. */
    void makeMaps (std::uint16_t seed, Look look);

    /** Sizes the frame: rows (even, at least 2) and width about 5.3451 x rows; the display aspect
        (width / height) sets how wide a frame column is on screen. */
    void setRows (int rows, double aspect);

    /** Draws one frame for the camera at (x, y); nothing while width is 0. */
    void render (std::uint16_t x, std::uint16_t y);

    std::vector<std::uint8_t> heightMap;
    std::vector<std::uint8_t> shadeMap;
    std::vector<std::uint8_t> skyMap;
    std::array<std::uint32_t, 256> palette {};
    std::vector<std::uint8_t> frame;
    std::vector<int> columnTop;
    std::vector<int> columnColour;
    int width = 0;
    int rows = 0;
    double scale = 0.0;
    double aspect = 0.0;
    double pixelAspect = 1.0;
    int horizon = 0;
    int horizonLine = 0;
    int rangeRows = 0;
    Look look = Mars;
    std::uint8_t fillIndex = 97;
    std::array<std::array<float, 1024>, 2> rangeProfiles {};

private:
    void makeMarsPalette();
    void makeIcePalette();
    void makeTitanPalette();
    void makeWalkerPalette();
    void makeUnderwaterPalette();
    void makeSea();
    void makeRanges (std::uint32_t seed);
    void drawSky (std::uint16_t altitude, std::uint16_t x, std::uint16_t y);
    void drawRanges();
    void drawJupiter();
    void drawSaturn();
    void drawGround (std::uint16_t altitude, std::uint16_t x, std::uint16_t y);
    static void subdivide (std::vector<std::uint8_t>& map, std::uint32_t& state, int x, int y, int size);

    bool tintedLook() const noexcept { return look == Mars || look == Walker || look == Underwater; }

    std::array<std::uint8_t, 256> remap {};
    std::vector<double> rangeScratch; ///< two per column, sized by setRows
};
} // namespace zephyramp::bramble
