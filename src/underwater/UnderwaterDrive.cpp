/*
 * Connects the sound level, the simulated world and the GL renderer. hear gathers a peak between
 * steps, and step turns it into a smoothed light level and flashes before advancing the world. The
 * world is built on first need, by step, pose or restart, and makeScene fills in the glass and the
 * renderer's inputs beforehand.
 */
#include "underwater/UnderwaterDrive.h"

#include "underwater/Js.h"
#include "underwater/ShippedFiles.h"
#include "underwater/WorldPictures.h"

#include <algorithm>
#include <cmath>

namespace zephyramp::underwater
{
namespace Js = harrow::WalkerWorld::Js;

void UnderwaterDrive::hear (float level, float)
{
    // Keeps the loudest absolute level since the last step; a NaN level fails the comparison and
    // leaves peak as it was.
    if (lit)
        peak = std::max (peak, std::fabs (level));
}

void UnderwaterDrive::setLit (bool on)
{
    if (! on && lit)
    {
        world.flashAge = 10000.0;
        world.flashStrength = 0.0;
    }
    lit = on;
    if (! on)
    {
        peak = 0.0f;
        light = 0.0;
    }
}

void UnderwaterDrive::buildWorld()
{
    world.build();
    world.settle();
    // A restart makes a new world, so the drive's own pitch offset has to be handed over after
    // each build.
    world.setPitchOffset (pitchOffset);
}

void UnderwaterDrive::step (double dt)
{
    // The world takes steps of at most 50 ms; a negative or NaN time is no time.
    dt = std::isnan (dt) ? 0.0 : std::clamp (dt, 0.0, 0.05);
    if (! world.built)
        buildWorld();

    if (dt > 0.0 && lit)
    {
        // Maps -50 dB to 0 and -12 dB to 1: a peak of 0.1 is -20 dB and gives 30 / 38, about 0.79.
        // The floor of 0.000001 keeps the logarithm finite in silence.
        const float level = (20.0f * std::log10 (std::max (peak, 0.000001f)) + 50.0f) / 38.0f;
        const double d = std::clamp (level, 0.0f, 1.0f);
        const double jump = d - light;
        // A flash needs a sudden rise above the smoothed light and more than 0.14 s since the last
        // one; a jump of 0.5 hits with strength 0.8.
        if (jump > 0.28 && clock - lastFlash > 0.14)
        {
            lastFlash = clock;
            world.hit (std::clamp (1.6 * jump, 0.3, 1.0));
        }
        light += (1.0 - Js::exp (-dt / 0.06)) * jump;
    }
    peak = 0.0f;
    clock += dt;
    world.step (dt);
}

void UnderwaterDrive::pose (int g, bool)
{
    const auto before = world.gear;
    world.setGear (g);
    if (world.built)
    {
        // Compares the clamped gear, so asking for 5 while in gear 3 does not settle the world
        // again.
        if (std::clamp (g, 1, 3) != before)
            world.settle();
    }
    else
    {
        buildWorld();
    }
    if (world.clock == 0.0)
        world.settleCamera();
}

void UnderwaterDrive::restart (double x, double y, double heading)
{
    // Gear and parked outlive the replaced world; the start position is set before building.
    const auto g = world.gear;
    const bool parked = world.parked;
    world = UnderwaterWorld {};
    world.setGear (g);
    world.parked = parked;
    world.startAt (x, y, heading);
    buildWorld();
}

void UnderwaterDrive::render (int width, int height, int framebuffer, int x, int y, float scale)
{
    gl.render (width, height, framebuffer, x, y, scale);
}

bool UnderwaterDrive::readStill (std::vector<std::uint8_t>& pixels, int& width, int& height)
{
    return gl.readStill (pixels, width, height);
}

void UnderwaterDrive::setRepeat (int times) { gl.repeat = std::clamp (times, 1, 16); }

std::unique_ptr<UnderwaterDrive> makeScene (const worlds::Files& files)
{
    auto dashboard = picture (files, "dashboard.webp");
    auto sea = picture (files, "sea.webp");
    auto atlas = picture (files, "atlas.webp");
    std::vector<std::uint8_t> spriteBytes;
    if (! files.read || ! files.read ("sprites.txt", spriteBytes))
        spriteBytes.clear();
    std::string spriteText (spriteBytes.begin(), spriteBytes.end());

    auto drive = std::make_unique<UnderwaterDrive>();
    if (dashboard)
    {
        // One glass cell per 4 x 4 pixels; the picture itself is decoded again by the renderer.
        const auto p = dashboard();
        // Accepts only a complete RGBA picture, as an 8 x 4 one needs 128 bytes; widening before
        // multiplying avoids int overflow.
        if (p.width > 0 && p.height > 0 && p.rgba.size() == static_cast<size_t> (p.width) * static_cast<size_t> (p.height) * 4)
            drive->glass = UnderwaterWorld::Glass::of (p.rgba.data(), p.width, p.height, 4);
    }
    auto& gl = drive->gl;
    gl.dashboardPicture = std::move (dashboard);
    gl.seaPicture = std::move (sea);
    gl.atlasPicture = std::move (atlas);
    gl.spriteText = std::move (spriteText);
    // Parses the renderer's text because the local string has already been moved from.
    gl.sprites = UnderwaterWorld::parseSprites (gl.spriteText);
    gl.tanHalf = 1.3846153846153846;
    gl.shear = -0.2339;
    return drive;
}

std::unique_ptr<bramble::Drive> makeScene()
{
    return makeScene (face::shippedFiles ("MarigoldBass", "UNDERWATER_ART_DIR", {}));
}
} // namespace zephyramp::underwater
