/*
 * Draws real frames with the underwater drive into off-screen targets and checks their pixels,
 * sizes and derived values. Each test gives the drive its world and pictures before initGl, draws,
 * and reads the results back before releaseGl. All of this GL work happens inside window.run,
 * where the context is; the results leave through captured variables and are mostly judged
 * afterwards. The sea is a flat black picture where exact colours matter.
 */
#include "GlHarness.h"
#include "SceneArt.h"

#include "../WorldFixture.h"

#include "underwater/UnderwaterDrive.h"

#include "testkit/Artefacts.h"

#include <gtest/gtest.h>

#include <cstdlib>

using zephyramp::underwater::UnderwaterDrive;
using zephyramp::underwater::UnderwaterGl;
using zephyramp::underwater::UnderwaterWorld;

namespace
{
/** A drive over the shared built world with a test dashboard and a black sea (so the caustic
    shimmer adds nothing and the opaque panel must come out exactly). */
std::unique_ptr<UnderwaterDrive> dashboardDrive (int w, int h)
{
    auto drive = std::make_unique<UnderwaterDrive>();
    drive->world = worldtest::builtWorld();
    // Settling and the pitch offset come after the assignment, which would replace them with the
    // shared world's state.
    drive->world.settle();
    drive->world.setPitchOffset (UnderwaterDrive::pitchOffset);
    // The size is captured by value, since the drive keeps these functions after this one has
    // returned.
    drive->gl.dashboardPicture = [w, h] { return gltest::testDashboard (w, h); };
    drive->gl.seaPicture = [w, h] { return gltest::flatPicture (w, h, 0, 0, 0); };
    return drive;
}

} // namespace

// Draws one frame and judges it twice: pixel by pixel against the dashboard it was made from, then
// as a whole against a stored picture.
TEST (UnderwaterGlFrame, PosedFrameShowsTheSceneThroughTheGlassAndTheDashboardExactly)
{
    constexpr int w = 320, h = 180;
    gltest::GlWindow window;
    auto drive = dashboardDrive (w, h);
    const auto dashboard = gltest::testDashboard (w, h);

    std::vector<std::uint8_t> pixels;
    int pw = 0, ph = 0;
    // The start values are mostly the wrong answers, so a step that did not run inside window.run
    // shows up as a failure.
    bool built = false, beforeAny = true, read = false, showing = false;
    unsigned error = 1;
    int sceneWidth = 0;
    gltest::Framebuffer target;
    window.run ([&] {
        built = drive->initGl();
        std::vector<std::uint8_t> none;
        int nw = 0, nh = 0;
        beforeAny = drive->readStill (none, nw, nh);
        // The target is larger than the frame by the offset given to render, so the frame is drawn
        // away from the corner, not just at 0, 0.
        target.make (w + 20, h + 10);
        drive->setLive (true);
        drive->pose (1, false);
        drive->render (w, h, static_cast<int> (target.framebuffer), 20, 10, 1.0f);
        // Read before readStill, so that an error of the reading is not taken for one of the
        // frame. An error left unread since initGl would show here too.
        error = juce::gl::glGetError();
        read = drive->readStill (pixels, pw, ph);
        showing = drive->showing();
        sceneWidth = drive->renderWidth();
        drive->releaseGl();
        target.release();
    });
    ASSERT_TRUE (built) << drive->glError();
    EXPECT_FALSE (beforeAny) << "no frame, no still";
    ASSERT_TRUE (read);
    EXPECT_EQ (error, 0u) << "the frame raised a GL error";
    ASSERT_EQ (pw, w);
    ASSERT_EQ (ph, h);
    EXPECT_TRUE (showing);
    EXPECT_EQ (sceneWidth, w) << "scale 1: the scene is drawn at full size";

    const auto frame = gltest::imageOf (pixels, w, h);
    mbtest::saveArtefact (frame, "posed-frame.png");

    int exact = 0, glass = 0, watery = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // The dashboard's alpha sorts the pixels: 255 is panel, 0 is clear glass. Values in
            // between mix the two and are not judged here.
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
                // The first condition asks for blue-green, the second for some light: (20, 60, 70)
                // passes with 130 over 40 and 60, while black fails both.
                if (c.getGreen() + c.getBlue() > 2 * c.getRed() && c.getGreen() + c.getBlue() > 60)
                    ++watery;
            }
        }
    // The opaque pixels are counted from the dashboard itself. The exact ones must reach that
    // number, so a single wrong panel pixel fails the test even when it was not printed.
    int opaque = 0;
    for (size_t i = 3; i < dashboard.rgba.size(); i += 4)
        opaque += dashboard.rgba[i] == 255 ? 1 : 0;
    EXPECT_EQ (exact, opaque);
    EXPECT_GT (glass, 0);
    EXPECT_GT (watery, glass * 9 / 10) << "the glass shows the sea";

    // The picture as a whole, against the golden one made on llvmpipe. Set MB_WRITE_GOLDEN=1 to
    // make it anew after a deliberate change of the look.
    const auto golden = juce::File (MB_UNDERWATER_DATA).getChildFile ("posed-frame.png");
    // The comparison below then reads the file just written, so a run that makes the golden
    // picture compares the frame with itself.
    if (std::getenv ("MB_WRITE_GOLDEN") != nullptr)
        mbtest::savePng (frame, golden);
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
            // The largest difference of the three channels: (100, 50, 50) against (103, 43, 50)
            // gives 7.
            const int diff = std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                         std::abs (a.getBlue() - b.getBlue()) });
            sum += diff;
            worst = std::max (worst, diff);
            far += diff > 12 ? 1 : 0;
        }
    // Drivers round and filter a little differently; the look must not move.
    EXPECT_LT (sum / (w * h), 1.5) << "mean difference from the golden frame";
    // The mean alone would hide a small patch that is badly off. Of the 57600 pixels, fewer than
    // 288 may differ by more than 12.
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
        // A failed ASSERT leaves only the lambda. The sizes then stay empty, and the size check
        // after the run stops the test.
        ASSERT_TRUE (drive->initGl());
        target.make (160, 90);
        drive->pose (1, false);
        // The empty sizes go first, while the drive has no targets yet: after a real frame, the
        // old size could hide whether anything was made.
        drive->render (0, 90, static_cast<int> (target.framebuffer), 0, 0, 1.0f);
        drive->render (160, 0, static_cast<int> (target.framebuffer), 0, 0, 1.0f);
        nothing = { drive->renderWidth(), drive->renderHeight() };
        // One drive goes through all the cases, so its targets have to follow each change of size,
        // from 160 x 90 down to 2 x 2.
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

