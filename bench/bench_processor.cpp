// The whole processor on the bass chain with every stage on, at 48 kHz, as a host drives it, with a
// rendered bass cabinet and either a device playing the common WaveNet capture with made-up weights,
// or the factory's DIRT device (trained weights) while its gain control sweeps between its
// captures, so that both capture slots play; and the default chain of each channel (CLEAN, DIRT,
// DRIVE) at blocks of 128. Counter rtf: real-time factor on one core. After each case the share of
// every stage in the chain's DSP report is printed.
//
// processor_factory_defaults plays the factory devices at their default settings and reports the
// memory the processor added (rss_mb), then the stage shares as above.
//
// processor_worst_block plays 60 s of audio on the factory devices and times every block on its
// own: counters mean_over_period, p999_over_period and max_over_period are the mean, the 99.9th
// percentile and the maximum of the block times as fractions of the block period (cpu_p999 and
// cpu_max the same in the thread's processor time, without the waits for its core), with a device
// change, cabinet swaps and channel switches during the run and the gain knob swept smoothly and
// stepped in between (each through the processor's parameters and its user IR loader, handed over
// by the 30 Hz message-thread tick as in the application). The block times include no tick, but
// the tick runs on the same thread just before the block that follows it, which then finds the
// caches cold. The times depend on the machine (a loaded one also slows the model pool, so that
// switches wait longer for their captures); counters work_max and work_p999 are what depends only
// on the processor: the maximum and the 99.9th percentile of the model work per block (host
// samples run through captures, live and priming, every deck together) in blocks, and faults the
// page faults the audio thread took. steal_pct is the share of the time of the processors the run
// may use that the hypervisor took (a virtual machine's host runs other work there: a thread it
// stops counts the wait in its own processor time too, so a block then costs many periods
// anywhere in the chain). MB_BLOCK_TRACE=<file> writes every block's figures as CSV.
//
// processor_idle plays silence on the factory devices at their defaults, on each channel (0 CLEAN,
// 1 DIRT, 2 DRIVE) and parked (3: the default channel bypassed), at blocks of 64: counter core is
// the share of one core its audio takes. Run it on two cores (the model loads run on the processor's pool) and at a
// real-time priority, e.g. taskset -c 6,10 chrt -f 5 bench_processor --benchmark_filter=worst.

#include "processor/AmpProcessor.h"
#include "processor/CabRequests.h"
#include "product/MarigoldBass.h"

#include "OfflineHost.h"
#include "../tests/nam/NamFixtures.h"
#include "../tests/processor/ProcessorFixtures.h"
#include "testkit/ProcessorProbe.h"

#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

