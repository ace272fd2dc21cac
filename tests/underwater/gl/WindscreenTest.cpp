// The scene view off the GPU: the frame governor, the pacing, steering, hit tests and the window
// menu's scene items, driven by a clock of the test's own.
#include "FakeDrive.h"

#include "appkit/SettingsStore.h"
#include "underwater/FaceSettings.h"
#include "underwater/SceneMenu.h"
#include "underwater/Windscreen.h"

#include <testkit/TempDir.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <time.h>

using zephyramp::bramble::Windscreen;
namespace uw = zephyramp::underwater;

namespace
{
// Puts a view on the fake drive and replaces both of its clocks with plain numbers that a test can
// set. Time moves only when a test changes it, so runs of seconds or minutes finish at once and
// give the same counts on each run. The two clock lambdas capture this object's address, so it
// must stay where it was built; helpers that hand one out return it through a unique_ptr.
struct View
{
    // Both clock values are declared before the view that reads them through its lambdas, so they
    // are destroyed after it.
    double time = 100.0;
    double cpu = 0.0; ///< the scene's CPU seconds as the view reads them
    // Borrowed: the view owns the drive once the constructor has moved it in, so this pointer
    // lasts only as long as the view.
    gltest::FakeDrive* drive = nullptr;
    std::unique_ptr<Windscreen> view;

    explicit View (int levels = 0, int w = 320, int h = 180)
    {
        auto fake = std::make_unique<gltest::FakeDrive>();
        fake->levels = levels;
        // The raw pointer has to be taken before the move below, which leaves the unique_ptr
        // empty.
        drive = fake.get();
        view = std::make_unique<Windscreen> (std::move (fake), [this] { return time; });
        view->setCpuClock ([this] { return cpu; });
        view->setSize (w, h);
    }

    /** One second with a GL frame of each of the GPU times, then the pulse. */
    void second (std::initializer_list<float> samples)
    {
        // The clock moves first and the pulse comes last, so the frames noted in between belong to
        // the second that this pulse closes. An empty list stands for a second in which GL drew
        // nothing.
        time += 1.0;
        for (float ms : samples)
            view->noteGlFrame (ms);
        view->pulse();
    }
};

// Builds a left-to-right gesture at a fixed height. The press position travels in the event
// itself, and the last argument marks it as dragged once the two x values differ, so equal values
// make a plain press.
juce::MouseEvent mouseAt (Windscreen& view, float x, float downX)
{
    const auto when = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, 10.0f }, {}, juce::MouseInputSource::defaultPressure,
                             0.0f, 0.0f, 0.0f, 0.0f, &view, &view, when, { downX, 10.0f }, when, 1, x != downX);
}
} // namespace

