// The scene view in a window under Xvfb, with its own OpenGL context: the living scene, stills,
// the fallback to the software landscape when GL fails, and stills of another drive.
#include "FakeDrive.h"
#include "SceneArt.h"

#include "../WorldFixture.h"

#include "underwater/UnderwaterDrive.h"
#include "underwater/Windscreen.h"

#include "testkit/Artefacts.h"
#include <testkit/JuceTest.h>

#include <gtest/gtest.h>

#include <cmath>

using zephyramp::bramble::Windscreen;
using zephyramp::underwater::UnderwaterDrive;

namespace
{
/** A window on the desktop holding the view over the whole of it. */
class Host : public juce::Component
{
public:
    Host (Windscreen& view, int w, int h)
    {
        setOpaque (true);
        addAndMakeVisible (view);
        setBounds (0, 0, w, h);
        view.setBounds (getLocalBounds());
        addToDesktop (0);
        setVisible (true);
    }

    ~Host() override { removeFromDesktop(); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkgrey); }
};


/** A screenshot of the whole virtual screen, as a person would look at it. */
void screenshot (const juce::String& name)
{
    const auto file = mbtest::artefact (name);
    file.getParentDirectory().createDirectory();
    juce::ChildProcess import;
    if (import.start (juce::StringArray { "import", "-window", "root", file.getFullPathName() }))
        import.waitForProcessToFinish (20000);
}

bool watery (juce::Colour c) { return c.getGreen() + c.getBlue() > 2 * c.getRed() && c.getGreen() + c.getBlue() > 60; }

/** Share of the watery pixels of an image area. */
double wateryShare (const juce::Image& image, juce::Rectangle<int> area)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += watery (image.getPixelAt (x, y)) ? 1 : 0;
    return count / static_cast<double> (area.getWidth() * area.getHeight());
}

std::vector<std::uint8_t> twoByTwo()
{
    // Bottom row first, as GL reads: red, green; then the top row: blue, white.
    return { 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255 };
}
} // namespace

TEST (WindscreenGl, TheLivingSceneLitByTheBassAndItsStill)
{
    constexpr int w = 640, h = 360;
    auto scene = std::make_unique<UnderwaterDrive>();
    scene->world = worldtest::builtWorld();
    scene->gl.dashboardPicture = [] { return gltest::testDashboard (w, h); };
    scene->gl.seaPicture = [] { return gltest::flatPicture (w, h, 30, 90, 120); };
    auto* drive = scene.get();

    Windscreen view (std::move (scene));
    view.setName ("Marigold Bass  windscreen test");
    gltest::LogRecorder log;
    view.setGpuLog ([&log] (const std::string& n, const std::string& c, const std::string& m) { log.write (n, c, m); });
    // A bass note every half second, ringing on softly between: the scene flashes with the attacks
    // and stays lit between them, so its light read at any moment is above dark.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    view.setHeardSource ([started] {
        const auto t = (juce::Time::getMillisecondCounterHiRes() - started) * 0.001;
        return zephyramp::worlds::Ear::Heard { std::fmod (t, 0.5) < 0.2 ? 0.8f : 0.02f, 1.0f };
    });
    view.setLitSource ([] { return true; });
    view.setGear (2);

    Host host (view, w, h);
    view.setLandscape (Windscreen::glLandscape);
    // Building the programs on llvmpipe takes a while; then frames come, each timed.
    ASSERT_TRUE (mbtest::drainUntil ([&] { return view.stats().fps > 0.0f && view.stats().frameMs >= 0.0f; }, 60000))
        << view.stats().status;
    mbtest::drainMessages (3000);
    auto stats = view.stats();
    EXPECT_FALSE (stats.glFailed) << stats.status;
    EXPECT_TRUE (log.copy().empty()) << log.copy().front().message;
    EXPECT_EQ (stats.landscape, Windscreen::glLandscape);
    EXPECT_GT (stats.fps, 0.0f);
    EXPECT_GT (stats.width, 0);
    screenshot ("windscreen-sea.png");

    // The still: a posed frame read back, without the panel.
    view.setLandscape (Windscreen::stillLandscape);
    ASSERT_TRUE (mbtest::drainUntil ([&] { return view.still().isValid() && ! view.usesGl(); }, 30000));
    const auto still = view.still();
    EXPECT_EQ (still.getWidth(), w);
    EXPECT_EQ (still.getHeight(), h);
    mbtest::saveArtefact (still, "windscreen-still.png");
    EXPECT_GT (wateryShare (still, { 0, 0, w, h / 2 }), 0.9) << "the upper half is open water";
    stats = view.stats();
    EXPECT_EQ (stats.width, w);

    // Out of GL the drive is the test's to read: the heard attacks lit the scene and flashed.
    EXPECT_GT (drive->light, 0.3) << "dark is 0; between attacks the ringing note keeps about 0.42";
    EXPECT_GT (drive->lastFlash, 0.0) << "no flash in three seconds of attacks";
    EXPECT_FALSE (drive->showing()) << "its GL objects went with the context";

    // Back to the sea: a new context, the renderer built again from the same world.
    view.setLandscape (Windscreen::glLandscape);
    ASSERT_TRUE (mbtest::drainUntil ([&] { return view.stats().fps > 0.0f && view.stats().frameMs >= 0.0f; }, 60000));
    EXPECT_FALSE (view.stats().glFailed);
    EXPECT_TRUE (log.copy().empty());
}

