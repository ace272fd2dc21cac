// ns per sample of each effect stage at 48 kHz, blocks 64 and 512, and of the whole bass chain with
// every effect stage on. Counters as in bench_chain: ns_per_sample (printed with an "s" suffix; the
// number is nanoseconds) and rtf (real-time factor on one core, printed as "/s").

#include "dsp/EffectStages.h"
#include "../tests/dsp/ChainFixture.h"

#include "BenchUtil.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace zephyramp::dsp;

namespace
{
using benchutil::bassLine;
using benchutil::counters;
using benchutil::fs;

/** Runs fn (channels, n) over consecutive blocks of a long two-channel signal. */
template <typename Fn>
void runBlocks (benchmark::State& state, int block, Fn&& fn)
{
    // The signal has two channels even for the mono effects; their lambdas pass a channel count of
    // 1 or just the first pointer.
    benchutil::runChannelBlocks<2> (state, block, fn);
}

void ampEq (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    AmpEq eq;
    eq.prepare (ChainSpec::of (fs, block, 1));
    // Both cut filters and the third band are switched on and the gains set here are nonzero, so
    // that none of these bands is timed while off or flat. The update happens once before the
    // loop, which keeps its cost out of the timing.
    AmpEqSettings s;
    s.hpfOn = s.lpfOn = s.b3On = true;
    s.hpfSlope = s.lpfSlope = 48;
    s.loDb = 3.0;
    s.b1Db = -4.0;
    s.b2Db = 2.0;
    s.b3Db = 5.0;
    s.hiDb = -2.0;
    eq.update (s);
    runBlocks (state, block, [&] (float** ch, int n) { eq.process (ch, 1, n); });
}

void octave (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    OctaveDown o;
    o.prepare (ChainSpec::of (fs, block, 1));
    o.configure (-50.0f, 1.0f, 120.0f);
    runBlocks (state, block, [&] (float** ch, int n) { o.process (ch, 1, n); });
}

void envelope (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    EnvelopeFilter f;
    f.prepare (ChainSpec::of (fs, block, 1));
    ChainSettings s;
    s.filterAmount = 0.8f;
    // The second benchmark argument, 0 or 1, picks the mode. Fields of the chain settings not
    // assigned here keep their defaults.
    s.filterMode = static_cast<int> (state.range (1));
    f.configure (s);
    runBlocks (state, block, [&] (float** ch, int n) { f.process (ch, 1, n, nullptr); });
}

void chorus (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    Chorus c;
    // The channel count given to prepare matches the one passed to process below; change the two
    // together.
    c.prepare (ChainSpec::of (fs, block, 2));
    c.configure ({ 3.0f, 1.0f, 0.7f, 200.0f, 8.0f });
    runBlocks (state, block, [&] (float** ch, int n) { c.process (ch, 2, n); });
}

void delay (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    TempoDelay d;
    d.prepare (ChainSpec::of (fs, block, 2));
    d.configure (true, 350.0f, 5, 120.0, 60.0f, 45.0f, 10.0f, 40.0f);
    runBlocks (state, block, [&] (float** ch, int n) { d.process (ch, 2, n, true); });
}

void reverb (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    Reverb r;
    r.prepare (ChainSpec::of (fs, block, 2));
    r.configure (static_cast<int> (state.range (1)), 30.0f, 1.0f, 20.0f, 120.0f);
    runBlocks (state, block, [&] (float** ch, int n) { r.process (ch, 2, n, true); });
}

void drive (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    DriveTone d;
    d.prepare (ChainSpec::of (fs, block, 1));
    // There is no configure step: the settings arrive with each call, so handling them is part of
    // the measured time.
    runBlocks (state, block, [&] (float** ch, int n) { d.process (ch[0], n, { 6.0f, 5.0f, 0.0f }); });
}

void phaser (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    Phaser p;
    // One constant set goes to prepare and to each process call, so the run contains no change of
    // settings.
    const Phaser::Settings s { 0.5f, 0.5f, 1.0f, 0.3f, 6 };
    p.prepare (ChainSpec::of (fs, block, 2), s);
    runBlocks (state, block, [&] (float** ch, int n) { p.process (ch, 2, n, s); });
}

/** The bass chain with octave, envelope filter, amp EQ, chorus, delay and reverb all running. */
void bassChainAllOn (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    chaintest::Rig rig (false, block, 2);
    EffectStages effects;
    // The effects are attached and the parameters set before prepare, so preparation starts from
    // the complete chain and its final values. Only octave, filter and chorus are set here; other
    // parameters stay as the fixture leaves them.
    effects.attach (rig.chain);
    rig.processor.set ("octave", 0.8f);
    rig.processor.set ("filter", 0.7f);
    rig.processor.set ("chorus", 0.6f);
    rig.prepare();
    const auto source = bassLine (48000);
    juce::AudioBuffer<float> buffer (2, block);
    size_t pos = 0;
    for (auto _ : state)
    {
        // Restarts when a whole block no longer fits. With 48000 source samples and blocks of 512,
        // 93 blocks use 47616 samples and the last 384 are skipped; blocks of 64 fit exactly 750
        // times.
        if (pos + static_cast<size_t> (block) > source.size())
            pos = 0;
        // The chain is handed this buffer directly, so both channels are refilled from the source
        // each time to keep earlier output from being fed back in. The copy is included in the
        // measured time.
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, source.data() + pos, block);
        rig.chain.run (buffer, nullptr);
        benchmark::ClobberMemory();
        pos += static_cast<size_t> (block);
    }
    counters (state, block);
}
} // namespace

BENCHMARK (ampEq)->Name ("ours/amp_eq")->Arg (64)->Arg (512);
BENCHMARK (octave)->Name ("ours/octave")->Arg (64)->Arg (512);
// ArgsProduct runs each combination, four in all: both block sizes with mode 0 and with mode 1.
BENCHMARK (envelope)->Name ("ours/envelope")->ArgsProduct ({ { 64, 512 }, { 0, 1 } });
BENCHMARK (chorus)->Name ("ours/chorus")->Arg (64)->Arg (512);
BENCHMARK (delay)->Name ("ours/delay")->Arg (64)->Arg (512);
BENCHMARK (reverb)->Name ("ours/reverb")->ArgsProduct ({ { 64, 512 }, { 3, 5 } });
BENCHMARK (drive)->Name ("ours/drive")->Arg (64)->Arg (512);
BENCHMARK (phaser)->Name ("ours/phaser")->Arg (64)->Arg (512);
BENCHMARK (bassChainAllOn)->Name ("ours/chain_bass_all_on")->Arg (64)->Arg (512);

// Defines main for the executable, so a second use among the sources linked with this one would
// clash.
BENCHMARK_MAIN();
