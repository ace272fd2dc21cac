// ns per sample of each chain stage and of the whole chain at 48 kHz, blocks 64 and 512.
// Counters: ns_per_sample (an inverted rate, so the library prints it with an "s" suffix; the number
// is nanoseconds) and rtf (real-time factor on one core, printed as "/s").

#include "dsp/Compressor.h"
#include "dsp/FilterKit.h"
#include "dsp/InputMixer.h"
#include "dsp/Limiter.h"
#include "dsp/NoiseGate.h"
#include "dsp/PartitionedConvolver.h"
#include "../tests/dsp/ChainFixture.h"

#include "BenchUtil.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace zephyramp::dsp;

namespace
{
using benchutil::fs;

// Runs fn (samples, n) over consecutive blocks of a long mono signal.
template <typename Fn>
void runBlocks (benchmark::State& state, int block, Fn&& fn)
{
    // fn gets a bare sample pointer because there is one channel. It may change the signal in
    // place; the source is copied afresh after 750 blocks of 64 or 93 of 512 (93 * 512 = 47616,
    // and a 94th would pass 48000). That copy falls inside the timed loop.
    benchutil::runChannelBlocks<1> (state, block, [&fn] (float** ch, int n) { fn (ch[0], n); });
}

void cutPair (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    CutPair pair;
    pair.prepare (ChainSpec::of (fs, block, 2));
    runBlocks (state, block, [&] (float* x, int n) {
        float* ch[] = { x };
        pair.process (ch, 1, n, { true, 30.0, true, 4500.0 });
    });
}

void noiseGate (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    NoiseGate gate;
    gate.prepare (ChainSpec::of (fs, block, 2), 1.0f);
    runBlocks (state, block, [&] (float* x, int n) {
        const float* ch[] = { x };
        gate.process (ch, 1, n, true, -50.0f);
        // The gate gets the samples as const and leaves one gain per sample; the multiplication
        // applies them, so the measured time covers both steps.
        juce::FloatVectorOperations::multiply (x, gate.gains(), n);
    });
}

void compressor (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    const int character = static_cast<int> (state.range (1));
    Compressor comp;
    comp.prepare (ChainSpec::of (fs, block, 1));
    comp.primeAmount (1.0f);
    runBlocks (state, block, [&] (float* x, int n) {
        comp.process (x, n, FadeRamp {}, 1, 0, 1.0f, -30.0f, 4.0f, character);
    });
}

void limiter (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    Limiter lim;
    lim.prepare (ChainSpec::of (fs, block, 2));
    lim.configure ({ -6.0, 60.0 });
    std::vector<float> right (static_cast<size_t> (block));
    runBlocks (state, block, [&] (float* x, int n) {
        // runBlocks supplies one channel, so the second is copied from it. The limiter gets both
        // as writable buffers, so the copy must be made again for each block, before x is
        // processed, and it counts in the time.
        std::copy (x, x + n, right.data());
        float* ch[] = { x, right.data() };
        lim.process (ch, 2, n);
    });
}

void inputMixer (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    InputMixer mixer;
    mixer.setRoutingWord (InputMixer::makeRouting (InputMixer::SummedPair, 0, 1));
    mixer.setRouting (3, fs);
    std::vector<float> out (static_cast<size_t> (block));
    runBlocks (state, block, [&] (float* x, int n) {
        // Both inputs point at the same samples, which works because they are passed as const; the
        // result goes to a buffer of its own, so the source signal stays as it was.
        const float* in[] = { x, x };
        float* o[] = { out.data() };
        mixer.process (in, 2, o, 1, n);
    });
}

// A cabinet-sized impulse in a convolver sized as the cabinet stage sizes it (five seconds), fed
// the mono chain spread to two channels, as the bass chain feeds it.
void cabinetConvolver (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    PartitionedConvolver conv;
    // The capacity is 5 * 48000 = 240000 samples, while the impulse below has 8192 (0.17 s) and
    // its envelope fades to about e^-6 = 0.0025 of its start.
    conv.prepare (ChainSpec::of (fs, block, 2), static_cast<int> (5.0 * fs), 2400);
    std::vector<float> ir (8192);
    for (size_t i = 0; i < ir.size(); ++i)
        ir[i] = static_cast<float> (std::exp (-6.0 * static_cast<double> (i) / 8192.0) * std::sin (0.37 * static_cast<double> (i)));
    // The impulse is staged and then committed before the timed loop, so neither step is measured.
    conv.stageImpulse (ir);
    conv.commitImpulse();
    std::vector<float> right (static_cast<size_t> (block));
    runBlocks (state, block, [&] (float* x, int n) {
        std::copy (x, x + n, right.data());
        float* ch[] = { x, right.data() };
        conv.process (ch, ch, 2, n);
    });
}

void wholeChain (benchmark::State& state, bool guitar)
{
    const int block = static_cast<int> (state.range (0));
    chaintest::Rig rig (guitar, block, 2);
    // The switches are set before prepare, and the list is the same for both instruments: the
    // guitar run sets the bass_ ids too.
    for (const char* id : { "gate_on", "comp_on", "bass_hpf_on", "bass_lpf_on", "limiter_on" })
        rig.processor.set (id, 1.0f);
    rig.processor.set ("comp", 0.7f);
    rig.processor.set ("comp_character", 3.0f);
    rig.processor.set ("cab_mix", 70.0f);
    rig.prepare();
    juce::AudioBuffer<float> buffer (2, block);
    runBlocks (state, block, [&] (float* x, int n) {
        // The chain works on this buffer and not on x, so its output never becomes a later input
        // and each block starts from the source signal. The two copies count in the time.
        buffer.copyFrom (0, 0, x, n);
        buffer.copyFrom (1, 0, x, n);
        rig.chain.run (buffer, nullptr);
    });
}

void bassChain (benchmark::State& state) { wholeChain (state, false); }
void guitarChain (benchmark::State& state) { wholeChain (state, true); }
} // namespace

BENCHMARK (cutPair)->Name ("ours/cut_pair")->Arg (64)->Arg (512);
BENCHMARK (noiseGate)->Name ("ours/noise_gate")->Arg (64)->Arg (512);
// The product of both lists gives 2 * 5 = 10 runs: range (0) is the block size and range (1) the
// character.
BENCHMARK (compressor)->Name ("ours/compressor")->ArgsProduct ({ { 64, 512 }, { 0, 1, 2, 3, 4 } });
BENCHMARK (limiter)->Name ("ours/limiter_stereo")->Arg (64)->Arg (512);
BENCHMARK (inputMixer)->Name ("ours/input_mixer")->Arg (64)->Arg (512);
BENCHMARK (cabinetConvolver)->Name ("ours/cabinet_convolver_spread")->Arg (64)->Arg (512);
BENCHMARK (bassChain)->Name ("ours/chain_bass")->Arg (64)->Arg (512);
BENCHMARK (guitarChain)->Name ("ours/chain_guitar")->Arg (64)->Arg (512);