TEST (WindscreenGl, AGlFailureLogsOneLineAndShowsTheSoftwareLandscape)
{
    auto fake = std::make_unique<gltest::FakeDrive>();
    fake->startsGl = false;
    auto* drive = fake.get();
    Windscreen view (std::move (fake));
    view.setName ("Marigold Bass  windscreen test");
    gltest::LogRecorder log;
    view.setGpuLog ([&log] (const std::string& n, const std::string& c, const std::string& m) { log.write (n, c, m); });

    Host host (view, 480, 270);
    view.setLandscape (Windscreen::glLandscape);
    ASSERT_TRUE (mbtest::drainUntil ([&] { return view.currentLandscape() == Windscreen::softwareLandscape; }, 30000));
    mbtest::drainMessages (300);

    const auto lines = log.copy();
    ASSERT_EQ (lines.size(), 1u);
    EXPECT_EQ (lines[0].name, "Marigold Bass  windscreen test");
    EXPECT_EQ (lines[0].message, "Fake: forced failure");
    EXPECT_NE (lines[0].context.find (" / "), std::string::npos) << lines[0].context;
    EXPECT_NE (lines[0].context.find ("llvmpipe"), std::string::npos) << lines[0].context;
    EXPECT_EQ (drive->inits.load(), 1);
    EXPECT_EQ (drive->renders.load(), 0) << "a failed GL draws nothing";

    auto stats = view.stats();
    EXPECT_TRUE (stats.glFailed);
    EXPECT_EQ (stats.status, "the GPU's shaders did not build");
    EXPECT_FALSE (view.usesGl());
    EXPECT_GT (stats.width, 0);

    // The software landscape is what the window shows.
    const auto shot = host.createComponentSnapshot (host.getLocalBounds());
    mbtest::saveArtefact (shot, "windscreen-fallback.png");
    int lit = 0;
    for (int y = 0; y < shot.getHeight(); y += 3)
        for (int x = 0; x < shot.getWidth(); x += 3)
            lit += shot.getPixelAt (x, y).getBrightness() > 0.05f ? 1 : 0;
    EXPECT_GT (lit, (shot.getWidth() / 3) * (shot.getHeight() / 3) / 2);
    screenshot ("windscreen-fallback-screen.png");

    // The failure sticks: the sea falls back at once, without another line; stills are
    // software frames; another drive's still completes at once with nothing.
    view.setLandscape (Windscreen::glLandscape);
    EXPECT_EQ (view.currentLandscape(), Windscreen::softwareLandscape);
    view.setLandscape (Windscreen::stillLandscape);
    EXPECT_TRUE (view.still().isValid());
    EXPECT_FALSE (view.usesGl());
    bool completed = false;
    juce::Image image (juce::Image::RGB, 1, 1, true);
    view.firstFrame (std::make_unique<gltest::FakeDrive>(), 32, 32, [&] (juce::Image i) {
        completed = true;
        image = i;
    });
    EXPECT_TRUE (mbtest::drainUntil ([&] { return completed; }, 2000));
    EXPECT_FALSE (image.isValid());
    mbtest::drainMessages (200);
    EXPECT_EQ (log.copy().size(), 1u);
}

