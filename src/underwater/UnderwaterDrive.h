#pragma once

#include "underwater/Drive.h"
#include "underwater/UnderwaterGl.h"
#include "underwater/UnderwaterWorld.h"
#include "underwater/WorldFiles.h"

#include <memory>

namespace zephyramp::underwater
{
/** The drive of the underwater scene: it owns the world and its renderer, turns the heard bass
    level into the scene's light and flashes, and answers the scene view for them.

    Light: while lit, every frame's largest heard peak p becomes d = (20 log10 max (p, 1e-6) + 50)
    / 38 in 0..1 (-50 dBFS dark, -12 dBFS full); the smoothed light follows d with a 60 ms time
    constant, and a rise of more than 0.28 above it starts a flash of strength 1.6 x rise (0.3 to
    1), at most one every 0.14 s of drive clock.

    The world is built lazily by the first step or pose, on the thread that drives it. Not
    thread-safe, except glassOpen, which reads only the glass written once by makeScene. */
class UnderwaterDrive final : public bramble::Drive
{
public:
    UnderwaterDrive() = default;
    // The renderer holds a reference to the world.
    UnderwaterDrive (const UnderwaterDrive&) = delete;
    UnderwaterDrive& operator= (const UnderwaterDrive&) = delete;

    const char* name() const override { return "Underwater"; }
    int gearCount() const override { return 3; }
    void setGear (int g) override { world.setGear (g); }
    void setBoost (bool) override {}
    void setSteer (float s) override { world.setSteer (static_cast<double> (s)); }
    void setStopped (bool stopped) override { world.parked = stopped; }
    void setOption (int) override {}
    void setSwitches (bool, bool) override {}
    void hear (float level, float ratio) override;
    void setExtra (float) override {}
    void setLit (bool on) override;
    void step (double dt) override;
    void pose (int gear, bool boost) override;
    void restart (double x, double y, double heading) override;
    void idle() override {}
    float speed() const override { return static_cast<float> (world.speed); }
    float speedFor (int g) const override { return static_cast<float> (world.speedFor (g, false)); }
    double viewShare() const override { return 0.45; }
    int look() const override { return 4; } // Mars1993::Underwater
    std::string caption() const override { return {}; }

    bool initGl() override { return gl.initGl(); }
    std::string glError() const override { return gl.glError(); }
    void releaseGl() override { gl.releaseGl(); }
    void render (int width, int height, int framebuffer, int x, int y, float scale) override;
    int maxLevel() const override { return 0; }
    void setLevel (int) override {}
    float gpuMs() const override { return gl.gpuMs(); }
    bool readStill (std::vector<std::uint8_t>& pixels, int& width, int& height) override;
    int renderWidth() const override { return gl.renderWidth(); }
    int renderHeight() const override { return gl.renderHeight(); }
    void setRepeat (int times) override;
    bool showing() const override { return gl.showing(); }
    void setLive (bool on) override { gl.live = on; }
    bool glassOpen (float u, float v) const override { return glass.open (u, v); }
    bool keepsPicture() const override { return true; }
    bool renderAhead (int width, int height, float scale) override { return gl.renderAhead (width, height, scale); }
    bool present (int width, int height, int framebuffer, int x, int y) override { return gl.present (width, height, framebuffer, x, y); }

    /** The camera pitch the drive gives the world below its resting pitch: -7.5 degrees. */
    static constexpr double pitchOffset = -0.1308996938995747;

    bool lit = false;
    float peak = 0.0f;       ///< largest absolute heard level since the last step
    double light = 0.0;      ///< smoothed light, 0..1
    double clock = 0.0;      ///< sum of the steps, seconds
    double lastFlash = -10.0;
    UnderwaterWorld::Glass glass;
    UnderwaterWorld world;
    UnderwaterGl gl { world };

private:
    void buildWorld();
};

/** The product's scene from its shipped art ("MarigoldBass", UNDERWATER_ART_DIR first): the
    dashboard, sea and atlas picture sources, the sprite description and the glass of the
    dashboard picture. Message thread; no GL call. Files are looked up once, now. */
std::unique_ptr<bramble::Drive> makeScene();

/** makeScene over any file access. */
std::unique_ptr<UnderwaterDrive> makeScene (const worlds::Files& files);
} // namespace zephyramp::underwater
