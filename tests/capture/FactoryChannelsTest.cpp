// The processor from a fresh home with only the installed factory folder: the first start plays
// the default device, each channel plays its own, the distortion rises from CLEAN to DRIVE, every
// captured step of the gain knob changes the sound and the smooth mode moves it over the whole
// travel, the channels play at one level with room before the limiter, and the default chain keeps
// what the captures fold back below the Nyquist frequency far below the tone.

#include "testkit/AudioChecks.h"
#include "FactoryFixture.h"

#include "Devices.h"
#include "Fidelity.h"
#include "Signals.h"
#include "OfflineHost.h"

#include "product/MarigoldBass.h"
#include "testkit/ProcessorProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace
{
using namespace zephyramp;

double thdOf (const juce::AudioBuffer<float>& b, double hz, double rate)
{
    return capture::harmonicDistortion (b.getReadPointer (0), static_cast<size_t> (b.getNumSamples()), hz, rate);
}

juce::AudioBuffer<float> sine (double hz, float peak, double seconds, double rate)
{
    juce::AudioBuffer<float> x (1, static_cast<int> (seconds * rate));
    for (int i = 0; i < x.getNumSamples(); ++i)
        x.setSample (0, i, peak * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate)));
    return x;
}

/** What the amp does alone: the stages that add or remove harmonics of their own, off. */
void ampAlone (AmpProcessor& processor)
{
    for (const char* id : { "gate_on", "comp_on", "octave_on", "filter_on", "chorus_on", "delay_on", "reverb_on", "cab_on" })
        ASSERT_TRUE (offline::setParameter (processor, id, 0.0f)) << id;
}

TEST (FactoryChannels, EachChannelPlaysItsOwnDeviceAndTheDistortionRises)
{
    factorytest::InstalledFactory factory;
    AmpProcessor processor (underwater::product);
    const auto& devices = capture::factoryDevices();
    ASSERT_EQ (probe (processor).captured.devices().size(), static_cast<int> (devices.size()));
    ASSERT_NE (probe (processor).captured.pack(), nullptr);
    EXPECT_EQ (probe (processor).captured.pack()->rigId, juce::String ("revolt-bass-dirt-e9d4")); // the default channel's

    offline::Options options;
    options.settleSeconds = 1.0;
    const auto tone = sine (110.0, 0.3f, 2.0, options.sampleRate);
    double thd[3] {};
    for (int channel = 0; channel < 3; ++channel)
    {
        SCOPED_TRACE (channel);
        ASSERT_TRUE (offline::setParameter (processor, "underwater_channel", static_cast<float> (channel)));
        offline::render (processor, sine (110.0, 0.0f, 0.1, options.sampleRate), options); // the switch lands
        ASSERT_NE (probe (processor).captured.pack(), nullptr);
        EXPECT_EQ (probe (processor).captured.pack()->rigId, juce::String (devices[static_cast<size_t> (channel)].rigId));

        ampAlone (processor);
        const auto result = offline::render (processor, tone, options);
        ASSERT_TRUE (mbtest::allFinite (result.output));
        EXPECT_GT (result.output.getRMSLevel (0, 0, result.output.getNumSamples()), 1.0e-2f);
        EXPECT_FALSE (probe (processor).captured.stageModel (0).empty() && probe (processor).captured.stageModel (1).empty());
        thd[channel] = thdOf (result.output, 110.0, options.sampleRate);
        std::printf ("%s: THD of a 110 Hz tone %.4f\n", devices[static_cast<size_t> (channel)].name, thd[channel]);
    }
    EXPECT_LT (thd[0], thd[1]);
    EXPECT_LT (thd[1], thd[2]);
}

juce::AudioBuffer<float> bufferOf (const std::vector<float>& x)
{
    juce::AudioBuffer<float> b (1, static_cast<int> (x.size()));
    b.copyFrom (0, 0, x.data(), b.getNumSamples());
    return b;
}

double rmsDb (const juce::AudioBuffer<float>& b)
{
    return juce::Decibels::gainToDecibels (static_cast<double> (b.getRMSLevel (0, 0, b.getNumSamples())), -200.0);
}

const char* nameOf (int channel)
{
    return capture::factoryDevices()[static_cast<size_t> (channel)].name;
}

/** A processor from a fresh start, switched to one channel and settled there: the channel's own
    defaults, as a player finds them. */