TEST (WindscreenGl, StillsAreReadBackOnlyWhenTheirPixelsAreWhole)
{
    struct Case
    {
        int width, height;
        size_t bytes;
        bool image;
    };
    // A still of 2 x 2 pixels, and one that claims 64 x 64 pixels over 16 bytes.
    for (const auto& c : { Case { 2, 2, 16, true }, Case { 64, 64, 16, false } })
    {
        auto fake = std::make_unique<gltest::FakeDrive>();
        fake->stillBytes = twoByTwo();
        fake->stillBytes.resize (c.bytes);
        fake->stillWidth = c.width;
        fake->stillHeight = c.height;
        auto* drive = fake.get();
        Windscreen view (std::move (fake));
        Host host (view, 160, 90);
        view.setLandscape (Windscreen::stillLandscape);
        ASSERT_TRUE (mbtest::drainUntil ([&] { return drive->poses.load() > 0 && ! view.usesGl(); }, 30000));
        EXPECT_EQ (drive->firstAdvance.load(), 1) << "the first frame of a still is posed, not stepped";
        EXPECT_EQ (view.still().isValid(), c.image);
        if (c.image)
        {
            const auto& still = view.still();
            EXPECT_EQ (still.getPixelAt (0, 0), juce::Colours::blue);
            EXPECT_EQ (still.getPixelAt (1, 0), juce::Colours::white);
            EXPECT_EQ (still.getPixelAt (0, 1), juce::Colour (255, 0, 0));
            EXPECT_EQ (still.getPixelAt (1, 1), juce::Colour (0, 255, 0));
        }
    }
}

TEST (WindscreenGl, StillsOfAnotherDriveAndClosingWhileOneIsPending)
{
    auto fake = std::make_unique<gltest::FakeDrive>();
    auto* drive = fake.get();
    auto view = std::make_unique<Windscreen> (std::move (fake));
    view->setGear (3);
    auto host = std::make_unique<Host> (*view, 160, 90);
    view->setLandscape (Windscreen::glLandscape);
    ASSERT_TRUE (mbtest::drainUntil ([&] { return drive->renders.load() > 0; }, 30000));
    EXPECT_EQ (drive->gear.load(), 3);

    // A still of the real scene, as the web export asks for one.
    auto other = std::make_unique<UnderwaterDrive>();
    other->world = worldtest::builtWorld();
    juce::Image image;
    bool completed = false;
    view->firstFrame (std::move (other), 64, 36, [&] (juce::Image i) {
        completed = true;
        image = i;
    });
    ASSERT_TRUE (mbtest::drainUntil ([&] { return completed; }, 60000));
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 64);
    EXPECT_EQ (image.getHeight(), 36);
    EXPECT_GT (wateryShare (image, { 0, 0, 64, 18 }), 0.9);
    EXPECT_EQ (drive->releases.load(), 0) << "the other drive's GL objects are its own";

    // A drive whose still claims more pixels than it read completes with nothing.
    auto liar = std::make_unique<gltest::FakeDrive>();
    liar->stillBytes = twoByTwo();
    liar->stillWidth = liar->stillHeight = 64;
    completed = false;
    image = juce::Image (juce::Image::RGB, 1, 1, true);
    view->firstFrame (std::move (liar), 64, 64, [&] (juce::Image i) {
        completed = true;
        image = i;
    });
    ASSERT_TRUE (mbtest::drainUntil ([&] { return completed; }, 30000));
    EXPECT_FALSE (image.isValid());

    // The editor closes while a still is pending: its completion must not run.
    auto pending = std::make_unique<gltest::FakeDrive>();
    pending->stillBytes = twoByTwo();
    pending->stillWidth = pending->stillHeight = 2;
    bool late = false;
    view->firstFrame (std::move (pending), 2, 2, [&late] (juce::Image) { late = true; });
    host.reset();
    view.reset();
    mbtest::drainMessages (500);
    EXPECT_FALSE (late);
}

TEST (WindscreenNoGl, ADisplayWithoutOpenGlGetsTheSoftwareLandscapeAtOnce)
{
    // Run by ctest in an X server without GLX; on a display with GL there is nothing to see here.
    if (zephyramp::bramble::displayRunsGl())
        GTEST_SKIP() << "this display runs OpenGL";

    auto fake = std::make_unique<gltest::FakeDrive>();
    auto* drive = fake.get();
    Windscreen view (std::move (fake));
    view.setName ("Marigold Bass  windscreen test");
    gltest::LogRecorder log;
    view.setGpuLog ([&log] (const std::string& n, const std::string& c, const std::string& m) { log.write (n, c, m); });
    Host host (view, 320, 180);
    view.setLandscape (Windscreen::glLandscape);
    EXPECT_EQ (view.currentLandscape(), Windscreen::softwareLandscape);
    EXPECT_FALSE (view.usesGl()) << "no context is attached where it cannot start";
    mbtest::drainMessages (1500);
    EXPECT_EQ (drive->inits.load(), 0);
    const auto lines = log.copy();
    ASSERT_EQ (lines.size(), 1u);
    EXPECT_EQ (lines[0].message, "Fake: this display runs no OpenGL");
    EXPECT_EQ (lines[0].context, "") << "no GL context, no description";
    EXPECT_TRUE (view.stats().glFailed);

    const auto shot = host.createComponentSnapshot (host.getLocalBounds());
    mbtest::saveArtefact (shot, "windscreen-no-gl.png");
    EXPECT_GT (shot.getPixelAt (160, 150).getBrightness(), 0.05f) << "the software landscape's ground";

    view.setLandscape (Windscreen::stillLandscape);
    EXPECT_TRUE (view.still().isValid()) << "a software still";
}