namespace
{
using namespace zephyramp;

constexpr double fs = 48000.0;

struct Fixture
{
    explicit Fixture (bool factoryDevice)
    {
        home = offline::makeTemporaryFolder ("mb-bench-home");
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

bool noCapture (AmpProcessor& processor)
{
    return probe (processor).captured.stageModel (0).empty() && probe (processor).captured.stageModel (1).empty();
}

/** One block of the looped phrase (from pos, which moves on) on both channels through the processor. */
void playPhrase (AmpProcessor& processor, const juce::AudioBuffer<float>& phrase, int& pos, juce::AudioBuffer<float>& buffer,
                 juce::MidiBuffer& midi)
{
    const int block = buffer.getNumSamples();
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block; ++i)
            buffer.setSample (c, i, phrase.getSample (0, (pos + i) % phrase.getNumSamples()));
    pos = (pos + block) % phrase.getNumSamples();
    processor.processBlock (buffer, midi);
    benchmark::DoNotOptimize (buffer.getReadPointer (0));
}

/** Prints the share of every stage in the chain's mean time per block since its report was reset. */
void printShares (AmpProcessor& processor, int block)
{
    const auto& report = probe (processor).chain.report;
    const float total = report.mean[slotTotal].load();
    std::printf ("stage shares at block %d (of the chain's mean time per block):", block);
    for (int s = 1; s < numReportSlots; ++s)
        if (total > 0.0f)
            std::printf (" %s %.1f%%", reportNames[static_cast<size_t> (s)].first, 100.0 * report.mean[s].load() / total);
    std::printf ("\n");
}

/** channel < 0: every stage on; else the default chain on that channel. */
void run (benchmark::State& state, bool sweep, int block, int channel = -1)
{
    auto processor = std::make_unique<AmpProcessor> (underwater::product);
    processor->stopTimer();
    if (channel < 0)
        everyStageOn (*processor);
    else
        offline::setParameter (*processor, "underwater_channel", static_cast<float> (channel));
    processor->setRateAndBufferSizeDetails (fs, block);
    processor->prepareToPlay (fs, block);
    {
        // Settle: the capture loads on the model pool and is installed on the message thread; a
        // channel switch lands within the first two seconds.
        juce::AudioBuffer<float> quiet (2, block);
        juce::MidiBuffer none;
        const int atLeast = channel < 0 ? 0 : static_cast<int> (2.0 * fs / block);
        for (int i = 0; i < 20000 && (i < atLeast || noCapture (*processor)); ++i)
        {
            quiet.clear();
            processor->processBlock (quiet, none);
            tick (*processor);
        }
        if (noCapture (*processor))
            state.SkipWithError ("the capture did not load");
        for (int i = 0; i < 16; ++i)
            quiet.clear(), processor->processBlock (quiet, none);
        probe (*processor).chain.report.reset();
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
            // The gain knob moves from 2 to 8 and back every 8 s: the captures of the steps between
            // take turns on the two slots, cross-faded between them.
            state.PauseTiming();
            sinceTick = 0;
            const double phase = std::fmod (static_cast<double> (played) / (8.0 * fs), 1.0);
            offline::setParameter (*processor, "preamp_gain", static_cast<float> (2.0 + 12.0 * std::min (phase, 1.0 - phase)));
            tick (*processor);
            state.ResumeTiming();
        }
        played += block;
        playPhrase (*processor, phrase, pos, buffer, midi);
    }
    state.counters["rtf"] = benchmark::Counter (block / fs, benchmark::Counter::kIsIterationInvariantRate);
    printShares (*processor, block);
}

/** Processor time of the calling thread, in seconds. */
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) + 1e-9 * static_cast<double> (t.tv_nsec);
}

/** The time the hypervisor took from the processors this process may run on (steal) and their
    whole time, in the kernel's ticks since boot (Linux; zeros elsewhere). */
std::pair<double, double> stolenTicks()
{
    cpu_set_t allowed;
    CPU_ZERO (&allowed);
    if (sched_getaffinity (0, sizeof (allowed), &allowed) != 0)
        return {};
    double steal = 0.0, total = 0.0;
    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/stat").loadFileAsString()))
    {
        if (! line.startsWith ("cpu") || line.startsWith ("cpu "))
            continue;
        const auto fields = juce::StringArray::fromTokens (line, " ", "");
        const int cpu = fields[0].substring (3).getIntValue();
        if (fields.size() < 9 || ! CPU_ISSET (cpu, &allowed))
            continue;
        for (int i = 1; i < fields.size(); ++i)
            total += fields[i].getDoubleValue();
        steal += fields[8].getDoubleValue();
    }
    return { steal, total };
}

/** Writes the first two factory bass cabinets, rendered, into the user IR folder; returns them. */
std::pair<juce::File, juce::File> writeTwoCabinets()
{
    const auto first = proctest::writeRenderedCabinet();
    std::unique_ptr<cabir::synth::PairRenderer> renderer;
    const auto& cabinets = cabir::factoryCabinets (1);
    const auto render = cabir::synth::renderCab (renderer, cabinets[std::min<size_t> (1, cabinets.size() - 1)].recipe, true);
    auto second = zephyramp::userIrFolder ("MarigoldBass").getChildFile ("rendered-cabinet-2.wav");
    second.replaceWithData (render.wav->getData(), render.wav->getSize());
    return { first, second };
}