struct OnChannel
{
    explicit OnChannel (int channel)
    {
        options.settleSeconds = 1.0;
        offline::setParameter (processor, "underwater_channel", static_cast<float> (channel));
        offline::render (processor, juce::AudioBuffer<float> (1, 4800), options); // the switch lands
    }
    offline::Result play (const juce::AudioBuffer<float>& input) { return offline::render (processor, input, options); }

    /** Plays silence until the slots hold the captures of these gain steps (a model is built in the
        background and cross-faded in when the knob moves), at most 10 s. */
    void settleOn (int channel, const std::vector<int>& gains)
    {
        const auto& device = capture::factoryDevices()[static_cast<size_t> (channel)];
        const auto holds = [&] (int gain) {
            const auto file = capture::modelFileName (device, gain);
            return probe (processor).captured.stageModel (0) == file || probe (processor).captured.stageModel (1) == file;
        };
        offline::Options quick = options;
        quick.settleSeconds = 0.0;
        for (int wait = 0; wait < 100 && ! std::all_of (gains.begin(), gains.end(), holds); ++wait)
            offline::render (processor, juce::AudioBuffer<float> (1, 4800), quick);
        offline::render (processor, juce::AudioBuffer<float> (1, 4800), quick); // the cross-fade
    }

    AmpProcessor processor { underwater::product };
    offline::Options options;
};

TEST (FactoryChannels, TheChannelsPlayAtOneLevelAtTheirDefaults)
{
    factorytest::InstalledFactory factory;
    // Playing at about -12 dBFS peaks: firm plucks ringing out; short fingered, picked and slapped
    // notes, picked notes left to ring and struck strings ringing for 3 s, each peaking at -12 dBFS;
    // a phrase; plucks as a synthesiser makes them, 3 s on each string. And a hot line, peaks to
    // -3 dBFS, shown only: a channel that distorts hard compresses, so its level against a clean
    // one moves with how hard it is played.
    struct Kind
    {
        const char* name;
        juce::AudioBuffer<float> input;
        double allowedDb; // the spread between the channels; 0: shown only
    };
    // Within 1.5 dB, but 2 for notes whose body lies far below their attack, and against them notes
    // that ring for seconds, whose tail DRIVE's distortion lifts.
    const Kind kinds[] { { "plucks", bufferOf (capture::signals::play (0x91ec0001u, 10.0, capture::signals::pluckedNotes())), 1.5 },
                         { "short plucks", bufferOf (capture::signals::singlePlucks (-12.0, false)), 2.0 },
                         { "ringing picks", bufferOf (capture::signals::singlePlucks (-12.0, true)), 2.0 },
                         { "ringing strings", bufferOf (capture::signals::ringingStrings (-12.0)), 2.0 },
                         { "phrase", bufferOf (capture::signals::heldOutPhrase()), 1.5 },
                         { "synth plucks", bufferOf (capture::signals::synthPlucks (-12.0)), 1.5 },
                         { "hot DI line", bufferOf (capture::signals::bassPhrase (0x91ec0002u, 10.0)), 0.0 } };
    constexpr size_t count = std::size (kinds);
    double level[count][3] {};
    for (int channel = 0; channel < 3; ++channel)
    {
        OnChannel on (channel);
        std::printf ("%s:", nameOf (channel));
        for (size_t s = 0; s < count; ++s)
        {
            level[s][channel] = rmsDb (on.play (kinds[s].input).output);
            std::printf (" %s %.2f", kinds[s].name, level[s][channel]);
        }
        std::printf (" dBFS RMS\n");
    }
    for (size_t s = 0; s < count; ++s)
    {
        const auto [lo, hi] = std::minmax ({ level[s][0], level[s][1], level[s][2] });
        std::printf ("%s: the channels within %.2f dB\n", kinds[s].name, hi - lo);
        if (kinds[s].allowedDb > 0.0)
        {
            EXPECT_LE (hi - lo, kinds[s].allowedDb) << kinds[s].name;
        }
    }
}