// Feeds the governor one reading per check, as if a second lay between them, and compares scale,
// level and last message after each step. Steps are cut just before a change, such as 4 checks and
// then 1, so both a change that comes too early and one that comes too late fail.
TEST (WindscreenGovernor, TimingTables)
{
    struct Step
    {
        // The frame time handed to each check; a negative value means nothing was measured in that
        // second.
        double ms;
        int times;
        float scale; // after these checks
        int level;
        const char* status; // of the last change; nullptr: none yet
    };
    struct Case
    {
        const char* what;
        Windscreen::Landscape where;
        // How many levels of detail the scene can give up. At 0 the scale is the one thing the
        // governor can lower.
        int maxLevel;
        float startScale;
        std::vector<Step> steps;
    };
    // Going up needs a predicted frame time under 3 ms. GL cost follows the pixel count, so it
    // grows with the square of the scale: 0.6 ms at 0.5 predicts 0.6 x 2.25 = 1.35 ms at 0.75, and
    // 1.6 ms at 0.75 predicts about 2.84 ms at 1. Software cost follows the rows and grows with
    // the scale alone: 1.9 x 1.5 = 2.85 ms passes, 2.1 x 1.5 = 3.15 ms does not.
    const Case cases[] = {
        { "five slow seconds drop the scale",
          Windscreen::glLandscape, 0, 1.0f,
          { { 4.5, 4, 1.0f, 0, nullptr }, { 4.5, 1, 0.75f, 0, "scale 0.75: 4.5 ms a frame for 5 s" } } },
        { "a calm second restarts the count",
          Windscreen::glLandscape, 0, 1.0f,
          { { 4.5, 4, 1.0f, 0, nullptr }, { 3.9, 1, 1.0f, 0, nullptr }, { 4.5, 4, 1.0f, 0, nullptr },
            { 4.5, 1, 0.75f, 0, "scale 0.75: 4.5 ms a frame for 5 s" } } },
        { "nothing measured changes nothing and keeps the count",
          Windscreen::glLandscape, 0, 1.0f,
          { { 4.5, 4, 1.0f, 0, nullptr }, { -1.0, 3, 1.0f, 0, nullptr }, { 4.5, 1, 0.75f, 0, "scale 0.75: 4.5 ms a frame for 5 s" } } },
        { "at 0.5 without levels nothing is left to lower",
          Windscreen::glLandscape, 0, 0.5f,
          { { 9.0, 25, 0.5f, 0, nullptr } } },
        { "0.75 then 0.5",
          Windscreen::glLandscape, 0, 0.75f,
          { { 6.3, 5, 0.5f, 0, "scale 0.5: 6.3 ms a frame for 5 s" } } },
        { "thirty calm seconds climb back when the prediction is under 3 ms",
          Windscreen::glLandscape, 0, 0.5f,
          { { 0.6, 29, 0.5f, 0, nullptr }, { 0.6, 1, 0.75f, 0, "scale 0.75: calm again" } } },
        { "1.4 ms predicts 3.15 ms at 0.75: never",
          Windscreen::glLandscape, 0, 0.5f,
          { { 1.4, 90, 0.5f, 0, nullptr } } },
        { "from 0.75 to full scale",
          Windscreen::glLandscape, 0, 0.75f,
          { { 1.6, 30, 1.0f, 0, "scale 1.00: calm again" } } },
        { "the software landscape scales rows, not pixels",
          Windscreen::softwareLandscape, 0, 0.5f,
          { { 1.9, 30, 0.75f, 0, "scale 0.75: calm again" } } },
        { "a software frame of 2.1 ms predicts 3.15 ms",
          Windscreen::softwareLandscape, 0, 0.5f,
          { { 2.1, 60, 0.5f, 0, nullptr } } },
        { "software frames never ask for less detail",
          Windscreen::softwareLandscape, 2, 0.5f,
          { { 9.0, 10, 0.5f, 0, nullptr } } },
        { "below 0.5 the scene gives up detail, and takes it back by what the raise saved",
          Windscreen::glLandscape, 2, 0.5f,
          { { 5.0, 5, 0.5f, 1, "foot 1: 5.0 ms a frame for 5 s" },
            { 3.0, 1, 0.5f, 1, "foot 1: 5.0 ms a frame for 5 s" }, // saved 2 ms: calm needs ms + 2 < 3
            { 1.2, 40, 0.5f, 1, "foot 1: 5.0 ms a frame for 5 s" },
            { 0.5, 30, 0.5f, 0, "foot 0: calm again" } } },
    };
    for (const auto& c : cases)
    {
        Windscreen::Governor g;
        g.maxLevel = c.maxLevel;
        g.ceilingScale = 1.0f;
        g.scale = c.startScale;
        juce::String last;
        int step = 0;
        for (const auto& s : c.steps)
        {
            // A check returns text only when it changes something, so the last message outlives
            // the quiet checks after it. That is why later steps in the tables repeat an earlier
            // status.
            for (int i = 0; i < s.times; ++i)
                if (const auto message = g.check (s.ms, c.where); message.isNotEmpty())
                    last = message;
            EXPECT_FLOAT_EQ (g.scale, s.scale) << c.what << ", step " << step;
            EXPECT_EQ (g.level, s.level) << c.what << ", step " << step;
            EXPECT_EQ (last, juce::String (s.status != nullptr ? s.status : "")) << c.what << ", step " << step;
            ++step;
        }
    }
}

// Sends samples through the view instead of calling the governor, which covers the choice of one
// value per second, the dropping of old samples after a change, and the limit on how many samples
// count.
TEST (WindscreenGovernor, GpuTimesReachItThroughTheRing)
{
    View v;
    v.view->setLandscape (Windscreen::glLandscape);
    // The upper median of a second's samples counts: a stall or two does not make it slow.
    for (int i = 0; i < 4; ++i)
        v.second ({ 4.0f, 4.5f, 200.0f, 5.0f });
    // Sorted, the four samples are 4.0, 4.5, 5.0 and 200, and the upper median is 5.0, not the
    // mean of about 53. That makes four slow seconds, one short of the five that lower the scale.
    EXPECT_FLOAT_EQ (v.view->stats().renderScale, 1.0f);
    // The fifth slow second, with a median of 4.5, which is the figure the status quotes. Its
    // three frames in one second are also where the 3 fps comes from.
    v.second ({ 4.4f, 4.5f, 4.6f });
    auto stats = v.view->stats();
    EXPECT_FLOAT_EQ (stats.renderScale, 0.75f);
    EXPECT_EQ (stats.status, "scale 0.75: 4.5 ms a frame for 5 s");
    EXPECT_EQ (stats.frameMs, -1.0f) << "the average of the old scale is dropped";
    EXPECT_NEAR (stats.fps, 3.0f, 1e-4f);

    // Samples of the old scale are dropped: the next second counts only its own.
    v.view->noteGlFrame (9.0f);
    v.second ({ 1.0f });
    EXPECT_FLOAT_EQ (v.view->stats().renderScale, 0.75f);

    // More than 256 samples in a second: the last 256 count.
    v.view->setLandscape (Windscreen::glLandscape);
    for (int s = 0; s < 5; ++s)
    {
        // Of the 300 samples the first 44 are fast and the other 256 slow, so the ones that fall
        // out of the ring are exactly the fast ones. Five such seconds bring the drop to 0.75.
        for (int i = 0; i < 300; ++i)
            v.view->noteGlFrame (i < 44 ? 1.0f : 4.5f);
        v.second ({});
    }
    EXPECT_FLOAT_EQ (v.view->stats().renderScale, 0.75f);

    // A second without GL frames runs no governor at all.
    v.view->setLandscape (Windscreen::glLandscape);
    EXPECT_EQ (v.view->stats().status, "");
    // Ten seconds is twice what a slow spell needs, so a governor that took missing frames for
    // slow ones, or kept using old samples, would have moved the scale by now.
    for (int s = 0; s < 10; ++s)
        v.second ({});
    EXPECT_FLOAT_EQ (v.view->stats().renderScale, 1.0f);
    EXPECT_EQ (v.view->stats().fps, 0.0f);
}