float rawValue (AmpProcessor& p, const char* id)
{
    const auto* v = p.parameters.getRawParameterValue (id);
    return v != nullptr ? v->load() : -1.0f;
}

void worstBlock (benchmark::State& state)
{
    static Fixture fixture (true);
    static const auto cabinets = writeTwoCabinets();
    const int block = static_cast<int> (state.range (0));
    const double seconds = 60.0;
    const auto blocks = static_cast<size_t> (seconds * fs / block);

    for (auto _ : state)
    {
        state.PauseTiming();
        auto processor = std::make_unique<AmpProcessor> (underwater::product);
        processor->stopTimer();
        everyStageOn (*processor);
        processor->setRateAndBufferSizeDetails (fs, block);
        processor->prepareToPlay (fs, block);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        const auto userFolder = zephyramp::userIrFolder ("MarigoldBass");
        auto loadCabinet = [&] (const juce::File& file) {
            if (! zephyramp::loadUserIrFile (file, probe (*processor).irStore, processor->parameters.state, userFolder))
                std::printf ("the cabinet %s did not load\n", file.getFileName().toRawUTF8());
        };
        loadCabinet (cabinets.first);
        for (int i = 0; i < 4000 && noCapture (*processor); ++i)
        {
            buffer.clear();
            processor->processBlock (buffer, midi);
            tick (*processor);
        }
        if (noCapture (*processor))
        {
            state.SkipWithError ("the capture did not load");
            break;
        }
        for (int i = 0; i < 200; ++i)
            buffer.clear(), processor->processBlock (buffer, midi), tick (*processor);
        probe (*processor).chain.report.reset();

        // The events, by block index: what happens and when.
        struct Event
        {
            double at;
            const char* what;
        };
        const Event events[] = { { 8.0, "device" }, { 16.0, "cabinet" }, { 24.0, "channel" }, { 32.0, "channel" },
                                 { 40.0, "cabinet" }, { 48.0, "device" } };
        // The gain knob: swept from 2 to 8 and back, smoothly over 4..12 s (across the device
        // change) and in steps over 28..36 s (across a channel switch), a new value every tick.
        const auto knobAt = [] (double now) -> std::optional<std::pair<float, bool>> {
            for (const auto& [from, smooth] : { std::pair { 4.0, true }, std::pair { 28.0, false } })
                if (now >= from && now < from + 8.0)
                {
                    const double phase = (now - from) / 8.0;
                    return std::pair { static_cast<float> (2.0 + 12.0 * std::min (phase, 1.0 - phase)), smooth };
                }
            return std::nullopt;
        };
        size_t nextEvent = 0;
        const float device0 = rawValue (*processor, "preamp_device");
        const float channel0 = rawValue (*processor, "underwater_channel");

        const auto phrase = offline::bassPhrase (fs, 3.0);
        std::vector<double> times (blocks), cpuTimes (blocks);
        // Per block besides its times: the AMP stage's share of the period (from the report's
        // running mean), the decks heard and incoming, the host samples each deck ran through its
        // models (live and priming) and primed, and the page faults the thread took.
        struct BlockWork
        {
            float amp = 0.0f;
            int heard = -1, incoming = -1;
            std::uint64_t ran[core::CapturedBlock::maxDecks] {}, primed = 0;
            long faults = 0;
        };
        std::vector<BlockWork> work (blocks);
        const auto& captured = probe (*processor).captured;
        const auto modelWork = [&captured] (BlockWork& w, int sign) {
            for (int d = 0; d < core::CapturedBlock::maxDecks; ++d)
            {
                const auto& audio = captured.deckPlayer (d).audio();
                w.ran[d] += static_cast<std::uint64_t> (sign) * audio.ranSamples();
                w.primed += static_cast<std::uint64_t> (sign) * audio.primedSamples();
            }
        };
        const auto faults = [] {
            rusage usage {};
            getrusage (RUSAGE_THREAD, &usage);
            return usage.ru_minflt + usage.ru_majflt;
        };
        const int tickEvery = static_cast<int> (fs / 30.0);
        int sinceTick = 0, pos = 0;
        const auto stolenBefore = stolenTicks();
        state.ResumeTiming();
        for (size_t b = 0; b < blocks; ++b)
        {
            if ((sinceTick += block) >= tickEvery)
            {
                sinceTick = 0;
                const double now = static_cast<double> (b) * block / fs;
                if (nextEvent < std::size (events) && now >= events[nextEvent].at)
                {
                    const std::string what = events[nextEvent].what;
                    if (what == "device")
                        offline::setParameter (*processor, "preamp_device", rawValue (*processor, "preamp_device") == device0 ? (device0 == 1.0f ? 2.0f : 1.0f) : device0);
                    else if (what == "cabinet")
                        loadCabinet (nextEvent < 3 ? cabinets.second : cabinets.first);
                    else
                        offline::setParameter (*processor, "underwater_channel", rawValue (*processor, "underwater_channel") == channel0 ? (channel0 == 0.0f ? 2.0f : 0.0f) : channel0);
                    std::printf ("%5.1f s: %-7s -> device %.0f, channel %.0f\n", now, what.c_str(), rawValue (*processor, "preamp_device"),
                                 rawValue (*processor, "underwater_channel"));
                    ++nextEvent;
                }
                if (const auto knob = knobAt (now))
                {
                    offline::setParameter (*processor, "preamp_smooth", knob->second ? 1.0f : 0.0f);
                    offline::setParameter (*processor, "preamp_gain", knob->first);
                }
                tick (*processor);
            }
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (c, i, phrase.getSample (0, (pos + i) % phrase.getNumSamples()));
            pos = (pos + block) % phrase.getNumSamples();
            auto& w = work[b];
            modelWork (w, -1);
            const float amp0 = probe (*processor).chain.report.mean[slotAmp].load();
            const long faults0 = faults();
            const double cpuStart = threadSeconds();
            const auto start = std::chrono::steady_clock::now();
            processor->processBlock (buffer, midi);
            times[b] = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            cpuTimes[b] = threadSeconds() - cpuStart;
            w.faults = faults() - faults0;
            modelWork (w, 1);
            w.amp = (amp0 + (probe (*processor).chain.report.mean[slotAmp].load() - amp0) / 0.08f) / 100.0f;
            w.heard = captured.mixer().heardDeck();
            w.incoming = captured.mixer().incomingDeck();
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }
        state.PauseTiming();

        const double period = block / fs;
        const auto worst = static_cast<size_t> (std::max_element (times.begin(), times.end()) - times.begin());
        const double maxTime = times[worst];
        double sum = 0.0;
        for (double t : times)
            sum += t;
        auto sorted = times;
        const auto k = static_cast<size_t> (std::ceil (0.999 * static_cast<double> (sorted.size()))) - 1;
        std::nth_element (sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t> (k), sorted.end());
        state.counters["p999_over_period"] = sorted[k] / period;
        state.counters["max_over_period"] = maxTime / period;
        state.counters["mean_over_period"] = sum / static_cast<double> (times.size()) / period;
        // The same in the thread's own processor time: what the block costs without the time the
        // thread waited for its core (a shared or virtual machine's other work).
        auto cpuSorted = cpuTimes;
        std::nth_element (cpuSorted.begin(), cpuSorted.begin() + static_cast<std::ptrdiff_t> (k), cpuSorted.end());
        state.counters["cpu_p999_over_period"] = cpuSorted[k] / period;
        state.counters["cpu_max_over_period"] = *std::max_element (cpuTimes.begin(), cpuTimes.end()) / period;
        std::printf ("block %d: worst block %.1f us at %.3f s (period %.1f us); the ten worst at:", block, 1e6 * maxTime,
                     static_cast<double> (worst) * period, 1e6 * period);
        std::vector<size_t> order (times.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::partial_sort (order.begin(), order.begin() + 10, order.end(), [&] (size_t a, size_t b) { return times[a] > times[b]; });
        for (int i = 0; i < 10; ++i)
            std::printf (" %.2f s (%.0f us)", static_cast<double> (order[static_cast<size_t> (i)]) * period, 1e6 * times[order[static_cast<size_t> (i)]]);
        std::printf ("\n");
        // The model work per block in blocks' worth of host samples (every deck), the ten worst
        // blocks' work, and the page faults of the audio thread.
        std::vector<double> models (blocks);
        long faultsTotal = 0;
        for (size_t i = 0; i < blocks; ++i)
        {
            std::uint64_t total = 0;
            for (const auto r : work[i].ran)
                total += r;
            models[i] = static_cast<double> (total) / block;
            faultsTotal += work[i].faults;
        }
        std::printf ("their model work (blocks, primed samples):");
        for (int i = 0; i < 10; ++i)
        {
            const auto at = order[static_cast<size_t> (i)];
            std::printf (" %.2f (%llu)", models[at], static_cast<unsigned long long> (work[at].primed));
        }
        std::printf ("\n");
        state.counters["work_max"] = *std::max_element (models.begin(), models.end());
        std::nth_element (models.begin(), models.begin() + static_cast<std::ptrdiff_t> (k), models.end());
        state.counters["work_p999"] = models[k];
        state.counters["faults"] = static_cast<double> (faultsTotal);
        const auto stolenAfter = stolenTicks();
        const double ticks = stolenAfter.second - stolenBefore.second;
        state.counters["steal_pct"] = ticks > 0.0 ? 100.0 * (stolenAfter.first - stolenBefore.first) / ticks : 0.0;
        // MB_BLOCK_TRACE names a CSV file for every block's figures.
        if (const char* path = std::getenv ("MB_BLOCK_TRACE"))
            if (FILE* f = std::fopen (path, "w"))
            {
                std::fprintf (f, "block,seconds,wall,cpu,amp,heard,incoming,primed,faults,ran0,ran1,ran2,ran3\n");
                for (size_t i = 0; i < blocks; ++i)
                {
                    const auto& w = work[i];
                    std::fprintf (f, "%zu,%.4f,%.4f,%.4f,%.4f,%d,%d,%llu,%ld", i, static_cast<double> (i) * period, times[i] / period, cpuTimes[i] / period,
                                  static_cast<double> (w.amp), w.heard, w.incoming, static_cast<unsigned long long> (w.primed), w.faults);
                    for (const auto r : w.ran)
                        std::fprintf (f, ",%llu", static_cast<unsigned long long> (r));
                    std::fprintf (f, "\n");
                }
                std::fclose (f);
            }
        std::printf ("worst block per stage (%% of the period):");
        const auto& report = probe (*processor).chain.report;
        for (int s = 1; s < numReportSlots; ++s)
            std::printf (" %s %.1f", reportNames[static_cast<size_t> (s)].first, static_cast<double> (report.worst[s].load()));
        std::printf ("\n");
        processor.reset();
        state.ResumeTiming();
    }
}

/** The resident set of the process in MB (Linux), 0 when it cannot be read. */
double residentMb()
{
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    for (const auto& line : juce::StringArray::fromLines (status))
        if (line.startsWith ("VmRSS:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue() / 1024.0;
    return 0.0;
}

/** A fresh processor on the factory devices at its default settings (what a user hears at start),
    playing the bass phrase at rest: no knob moves. Counter rss_mb: the resident memory the first
    processor added, from before its construction to after its captures have loaded and settled
    (run one block size per process for it). */
void factoryDefaults (benchmark::State& state)
{
    static Fixture fixture (true);
    const int block = static_cast<int> (state.range (0));
    const double before = residentMb();
    auto processor = std::make_unique<AmpProcessor> (underwater::product);
    processor->stopTimer();
    processor->setRateAndBufferSizeDetails (fs, block);
    processor->prepareToPlay (fs, block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    const int tickEvery = static_cast<int> (fs / 30.0);
    // Loads first, then three seconds of ticks with time for the pool, so that whatever the
    // processor builds in the background is built.
    for (int i = 0, since = 0; i < 40000 && (noCapture (*processor) || i * block < 3.0 * fs); ++i)
    {
        buffer.clear();
        processor->processBlock (buffer, midi);
        if ((since += block) >= tickEvery)
        {
            since -= tickEvery;
            processor->timerCallback();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }
    }
    if (noCapture (*processor))
        state.SkipWithError ("the capture did not load");
    // Benchmark runs the case several times in one process: the first run's growth is the one
    // that counts, the later ones reuse what the allocator kept.
    static const double added = residentMb() - before;
    state.counters["rss_mb"] = added;

    const auto phrase = offline::bassPhrase (fs, 3.0);
    int pos = 0;
    probe (*processor).chain.report.reset();
    for (auto _ : state)
        playPhrase (*processor, phrase, pos, buffer, midi);
    state.counters["rtf"] = benchmark::Counter (block / fs, benchmark::Counter::kIsIterationInvariantRate);
    printShares (*processor, block);
}

/** Silence through a processor on the factory devices at their defaults, on a channel or parked. */
void processorIdle (benchmark::State& state)
{
    static Fixture fixture (true);
    const int block = 64;
    const int which = static_cast<int> (state.range (0));
    auto processor = std::make_unique<AmpProcessor> (underwater::product);
    processor->stopTimer();
    offline::setParameter (*processor, "underwater_channel", static_cast<float> (which < 3 ? which : 1));
    processor->setRateAndBufferSizeDetails (fs, block);
    processor->prepareToPlay (fs, block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    const int tickEvery = static_cast<int> (fs / 30.0);
    for (int i = 0, since = 0; i < 40000 && (noCapture (*processor) || i * block < 3.0 * fs); ++i)
    {
        if (i * block >= fs && which == 3)
            processor->bypassSwitch().setValueNotifyingHost (1.0f);
        buffer.clear();
        processor->processBlock (buffer, midi);
        if ((since += block) >= tickEvery)
        {
            since -= tickEvery;
            processor->timerCallback();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }
    }
    if (noCapture (*processor))
        state.SkipWithError ("the capture did not load");
    for (auto _ : state)
    {
        buffer.clear();
        processor->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.counters["core"] = benchmark::Counter (block / fs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void processorFull (benchmark::State& state)
{
    static Fixture fixture (false);
    run (state, false, static_cast<int> (state.range (0)));
}

void processorDirtSweep (benchmark::State& state)
{
    static Fixture fixture (true);
    run (state, true, static_cast<int> (state.range (0)));
}

void processorDefaultChain (benchmark::State& state)
{
    static Fixture fixture (true);
    run (state, false, 128, static_cast<int> (state.range (0)));
}
} // namespace

BENCHMARK (processorFull)->Name ("ours/processor_full")->Arg (16)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (processorDirtSweep)->Name ("ours/processor_dirt_sweep")->Arg (16)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (processorDefaultChain)->Name ("ours/processor_default_chain_by_channel")->DenseRange (0, 2)->Unit (benchmark::kMicrosecond);
BENCHMARK (worstBlock)->Name ("ours/processor_worst_block")->Arg (16)->Arg (32)->Arg (64)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (factoryDefaults)->Name ("ours/processor_factory_defaults")->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (processorIdle)->Name ("ours/processor_idle")->DenseRange (0, 3)->Unit (benchmark::kMicrosecond);