TEST (FactoryChannels, TheDefaultsLeaveTheLimiterHeadroom)
{
    // A -12 dBFS peak input on every channel at its defaults reaches at most -3 dBFS before the
    // limiter, and plays: steady notes on the open strings starting from silence (their onsets pass
    // the compressor's attack) and short plucks.
    factorytest::InstalledFactory factory;
    const auto held = bufferOf (capture::signals::heldNotes (-12.0));
    const auto plucks = bufferOf (capture::signals::singlePlucks (-12.0, false));
    for (int channel = 0; channel < 3; ++channel)
    {
        SCOPED_TRACE (nameOf (channel));
        OnChannel on (channel);
        ASSERT_TRUE (offline::setParameter (on.processor, "limiter_on", 0.0f));
        const auto peakDb = [&] (const juce::AudioBuffer<float>& input) {
            const auto out = on.play (input).output;
            return juce::Decibels::gainToDecibels (static_cast<double> (out.getMagnitude (0, out.getNumSamples())), -200.0);
        };
        const double heldPeak = peakDb (held), pluckPeak = peakDb (plucks);
        std::printf ("%s before the limiter, -12 dBFS in: held notes peak %.2f dBFS, plucks %.2f dBFS\n", nameOf (channel), heldPeak, pluckPeak);
        EXPECT_LE (heldPeak, -3.0);
        EXPECT_LE (pluckPeak, -3.0);
        // And plays: silence (no capture found, nothing installed) would pass the ceiling too.
        EXPECT_GT (heldPeak, -20.0);
        EXPECT_GT (pluckPeak, -20.0);
    }
}

TEST (FactoryChannels, EveryCapturedStepOfTheGainKnobChangesTheSoundAndSmoothCoversTheTravel)
{
    factorytest::InstalledFactory factory;
    const auto tone = sine (110.0, 0.25f, 1.5, 48000.0);
    for (int channel = 0; channel < 3; ++channel)
    {
        SCOPED_TRACE (nameOf (channel));
        const auto& captured = capture::factoryDevices()[static_cast<size_t> (channel)].gains;
        ASSERT_EQ (captured.front(), 0);
        ASSERT_EQ (captured.back(), 10);
        // The captures a knob position plays: in steps the nearest (the lower one of two as near),
        // smoothly the two around it.
        const auto inSteps = [&] (double g) {
            int best = captured.front();
            for (const int c : captured)
                if (std::abs (c - g) < std::abs (best - g))
                    best = c;
            return best;
        };
        const auto around = [&] (double g) {
            const auto above = std::lower_bound (captured.begin(), captured.end(), g);
            return *above == g || above == captured.begin() ? std::vector<int> { *above } : std::vector<int> { *(above - 1), *above };
        };

        OnChannel on (channel);
        ampAlone (on.processor);
        on.options.settleSeconds = 0.2;
        double thd[2][21] {}; // by half steps of the knob
        std::vector<juce::AudioBuffer<float>> smoothOut (21);
        for (const int smooth : { 0, 1 })
        {
            offline::setParameter (on.processor, "preamp_smooth", static_cast<float> (smooth));
            std::printf ("%s, %s, THD %% of 110 Hz at -12 dBFS by gain:", nameOf (channel), smooth != 0 ? "smooth" : "in steps");
            for (int half = 0; half <= 20; half += smooth != 0 ? 1 : 2)
            {
                const double g = 0.5 * half;
                offline::setParameter (on.processor, "preamp_gain", static_cast<float> (g));
                on.settleOn (channel, smooth != 0 ? around (g) : std::vector<int> { inSteps (g) });
                auto out = on.play (tone).output;
                thd[smooth][half] = thdOf (out, 110.0, 48000.0);
                if (smooth != 0)
                    smoothOut[static_cast<size_t> (half)] = std::move (out);
                std::printf (" %.1f:%.3f", g, 100.0 * thd[smooth][half]);
            }
            std::printf ("\n");
        }
        // In steps every capture sounds apart from the one before; smoothly every half step moves the
        // sound (the waveform, since the distortion's share can pass a flat turn between two captures),
        // and the ends are the captures at 0 and 10 themselves.
        const auto differ = [] (double a, double b) { return std::abs (a - b) > 1e-3 * std::max (a, b); };
        const auto apartDb = [] (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b) {
            double d = 0.0, e = 0.0;
            for (int i = 0; i < std::min (a.getNumSamples(), b.getNumSamples()); ++i)
            {
                const double x = a.getSample (0, i), y = b.getSample (0, i);
                d += (x - y) * (x - y);
                e += x * x;
            }
            return 10.0 * std::log10 ((d + 1e-30) / (e + 1e-30));
        };
        for (size_t k = 1; k < captured.size(); ++k)
            EXPECT_TRUE (differ (thd[0][2 * captured[k - 1]], thd[0][2 * captured[k]])) << "in steps, " << captured[k - 1] << " to " << captured[k];
        // Bit-identical positions are hundreds of dB apart; captures a step apart, at one loudness, can
        // differ only some 50 dB below the tone on CLEAN.
        double closest = 0.0;
        for (size_t half = 0; half < 20; ++half)
        {
            const double apart = apartDb (smoothOut[half], smoothOut[half + 1]);
            closest = std::min (closest, apart);
            EXPECT_GT (apart, -80.0) << "smoothly, " << 0.5 * half << " to " << 0.5 * (half + 1);
        }
        std::printf ("%s, smooth: the closest half steps differ by %.1f dB below the signal\n", nameOf (channel), -closest);
        EXPECT_FALSE (differ (thd[1][0], thd[0][0])) << "smoothly at 0";
        EXPECT_FALSE (differ (thd[1][20], thd[0][20])) << "smoothly at 10";
        // The top of the travel distorts most. Below it the circuit's distortion need not grow: the
        // second valve's even harmonics cancel the first's, so CLEAN dips around gain 6 and DIRT
        // around gain 4 (even harmonics 12 dB down from gain 0 while the odd ones rise).
        if (channel > 0)
        {
            EXPECT_LT (thd[0][0], thd[0][20]);
            EXPECT_LT (thd[0][10], thd[0][20]);
        }
    }
}