TEST (WindscreenPacing, FramesFollowTheFrameRateFromAVerticalBlankOfSixtyHertz)
{
    for (const int fps : { 60, 30 })
    {
        View v (0, 200, 100);
        v.view->setFps (fps);
        v.view->setLandscape (Windscreen::softwareLandscape);
        // Two seconds of vertical blanks; the second per-second check sees a whole second.
        for (int k = 1; k <= 120; ++k)
        {
            // The time is worked out from the count instead of being summed, and the extra
            // nanosecond keeps rounding from leaving a blank just short of the moment a frame or a
            // second is due.
            v.time = 100.0 + k / 60.0 + 1e-9;
            v.view->pulse();
        }
        const auto stats = v.view->stats();
        // The tolerance allows one frame to fall on the other side of the edge of the measured
        // second.
        EXPECT_NEAR (stats.fps, fps, 1.01) << "fps " << fps;
        EXPECT_EQ (stats.landscape, Windscreen::softwareLandscape);
        EXPECT_EQ (stats.height, 100) << "the software landscape draws a row a pixel at scale 1";
        EXPECT_GE (stats.frameMs, 0.0f);
    }
    // setFps takes 60 or 30.
    View v;
    // Anything under 60 tried here becomes 30, even 59, and anything above becomes 60; the value
    // is not rounded to the nearer rate.
    for (const auto& [asked, got] : { std::pair { 0, 30 }, std::pair { 59, 30 }, std::pair { 60, 60 }, std::pair { 144, 60 } })
    {
        v.view->setFps (asked);
        EXPECT_EQ (v.view->frameRate(), got) << asked;
    }
}

// Checks that pacing goes by time and not by a fixed divider of the blanks. At 90 Hz, 60 frames a
// second means two of three blanks, and at 144 Hz, 30 frames a second means one in 4.8, which no
// whole divider gives.
TEST (WindscreenPacing, ThirtyFramesASecondAreHalfOfSixtyOnAnyDisplay)
{
    // Ten seconds of vertical blanks at the display's rate; the frames the pacing asks for.
    const auto framesAsked = [] (int blank, int fps, int landscape) {
        View v;
        v.view->setFps (fps);
        v.view->setLandscape (landscape);
        // Read after the setup, so that frames asked for by choosing the landscape do not count as
        // paced ones.
        const int before = v.view->framesAsked();
        for (int i = 1; i <= 10 * blank; ++i)
        {
            v.time = 100.0 + i / static_cast<double> (blank);
            v.view->pulse();
        }
        return v.view->framesAsked() - before;
    };
    for (const int blank : { 60, 90, 120, 144 })
    {
        EXPECT_NEAR (framesAsked (blank, 60, Windscreen::glLandscape), 600, 1) << blank << " Hz";
        EXPECT_NEAR (framesAsked (blank, 30, Windscreen::glLandscape), 300, 1) << blank << " Hz";
        EXPECT_NEAR (framesAsked (blank, 30, Windscreen::softwareLandscape), 300, 1) << blank << " Hz";
        EXPECT_EQ (framesAsked (blank, 60, Windscreen::stillLandscape), 0) << "a still is drawn once, not paced";
    }
}

