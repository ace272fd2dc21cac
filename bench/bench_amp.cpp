// Amp stage block time at 48 kHz: two slots of the common WaveNet cross-faded half way, both band
// banks full (24 sections each), the three 1024-tap correction curves, the rig's dry/wet mix and the
// clean blend with its crossover all running. "models" runs the same two WaveNet stages alone, so
// their share of the amp stage is models time / stage time.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "rig/AmpStage.h"
#include "../tests/nam/NamFixtures.h"

namespace
{
using brightloom::nam::NamStage;
using brightloom::rigplayer::RigSpec;
constexpr double kRate = 48000.0;

std::string waveNetText()
{
    return namtest::waveNetDescription (namtest::standardWaveNet()).dump();
}

// Copies the text into a shared, immutable buffer, so the source string may be a temporary and
// several stages can read the same bytes.
NamStage::Bytes bytesOf (const std::string& text)
{
    const auto* p = reinterpret_cast<const std::byte*> (text.data());
    return std::make_shared<const std::vector<std::byte>> (p, p + text.size());
}

std::vector<float> input (int n, int offset)
{
    std::vector<float> x (static_cast<size_t> (n));
    // offset carries the phase on: a block at offset 64 continues a 64-sample block at offset 0
    // without a jump. The peak stays within 0.3 * 1.3 = 0.39.
    for (int i = 0; i < n; ++i)
        x[static_cast<size_t> (i)] = 0.3f * static_cast<float> (std::sin (0.013 * (i + offset)) + 0.3 * std::sin (0.21 * (i + offset)));
    return x;
}

// An amp stage with its models loaded, ready to be timed. The constructor writes two model files,
// describes them as one device, switches the stages on and processes blocks until both models are
// in their slots. captured is declared before amp, which is built from it, so amp is also
// destroyed first. The poster captures this, so a Rig must stay where it was built.
struct Rig
{
    explicit Rig (int block) : amp (captured), block (block)
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("bench_amp", "");
        folder.createDirectory();
        const auto text = waveNetText();
        folder.getChildFile ("a.nam").replaceWithText (text);
        folder.getChildFile ("b.nam").replaceWithText (text);

        RigSpec::ChainEntry e;
        e.kind = RigSpec::Kind::nam;
        RigSpec::Control gain;
        gain.name = "Gain";
        gain.role = RigSpec::Role::gain;
        gain.values = { "0", "10" };
        gain.sweep = 10;
        e.capture.controls.push_back (gain);
        for (const char* f : { "a.nam", "b.nam" })
        {
            RigSpec::File file;
            file.file = f;
            // One capture sits at each end of the control, a.nam at 0 and b.nam at 10, so the
            // value 5 set below lies half way between them.
            file.settings = { { "Gain", f[0] == 'a' ? "0" : "10" } };
            file.match = RigSpec::StoredMatch { 5, 1, { 200.0, 900.0 } };
            e.capture.files.push_back (file);
        }
        e.highPass = { 30.0, 24, "pre" };
        e.lowPass = { 9000.0, 24, "post" };
        zephyramp::device::DeviceLibrary::Pack pack;
        pack.name = "bench";
        pack.file = folder;
        pack.rig.chain.push_back (e);
        captured.addDevice (pack);
        // Tasks are queued here and run by sync, so they execute at a known point between blocks
        // and not inside the call that posts them.
        captured.setPoster ([this] (zephyramp::core::CapturedBlock::Task t) { posted.push_back (std::move (t)); });

        zephyramp::dsp::ChainSpec spec;
        spec.sampleRate = kRate;
        spec.maxBlock = block;
        spec.bassChannels = 1;
        amp.prepare (spec);
        captured.select (0);
        captured.player().setControlValue ("Gain", 5.0);

        auto& p = captured.player();
        for (int side = 0; side < 2; ++side)
        {
            brightloom::rigplayer::BandSet set;
            set.count = brightloom::rigplayer::maxBandSections;
            for (int i = 0; i < set.count; ++i)
            {
                // A mild peaking section per band.
                const double w = 2.0 * 3.141592653589793 * (40.0 * std::pow (1.3, i)) / kRate, q = 1.0, A = std::pow (10.0, 1.0 / 40.0);
                // With 24 sections the bands rise by a factor of 1.3 from 40 Hz to about 16.7 kHz,
                // below the 24 kHz half rate. A = 10^(1/40) is a boost of 1 dB. The five values
                // are b0, b1, b2, a1 and a2, each divided by a0.
                const double alpha = std::sin (w) / (2.0 * q), c = std::cos (w), a0 = 1.0 + alpha / A;
                set.sections[static_cast<size_t> (i)] = { (1.0 + alpha * A) / a0, -2.0 * c / a0, (1.0 - alpha * A) / a0, -2.0 * c / a0,
                                                          (1.0 - alpha / A) / a0 };
            }
            p.publishBands (side, set);
        }
        std::vector<float> taps (1024);
        for (size_t k = 0; k < taps.size(); ++k)
            taps[k] = static_cast<float> (std::exp (-static_cast<double> (k) / 120.0) * (k == 0 ? 1.0 : 0.05 * std::sin (0.7 * k)));
        auto& forced = p.sharedForDrivers(); // every stage on, whatever the entry says
        for (auto& c : forced.curveEngines)
            c.load (taps.data(), static_cast<int> (taps.size()), kRate);
        forced.curveBypass[0].store (false);
        forced.curveBypass[1].store (false);
        forced.blendPresent.store (true);
        forced.blendCurveBypass.store (false);
        forced.dryGain.store (0.2f);
        forced.wetGain.store (1.0f);
        p.setDryAmount (0.3f);
        p.setCrossoverHz (150.0f);

