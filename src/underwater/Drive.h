#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zephyramp::bramble
{
/** A drivable scene as the scene view sees it: the driver's controls, what the scene hears and
    the frame clock go in; frames come out into a framebuffer. The scene view calls the feeding
    operations once per frame in a fixed order (gear, boost, stopped, steer, option, switches,
    lit, extra, hear), then step or pose, then render.

    Threads: a drive is made on the message thread without GL and then driven from one thread
    (the GL render thread). initGl, releaseGl, render and readStill need the GL context current.
    glassOpen, maxLevel and look may be called on the message thread at any time: they read only
    what was fixed when the drive was made. The caller releases GL objects (releaseGl) before it
    destroys a drive. */
class Drive
{
public:
    virtual ~Drive() = default;

    /** Display name, for diagnostics. */
    virtual const char* name() const = 0;
    virtual int gearCount() const = 0;
    /** 1 .. gearCount. */
    virtual void setGear (int gear) = 0;
    virtual void setBoost (bool on) = 0;
    /** -1 .. 1. */
    virtual void setSteer (float steer) = 0;
    /** The vehicle is parked. */
    virtual void setStopped (bool stopped) = 0;
    virtual void setOption (int option) = 0;
    virtual void setSwitches (bool first, bool second) = 0;
    /** What the scene hears this frame: the linear level and the attack ratio. */
    virtual void hear (float level, float ratio) = 0;
    virtual void setExtra (float value) = 0;
    /** Whether the heard level lights the scene. */
    virtual void setLit (bool lit) = 0;
    /** Advances the scene by dt seconds. */
    virtual void step (double dt) = 0;
    /** A resting pose for a still, without advancing time. */
    virtual void pose (int gear, bool boost) = 0;
    /** Starts the scene afresh at a place. */
    virtual void restart (double x, double y, double heading) = 0;
    virtual void idle() = 0;
    virtual float speed() const = 0;
    /** The speed of a gear without boost. */
    virtual float speedFor (int gear) const = 0;
    virtual double viewShare() const = 0;
    /** The bramble::Mars1993::Look of the software landscape for this scene. */
    virtual int look() const = 0;
    virtual std::string caption() const = 0;

    /** GL thread: builds every GL object; false on failure, with glError telling why. */
    virtual bool initGl() = 0;
    virtual std::string glError() const = 0;
    /** GL thread: deletes every GL object. */
    virtual void releaseGl() = 0;
    /** GL thread: one frame into the rectangle (x, y, width, height) of the framebuffer,
        rendered internally at the scale. */
    virtual void render (int width, int height, int framebuffer, int x, int y, float scale) = 0;
    /** Highest detail-reduction level the frame governor may choose. */
    virtual int maxLevel() const = 0;
    /** 0 is full detail. */
    virtual void setLevel (int level) = 0;
    /** Averaged GPU milliseconds a frame; negative until measured. */
    virtual float gpuMs() const = 0;
    /** GL thread: the last frame as RGBA bytes, bottom row first. */
    virtual bool readStill (std::vector<std::uint8_t>& pixels, int& width, int& height) = 0;
    virtual int renderWidth() const = 0;
    virtual int renderHeight() const = 0;
    /** Draws every frame n times, for GPU load tests. */
    virtual void setRepeat (int times) = 0;
    /** The scene can actually be seen. */
    virtual bool showing() const = 0;
    /** False while a still is being made. */
    virtual void setLive (bool live) = 0;
    /** Whether the windscreen glass is open at (u, v), fractions across the dashboard picture. */
    virtual bool glassOpen (float u, float v) const = 0;

    // A drive that keeps its finished picture can draw a frame ahead of the frame that shows it
    // and show the last picture again in frames that bring nothing new; a drive that cannot
    // answers false, and the scene view renders it in every frame.

    /** Whether renderAhead and present work (then readStill reads the picture renderAhead drew).
        Fixed when the drive is made; may be asked on the message thread. */
    virtual bool keepsPicture() const { return false; }

    /** GL thread: one frame of width x height, rendered internally at the scale, into the drive's
        own picture only; false when there is no picture to draw into. */
    virtual bool renderAhead (int /*width*/, int /*height*/, float /*scale*/) { return false; }
    /** GL thread: the last finished picture copied into the rectangle (x, y, width, height) of the
        framebuffer, which stays bound; false when there is none of that size. */
    virtual bool present (int /*width*/, int /*height*/, int /*framebuffer*/, int /*x*/, int /*y*/) { return false; }
};
} // namespace zephyramp::bramble