TEST (FactoryChannels, TheDefaultChainKeepsFoldedDistortionFarBelowTheTone)
{
    factorytest::InstalledFactory factory;
    const auto hz = capture::signals::probeFrequencies();
    const auto probe = bufferOf (capture::signals::steppedSweep (hz, capture::probePeak));
    for (int channel = 0; channel < 3; ++channel)
    {
        SCOPED_TRACE (nameOf (channel));
        OnChannel on (channel);
        offline::setParameter (on.processor, "preamp_gain", 8.0f);
        on.settleOn (channel, { 8 });
        const auto out = on.play (probe);
        const int lag = out.latencySamples;
        const auto& b = out.output;
        const auto r = capture::inharmonicEnergy (b.getReadPointer (0) + lag, static_cast<size_t> (b.getNumSamples() - lag), hz, 48000.0);
        std::printf ("%s at gain 8, default chain: the worst step %.1f dB below its tone, at %.0f Hz\n", nameOf (channel), -r.worstDb,
                     r.worstHz);
        EXPECT_LE (r.worstDb, -30.0) << "at " << r.worstHz << " Hz";
    }
}

/** The processor as a sound card and a message loop drive it, with the clock in the test's hands:
    blocks at real-time pace, the 30 Hz timer ticked from the audio clock and the message loop run
    in the time left until each block is due, so that background loads take as much audio time as
    they would live. */
struct PacedHost
{
    explicit PacedHost (AmpProcessor& p, int blockSize = 256) : processor (p), block (blockSize)
    {
        processor.stopTimer();
        processor.setRateAndBufferSizeDetails (rate, block);
        processor.prepareToPlay (rate, block);
        start = std::chrono::steady_clock::now();
    }

    /** Plays the mono input (silence when empty) for n samples and returns channel 0 of the output. */
    std::vector<float> play (int n, const std::function<float (int)>& input = {})
    {
        std::vector<float> out;
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        auto* mm = juce::MessageManager::getInstance();
        for (int done = 0; done < n; done += block)
        {
            for (int i = 0; i < block; ++i)
            {
                const float v = input ? input (played + i) : 0.0f;
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);
            }
            processor.processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
            played += block;
            if ((sinceTick += block) >= rate / 30.0)
            {
                sinceTick -= static_cast<int> (rate / 30.0);
                processor.timerCallback();
            }
            const auto due = start + std::chrono::microseconds (static_cast<long long> (1.0e6 * played / rate));
            while (std::chrono::steady_clock::now() < due)
                mm->runDispatchLoopUntil (1);
        }
        return out;
    }

    static constexpr double rate = 48000.0;
    AmpProcessor& processor;
    int block;
    int played = 0, sinceTick = 0;
    std::chrono::steady_clock::time_point start;
};

