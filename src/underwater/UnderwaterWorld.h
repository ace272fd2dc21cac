#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zephyramp::underwater
{
/** The model of the underwater scene: the sea-floor maps the renderer uploads, the floor height,
    the object field and its sliding windows, the meshes, and the vehicle, camera, visitor and
    jellyfish that the scene driver moves every frame.

    Fully deterministic: no clock, no random device, no state outside the object. Every random
    choice is a hash of fixed seeds and indices (WorldHash.h) and every transcendental function
    is one of harrow::WalkerWorld::Js, so the same world grows on every machine; the scene's
    shaders repeat the floor height and the field placement with the same hashes. The world
    repeats every 30240 m in x and in y (the least common multiple of the map scales 420, 96 and
    27 m).

    Threads: constructed with the drive on the message thread, then used from one thread only
    (the render thread): nothing is locked. step and updateJellies allocate nothing; build
    allocates the maps once. Nothing reports an error: inputs are clamped or wrapped, malformed
    text is skipped. */
class UnderwaterWorld
{
public:
    //==============================================================================================
    // Meshes

    using Vec3 = std::array<double, 3>;

    struct Mesh
    {
        std::vector<float> vertices;
        std::vector<std::uint16_t> indices;
    };

    /** The five plants, flora kinds 0 to 4 (field kinds 3 to 7). Vertices are 12 floats:
        position, normal, colour, u, v and a motion flag (0 still, 1 sways, 2 sways and curls;
        plus 10 glows). */
    struct FloraMeshes
    {
        Mesh fans, bushes, anemones, kelp, polyps;

        const Mesh& operator[] (int floraKind) const noexcept;
    };

    struct Basis
    {
        Vec3 right, up, forward;
    };

    /** The view axes for a heading and a pitch. */
    static Basis cameraBasis (double heading, double pitch) noexcept;
    /** v divided by its Js::hypot length, or by 1 when that is 0. */
    static Vec3 normalised (Vec3 v) noexcept;
    /** A lumpy rock: 80 faces of 3 vertices of position and flat normal (1440 floats). */
    static std::vector<float> icosphere (std::int32_t seed);
    /** An open tube of unit radius from height 0 to 1: (cos theta, t, sin theta) per vertex. */
    static Mesh tubeMesh (std::int32_t sides, std::int32_t rings);
    static FloraMeshes floraMeshes();
    /** A (u, v) grid for the jellyfish bell. */
    static Mesh bellMesh (std::int32_t columns, std::int32_t rows);
    /** Ribbons of (t, side, tendril index) for the jellyfish tendrils. */
    static Mesh tendrilMesh (std::int32_t tendrils, std::int32_t segments);

    //==============================================================================================
    // Terrain and the object field

    /** One row of the field table. thinSalt is -1 where the kind never thins. */
    struct FieldKind
    {
        const char* name;
        double spacing;
        std::int32_t window;
        double density;
        double minSize;
        double maxSize;
        std::uint32_t presenceSalt, jitterXSalt, jitterYSalt;
        std::int32_t thinSalt;
    };

    static constexpr int fieldKindCount = 8;
    static const std::array<FieldKind, fieldKindCount> fieldKinds;

    /** Cells after which a kind repeats: Js::round (30240 / spacing). For worms, fans and bushes
        m x spacing misses 30240 m by up to 1 m (27491 x 1.1, 13745 x 2.2, 11631 x 2.6), so their
        field has a seam where the world wraps; the shaders use the same m. */
    static std::int32_t fieldRepeat (int kind) noexcept;

    /** What fieldCell reports for a cell that can hold an object. */
    struct Cell
    {
        std::int32_t cx = 0, cy = 0;   ///< as asked, not wrapped
        double px = 0.0, py = 0.0;     ///< object centre, metres
        double floorLow = 0.0;         ///< at or below the floor around the centre
        double floorHigh = 0.0;        ///< at or above it
        bool thins = false;            ///< shrinks away over the far band
    };

    /** A window of n x n cells of one kind around the camera: a moving window evaluates only the
        cells that entered it. */
    struct FieldWindow
    {
        struct Slot
        {
            std::int32_t x = 0, y = 0;
            bool valid = false;
            bool occupied = false;
            Cell cell;
        };

        std::vector<Slot> slots;  ///< index wrap (cy, n) x n + wrap (cx, n)
        std::vector<Cell> cells;  ///< occupied cells, row-major from (x0, y0)
        std::int32_t kind = -1;
        std::int32_t x0 = 0, y0 = 0;
        std::int32_t computed = 0; ///< cells evaluated by the last update

        void update (const UnderwaterWorld& world, std::int32_t kind, std::int32_t x0, std::int32_t y0);
    };

    struct CausticMaps
    {
        std::vector<std::uint8_t> pixels;
        double gain = 1.0;
    };

    struct Reach
    {
        double radius = 0.0, below = 0.0, above = 0.0;
    };

    struct FloorRange
    {
        double lowest = 0.0, highest = 0.0;
    };

    /** 256 x 256 texels of four normalised noise layers (R, G, B, A floats). */
    static std::vector<float> makeHeight();
    /** 256 x 256 RGBA bytes: the detail pattern's two slopes (centred on 128), itself, 255. */
    static std::vector<std::uint8_t> makeDetail();
    /** 256 x 256 RGBA bytes: two filament patterns, a warp noise, soft blobs; and the gain that
        makes the product of the filament layers' means 1. */
    static CausticMaps makeCaustic();

    /** Floor height in metres at a plane point; 0 before build. Any finite point (the maps wrap). */
    double floorHeight (double x, double y) const noexcept;
    /** Bounds of the floor over the whole world; (0, 0) before build. */
    FloorRange floorRange() const noexcept;
    /** Whether cell (cx, cy) of a kind holds an object; out is filled only when true. */
    bool fieldCell (std::int32_t kind, std::int32_t cx, std::int32_t cy, Cell& out) const noexcept;
    /** How far an object of a kind reaches from its centre and beyond its cell's floor bounds. */
    static Reach fieldReach (std::int32_t kind);

    //==============================================================================================
    // Motion, jellies, sprites and masks

    struct Visitor
    {
        bool active = false;
        std::int32_t index = -1;
        double x = 0.0, height = 0.0, y = 0.0;
        double dirX = 1.0, dirY = 0.0;
        double speed = 0.0;
        double cruise = 0.0;
        double above = 0.0;
        double age = 0.0;
        double lastDistance = 1e9;
        double visibility = 0.0;
    };

    /** One jellyfish. Vectors are (along x, up, along y). */
    struct Jelly
    {
        double homeX = 0.0, homeY = 0.0;
        double lift = 0.0;
        double size = 0.0;
        std::array<double, 3> colour {};
        std::array<double, 3> glow {};
        double pulseRate = 0.0;
        double pulsePhase = 0.0;
        std::array<double, 3> tilt {};
        double tendril = 0.0;
        double curious = 0.0;
        bool big = false;
        double shove = 0.0;
        double ahead = 0.0;
        double side = 0.0;
        double rise = 0.0;
        double driftX = 0.0, driftY = 0.0;
        double relX = 0.0, relUp = 0.0, relY = 0.0;
        double distance = 0.0;
        double axisX = 0.0, axisUp = 1.0, axisY = 0.0;
        std::int32_t index = 0;
    };

    struct Lamp
    {
        double x = 0.0, y = 0.0;       ///< pixels from the cell's left and top edge
        double dirX = 0.0, dirY = 0.0; ///< beam direction in the picture plane
        double size = 0.0;
    };

    /** The sprite atlas description ("sprites.txt"). */
    struct Sprites
    {
        double cellWidth = 1024.0;
        double cellHeight = 576.0;
        double pxPerMetre = 0.0;
        std::int32_t atlasColumns = 4;
        std::int32_t atlasRows = 4;
        std::vector<std::vector<Lamp>> lamps;
    };

    /** Where the windscreen glass of the dashboard picture is open: the alpha of every step-th
        pixel. Read on the message thread by hit tests; written once when the scene is made. */
    struct Glass
    {
        std::int32_t columns = 0, rows = 0;
        std::vector<std::uint8_t> alpha;

        /** rgba: rows of width x 4 bytes; null or non-positive sizes give the empty glass. */
        static Glass of (const std::uint8_t* rgba, std::int32_t width, std::int32_t height, std::int32_t step);
        /** True where the picture is more than half transparent, and everywhere when empty. */
        bool open (float u, float v) const noexcept;
    };

    /** Blocks of step x step pixels of the dashboard: 1 solid panel, 2 clear glass, 0 edge. */
    struct PanelMask
    {
        std::int32_t columns = 0, rows = 0, step = 0, inner = 0, outer = 0, width = 0, height = 0;
        std::vector<std::uint8_t> cells;

        static PanelMask of (const std::uint8_t* rgba, std::int32_t width, std::int32_t height, std::int32_t step,
                             std::int32_t inner, std::int32_t outer);
    };

    static constexpr int jellyCount = 120;
    static constexpr double worldSize = 30240.0;

    void startAt (double x, double y, double heading) noexcept;
    /** Makes the maps and the jellyfish once. */
    void build();
    void makeJellies();
    double speedFor (std::int32_t gear, bool boost) const noexcept;
    void setGear (std::int32_t g) noexcept;
    void setSteer (double s) noexcept;
    /** Jumps the speed to its target, so a new gear or scene starts at full speed. */
    void settle() noexcept;
    /** Places the camera height, pitch and view heading at once. */
    void settleCamera() noexcept;
    void hit (double strength) noexcept;
    void setPitchOffset (double radians) noexcept;
    /** Advances the scene; the drive keeps dt within [0, 0.05] s. */
    void step (double dt) noexcept;
    /** Moves the jellyfish around the camera and sorts them far to near. */
    void updateJellies (double dt) noexcept;
    static Sprites parseSprites (std::string_view text);

    //==============================================================================================
    // State, in declaration order; the renderer reads all of it.

    bool built = false;
    std::vector<float> heightMap;
    std::vector<std::uint8_t> detailMap;
    std::vector<std::uint8_t> causticMap;
    double causticGain = 1.0;
    double x = 1200.0;
    double y = 800.0;
    double heading = 0.35;
    double pitch = -0.061086523819801536;
    double eyeHeight = 0.0;
    double travelled = 0.0;
    double clock = 0.0;
    double speed = 1.6;
    double boostEaseSlow = 0.0;
    double boostEaseMid = 0.0;
    double parkEase = 0.0;
    double boostEaseFast = 0.0;
    std::array<double, 9> drifts {};
    double lastDt = 0.0;
    double pitchOffset = 0.0;
    Visitor visitor;
    double camHeading = 0.35;
    double flashAge = 10000.0;
    double flashStrength = 0.0;
    std::vector<Jelly> jellies;
    std::int32_t gear = 1;
    bool boost = false;
    bool parked = false;
    double steer = 0.0;
    double turnRate = 0.0;
    double lastSteerTime = -10.0;
    double nextVisitorTime = 40.0;
    std::int32_t visitorCount = 0;

private:
    void spawnVisitor (double s, double c) noexcept;
    void moveVisitor (double dt, double s, double c) noexcept;
};
} // namespace zephyramp::underwater