// Drives the CPU budget by itself, with no view and no clock. Three checks in a row over one core
// go down one rung and ten calm ones go up one. The rungs going down are the scale first (0.5,
// 0.35, 0.25), then the frame rate (60, 30, 20, 15, 10, 5); going up runs in the reverse order.
TEST (WindscreenBudget, StepsDownTheScaleThenTheFrameRateAndTriesItsWayBack)
{
    using L = Windscreen::Landscape;
    struct Step
    {
        double cores;
        int times;
        float scale; // after these checks
        // What remains after the governor's cap is applied to the chosen rate. With a choice of 30
        // and a cap of 60 this is 30, so the first useful step down is 20.
        int rate;    // frames a second the pacing keeps
        const char* status; // of the last change; nullptr: none yet
    };
    struct Case
    {
        const char* what;
        L where;
        int fps;
        float startScale;
        // The cap the governor starts from, which lets a case begin partway down the ladder
        // without playing the steps that lead there.
        int startCap;
        std::vector<Step> steps;
    };
    const char* down10 = "10 frames a second: 1.50 cores for 3 s";
    const char* down5 = "5 frames a second: 1.50 cores for 3 s";
    // A step can cover several rungs: 9 checks at 1.5 cores are three rungs, from 30 through 20
    // and 15 to 10. A load between 0.85 and 1 core counts as neither over nor calm, so it holds
    // the current rung, as the 0.9 case shows for 40 checks.
    const Case cases[] = {
        { "over one core: the scale to 0.25, then the frame rate down to 5, then nothing", L::glLandscape, 60, 0.5f, 60,
          { { 1.5, 2, 0.5f, 60, nullptr },
            { 1.5, 1, 0.35f, 60, "scale 0.35: 1.50 cores for 3 s" },
            { 1.5, 3, 0.25f, 60, "scale 0.25: 1.50 cores for 3 s" },
            { 1.5, 3, 0.25f, 30, "30 frames a second: 1.50 cores for 3 s" },
            { 1.5, 9, 0.25f, 10, down10 },
            { 1.5, 3, 0.25f, 5, down5 },
            { 1.5, 30, 0.25f, 5, down5 } } },
        { "a second within the budget restarts the count", L::glLandscape, 60, 0.5f, 60,
          { { 1.2, 2, 0.5f, 60, nullptr }, { 0.95, 1, 0.5f, 60, nullptr }, { 1.2, 2, 0.5f, 60, nullptr },
            { 1.2, 1, 0.35f, 60, "scale 0.35: 1.20 cores for 3 s" } } },
        { "nothing measured changes nothing", L::glLandscape, 60, 0.5f, 60, { { -1.0, 20, 0.5f, 60, nullptr } } },
        { "at 30 frames a second the rates below it come next", L::glLandscape, 30, 0.25f, 60,
          { { 1.1, 3, 0.25f, 20, "20 frames a second: 1.10 cores for 3 s" } } },
        { "the software landscape steps its frame rate alone", L::softwareLandscape, 60, 1.0f, 60,
          { { 2.0, 3, 1.0f, 30, "30 frames a second: 2.00 cores for 3 s" }, { 2.0, 3, 1.0f, 20, "20 frames a second: 2.00 cores for 3 s" } } },
        { "ten calm seconds climb one rung, the frame rate first, then the scale up to its ceiling", L::glLandscape, 60, 0.35f, 30,
          { { 0.5, 9, 0.35f, 30, nullptr },
            { 0.5, 1, 0.35f, 60, "60 frames a second: calm again" },
            { 0.5, 10, 0.5f, 60, "scale 0.50: calm again" },
            { 0.5, 40, 0.5f, 60, "scale 0.50: calm again" } } },
        { "calm is under 0.85 of the budget", L::glLandscape, 60, 0.25f, 5, { { 0.9, 40, 0.25f, 5, nullptr } } },
        { "a step up that does not fit is undone and tried again after a minute, then after two", L::glLandscape, 60, 0.25f, 5,
          { { 0.5, 10, 0.25f, 10, "10 frames a second: calm again" },
            { 1.5, 3, 0.25f, 5, down5 },
            { 0.5, 68, 0.25f, 5, down5 },
            { 0.5, 1, 0.25f, 10, "10 frames a second: calm again" },
            { 1.5, 3, 0.25f, 5, down5 },
            { 0.5, 128, 0.25f, 5, down5 },
            { 0.5, 1, 0.25f, 10, "10 frames a second: calm again" },
            // This one fits: the waits start again from a minute.
            { 0.5, 9, 0.25f, 10, "10 frames a second: calm again" },
            { 0.5, 1, 0.25f, 15, "15 frames a second: calm again" },
            { 1.5, 3, 0.25f, 10, down10 },
            { 0.5, 68, 0.25f, 10, down10 },
            { 0.5, 1, 0.25f, 15, "15 frames a second: calm again" } } },
    };
    for (const auto& c : cases)
    {
        Windscreen::Governor g;
        g.budgetOn = true;
        // The ceiling is the highest scale a calm spell may restore. With 0.5 here, forty more
        // calm checks leave the scale at 0.5 instead of taking it towards 1.
        g.ceilingScale = 0.5f;
        g.scale = c.startScale;
        g.rateCap = c.startCap;
        juce::String last;
        int step = 0;
        for (const auto& s : c.steps)
        {
            for (int i = 0; i < s.times; ++i)
                if (const auto message = g.checkBudget (s.cores, c.where, c.fps); message.isNotEmpty())
                {
                    last = message;
                    // Without this the counts would run on past a change, and the next rung would
                    // no longer need its own full three or ten checks as the tables expect.
                    g.overChecks = g.underChecks = 0; // as the view publishes
                }
            EXPECT_FLOAT_EQ (g.scale, s.scale) << c.what << ", step " << step;
            EXPECT_EQ (g.rateFor (c.fps), s.rate) << c.what << ", step " << step;
            EXPECT_EQ (last, juce::String (s.status != nullptr ? s.status : "")) << c.what << ", step " << step;
            ++step;
        }
    }

    // Off, the budget does nothing at all.
    Windscreen::Governor off;
    // A fresh governor has its budget off, so even three cores for ten checks, more than three
    // times what a step needs, give no message and no cap.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (off.checkBudget (3.0, Windscreen::glLandscape, 60), "");
    EXPECT_EQ (off.rateFor (60), 60);
}