/** RMS in dB of each 10 ms window of y from `from` to `to`. */
std::vector<double> windowLevels (const std::vector<float>& y, size_t from, size_t to)
{
    std::vector<double> levels;
    const size_t w = static_cast<size_t> (PacedHost::rate / 100.0);
    for (size_t at = from; at + w <= to && at + w <= y.size(); at += w)
    {
        double sum = 0.0;
        for (size_t i = at; i < at + w; ++i)
            sum += static_cast<double> (y[i]) * y[i];
        levels.push_back (10.0 * std::log10 (sum / static_cast<double> (w) + 1e-30));
    }
    return levels;
}

double levelOf (const std::vector<float>& y, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double> (y[i]) * y[i];
    return 10.0 * std::log10 (sum / static_cast<double> (to - from) + 1e-30);
}

// A steady A1 at -12 dBFS while the channel moves from the default DIRT to DRIVE and then to
// CLEAN, the way a host, MIDI or the lever moves it: the sound never drops out.
TEST (FactoryChannels, ASwitchMidNoteLeavesNoGap)
{
    factorytest::InstalledFactory factory;
    AmpProcessor processor (underwater::product);
    ASSERT_EQ (probe (processor).captured.devices().size(), static_cast<int> (capture::factoryDevices().size()));
    PacedHost host (processor);
    host.play (static_cast<int> (1.5 * host.rate)); // the start: captures load, the cabinet renders
    for (int i = 0; i < 200 && probe (processor).captured.stageModel (0).empty() && probe (processor).captured.stageModel (1).empty(); ++i)
        host.play (host.block * 8);
    const int begin = host.played;
    const auto tone = [begin] (int n) { return 0.25f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * (n - begin) / PacedHost::rate)); };

    std::vector<float> y = host.play (static_cast<int> (1.0 * host.rate), tone);
    std::vector<size_t> switches;
    for (const float channel : { 2.0f, 0.0f, 1.0f }) // DIRT to DRIVE to CLEAN to DIRT
    {
        switches.push_back (y.size());
        ASSERT_TRUE (offline::setParameter (processor, "underwater_channel", channel));
        const auto after = host.play (static_cast<int> (1.2 * host.rate), tone);
        y.insert (y.end(), after.begin(), after.end());
    }

    const size_t settled = static_cast<size_t> (0.3 * host.rate);
    for (size_t k = 0; k < switches.size(); ++k)
    {
        SCOPED_TRACE (k);
        const size_t at = switches[k], next = k + 1 < switches.size() ? switches[k + 1] : y.size();
        const double before = levelOf (y, at - settled, at), after = levelOf (y, next - settled, next);
        ASSERT_GT (std::min (before, after), -40.0);
        const double floor = std::min (before, after) - 6.0;
        const auto levels = windowLevels (y, at, next - settled);
        double lowest = 0.0;
        int below = 0;
        size_t arrived = 0; // the first window after which every one is within 1 dB of the new level
        for (size_t w = 0; w < levels.size(); ++w)
        {
            lowest = std::min (lowest, levels[w] - std::min (before, after));
            below += levels[w] < floor ? 1 : 0;
            if (std::abs (levels[w] - after) > 1.0)
                arrived = w + 1;
        }
        std::printf ("switch %zu: levels %.1f -> %.1f dB, the new level within 1 dB after %zu ms; %d windows of 10 ms more "
                     "than 6 dB below both, the lowest %.1f dB below\n",
                     k, before, after, arrived * 10, below, lowest);
        EXPECT_EQ (below, 0);
    }
}

TEST (FactoryChannels, OfflineRenderFromAFreshHomePlays)
{
    factorytest::InstalledFactory factory;
    const juce::File folder (factory.home.home().string());
    const auto out = folder.getChildFile ("phrase.wav");
    juce::ChildProcess tool;
    ASSERT_TRUE (tool.start (juce::StringArray { MB_OFFLINE_RENDER, "--phrase", "4", "--out", out.getFullPathName() }));
    const auto report = tool.readAllProcessOutput();
    ASSERT_TRUE (tool.waitForProcessToFinish (120000));
    ASSERT_EQ (tool.getExitCode(), 0u) << report;

    double rate = 0.0;
    const auto rendered = offline::readAudioFile (out, rate);
    ASSERT_TRUE (rendered.has_value());
    EXPECT_EQ (rendered->getNumSamples(), 4 * 48000);
    EXPECT_TRUE (mbtest::allFinite (*rendered));
    EXPECT_GT (rendered->getMagnitude (0, 0, rendered->getNumSamples()), 0.05f) << report;
}
} // namespace
