// The product face in a window under Xvfb: the scene through the editor's OpenGL context behind
// the dashboard's glass, and on a display without OpenGL the software landscape with one line in
// gpu.log.
#include "GlWindow.h"

#include "appkit/ProductFolders.h"
#include "underwater/Cabin.h"

namespace facetests
{
namespace
{
juce::File gpuLog() { return appDataFolder ("MarigoldBass").getChildFile ("gpu.log"); }

bool watery (juce::Colour c) { return c.getGreen() + c.getBlue() > 2 * c.getRed() + 40; }
} // namespace

TEST (ProductFaceGl, TheSceneShowsThroughTheGlass)
{
    if (! bramble::displayRunsGl())
        GTEST_SKIP() << "this display runs no OpenGL";
    FaceFixture f;
    OnDesktop window (*f.editor, 1280, 720);
    auto& view = *f.face->windscreen;
    EXPECT_EQ (view.currentLandscape(), bramble::Windscreen::glLandscape) << "the sea by default";

    // Building the programs on llvmpipe takes a while; then frames come, each timed.
    ASSERT_TRUE (mbtest::drainUntil ([&] { return view.stats().fps > 0.0f && view.stats().frameMs >= 0.0f; }, 60000))
        << view.stats().status;
    ASSERT_TRUE (mbtest::drainUntil ([&] { return f.face->cabin().coversDashboard(); }, 10000)) << "the scene draws the panel itself";
    EXPECT_EQ (f.face->cabin().artKey() & 1, 1);
    mbtest::drainMessages (1000);
    EXPECT_FALSE (view.stats().glFailed) << view.stats().status;
    EXPECT_FALSE (gpuLog().existsAsFile()) << gpuLog().loadFileAsString();

    const auto shot = screenshot ("product-face-gl.png");
    ASSERT_TRUE (shot.isValid());
    const auto at = f.editor->getScreenPosition();
    int wet = 0, total = 0;
    for (int y = at.y + 60; y < at.y + 400; y += 7)
        for (int x = at.x + 40; x < at.x + 1240; x += 7)
        {
            wet += watery (shot.getPixelAt (x, y)) ? 1 : 0;
            ++total;
        }
    EXPECT_GT (wet, total / 2) << "the windscreen shows the sea";
    const auto panel = shot.getPixelAt (at.x + 20, at.y + 700);
    EXPECT_FALSE (watery (panel)) << "the panel below is not glass";

    // On a software renderer the frames are read back: the face is not composed through GL.
    if (view.readsFramesBack())
    {
        EXPECT_FALSE (f.face->gl.isAttached());
    }

    // The still leaves GL: after its one frame, nothing more is rendered, while the face's
    // widgets go on repainting.
    f.face->chooseLandscape (2);
    ASSERT_TRUE (mbtest::drainUntil ([&] { return view.still().isValid() && ! view.usesGl(); }, 30000));
    EXPECT_FALSE (f.face->cabin().coversDashboard());
    EXPECT_FALSE (f.face->gl.isAttached()) << "the editor's context goes with the scene";
    const int rendered = view.framesRendered();
    mbtest::drainMessages (1500);
    EXPECT_EQ (view.framesRendered(), rendered);
    f.face->chooseLandscape (1);
    EXPECT_FALSE (f.face->gl.isAttached()) << "1993 is drawn in software";
    f.face->chooseLandscape (0);
    ASSERT_TRUE (mbtest::drainUntil ([&] { return f.face->cabin().coversDashboard(); }, 60000));
}

TEST (ProductFaceNoGl, FallsBackToTheSoftwareLandscapeAndLogsIt)
{
    if (bramble::displayRunsGl())
        GTEST_SKIP() << "runs on a display without OpenGL";
    FaceFixture f;
    OnDesktop window (*f.editor, 1024, 576);
    auto& view = *f.face->windscreen;
    mbtest::drainMessages (500);
    EXPECT_EQ (view.currentLandscape(), bramble::Windscreen::softwareLandscape);
    EXPECT_TRUE (view.stats().glFailed);
    EXPECT_FALSE (f.face->cabin().coversDashboard());
    ASSERT_TRUE (gpuLog().existsAsFile());
    const auto lines = juce::StringArray::fromLines (gpuLog().loadFileAsString().trim());
    EXPECT_EQ (lines.size(), 1);
    EXPECT_TRUE (lines[0].contains ("Marigold Bass")) << lines[0];

    juce::PopupMenu menu;
    f.face->addWindowSections (menu);
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == "The sea")
        {
            EXPECT_FALSE (it.getItem().isEnabled) << "no sea without OpenGL";
        }
}
} // namespace facetests
