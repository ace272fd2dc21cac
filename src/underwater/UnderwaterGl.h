#pragma once

#include "underwater/UnderwaterWorld.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zephyramp::underwater
{
/** The renderer of the underwater scene, as far as this build has it: the inputs scene creation
    fills (the picture sources, the sprite description, the projection figures) and the
    operations the drive forwards. The OpenGL programs are not in this build yet, so initGl
    fails with a text, nothing is drawn and the scene never reports itself showing; the drive
    and the software landscape work without it.

    Threads: made on the message thread without GL; every GL operation belongs to the GL render
    thread. */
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

    explicit UnderwaterGl (const UnderwaterWorld& worldToDraw) noexcept : world (worldToDraw) {}

    bool initGl();
    const std::string& glError() const noexcept { return error; }
    void releaseGl() noexcept {}
    void render (int width, int height, int framebuffer, int x, int y, float scale);
    float gpuMs() const noexcept { return -1.0f; }
    bool readStill (std::vector<std::uint8_t>& pixels, int& width, int& height);
    int renderWidth() const noexcept { return targetWidth; }
    int renderHeight() const noexcept { return targetHeight; }
    /** live, and both the dashboard and the sea textures exist. */
    bool showing() const noexcept { return live && hasDashboardTexture && hasSeaTexture; }

    const UnderwaterWorld& world;
    PictureSource dashboardPicture, seaPicture, atlasPicture;
    std::string spriteText;
    UnderwaterWorld::Sprites sprites;
    double tanHalf = 1.3846153846153846;
    double shear = -0.2339;
    bool live = true;
    int repeat = 1;

private:
    std::string error;
    bool hasDashboardTexture = false;
    bool hasSeaTexture = false;
    int targetWidth = 0, targetHeight = 0;
};
} // namespace zephyramp::underwater
