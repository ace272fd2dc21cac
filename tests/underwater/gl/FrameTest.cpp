#include "GlHarness.h"
#include "SceneArt.h"

#include "../WorldFixture.h"

#include "underwater/UnderwaterDrive.h"

#include <gtest/gtest.h>

#include <cstdlib>

using zephyramp::underwater::UnderwaterDrive;

namespace
{
/** A drive over the shared built world with a test dashboard and a black sea (so the caustic
    shimmer adds nothing and the opaque panel must come out exactly). */
std::unique_ptr<UnderwaterDrive> dashboardDrive (int w, int h)
{
    auto drive = std::make_unique<UnderwaterDrive>();
    drive->world = worldtest::builtWorld();
    drive->world.settle();
    drive->world.setPitchOffset (UnderwaterDrive::pitchOffset);
    drive->gl.dashboardPicture = [w, h] { return gltest::testDashboard (w, h); };
    drive->gl.seaPicture = [w, h] { return gltest::flatPicture (w, h, 0, 0, 0); };
    return drive;
}

juce::File artefacts() { return juce::File (MB_ARTEFACTS); }

void save (const juce::Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace

TEST (UnderwaterGlFrame, PosedFrameShowsTheSceneThroughTheGlassAndTheDashboardExactly)
{
    constexpr int w = 320, h = 180;
    gltest::GlWindow window;
    auto drive = dashboardDrive (w, h);
    const auto dashboard = gltest::testDashboard (w, h);

    std::vector<std::uint8_t> pixels;
    int pw = 0, ph = 0;
    bool built = false, beforeAny = true, read = false, showing = false;
    int sceneWidth = 0;
    gltest::Framebuffer target;
    window.run ([&] {
        built = drive->initGl();
        std::vector<std::uint8_t> none;
        int nw = 0, nh = 0;
        beforeAny = drive->readStill (none, nw, nh);
        target.make (w + 20, h + 10);
        drive->setLive (true);
        drive->pose (1, false);
        drive->render (w, h, static_cast<int> (target.framebuffer), 20, 10, 1.0f);
        read = drive->readStill (pixels, pw, ph);
        showing = drive->showing();
        sceneWidth = drive->renderWidth();
        drive->releaseGl();
        target.release();
    });
    ASSERT_TRUE (built) << drive->glError();
    EXPECT_FALSE (beforeAny) << "no frame, no still";
    ASSERT_TRUE (read);
    ASSERT_EQ (pw, w);
    ASSERT_EQ (ph, h);
    EXPECT_TRUE (showing);
    EXPECT_EQ (sceneWidth, w) << "scale 1: the scene is drawn at full size";

    const auto frame = gltest::imageOf (pixels, w, h);
    save (frame, artefacts().getChildFile ("posed-frame.png"));

    int exact = 0, glass = 0, watery = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const auto* d = &dashboard.rgba[static_cast<size_t> ((y * w + x) * 4)];
            const auto c = frame.getPixelAt (x, y);
            if (d[3] == 255)
            {
                // The opaque panel over a black sea: the dashboard's own colour.
                if (c.getRed() == d[0] && c.getGreen() == d[1] && c.getBlue() == d[2])
                    ++exact;
                else if (exact + glass < 20)
                    ADD_FAILURE() << "panel pixel (" << x << ", " << y << "): " << c.toDisplayString (false) << " for "
                                  << juce::Colour (d[0], d[1], d[2]).toDisplayString (false);
            }
            else if (d[3] == 0)
            {
                // Clear glass: the lit water, blue-green, never the black of an empty target.
                ++glass;
                if (c.getGreen() + c.getBlue() > 2 * c.getRed() && c.getGreen() + c.getBlue() > 60)
                    ++watery;
            }
        }
    int opaque = 0;
    for (size_t i = 3; i < dashboard.rgba.size(); i += 4)
        opaque += dashboard.rgba[i] == 255 ? 1 : 0;
    EXPECT_EQ (exact, opaque);
    EXPECT_GT (glass, 0);
    EXPECT_GT (watery, glass * 9 / 10) << "the glass shows the sea";

    // The picture as a whole, against the golden one made on llvmpipe. Set MB_WRITE_GOLDEN=1 to
    // make it anew after a deliberate change of the look.
    const auto golden = juce::File (MB_UNDERWATER_DATA).getChildFile ("posed-frame.png");
    if (std::getenv ("MB_WRITE_GOLDEN") != nullptr)
        save (frame, golden);
    const auto expected = juce::ImageFileFormat::loadFrom (golden);
    ASSERT_TRUE (expected.isValid()) << "no golden picture at " << golden.getFullPathName();
    ASSERT_EQ (expected.getWidth(), w);
    ASSERT_EQ (expected.getHeight(), h);
    double sum = 0.0;
    int worst = 0, far = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const auto a = frame.getPixelAt (x, y), b = expected.getPixelAt (x, y);
            const int diff = std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                         std::abs (a.getBlue() - b.getBlue()) });
            sum += diff;
            worst = std::max (worst, diff);
            far += diff > 12 ? 1 : 0;
        }
    // Drivers round and filter a little differently; the look must not move.
    EXPECT_LT (sum / (w * h), 1.5) << "mean difference from the golden frame";
    EXPECT_LT (far, w * h / 200) << "pixels more than 12 levels off; worst " << worst;
}

TEST (UnderwaterGlFrame, TargetsFollowTheScaleAndDegenerateSizesDrawNothing)
{
    gltest::GlWindow window;
    auto drive = dashboardDrive (160, 90);
    struct Case
    {
        int width, height;
        float scale;
        int sceneWidth, sceneHeight; // 0: nothing drawn
    };
    const Case cases[] = {
        { 160, 90, 1.0f, 160, 90 },  // rung 0, full size
        { 160, 90, 0.75f, 120, 68 }, // rung 1: Js::round (67.5) = 68
        { 160, 90, 0.5f, 80, 45 },   // rung 2
        { 3, 3, 0.5f, 2, 2 },        // round (1.5) = 2 and never below 2
        { 1, 1, 1.0f, 2, 2 },
    };
    std::vector<std::array<int, 2>> sizes;
    std::array<int, 2> nothing {};
    gltest::Framebuffer target;
    window.run ([&] {
        ASSERT_TRUE (drive->initGl());
        target.make (160, 90);
        drive->pose (1, false);
        drive->render (0, 90, static_cast<int> (target.framebuffer), 0, 0, 1.0f);
        drive->render (160, 0, static_cast<int> (target.framebuffer), 0, 0, 1.0f);
        nothing = { drive->renderWidth(), drive->renderHeight() };
        for (const auto& c : cases)
        {
            drive->render (c.width, c.height, static_cast<int> (target.framebuffer), 0, 0, c.scale);
            sizes.push_back ({ drive->renderWidth(), drive->renderHeight() });
        }
        drive->releaseGl();
        target.release();
    });
    EXPECT_EQ (nothing, (std::array<int, 2> { 0, 0 }));
    ASSERT_EQ (sizes.size(), std::size (cases));
    for (size_t i = 0; i < sizes.size(); ++i)
        EXPECT_EQ (sizes[i], (std::array<int, 2> { cases[i].sceneWidth, cases[i].sceneHeight })) << "case " << i;
}
