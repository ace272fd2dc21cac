// The scene on the CPU: what the product face pays when it opens and on every frame.
//   ours/world_build/0          UnderwaterWorld::build: the three maps and the jellyfish (the stall
//                               when the face opens; the target is under 100 ms on one core)
//   ours/world_maps/<n>         one map maker alone: 0 height, 1 detail, 2 caustic
//   ours/world_step/<fps>       one world step at 1/fps s, with the visitor about
//   ours/world_jellies/<fps>    updateJellies after each step: 240 floor samples and the re-sort
//   ours/field_window/<kind>    a field window moving one cell per frame
//   ours/landscape_maps/<look>  Mars1993::makeMaps
//   ours/landscape_frame/<rows> one Mars1993 frame of the underwater look at that many rows
//   ours/frame_lists/<foot>     what a GL frame decides on the CPU before it draws, for a 1672 x 941
//                               view driving on: the jellies moved, the frame values and view
//                               volume, the jelly records, the eight field windows and the cell
//                               list, the floor's runs; foot 0 is the fine floor, 100 the foot's
//                               coarse floor and thinning
//   gpu/frame/<scale percent>   one whole frame of the underwater scene at 960 x 540 on the GL of
//                               the display, with glFinish: real time (gpu_ms: the timer queries'
//                               average). Needs a display with OpenGL (xvfb-run); on Mesa's
//                               llvmpipe it is a reference figure only, far from any GPU's.
// The world's step, the jellyfish, the landscape frame and the frame lists allocate nothing (the
// underwater tests check it with the test kit's allocation guard).

#include <benchmark/benchmark.h>

#include "underwater/Mars1993.h"
#include "underwater/UnderwaterDrive.h"
#include "underwater/UnderwaterGl.h"
#include "underwater/UnderwaterWorld.h"
#include "underwater/Windscreen.h"

#include <juce_opengl/juce_opengl.h>

#include <cmath>
#include <memory>

namespace
{
using zephyramp::bramble::Mars1993;
using zephyramp::underwater::UnderwaterDrive;
using zephyramp::underwater::UnderwaterGl;
using zephyramp::underwater::UnderwaterWorld;

const UnderwaterWorld& builtWorld()
{
    static const auto world = [] {
        UnderwaterWorld w;
        w.build();
        return w;
    }();
    return world;
}

void worldBuild (benchmark::State& state)
{
    for (auto _ : state)
    {
        UnderwaterWorld world;
        world.build();
        benchmark::DoNotOptimize (world.heightMap.data());
    }
}

void worldMaps (benchmark::State& state)
{
    const auto which = state.range (0);
    for (auto _ : state)
    {
        if (which == 0)
            benchmark::DoNotOptimize (UnderwaterWorld::makeHeight());
        else if (which == 1)
            benchmark::DoNotOptimize (UnderwaterWorld::makeDetail());
        else
            benchmark::DoNotOptimize (UnderwaterWorld::makeCaustic());
    }
}

/** A world forty seconds in, so the visitor swims along. */
UnderwaterWorld drivingWorld()
{
    UnderwaterWorld world = builtWorld();
    world.settle();
    world.setPitchOffset (-0.1308996938995747);
    world.nextVisitorTime = 0;
    world.setSteer (0.2);
    for (int i = 0; i < 100; ++i)
        world.step (0.02);
    return world;
}

void worldStep (benchmark::State& state)
{
    auto world = drivingWorld();
    const double dt = 1.0 / static_cast<double> (state.range (0));
    for (auto _ : state)
    {
        world.step (dt);
        benchmark::DoNotOptimize (world.x);
    }
}

void worldJellies (benchmark::State& state)
{
    auto world = drivingWorld();
    const double dt = 1.0 / static_cast<double> (state.range (0));
    for (auto _ : state)
    {
        world.step (dt);
        world.updateJellies (dt);
        benchmark::DoNotOptimize (world.jellies.data());
    }
}

void fieldWindow (benchmark::State& state)
{
    const auto& world = builtWorld();
    const auto kind = static_cast<std::int32_t> (state.range (0));
    UnderwaterWorld::FieldWindow window;
    std::int32_t x0 = 1000;
    window.update (world, kind, x0, 700);
    for (auto _ : state)
    {
        window.update (world, kind, ++x0, 700);
        benchmark::DoNotOptimize (window.cells.data());
    }
}

void landscapeMaps (benchmark::State& state)
{
    Mars1993 landscape;
    const auto look = static_cast<Mars1993::Look> (state.range (0));
    std::uint16_t seed = 1;
    for (auto _ : state)
    {
        landscape.makeMaps (seed++, look);
        benchmark::DoNotOptimize (landscape.heightMap.data());
    }
}

void landscapeFrame (benchmark::State& state)
{
    Mars1993 landscape;
    landscape.makeMaps (0x2b3c, Mars1993::Underwater);
    landscape.setRows (static_cast<int> (state.range (0)), 2.6);
    std::uint16_t y = 1000;
    for (auto _ : state)
    {
        landscape.render (21000, y);
        y = static_cast<std::uint16_t> (y + 37);
        benchmark::DoNotOptimize (landscape.frame.data());
    }
    state.counters["pixels"] = static_cast<double> (landscape.frame.size());
}
void frameLists (benchmark::State& state)
{
    auto world = drivingWorld();
    UnderwaterGl gl (world);
    gl.footEase = static_cast<double> (state.range (0)) / 100.0;
    int cells = 0, runs = 0, jellies = 0;
    const double s = std::sin (world.heading), c = std::cos (world.heading);
    for (auto _ : state)
    {
        // Driving on at 7.2 m/s a frame of 60 a second, without the world's own step.
        world.x += 0.12 * s;
        world.y -= 0.12 * c;
        world.updateJellies (1.0 / 60.0);
        const auto frame = gl.frameValues (1672, 941, 1672, 941);
        jellies = gl.listJellies (frame);
        gl.listCells (frame);
        gl.floorRuns (frame);
        cells = static_cast<int> (gl.cellList.size() / 2);
        runs = static_cast<int> (gl.fineRuns.firsts.size() + gl.coarseRuns.firsts.size());
        benchmark::DoNotOptimize (gl.cellList.data());
    }
    state.counters["cells"] = cells;
    state.counters["runs"] = runs;
    state.counters["jellies"] = jellies;
}

/** A window with an OpenGL 3.2 core context for the GPU figures. */
struct GlBench : juce::Component
{
    juce::OpenGLContext context;