// Runs the budget through the view, with CPU seconds and vertical blanks that advance together,
// and then shows the two other ways in: a renderer that becomes known late, and a GPU, where the
// budget stays out of it.
TEST (WindscreenBudget, ASoftwareRendererIsHeldToOneCoreOfItsThreads)
{
    // Seconds of 60 vertical blanks, a GL frame of 80 "GPU" ms at every frame asked for, the
    // scene's threads at the given cores; the frames asked in each.
    const auto run = [] (View& v, double cores, int seconds) {
        std::vector<int> frames;
        for (int s = 0; s < seconds; ++s)
        {
            const int before = v.view->framesAsked();
            const double start = v.time;
            for (int i = 1; i <= 60; ++i)
            {
                // Adding a share of the cores at each blank makes a full second add up to the
                // given load. The view reads a running total, so this value must never go back
                // between runs.
                v.time = start + i / 60.0;
                v.cpu += cores / 60.0;
                const int asked = v.view->framesAsked();
                v.view->pulse();
                // A frame is reported only when this pulse asked for one. GL frames therefore thin
                // out as the rate falls, as they would on a real display.
                if (v.view->framesAsked() > asked)
                    v.view->noteGlFrame (80.0f);
            }
            frames.push_back (v.view->framesAsked() - before);
        }
        return frames;
    };

    View v;
    // The renderer's name is given before the landscape here, so the view starts under the budget
    // at 0.5 right away. The second view below does it the other way round and has to wait for its
    // next check.
    v.view->noteRenderer ("llvmpipe (LLVM 15.0.6, 256 bits)");
    v.view->setLandscape (Windscreen::glLandscape);
    EXPECT_FLOAT_EQ (v.view->stats().renderScale, 0.5f) << "OpenGL on the CPU starts at half the resolution";
    const auto frames = run (v, 2.4, 24);
    // A rung every three seconds: 0.35, 0.25, then 30, 20, 15, 10 and 5 frames a second.
    EXPECT_EQ (frames[0], 60);
    EXPECT_EQ (frames[9], 30);
    EXPECT_EQ (frames[12], 20);
    EXPECT_EQ (frames[23], 5);
    auto stats = v.view->stats();
    EXPECT_FLOAT_EQ (stats.renderScale, 0.25f);
    EXPECT_EQ (stats.status, "5 frames a second: 2.40 cores for 3 s") << "80 ms frames never ask for a GPU's steps";
    // Calm again: back up to 10 frames a second after ten seconds.
    const auto calm = run (v, 0.4, 12);
    EXPECT_EQ (calm.back(), 10);

    // The renderer is known only once the context is up: the next check starts over under the budget.
    View later;
    later.view->setLandscape (Windscreen::glLandscape);
    EXPECT_FLOAT_EQ (later.view->stats().renderScale, 1.0f);
    later.view->noteRenderer ("llvmpipe (LLVM 15.0.6, 256 bits)");
    // One second is enough to reach the next check, and the low load makes sure that the change to
    // 0.5 comes from the renderer's name and not from the budget.
    run (later, 0.3, 1);
    EXPECT_FLOAT_EQ (later.view->stats().renderScale, 0.5f);
    EXPECT_EQ (later.view->stats().status, "scale 0.50: a software renderer");

    // A GPU: its frame times govern, whatever the process's cores.
    View gpu;
    gpu.view->noteRenderer ("Mesa Intel(R) UHD Graphics 620 (KBL GT2)");
    gpu.view->setLandscape (Windscreen::glLandscape);
    EXPECT_FLOAT_EQ (gpu.view->stats().renderScale, 1.0f);
    // Three cores would have cost two rungs of the budget in six seconds. Here the frame rate
    // stays at 60 and just the five slow frame times count; the sixth second is the first of a new
    // count.
    EXPECT_EQ (run (gpu, 3.0, 6).back(), 60);
    EXPECT_FLOAT_EQ (gpu.view->stats().renderScale, 0.75f);
    EXPECT_EQ (gpu.view->stats().status, "scale 0.75: 80.0 ms a frame for 5 s");
}

// Checks which threads are added up for the budget, using a made-up thread list. The first case
// uses 1.65 cores in all but only 0.1 + 0.15 + 0.3 = 0.55 for the scene, so nothing moves. The
// second adds up to 0.1 + 0.3 + 0.5 + 0.3 = 1.2, and twelve seconds at three per rung give four
// rungs: 0.35, 0.25, 30 and 20.
TEST (WindscreenBudget, TheSceneIsHeldToItsOwnThreadsNotTheAudioThreads)
{
    using zephyramp::bramble::ThreadTime;
    // Cores a second of each thread of the process: the message thread, the GL thread that
    // renders the scene, the rasterizer's workers, the audio device's thread and a job pool.
    struct Case
    {
        const char* what;
        double message, gl, raster0, raster1, audio, pool;
        float scale; // after twelve seconds
        int rate;    // frames a second
        const char* status;
    };
    const Case cases[] = {
        { "the audio thread's cost leaves the scene where it is", 0.1, 0.15, 0.3, 0.0, 0.9, 0.2, 0.5f, 60, "" },
        { "the scene's own threads over one core step it down", 0.1, 0.3, 0.5, 0.3, 0.0, 0.0, 0.25f, 20,
          "20 frames a second: 1.20 cores for 3 s" },
        { "the rasterizer's workers and queues are the scene's", 0.05, 0.05, 0.6, 0.4, 0.0, 0.0, 0.25f, 20,
          "20 frames a second: 1.10 cores for 3 s" },
    };
    for (const auto& c : cases)
    {
        View v;
        // A GL thread reports one frame: from then on its CPU is the scene's.
        int glThread = 0;
        // The frame has to be reported from a thread of its own, because the view learns the
        // render thread from whoever makes this call. It is joined before its id is used below.
        std::thread gl ([&] {
            glThread = zephyramp::bramble::currentThreadId();
            v.view->noteGlFrame (1.0f);
        });
        gl.join();
        const int message = zephyramp::bramble::currentThreadId();
        ASSERT_NE (message, 0);
        ASSERT_NE (glThread, 0);
        double seconds = 0.0;
        // The times are running totals since the start, which the view turns into cores per second
        // by taking differences. The message and audio threads carry the same name on purpose:
        // just the id separates them. The GL thread's name does not mark it as the scene's either,
        // the frame it reported does.
        v.view->setThreadTimes ([&] {
            return std::vector<ThreadTime> { { message, "MarigoldBass", c.message * seconds },
                                             { glThread, "OpenGL_Renderer", c.gl * seconds },
                                             { 1000001, "llvmpipe-0", c.raster0 * seconds },
                                             { 1000002, "MarigoldBass:disk$0", c.raster1 * seconds },
                                             { 1000003, "MarigoldBass", c.audio * seconds },
                                             { 1000004, "Pool", c.pool * seconds } };
        });
        v.view->noteRenderer ("llvmpipe (LLVM 15.0.6, 256 bits)");
        v.view->setLandscape (Windscreen::glLandscape);
        for (int s = 0; s < 12; ++s)
        {
            const double start = v.time;
            for (int i = 1; i <= 60; ++i)
            {
                v.time = start + i / 60.0;
                seconds += 1.0 / 60.0;
                const int asked = v.view->framesAsked();
                v.view->pulse();
                // These frames are reported from the message thread, whose time already belongs to
                // the scene, so the sums in the table stay as they are.
                if (v.view->framesAsked() > asked)
                    v.view->noteGlFrame (80.0f);
            }
        }
        const auto stats = v.view->stats();
        EXPECT_FLOAT_EQ (stats.renderScale, c.scale) << c.what;
        EXPECT_EQ (v.view->frameGovernor().rateFor (60), c.rate) << c.what;
        EXPECT_EQ (stats.status, juce::String (c.status)) << c.what;
    }
}

