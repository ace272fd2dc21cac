#pragma once

#include "underwater/UnderwaterWorld.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zephyramp::shaders
{
struct Written;
}

namespace zephyramp::underwater
{
/** The OpenGL renderer of the underwater scene (OpenGL 3.2 core with instanced arrays).

    initGl builds its fifteen programs from the embedded GLSL ("underwater/", assembled by
    zephyramp::shaders), uploads the world's maps and meshes and the dashboard's panel mask, and
    makes the vertex arrays, instance buffers and timer queries; releaseGl deletes all of it, and
    another initGl may follow in a new context. render draws one frame off screen at a render
    scale, post-processes it, lays the dashboard panel over it at full size, times the GPU work
    and copies the picture into the caller's framebuffer.

    Before the passes of a frame the CPU decides what is worth drawing (frameValues, listJellies,
    listCells, floorRuns): jellyfish and object cells outside the view volume get no instance,
    and the floor grid is drawn in runs of its index list. These halves make no GL call, so they
    can be tested and timed alone; their lists keep their storage from frame to frame.

    Quality rungs follow the scale: 0 above 0.99, 1 above 0.74, else 2 (the foot). From rung 1 the
    scene is drawn at the reduced size and scaled up under the panel; at the foot half of the far
    worms and plants, every jelly of odd index and half of each particle kind fade out and the far
    floor coarsens. The changes ease in over 1.5 s.

    Threads: made on the message thread without GL; every other operation belongs to the GL
    thread with the context current, except showing, which reads only names set by initGl. Not
    copyable: the driver holds it by value beside the world it draws. The destructor makes no GL
    call: the owner releases GL first. */
class UnderwaterGl
{
public:
    /** A decoded picture: rows top to bottom, straight (not premultiplied) RGBA. */
    struct Picture
    {
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::vector<std::uint8_t> rgba;
    };

    using PictureSource = std::function<Picture()>;
    using Vec3 = std::array<double, 3>;

    /** a x + b y + c z + d >= 0 inside; (a, b, c) of unit length. */
    struct Plane
    {
        double a = 0.0, b = 0.0, c = 0.0, d = 0.0;

        double at (const Vec3& p) const noexcept { return a * p[0] + b * p[1] + c * p[2] + d; }
    };

    /** The view volume's six planes, and a seventh above the panel's fully covered bottom band
        when the cover is laid. count 0 keeps everything. */
    struct Planes
    {
        std::array<Plane, 7> planes {};
        int count = 0;

        /** The box lies wholly outside a plane: its corner furthest along the normal is below
            -margin. */
        bool boxOutside (const Vec3& lo, const Vec3& hi, double margin) const noexcept;
        bool sphereOutside (const Vec3& centre, double radius) const noexcept;
    };

    /** The values one draw takes from the world, in double precision unless stated. Frame
        coordinates have their origin at the camera cell (floor (x), floor (y)): x is the world's
        x, y the height and z the world's y. */
    struct Frame
    {
        int sw = 0, sh = 0, width = 0, height = 0;
        double x = 0.0, y = 0.0;           ///< camera, world metres
        double cellX = 0.0, cellY = 0.0;   ///< the frame's origin
        float fracX = 0.0f, fracY = 0.0f;  ///< camera minus origin
        float eye = 0.0f;                  ///< the world's eyeHeight
        double sinH = 0.0, cosH = 1.0;
        double tanX = 1.0, tanY = 1.0;
        UnderwaterWorld::Basis basis {};
        std::array<double, 16> viewProj {}; ///< column-major
        Planes planes;
        double silt = 0.0;                  ///< the world's boostEaseSlow
        std::array<float, 3> fogLevel {}, fogDeep {}, fogUp {}, sunGlow {}, shaftColour {};
        std::array<float, 2> off0 {}, off1 {}, off2 {}, detOff0 {}, detOff1 {};
        std::array<float, 2> cauOff1 {}, cauOff2 {}, cauOffW {}, shaftOff1 {}, shaftOff2 {};
        float rayDrift = 0.0f, rayDrift2 = 0.0f;
        std::array<float, 3> lampPos0 {}, lampPos1 {}, lampDir {};
        bool coverLaid = false;
        bool useOver = false;
        double thinDistance = 290.0;        ///< D: beyond it the thinning half of the cells is gone
    };

    /** A run list: first index and index count of each run. */
    struct Runs
    {
        std::vector<std::int32_t> firsts, counts;

