// The whole processor on the bass chain with every stage on, at 48 kHz, as a host drives it, with a
// rendered bass cabinet and either a device playing the common WaveNet capture with made-up weights,
// or the factory's DIRT device (trained weights) while its gain control sweeps between its
// captures, so that both capture slots play. Counter rtf: real-time factor on one core. After each
// case the share of every stage in the chain's DSP report is printed.

#include "processor/AmpProcessor.h"
#include "product/MarigoldBass.h"

#include "OfflineHost.h"
#include "../tests/nam/NamFixtures.h"
#include "../tests/processor/ProcessorFixtures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace
{
using namespace zephyramp;

constexpr double fs = 48000.0;

struct Fixture
{
    explicit Fixture (bool factoryDevice)
    {
        const auto tmp = juce::File::getSpecialLocation (juce::File::tempDirectory);
        home = tmp.getNonexistentChildFile ("mb-bench-home", "");
        offline::useHome (home, {}, factoryDevice ? juce::File (MB_FACTORY_DIR) : juce::File());
        proctest::writeRenderedCabinet();
        if (factoryDevice)
            return;
        const auto rig = proctest::userDevices().getChildFile ("Common WaveNet");
        rig.createDirectory();
        rig.getChildFile ("rig.json").replaceWithText (
            R"({"format":"zephyrrig","rig_id":"common-wavenet","name":"Common WaveNet","chain":[{"kind":"nam","files":[{"file":"a.nam"}]}]})");
        rig.getChildFile ("a.nam").replaceWithText (namtest::waveNetDescription (namtest::standardWaveNet()).dump());
    }
    ~Fixture() { home.deleteRecursively(); }
    juce::File home;
};

void everyStageOn (AmpProcessor& p)
{
    for (const char* id : { "gate_on", "comp_on", "comp_present", "octave_on", "octave_present", "filter_on",
                            "filter_present", "preamp_on", "chorus_on", "chorus_present", "delay_on", "delay_present",
                            "reverb_on", "reverb_present", "cab_on", "limiter_on", "bass_hpf_on", "bass_lpf_on" })
        offline::setParameter (p, id, 1.0f);
    offline::setParameter (p, "octave", 0.5f);
    offline::setParameter (p, "filter", 0.5f);
    offline::setParameter (p, "chorus", 0.5f);
    offline::setParameter (p, "delay_mix", 30.0f);
    offline::setParameter (p, "reverb_mix", 30.0f);
}

/** Runs the message side as the processor's 30 Hz timer would: the chain sync and the hand-over of
    model loads. */
void tick (AmpProcessor& processor)
{
    processor.timerCallback();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
}

void run (benchmark::State& state, bool sweep)
{
    const int block = static_cast<int> (state.range (0));
    auto processor = std::make_unique<AmpProcessor> (underwater::product);
    processor->stopTimer();
    everyStageOn (*processor);
    processor->setRateAndBufferSizeDetails (fs, block);
    processor->prepareToPlay (fs, block);
    {
        // Settle: the capture loads on the model pool and is installed on the message thread.
        juce::AudioBuffer<float> quiet (2, block);
        juce::MidiBuffer none;
        for (int i = 0; i < 2000 && processor->captured.stageModel (0).empty() && processor->captured.stageModel (1).empty(); ++i)
        {
            quiet.clear();
            processor->processBlock (quiet, none);
            tick (*processor);
        }
        if (processor->captured.stageModel (0).empty() && processor->captured.stageModel (1).empty())
            state.SkipWithError ("the capture did not load");
        for (int i = 0; i < 16; ++i)
            quiet.clear(), processor->processBlock (quiet, none);
        processor->chain.report.reset();
    }

    const auto phrase = offline::bassPhrase (fs, 3.0);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    int pos = 0;
    const int tickEvery = static_cast<int> (fs / 30.0);
    int sinceTick = 0;
    long played = 0;
    for (auto _ : state)
    {
        if (sweep && (sinceTick += block) >= tickEvery)
        {
            // The gain knob moves from 2 to 8 and back every 8 s: the captures at 2, 5 and 8 take
            // turns on the two slots, cross-faded between them.
            state.PauseTiming();
            sinceTick = 0;
            const double phase = std::fmod (static_cast<double> (played) / (8.0 * fs), 1.0);
            offline::setParameter (*processor, "preamp_gain", static_cast<float> (2.0 + 12.0 * std::min (phase, 1.0 - phase)));
            tick (*processor);
            state.ResumeTiming();
        }
        played += block;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample (c, i, phrase.getSample (0, (pos + i) % phrase.getNumSamples()));
        pos = (pos + block) % phrase.getNumSamples();
        processor->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.counters["rtf"] = benchmark::Counter (block / fs, benchmark::Counter::kIsIterationInvariantRate);

    const auto& report = processor->chain.report;
    const float total = report.mean[slotTotal].load();
    std::printf ("stage shares at block %d (of the chain's mean time per block):", block);
    for (int s = 1; s < numReportSlots; ++s)
        if (total > 0.0f)
            std::printf (" %s %.1f%%", reportNames[static_cast<size_t> (s)].first, 100.0 * report.mean[s].load() / total);
    std::printf ("\n");
}

void processorFull (benchmark::State& state)
{
    static Fixture fixture (false);
    run (state, false);
}

void processorDirtSweep (benchmark::State& state)
{
    static Fixture fixture (true);
    run (state, true);
}
} // namespace

BENCHMARK (processorFull)->Name ("ours/processor_full")->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (processorDirtSweep)->Name ("ours/processor_dirt_sweep")->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