// Repeats the choice of threads with real threads and real CPU time. Four threads burn 0.2 s each,
// register themselves under the mutex, and stay alive until the total has been read, since a
// thread that has ended is no longer in the process's list.
TEST (WindscreenBudget, TheScenesThreadsAreTheMessageThreadItsRenderThreadsAndTheRasterizers)
{
    using zephyramp::bramble::SceneCpu;
    // Threads that each burn this much of their own CPU time, then wait until the reading is done.
    constexpr double burn = 0.2;
    std::mutex mutex;
    std::condition_variable changed;
    int burnt = 0;
    bool read = false;
    // The calling thread's own CPU clock, not wall time, so a busy machine makes the burn take
    // longer but never makes it smaller.
    const auto threadSeconds = [] {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double> (t.tv_sec) + static_cast<double> (t.tv_nsec) * 1e-9;
    };
    std::map<int, std::string> burners; // id, name
    // The process's threads as the scene reads them, of this test's own threads only (earlier
    // tests may leave a rasterizer of theirs behind).
    const int self = zephyramp::bramble::currentThreadId();
    // This reader takes the mutex, which is not recursive, so the total must not be asked for
    // while the same thread holds the lock.
    SceneCpu cpu ([&] {
        auto list = zephyramp::bramble::processThreadTimes();
        std::lock_guard lock (mutex);
        list.erase (std::remove_if (list.begin(), list.end(), [&] (const auto& t) { return t.id != self && burners.count (t.id) == 0; }),
                    list.end());
        return list;
    }); // made on this thread: the message thread
    // Read before any burner exists, so the difference taken later holds their whole burn plus
    // what this thread used meanwhile.
    const double before = cpu.seconds();
    const auto burner = [&] (const char* name, bool renders) {
        return std::thread ([&, name, renders] {
            // Linux allows 15 characters for a thread name, and the longest one here has exactly
            // 15, so the comparison with the process's list can ask for equality.
            pthread_setname_np (pthread_self(), name);
            {
                std::lock_guard lock (mutex);
                burners[zephyramp::bramble::currentThreadId()] = name;
            }
            // The render thread is known because it reports itself. The rasterizer's thread skips
            // this and has to be found by its name.
            if (renders)
                cpu.noteThisThread();
            const double start = threadSeconds();
            // Volatile keeps the compiler from dropping arithmetic whose result nobody uses.
            volatile double x = 1.0;
            while (threadSeconds() - start < burn)
                x = x * 1.0000001 + 1e-9;
            std::unique_lock lock (mutex);
            ++burnt;
            changed.notify_all();
            changed.wait (lock, [&] { return read; });
        });
    };
    std::vector<std::thread> threads;
    threads.push_back (burner ("OpenGL_Renderer", true));
    threads.push_back (burner ("llvmpipe-0", false));
    threads.push_back (burner ("MarigoldBass", false)); // the audio device's thread
    threads.push_back (burner ("Pool", false));
    {
        std::unique_lock lock (mutex);
        changed.wait (lock, [&] { return burnt == 4; });
    }
    // The process's own list holds every burner by its id, with its name and what it used.
    const auto list = zephyramp::bramble::processThreadTimes();
    int listed = 0;
    // The map is read without the lock here because nobody writes to it any more: each burner
    // enters its name before it counts itself as burnt, and all four have been counted.
    for (const auto& t : list)
        if (const auto b = burners.find (t.id); b != burners.end())
        {
            EXPECT_EQ (t.name, b->second);
            EXPECT_GE (t.seconds, burn) << t.name;
            ++listed;
        }
    EXPECT_EQ (listed, 4);
    const double used = cpu.seconds() - before;
    {
        std::lock_guard lock (mutex);
        read = true;
    }
    changed.notify_all();
    for (auto& t : threads)
        t.join();
    // The render thread and the rasterizer, with a little of this thread's own; not the others'.
    EXPECT_GE (used, 2 * burn);
    EXPECT_LT (used, 2 * burn + 0.1);
    // The bare process name is not a rasterizer's, but the same name with a queue's suffix after
    // the colon is.
    for (const char* name : { "llvmpipe-12", "MarigoldBass:disk$0", "Marigol:gdrv0" })
        EXPECT_TRUE (SceneCpu::isRasterizerThread (name)) << name;
    for (const char* name : { "MarigoldBass", "Pool", "JUCE_Timer", "OpenGL_Renderer", "" })
        EXPECT_FALSE (SceneCpu::isRasterizerThread (name)) << name;
}