        // Blocks run, each after a sync, until slot 0 holds a.nam and slot 1 b.nam. The limit of
        // 3000 blocks, 4 s of audio at 64 samples, keeps a failed load from looping forever;
        // BM_AmpStage then looks for empty slots.
        for (int i = 0; i < 3000 && ! (captured.stageModel (0) == "a.nam" && captured.stageModel (1) == "b.nam"); ++i)
            run (true);
        for (int i = 0; i < 200; ++i)
            run (true);
    }

    ~Rig() { folder.deleteRecursively(); }

    void sync()
    {
        captured.pump ([] (zephyramp::core::CapturedBlock::Task t) { t(); });
        // Moving the queue out first lets a task post another without disturbing this loop; the
        // new one waits for the next sync. clear brings the moved-from vector back to a known
        // empty state.
        auto queue = std::move (posted);
        posted.clear();
        for (auto& t : queue)
            t();
    }

    void run (bool withSync)
    {
        if (withSync)
            sync();
        auto x = input (block, offset);
        offset += block;
        float* ch[1] { x.data() };
        zephyramp::dsp::SlotBlock b;
        b.channels = ch;
        b.numChannels = 1;
        b.numSamples = block;
        amp.process (b);
        amp.finish (b);
        benchmark::DoNotOptimize (x.data());
    }

    zephyramp::core::CapturedBlock captured;
    zephyramp::dsp::AmpStage amp;
    std::vector<zephyramp::core::CapturedBlock::Task> posted;
    juce::File folder;
    int block;
    int offset = 0;
};

void BM_AmpStage (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    Rig rig (block);
    if (rig.captured.stageModel (0).empty() || rig.captured.stageModel (1).empty())
    {
        state.SkipWithError ("models did not land");
        return;
    }
    std::vector<float> x = input (block, 0);
    float* ch[1] { x.data() };
    // sync is not called in this loop, so the queued tasks and the pump stay out of the measured
    // time.
    for (auto _ : state)
    {
        zephyramp::dsp::SlotBlock b;
        b.channels = ch;
        b.numChannels = 1;
        b.numSamples = block;
        rig.amp.process (b);
        rig.amp.finish (b);
        benchmark::ClobberMemory();
    }
    // Seconds of audio per second of run time: 1000 iterations of 64 samples are 1.33 s of audio,
    // so a run of 0.1 s shows 13.3.
    state.counters["rtf"] = benchmark::Counter (static_cast<double> (state.iterations()) * block / kRate, benchmark::Counter::kIsRate);
}

void BM_TwoModels (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    const auto bytes = bytesOf (waveNetText());
    NamStage stages[2];
    for (auto& s : stages)
    {
        s.prepare (zephyramp::dsp::ChainSpec::of (kRate, block, 1));
        s.install (NamStage::prepareModel (bytes, kRate, block, 0.0f, 1, NamStage::Warm::Minimal));
    }
    // Each stage gets its own copy of the same input, because it is handed a single buffer to work
    // on in place.
    std::vector<float> a = input (block, 0), b = a;
    float* pa[1] { a.data() };
    float* pb[1] { b.data() };
    for (auto _ : state)
    {
        stages[0].process (pa, 1, block, true);
        stages[1].process (pb, 1, block, true);
        benchmark::ClobberMemory();
    }
    // The same measure as in BM_AmpStage, so the share can be read off: 40 here against 30 there
    // means the models take 30 / 40 = 75% of the stage's time.
    state.counters["rtf"] = benchmark::Counter (static_cast<double> (state.iterations()) * block / kRate, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (BM_AmpStage)->Name ("ours/amp_stage")->Arg (64)->Arg (512);
BENCHMARK (BM_TwoModels)->Name ("ours/two_models")->Arg (64)->Arg (512);