        void clear() noexcept
        {
            firsts.clear();
            counts.clear();
        }
    };

    /** Start and count, in cell pairs, of one field kind in the cell list. */
    struct Slice
    {
        std::int32_t start = 0, count = 0;
    };

    /** The floor's placement for one frame. */
    struct FloorPlacement
    {
        double originX = 0.0, originZ = 0.0; ///< the grid's first vertex, frame coordinates
        double morphNear = 999999.0, morphFar = 1000000.0;
    };

    static constexpr int floorGridSide = 161;      ///< vertices a side, 1.5 m apart
    static constexpr std::int32_t fineIndexCount = 153600;
    static constexpr std::int32_t coarseIndexCount = 38400;
    static constexpr int cellCapacity = 15716;     ///< all eight windows' cells
    static constexpr int jellyFloats = 16;         ///< floats of one jelly record
    static constexpr double nearPlane = 0.3, farPlane = 600.0;

    explicit UnderwaterGl (UnderwaterWorld& worldToDraw) noexcept;
    ~UnderwaterGl();
    UnderwaterGl (const UnderwaterGl&) = delete;
    UnderwaterGl& operator= (const UnderwaterGl&) = delete;

    //==============================================================================================
    // GL thread

    /** Builds everything; false with the reason in glError. Builds the world first when it is
        not built yet. */
    bool initGl();
    const std::string& glError() const noexcept { return errorText; }
    /** Deletes every GL object and empties the per-frame lists; gpuMs, repeat and the floor's
        range stay. */
    void releaseGl();
    /** One frame of width x height into the rectangle at (x, y) of the framebuffer, drawn
        internally at the scale; leaves that framebuffer bound. renderAhead and then present. */
    void render (int width, int height, int framebuffer, int x, int y, float scale);
    /** One frame of width x height, drawn internally at the scale, into the finished picture
        only; false when the targets could not be made. */
    bool renderAhead (int width, int height, float scale);
    /** The finished picture copied into the rectangle at (x, y) of the framebuffer, which is left
        bound; false (nothing copied) when there is no picture of width x height. */
    bool present (int width, int height, int framebuffer, int x, int y);
    /** Averaged GPU milliseconds a frame (all repeats); -1 until measured. */
    float gpuMs() const noexcept { return measuredGpuMs; }
    /** The last finished frame as RGBA bytes, bottom row first; false before any frame. */
    bool readStill (std::vector<std::uint8_t>& pixels, int& width, int& height);

    int renderWidth() const noexcept { return sceneSize[0]; }
    int renderHeight() const noexcept { return sceneSize[1]; }
    /** live, and both the dashboard and the sea textures exist. */
    bool showing() const noexcept { return live && textures.dashboard != 0 && textures.sea != 0; }
    /** Whether the timer queries work in this context (false before initGl). */
    bool timesWithQueries() const noexcept { return timerQueriesWork; }

    /** Compiles one stage and attaches it to the program; on failure the detail is "vertex: " or
        "fragment: " and the driver's log. */
    bool compile (std::string& detail, std::uint32_t programName, std::uint32_t stage, const std::string& text);
    /** Builds one program from two embedded files ("underwater/floor.vert"), the snippets going to
        the fragment stage only; on failure the slot is 0 and glError is "the <name> shader did not
        build — " and the detail. */
    bool program (std::uint32_t& slot, std::string_view vertexPath, std::string_view fragmentPath, std::string_view name,
                  const std::vector<shaders::Written>& snippets);
    /** A picture as an RGBA8 texture (premultiplied on a copy when asked); 0 when the picture is
        empty, its byte count is not width x height x 4, or a side exceeds GL_MAX_TEXTURE_SIZE. */
    std::uint32_t upload (const Picture& picture, bool premultiply, bool mipmaps);
    /** Declares the 64-byte jelly record of the buffer, one an instance, on the bound vertex array. */
    void bindInstances (std::uint32_t buffer);

    //==============================================================================================
    // The CPU halves of a draw (no GL call; any thread that owns the renderer)

