// The scene on the CPU: what the product face pays when it opens and on every frame.
//   ours/world_build/0          UnderwaterWorld::build: the three maps and the jellyfish (the stall
//                               when the face opens; the target is under 100 ms on one core)
//   ours/world_maps/<n>         one map maker alone: 0 height, 1 detail, 2 caustic
//   ours/world_step/<fps>       one world step at 1/fps s, with the visitor about
//   ours/world_jellies/<fps>    updateJellies after each step: 240 floor samples and the re-sort
//   ours/field_window/<kind>    a field window moving one cell per frame
//   ours/landscape_maps/<look>  Mars1993::makeMaps
//   ours/landscape_frame/<rows> one Mars1993 frame of the underwater look at that many rows
// The world's step, the jellyfish and the landscape frame allocate nothing (the underwater tests
// check it with the test kit's allocation guard).

#include <benchmark/benchmark.h>

#include "underwater/Mars1993.h"
#include "underwater/UnderwaterWorld.h"

namespace
{
using zephyramp::bramble::Mars1993;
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
} // namespace

BENCHMARK (worldBuild)->Name ("ours/world_build")->Arg (0)->Unit (benchmark::kMillisecond);
BENCHMARK (worldMaps)->Name ("ours/world_maps")->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (worldStep)->Name ("ours/world_step")->Arg (60)->Unit (benchmark::kMicrosecond);
BENCHMARK (worldJellies)->Name ("ours/world_jellies")->Arg (60)->Unit (benchmark::kMicrosecond);
BENCHMARK (fieldWindow)->Name ("ours/field_window")->Arg (2)->Arg (7)->Unit (benchmark::kMicrosecond);
BENCHMARK (landscapeMaps)->Name ("ours/landscape_maps")->Arg (2)->Arg (4)->Unit (benchmark::kMillisecond);
BENCHMARK (landscapeFrame)->Name ("ours/landscape_frame")->Arg (940)->Arg (700)->Arg (470)->Unit (benchmark::kMillisecond);