// Checks what initGl derives from the dashboard's alpha: the band the panel covers and the rows of
// the mask. No frame is drawn.
TEST (UnderwaterGlFrame, TheCoverBandAndTheMaskFollowTheDashboard)
{
    gltest::GlWindow window;
    // 160 x 96 pixels: 20 x 12 blocks of 8. Rows of blocks are solid where every block within 3
    // of them is opaque.
    const auto make = [] (int transparentRows, bool holeInBottomRow, bool brokenBytes) {
        UnderwaterGl::Picture p = gltest::flatPicture (160, 96, 90, 80, 70);
        // Clears the alpha of the top rows only: 48 rows are the 6 upper rows of blocks.
        for (int y = 0; y < transparentRows; ++y)
            for (int x = 0; x < 160; ++x)
                p.rgba[static_cast<size_t> ((y * 160 + x) * 4 + 3)] = 0;
        // Pixel (80, 95) lies in block column 10 of block row 11, the last. Its alpha of 200 is
        // enough to make that block not wholly opaque.
        if (holeInBottomRow)
            p.rgba[static_cast<size_t> ((95 * 160 + 80) * 4 + 3)] = 200;
        // One pixel short: 61436 bytes where 160 x 96 needs 61440.
        if (brokenBytes)
            p.rgba.resize (p.rgba.size() - 4);
        return p;
    };
    struct Case
    {
        const char* what;
        int transparentRows;
        bool hole, broken;
        // In clip coordinates, from 1 at the top to -1 at the bottom. Block row 9 starts at pixel
        // row 72, so the band lies below 1 - 2 * 72 / 96 = -0.5; -1 means that nothing is covered.
        double coveredBelowY;
        bool showing;
    };
    const Case cases[] = {
        // Block rows 0 to 5 are glass; rows 9 to 11 are 3 away from them: the band starts at row 9.
        { "a glass top half", 48, false, false, 1.0 - 2.0 * 72.0 / 96.0, true },
        // One block of the bottom row not wholly opaque: no band at all.
        { "an open block in the bottom row", 48, true, false, -1.0, true },
        // A picture whose bytes do not match its size: no panel, no mask, no cover.
        { "broken bytes", 48, false, true, -1.0, false },
    };
    for (const auto& c : cases)
    {
        UnderwaterDrive drive;
        drive.world = worldtest::builtWorld();
        drive.gl.dashboardPicture = [&] { return make (c.transparentRows, c.hole, c.broken); };
        drive.gl.seaPicture = [] { return gltest::flatPicture (160, 96, 0, 0, 0); };
        bool built = false, showing = false;
        double band = 0.0;
        // Starts at -1 because 0 rows is a result one of the cases expects.
        int maskRows = -1;
        window.run ([&] {
            built = drive.initGl();
            showing = drive.showing();
            band = drive.gl.coveredBelowY;
            maskRows = drive.gl.mask.rows;
            drive.releaseGl();
        });
        // Broken picture bytes do not fail the start: initGl still returns true, and the missing
        // panel shows only in the three values below.
        EXPECT_TRUE (built) << c.what;
        EXPECT_EQ (showing, c.showing) << c.what;
        EXPECT_DOUBLE_EQ (band, c.coveredBelowY) << c.what;
        EXPECT_EQ (maskRows, c.broken ? 0 : 12) << c.what;
    }
}

