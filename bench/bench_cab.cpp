// Wall time of whole cabinet renders: the recipe to WAV bytes, with the render's worker threads
// capped at the case's argument.
#include "synth/CabSynth.h"
#include "synth/FactoryCabinets.h"

#include <benchmark/benchmark.h>

namespace
{
// The default bass cabinet is the first factory cabinet of the bass lineup (8x10 STACK).
cabir::State defaultBass() { return cabir::factoryCabinets (1).at (0).recipe; }

cabir::State fourTen()
{
    cabir::State r;
    r.box = "4x10-classic";
    r.a.model = "md421";
    r.b.on = true;
    r.b.model = "u87";
    r.blend = 0.4;
    return r;
}

cabir::State oneFifteen()
{
    cabir::State r;
    r.box = "1x15-classic";
    r.back = 1;
    r.a.model = "re20";
    r.b.on = true;
    r.b.model = "d112";
    r.b.x = 0.8;
    r.b.distance = 0.07;
    r.blend = 0.35;
    return r;
}

void renderCase (benchmark::State& state, const cabir::State& recipe, bool quick)
{
    cabir::synth::setRenderThreads (static_cast<int> (state.range (0)));
    for (auto _ : state)
    {
        // A fresh renderer each time: nothing comes from the placement cache.
        std::unique_ptr<cabir::synth::PairRenderer> renderer;
        auto result = cabir::synth::renderCab (renderer, recipe, quick);
        benchmark::DoNotOptimize (result.wav->getData());
    }
    cabir::synth::setRenderThreads (0);
}

void fullDefault (benchmark::State& s) { renderCase (s, defaultBass(), false); }
void full4x10 (benchmark::State& s) { renderCase (s, fourTen(), false); }
void full1x15 (benchmark::State& s) { renderCase (s, oneFifteen(), false); }
void quickDefault (benchmark::State& s) { renderCase (s, defaultBass(), true); }
} // namespace

BENCHMARK (fullDefault)->Name ("ours/cab_full_default")->Arg (1)->Arg (4)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (full4x10)->Name ("ours/cab_full_4x10")->Arg (1)->Arg (4)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (full1x15)->Name ("ours/cab_full_1x15")->Arg (1)->Arg (4)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (quickDefault)->Name ("ours/cab_quick_default")->Arg (1)->Arg (4)->UseRealTime()->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