namespace
{
/** An owner that renders the view through its own context, as the product editor does; one
    that follows the view attaches its context only while the view uses it. */
class Owner : public juce::Component, public juce::OpenGLRenderer
{
public:
    explicit Owner (Windscreen& v, bool followsView = false) : view (v)
    {
        setOpaque (true);
        addAndMakeVisible (view);
        setBounds (0, 0, 400, 300);
        view.setBounds (50, 40, 300, 200);
        view.useSharedContext (context);
        addToDesktop (0);
        setVisible (true);
        context.setOpenGLVersionRequired (juce::OpenGLContext::openGL3_2);
        context.setRenderer (this);
        context.setComponentPaintingEnabled (true);
        if (followsView)
            view.setGlUse ([this] (bool use) {
                if (use)
                    context.attachTo (*this);
                else
                    context.detach();
            });
        else
            context.attachTo (*this);
    }

    ~Owner() override
    {
        view.setGlUse (nullptr);
        context.detach();
        removeFromDesktop();
    }

    /** The owner's components repaint, as the face's widgets do, for a while. */
    void repaintFor (int ms)
    {
        for (int waited = 0; waited < ms; waited += 10)
        {
            repaint();
            mbtest::drainMessages (10);
        }
    }

    void paint (juce::Graphics&) override {}
    void newOpenGLContextCreated() override { view.newOpenGLContextCreated(); }
    void openGLContextClosing() override { view.openGLContextClosing(); }
    void renderOpenGL() override
    {
        juce::gl::glClearColor (0, 0, 0, 1);
        juce::gl::glClear (juce::gl::GL_COLOR_BUFFER_BIT);
        view.renderFrame (50, 40, 300, 200, 400, 300);
    }

    Windscreen& view;
    juce::OpenGLContext context;
};
} // namespace

TEST (WindscreenGl, AnOwnersContextRendersTheViewInItsRectangle)
{
    auto fake = std::make_unique<gltest::FakeDrive>();
    auto* drive = fake.get();
    Windscreen view (std::move (fake));
    Owner owner (view);
    EXPECT_FALSE (view.isOpaque()) << "the owner's GL shows through";
    view.setLandscape (Windscreen::glLandscape);
    ASSERT_TRUE (mbtest::drainUntil ([&] { return drive->renders.load() > 3; }, 30000));
    EXPECT_EQ (drive->inits.load(), 1);
    EXPECT_EQ (drive->lastWidth.load(), 300);
    EXPECT_EQ (drive->lastHeight.load(), 200);
    EXPECT_EQ (drive->lastX.load(), 50);
    EXPECT_EQ (drive->lastY.load(), 60) << "GL counts rows from the bottom: 300 - (40 + 200)";
    EXPECT_TRUE (view.usesGl());

    // Leaving GL keeps the owner's context: the view only stops rendering through it.
    view.setLandscape (Windscreen::softwareLandscape);
    const int renders = drive->renders.load();
    mbtest::drainMessages (300);
    EXPECT_EQ (drive->renders.load(), renders);
    EXPECT_TRUE (owner.context.isAttached());
}

TEST (WindscreenGl, FramesTheOwnerRepaintsForShowTheLastPictureAgain)
{
    auto fake = std::make_unique<gltest::FakeDrive>();
    fake->showsAgain = true; // but draws nothing ahead: the owner's path stays on a software renderer too
    auto* drive = fake.get();
    Windscreen view (std::move (fake));
    Owner owner (view);
    view.setFps (30);
    view.setLandscape (Windscreen::glLandscape);
    ASSERT_TRUE (mbtest::drainUntil ([&] { return drive->renders.load() > 0; }, 30000));

    // The owner's components repaint every 10 ms: only the frames the pacing asks for render the
    // scene; the others show its picture again.
    const int rendered = drive->renders.load(), asked = view.framesAsked();
    owner.repaintFor (2000);
    const int renders = drive->renders.load() - rendered;
    EXPECT_LE (renders, view.framesAsked() - asked + 1);
    EXPECT_GT (drive->presents.load(), 0);
    EXPECT_EQ (view.framesRendered(), drive->renders.load());
}