// Steps a world until the visitor is well in view, then draws that same moment without and with a
// sprite atlas. What turns orange between the two frames is the hull.
TEST (UnderwaterGlFrame, TheVisitorAppearsWithItsAtlas)
{
    constexpr int w = 320, h = 180;
    gltest::GlWindow window;
    // A world in which the visitor has swum into view.
    UnderwaterWorld world = worldtest::builtWorld();
    world.settle();
    world.setPitchOffset (UnderwaterDrive::pitchOffset);
    world.nextVisitorTime = 0.0;
    // Serves for its frame values and view planes alone, so it needs no initGl and can be used
    // outside window.run.
    UnderwaterGl probe (world);
    bool inView = false;
    // Gives up after 1200 steps of 0.05 s, which is 60 s of the world's time.
    for (int i = 0; i < 1200 && ! inView; ++i)
    {
        world.step (0.05);
        const auto& v = world.visitor;
        if (! v.active || v.visibility < 0.9)
            continue;
        const auto f = probe.frameValues (w, h, w, h);
        // The position is taken relative to the frame's cell before it meets the planes, and the
        // height is the middle component.
        const UnderwaterGl::Vec3 centre { v.x - f.cellX, v.height, v.y - f.cellY };
        inView = ! f.planes.sphereOutside (centre, -3.0); // wholly inside by 3 m
    }
    ASSERT_TRUE (inView) << "the visitor never came into view";

    // An atlas of 4 x 4 headings, each an opaque orange hull with one lamp.
    std::string sprites = "# sprite atlas 4 x 4: cells 64 x 36 px, 8 px per metre\n";
    // The 16 cells each get a lamp at (32, 18), the middle of a cell of 64 x 36 pixels.
    for (int i = 0; i < 16; ++i)
        sprites += "cell " + std::to_string (i) + "\nlamp a 32 18 1 0 0.8\n";
    UnderwaterGl::Picture atlas;
    atlas.width = 256;
    atlas.height = 144;
    atlas.rgba.assign (256 * 144 * 4, 0);
    // Each cell gets a hull over columns 9 to 55 and rows 9 to 27: 47 x 19 pixels, or about 5.9 x
    // 2.4 m at 8 pixels per metre. The border around it stays transparent and keeps neighbouring
    // cells apart.
    for (int y = 0; y < 144; ++y)
        for (int x = 0; x < 256; ++x)
            if (x % 64 > 8 && x % 64 < 56 && y % 36 > 8 && y % 36 < 28)
                for (int c = 0; c < 4; ++c)
                    atlas.rgba[static_cast<size_t> ((y * 256 + x) * 4 + c)] = std::array<std::uint8_t, 4> { 250, 140, 40, 255 }[static_cast<size_t> (c)];

    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<unsigned> errors;
    // The order matters below: frames[0] is the one without the atlas, frames[1] the one with it.
    for (const bool withAtlas : { false, true })
    {
        UnderwaterDrive drive;
        // Both drives start from the same stepped world and are not stepped further, so the atlas
        // is the only thing set differently between the frames.
        drive.world = world;
        if (withAtlas)
        {
            drive.gl.atlasPicture = [&atlas] { return atlas; };
            drive.gl.spriteText = sprites;
            // Parsed from the very text given above, so the cells and lamps match it.
            drive.gl.sprites = UnderwaterWorld::parseSprites (sprites);
        }
        gltest::Framebuffer target;
        window.run ([&] {
            ASSERT_TRUE (drive.initGl()) << drive.glError();
            target.make (w, h);
            drive.render (w, h, static_cast<int> (target.framebuffer), 0, 0, 1.0f);
            errors.push_back (juce::gl::glGetError());
            frames.push_back (target.read());
            drive.releaseGl();
            target.release();
        });
    }
    // A failed start leaves a frame out; stopping here keeps the loop below from indexing past the
    // end.
    ASSERT_EQ (frames.size(), 2u);
    EXPECT_EQ (errors, (std::vector<unsigned> { 0u, 0u })) << "the frame raised a GL error";
    int orange = 0;
    for (size_t i = 0; i < frames[0].size(); i += 4)
    {
        // A hull pixel must have changed in red by more than 40 and be ordered red over green over
        // blue, as the atlas colour 250, 140, 40 is. Blue-green water fails that order.
        const int r1 = frames[1][i], g1 = frames[1][i + 1], b1 = frames[1][i + 2];
        const bool changed = std::abs (r1 - frames[0][i]) > 40;
        orange += changed && r1 > g1 && g1 > b1 ? 1 : 0;
    }
    EXPECT_GT (orange, 20) << "no orange hull where the visitor swims";
    mbtest::saveArtefact (gltest::imageOf (frames[1], w, h), "visitor-frame.png");
}