    GlBench()
    {
        setBounds (0, 0, 64, 64);
        addToDesktop (0);
        setVisible (true);
        context.setOpenGLVersionRequired (juce::OpenGLContext::openGL3_2);
        context.setComponentPaintingEnabled (false);
        context.attachTo (*this);
    }

    ~GlBench() override { context.detach(); }
};

void gpuFrame (benchmark::State& state)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr || ! zephyramp::bramble::displayRunsGl())
    {
        state.SkipWithError ("no display with OpenGL (run under xvfb-run)");
        return;
    }
    GlBench window;
    UnderwaterDrive drive;
    drive.world = builtWorld();
    const float scale = static_cast<float> (state.range (0)) / 100.0f;
    constexpr int w = 960, h = 540;
    bool built = false;
    unsigned int framebuffer = 0, colour = 0;
    window.context.executeOnGLThread ([&] (juce::OpenGLContext&) {
        using namespace juce::gl;
        built = drive.initGl();
        glGenFramebuffers (1, &framebuffer);
        glGenRenderbuffers (1, &colour);
        glBindRenderbuffer (GL_RENDERBUFFER, colour);
        glRenderbufferStorage (GL_RENDERBUFFER, GL_RGBA8, w, h);
        glBindFramebuffer (GL_FRAMEBUFFER, framebuffer);
        glFramebufferRenderbuffer (GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        drive.step (0.02);
        drive.render (w, h, static_cast<int> (framebuffer), 0, 0, scale); // targets, first query
        glFinish();
    }, true);
    if (! built)
    {
        state.SkipWithError (drive.glError().c_str());
        return;
    }
    for (auto _ : state)
    {
        window.context.executeOnGLThread ([&] (juce::OpenGLContext&) {
            drive.step (1.0 / 60.0);
            drive.render (w, h, static_cast<int> (framebuffer), 0, 0, scale);
            juce::gl::glFinish();
        }, true);
    }
    state.counters["gpu_ms"] = drive.gpuMs();
    window.context.executeOnGLThread ([&] (juce::OpenGLContext&) {
        drive.releaseGl();
        juce::gl::glDeleteFramebuffers (1, &framebuffer);
        juce::gl::glDeleteRenderbuffers (1, &colour);
    }, true);
}
} // namespace

BENCHMARK (worldBuild)->Name ("ours/world_build")->Arg (0)->Unit (benchmark::kMillisecond);
BENCHMARK (worldMaps)->Name ("ours/world_maps")->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (worldStep)->Name ("ours/world_step")->Arg (60)->Unit (benchmark::kMicrosecond);
BENCHMARK (worldJellies)->Name ("ours/world_jellies")->Arg (60)->Unit (benchmark::kMicrosecond);
BENCHMARK (fieldWindow)->Name ("ours/field_window")->Arg (2)->Arg (7)->Unit (benchmark::kMicrosecond);
BENCHMARK (landscapeMaps)->Name ("ours/landscape_maps")->Arg (2)->Arg (4)->Unit (benchmark::kMillisecond);
BENCHMARK (frameLists)->Name ("ours/frame_lists")->Arg (0)->Arg (100)->Unit (benchmark::kMicrosecond);
BENCHMARK (gpuFrame)->Name ("gpu/frame")->Arg (100)->Arg (75)->Arg (50)->Iterations (30)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (landscapeFrame)->Name ("ours/landscape_frame")->Arg (940)->Arg (700)->Arg (470)->Unit (benchmark::kMillisecond);