    /** The frame values for the scaled size (sw, sh) of a full size (width, height). */
    Frame frameValues (int sw, int sh, int width, int height) const;
    /** Fills jellyStaging with the records of the jellies in view, far to near; their count. */
    int listJellies (const Frame& frame);
    /** Moves the eight field windows and lists the cells in view into cellList, kind by kind. */
    void listCells (const Frame& frame);
    /** The floor's placement and its fine and coarse runs. */
    FloorPlacement floorRuns (const Frame& frame);
    /** Appends a run, or grows the last one over a gap of at most `gap` indices. A run that
        starts before the last one ends, or an empty or negative one, is refused (false). */
    static bool addRun (std::vector<std::int32_t>& firsts, std::vector<std::int32_t>& counts, std::int32_t first,
                        std::int32_t count, std::int32_t gap);

    //==============================================================================================
    // Inputs, set by the scene creation and the driver

    UnderwaterWorld& world;
    PictureSource dashboardPicture, seaPicture, atlasPicture;
    std::string spriteText;
    UnderwaterWorld::Sprites sprites;
    double tanHalf = 1.3846153846153846; ///< tangent of half the horizontal field of view (18/13)
    double shear = -0.2339;               ///< normalised-device y the forward direction lands at
    bool live = true;                     ///< false while a still is drawn: no cover, no panel
    int repeat = 1;                       ///< draws a frame, 1 to 16

    //==============================================================================================
    // State the frame reads (public for tests)

    double belowEase = 0.0, footEase = 0.0;
    int rung = 0;
    UnderwaterWorld::PanelMask mask;
    double coveredBelowY = -1.0;
    double floorLowest = -20.0, floorHighest = 20.0;
    std::array<UnderwaterWorld::FieldWindow, UnderwaterWorld::fieldKindCount> windows;
    std::vector<std::int32_t> cellList;
    std::array<Slice, UnderwaterWorld::fieldKindCount> slices {};
    std::vector<float> jellyStaging;
    int jellyCount = 0;
    Runs fineRuns, coarseRuns;
    std::vector<const void*> runOffsets;

    struct Textures
    {
        std::uint32_t height = 0, detail = 0, caustic = 0, dashboard = 0, sea = 0, atlas = 0, mask = 0;
    };
    Textures textures;

private:
    struct Programs
    {
        std::uint32_t floor = 0, rock = 0, worm = 0, flora = 0, bell = 0, tendril = 0, particle = 0, water = 0, post = 0,
                      sprite = 0, glow = 0, panel = 0, panelOver = 0, panelFlat = 0, cover = 0;
    };

    /** Each program of the scene: its slot in `programs`, its name and its sources. */
    struct ProgramRow;
    static std::span<const ProgramRow> programRows() noexcept;

    struct Geometry
    {
        std::uint32_t array = 0, buffer = 0, indices = 0;
        std::int32_t count = 0;
    };

    struct Target
    {
        std::uint32_t framebuffer = 0, colour = 0, depth = 0;
        std::array<int, 2> size {};
    };

    void bindCells (std::int32_t start);
    void release();
    bool buildGl();

    bool prepareTargets (int sw, int sh, int width, int height, float scale);
    void beginTiming();
    void endTiming();
    void draw (int sw, int sh, int width, int height);
    void setLight (std::uint32_t programName, const Frame& frame);
    void setCommon (std::uint32_t programName, const Frame& frame);
    void drawFloor (const Frame& frame);
    void drawRuns (std::uint32_t vertexArray, const Runs& runs);
    void drawParticles (const Frame& frame, int kind, int particles, const Vec3& box, const Vec3& wrapOffset,
                        const Vec3& flow, double amount, double sizeFactor);
    void drawVisitor (const Frame& frame);

    Programs programs;
    Geometry cover, floorGrid, fineFloor, coarseFloor, rocks, worms, bells, tendrils, empty;
    std::array<Geometry, 5> flora {};
    std::uint32_t jellyBuffer = 0, cellBuffer = 0;
    Target scene, post;
    std::uint32_t resolveFramebuffer = 0, resolveColour = 0;
    std::array<int, 2> sceneSize {}, resolveSize {}, postSize {};

    bool easingStarted = false;
    double easingClock = -1.0;

    bool timerQueriesWork = false;
    std::array<std::uint32_t, 4> queries {};
    int queryHead = 0, queriesPending = 0;
    bool queryBegun = false;
    float measuredGpuMs = -1.0f;
    int frameCounter = 0;
    double fallbackStart = 0.0;
    bool fallbackTiming = false;
    bool multiDraw = false;
    void (*attribDivisor) (std::uint32_t, std::uint32_t) = nullptr;

    std::string errorText;
};
} // namespace zephyramp::underwater