TEST (WindscreenGl, AStillRendersOnceAndLetsGoOfTheOwnersContext)
{
    // Through the owner's context, and read back in the view's own when the drive keeps its
    // picture on a software renderer (the renderer is told by the context the still asked for).
    for (const bool drawsAhead : { false, true })
    {
        auto fake = std::make_unique<gltest::FakeDrive>();
        fake->stillBytes = twoByTwo();
        fake->stillWidth = fake->stillHeight = 2;
        fake->showsAgain = true;
        fake->drawsAhead = drawsAhead;
        auto* drive = fake.get();
        Windscreen view (std::move (fake));
        Owner owner (view, true);
        view.setLandscape (Windscreen::stillLandscape);
        ASSERT_TRUE (mbtest::drainUntil ([&] { return view.still().isValid() && ! view.usesGl(); }, 30000)) << drawsAhead;
        EXPECT_EQ (drive->renders.load() + drive->aheads.load(), 1) << drawsAhead;
        EXPECT_EQ (drive->poses.load(), 1) << drawsAhead;
        EXPECT_EQ (view.still().getPixelAt (1, 0), juce::Colours::white) << drawsAhead;
        EXPECT_FALSE (owner.context.isAttached()) << "nothing is composed through GL for a still";

        // Repaints of the owner cost no frame of the scene.
        owner.repaintFor (1000);
        EXPECT_EQ (drive->renders.load() + drive->aheads.load(), 1) << drawsAhead;
        EXPECT_EQ (drive->presents.load(), 0) << drawsAhead;

        // The sea takes the owner's context again, unless its frames are read back.
        view.setLandscape (Windscreen::glLandscape);
        EXPECT_EQ (owner.context.isAttached(), ! view.readsFramesBack()) << drawsAhead;
        ASSERT_TRUE (mbtest::drainUntil ([&] { return drive->renders.load() + drive->aheads.load() > 1; }, 30000)) << drawsAhead;
    }
}

TEST (WindscreenGl, OnASoftwareRendererFramesAreReadBackAndPaintedLikeAStill)
{
    auto fake = std::make_unique<gltest::FakeDrive>();
    fake->drawsAhead = fake->showsAgain = true;
    fake->stillBytes.assign (8 * 8 * 4, 0);
    for (size_t i = 0; i < fake->stillBytes.size(); i += 4)
        fake->stillBytes[i] = fake->stillBytes[i + 3] = 255; // opaque red
    fake->stillWidth = fake->stillHeight = 8;
    auto* drive = fake.get();
    Windscreen view (std::move (fake));
    Owner owner (view, true);
    view.setLandscape (Windscreen::glLandscape);
    ASSERT_TRUE (mbtest::drainUntil ([&] { return drive->inits.load() > 0; }, 30000));
    if (! zephyramp::bramble::isSoftwareRenderer (drive->renderer()))
        GTEST_SKIP() << "a GPU (" << drive->renderer() << "): the owner's context stays";

    // The view leaves the owner's context for its own, off screen, and shows what it reads back.
    ASSERT_TRUE (mbtest::drainUntil ([&] { return view.readsFramesBack() && view.isShowingScene(); }, 30000));
    EXPECT_FALSE (owner.context.isAttached());
    EXPECT_TRUE (view.usesGl());
    EXPECT_EQ (drive->inits.load(), 1) << "the scene's GL is built in the view's own context only";
    EXPECT_EQ (drive->renders.load(), 0) << "nothing is drawn through the owner's context";
    const auto shot = owner.createComponentSnapshot (owner.getLocalBounds());
    mbtest::saveArtefact (shot, "windscreen-read-back.png");
    EXPECT_EQ (shot.getPixelAt (200, 140), juce::Colour (255, 0, 0)) << "the picture read back, where the view is";
    const int aheads = drive->aheads.load();
    owner.repaintFor (500);
    EXPECT_GT (drive->aheads.load(), aheads) << "frames keep coming";
    EXPECT_EQ (drive->presents.load(), 0) << "nothing shows through the owner's context";

    // Out of the sea and back: straight to frames read back.
    view.setLandscape (Windscreen::softwareLandscape);
    EXPECT_FALSE (view.usesGl());
    view.setLandscape (Windscreen::glLandscape);
    EXPECT_TRUE (view.readsFramesBack());
    EXPECT_FALSE (owner.context.isAttached());
    ASSERT_TRUE (mbtest::drainUntil ([&] { return drive->inits.load() == 2 && view.isShowingScene(); }, 30000));
}