// LLVM in the name proves nothing by itself: one of the hardware strings has it too. An empty
// name, as before a context is up, counts as hardware.
TEST (WindscreenBudget, SoftwareRenderersAreToldByTheirName)
{
    for (const auto& [text, software] : std::initializer_list<std::pair<const char*, bool>> {
             { "llvmpipe (LLVM 15.0.6, 256 bits)", true },
             { "softpipe", true },
             { "Software Rasterizer", true },
             { "Apple Software Renderer", true },
             { "Microsoft Basic Render Driver", true },
             { "SWR (LLVM 12.0.0, 256 bits)", true },
             { "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false },
             { "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false },
             { "NVIDIA GeForce GTX 1080/PCIe/SSE2", false },
             { "Apple M1", false },
             { "", false } })
        EXPECT_EQ (zephyramp::bramble::isSoftwareRenderer (text), software) << text;
}

// Covers the three sources of steering, which are dragging, keys and an outside value, one at a
// time and then added together. Everything is judged by what the listener is told.
TEST (WindscreenSteering, DragsAndArrowKeysSteerTheScene)
{
    std::vector<float> told;
    bool right = false, left = false;
    const auto make = [&] (int width) {
        auto v = std::make_unique<View> (0, width, 100);
        v->view->setSteerListener ([&told] (float s) { told.push_back (s); });
        // The view asks this function which keys are down, so the two flags stand in for the
        // keyboard and must be set before the view is told of a change.
        v->view->setKeyState ([&] (int code) {
            return (code == juce::KeyPress::rightKey && right) || (code == juce::KeyPress::leftKey && left);
        });
        return v;
    };

    // A quarter of the width is full lock, but never less than 40 pixels.
    struct Drag
    {
        int width;
        float from, to, steer;
    };
    // At 1000 pixels full lock is 250, so 100 to the right gives 0.4. At 100 pixels a quarter
    // would be 25, so the minimum of 40 applies: 20 to the left gives -0.5, and 100 to the right
    // would give 2.5 and is held at 1.
    for (const auto& d : { Drag { 1000, 300, 400, 0.4f }, Drag { 1000, 500, 250, -1.0f }, Drag { 100, 10, 110, 1.0f },
                           Drag { 100, 50, 30, -0.5f } })
    {
        auto v = make (d.width);
        told.clear();
        v->view->mouseDown (mouseAt (*v->view, d.from, d.from));
        v->view->mouseDrag (mouseAt (*v->view, d.to, d.from));
        // Exactly one value: the press says nothing, and the drag reports once. Letting go then
        // returns the steering to the middle.
        ASSERT_EQ (told.size(), 1u);
        EXPECT_FLOAT_EQ (told.back(), d.steer) << d.width << " wide, " << d.from << " to " << d.to;
        v->view->mouseUp (mouseAt (*v->view, d.to, d.from));
        EXPECT_EQ (told.back(), 0.0f);
    }

    auto v = make (1000);
    // The result says whether the view keeps the key to itself. The arrows that steer are taken,
    // while other keys are left for whoever else handles them.
    EXPECT_TRUE (v->view->keyPressed (juce::KeyPress (juce::KeyPress::leftKey)));
    EXPECT_TRUE (v->view->keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    EXPECT_FALSE (v->view->keyPressed (juce::KeyPress ('a')));
    EXPECT_FALSE (v->view->keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    struct Keys
    {
        bool left, right;
        float steer;
        bool held;
    };
    // Both arrows together cancel to 0 but still count as held, unlike none at all. The listener
    // is told on each change of keys, even when the value is 0 again.
    for (const auto& k : { Keys { false, true, 1.0f, true }, Keys { true, false, -1.0f, true }, Keys { true, true, 0.0f, true },
                           Keys { false, false, 0.0f, false } })
    {
        left = k.left;
        right = k.right;
        told.clear();
        EXPECT_EQ (v->view->keyStateChanged (true), k.held);
        ASSERT_EQ (told.size(), 1u);
        EXPECT_EQ (told.back(), k.steer);
    }

    // Steering adds up and saturates; losing the focus lets go of the keys.
    v->view->setExternalSteer (0.5f);
    right = true;
    v->view->keyStateChanged (true);
    EXPECT_EQ (told.back(), 1.0f);
    v->view->mouseDown (mouseAt (*v->view, 500, 500));
    v->view->mouseDrag (mouseAt (*v->view, 400, 500));
    EXPECT_FLOAT_EQ (told.back(), 1.0f); // 0.5 - 0.4 + 1
    // The right-arrow flag is still set here, so 0.1 shows that the view forgets the keys itself
    // without asking again. The drag and the outside value stay: 0.5 - 0.4.
    v->view->focusLost (juce::Component::focusChangedDirectly);
    EXPECT_FLOAT_EQ (told.back(), 0.1f);
}

// A hit is judged at the centre of the pixel: 48 becomes 48.5 / 100 and falls on the glass, while
// 50 becomes 0.505 and does not. Turning off mouse clicks overrides even the open glass.
TEST (WindscreenSteering, ClicksReachTheViewOnlyThroughOpenGlass)
{
    View v (0, 100, 50);
    // The fake drive's glass is open on the left half of the picture.
    EXPECT_TRUE (v.view->hitTest (10, 25));
    EXPECT_TRUE (v.view->hitTest (48, 25));
    EXPECT_FALSE (v.view->hitTest (50, 25)); // (50.5 / 100) lies on the panel
    EXPECT_FALSE (v.view->hitTest (90, 5));
    v.view->setInterceptsMouseClicks (false, false);
    EXPECT_FALSE (v.view->hitTest (10, 25));
}

TEST (WindscreenMenu, SceneItemsAndTheirChoices)
{
    mbtest::ScopedHome home;
    auto& store = brightloom::appkit::SettingsStore::forProduct ("MarigoldBass");
    View v;
    v.view->setLandscape (Windscreen::glLandscape);

    // The list is built afresh from the view's state on each call, so it has to be fetched again
    // after a choice. The tick on the lighting item comes from the argument, not from the view.
    const auto items = [&] (bool lit) { return uw::sceneMenuItems (*v.view, lit); };
    auto list = items (true);
    ASSERT_EQ (list.size(), 6u);
    EXPECT_EQ (list[0].header, "LANDSCAPE");
    // The order matters because the checks below go by index: three landscapes, two frame rates,
    // then the lighting.
    const char* texts[] = { "The sea", "1993", "Still", "60 frames a second", "30 frames a second", "Lit by the bass" };
    const bool ticked[] = { true, false, false, true, false, true };
    for (size_t i = 0; i < list.size(); ++i)
    {
        EXPECT_EQ (list[i].text, texts[i]);
        EXPECT_EQ (list[i].ticked, ticked[i]) << texts[i];
        EXPECT_TRUE (list[i].enabled) << texts[i];
    }
    EXPECT_FALSE (items (false)[5].ticked);

    // A slow spell lowers the scale; choosing a landscape stores it and starts the governor over.
    for (int i = 0; i < 5; ++i)
        v.second ({ 6.0f });
    EXPECT_FLOAT_EQ (v.view->stats().renderScale, 0.75f);
    // The landscape is stored as its menu text and read back as its number, so changing a text
    // would also change what is found in saved settings.
    uw::chooseLandscape (store, *v.view, 1);
    EXPECT_EQ (store.get (uw::landscapeKey, {}).toString(), "1993");
    EXPECT_EQ (uw::landscapeSetting (store), 1);
    auto stats = v.view->stats();
    EXPECT_EQ (stats.landscape, Windscreen::softwareLandscape);
    EXPECT_FLOAT_EQ (stats.renderScale, 1.0f);
    EXPECT_EQ (stats.status, "");
    list = items (true);
    EXPECT_TRUE (list[1].ticked);
    EXPECT_TRUE (list[3].enabled) << "the frame rates stay for 1993";

    uw::chooseFrameRate (store, *v.view, 30);
    EXPECT_EQ (v.view->frameRate(), 30);
    EXPECT_EQ (uw::landscapeFpsSetting (store), 30);
    EXPECT_TRUE (items (true)[4].ticked);

    // The rate of 30 chosen above is still in force, but a still is not paced, so both rate items
    // are greyed out.
    uw::chooseLandscape (store, *v.view, 2);
    EXPECT_EQ (uw::landscapeSetting (store), 2);
    list = items (true);
    EXPECT_TRUE (list[2].ticked);
    EXPECT_FALSE (list[3].enabled) << "no frame rate for a still";
    EXPECT_FALSE (list[4].enabled);

    bool flag = true;
    // Changes the caller's flag and the stored value together. The read below falls back to true,
    // so false can only come from what was stored.
    uw::turnLighting (store, flag, false);
    EXPECT_FALSE (flag);
    EXPECT_FALSE (static_cast<bool> (store.get ("view_lit_by_guitar", true)));
}

// Follows a still from its source to the screen and away again, counting how often the source is
// asked. The size reported is the picture's own 8 pixels, not the 400 of the resized view.
TEST (WindscreenStill, AStillSourceIsShownWithoutGl)
{
    View v;
    juce::Image picture (juce::Image::RGB, 8, 4, true);
    picture.clear (picture.getBounds(), juce::Colours::orange);
    int asked = 0;
    // Set before the landscape is chosen, because that choice is when the picture is fetched.
    v.view->setStillSource ([&] {
        ++asked;
        return picture;
    });
    v.view->setLandscape (Windscreen::stillLandscape);
    EXPECT_FALSE (v.view->usesGl());
    ASSERT_TRUE (v.view->still().isValid());
    EXPECT_EQ (v.view->still().getPixelAt (3, 2), juce::Colours::orange);
    v.view->setSize (400, 200); // landscape 2 takes its still again on a resize: the shown one stays
    EXPECT_EQ (asked, 1);
    EXPECT_EQ (v.view->stats().width, 8);
    // Leaving the still drops the source's picture.
    v.view->setLandscape (Windscreen::softwareLandscape);
    EXPECT_FALSE (v.view->still().isValid());
}
