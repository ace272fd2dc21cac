// The built VST3 and LV2 plug-ins in a host of our own on JUCE's plug-in hosting: each is found by
// a scan, instantiated, and checked against the processor itself, which mb_offline_render runs in
// a separate process (the plug-ins carry their own JUCE, this host another one): the parameter
// list, the output for a bass phrase at two rates and several block sizes, the state through the
// host's state calls, and the editor opened in a window and closed again.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "HostKit.h"
#include "testkit/AllocationGuard.h"
#include "testkit/XlibSetup.h"

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <thread>

namespace
{
using namespace mbtest::hosting;

/** Silence before the phrase, in the offline renderer and in the hosts: long enough for the
    capture's background build, its hand-over to the audio thread and its fade-in. */
constexpr double settleSeconds = 2.0;

/** One parameter of the processor, as mb_offline_render --describe writes it. */
struct Described
{
    juce::String id, name, label;
    double start = 0, end = 0, defaultReal = 0, valueReal = 0;
    float defaultNormalised = 0, valueNormalised = 0;
    int steps = 0;
    bool boolean = false, discrete = false;
    juce::String textAt0, textAt1;
};

/** The home every process of this test shares: a user device of one tiny capture and an empty
    factory folder, so that the plug-ins and the offline renderer find the same files. */
struct Home
{
    juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("mb-plugin-host", "");
    juce::File factory = root.getChildFile ("factory");

    Home()
    {
        makeHome (root);
        root.getChildFile ("usr-share").createDirectory();
        ::setenv ("XDG_DATA_DIRS", root.getChildFile ("usr-share").getFullPathName().toRawUTF8(), 1);
        factory.createDirectory();
        const auto device = root.getChildFile (".config/Heron's Wake/Amps/Marigold Bass/Devices/Tiny Bass");
        device.createDirectory();
        device.getChildFile ("rig.json").replaceWithText (
            R"({"format":"zephyrrig","rig_id":"tiny-bass","name":"Tiny Bass","chain":[{"kind":"nam","files":[{"file":"a.nam"}]}]})");
        device.getChildFile ("a.nam").replaceWithText (
            R"({"version":"0.5.4","architecture":"Linear","config":{"receptive_field":3,"bias":false},"weights":[0.9,0.2,-0.1],"sample_rate":48000})");
    }
    ~Home() { root.deleteRecursively(); }
};

Home* home = nullptr;

/** The processor's parameter settings that every comparison uses: a few off their defaults, and
    the stages whose sound would depend on when the phrase starts (the chorus's free-running LFO,
    the cabinet, which renders in the background) switched off. */
const juce::StringArray settings { "cab_on=0", "chorus_on=0", "comp_ratio=6", "out_trim=-3",
                                   "gate_on=1" };

struct Reference
{
    juce::AudioBuffer<float> output;
    int latency = -1;
    std::vector<Described> parameters;
    juce::String report;
};

/** The processor run offline by mb_offline_render on the phrase, with the settings. */
Reference renderReference (const juce::AudioBuffer<float>& phrase, double rate, int block)
{
    const auto dir = home->root.getChildFile ("reference");
    dir.createDirectory();
    const auto in = dir.getChildFile ("phrase.wav"), out = dir.getChildFile ("out.wav"), list = dir.getChildFile ("params.txt");
    Reference ref;
    if (! writeWav (in, phrase, rate))
        return ref;
    juce::StringArray args { MB_OFFLINE_RENDER, "--in", in.getFullPathName(), "--out", out.getFullPathName(),
                             "--block", juce::String (block), "--rate", juce::String (rate), "--home", home->root.getFullPathName(),
                             "--factory", home->factory.getFullPathName(), "--describe", list.getFullPathName(),
                             "--settle", juce::String (settleSeconds) };
    for (const auto& s : settings)
        args.addArray ({ "--set", s });
    juce::ChildProcess tool;
    if (! tool.start (args))
        return ref;
    ref.report = tool.readAllProcessOutput();
    if (! tool.waitForProcessToFinish (60000) || tool.getExitCode() != 0)
        return ref;
    for (const auto& line : juce::StringArray::fromLines (ref.report))
        if (line.startsWith ("latency "))
            ref.latency = line.fromFirstOccurrenceOf (" ", false, false).getIntValue();
    ref.output = readWav (out);
    for (const auto& line : juce::StringArray::fromLines (list.loadFileAsString()))
    {
        juce::StringArray f;
        f.addTokens (line, "\t", "");
        if (f.size() != 14)
            continue;
        ref.parameters.push_back ({ f[0], f[1], f[2], f[3].getDoubleValue(), f[4].getDoubleValue(), f[5].getDoubleValue(),
                                    f[6].getDoubleValue(), f[7].getFloatValue(), f[8].getFloatValue(), f[9].getIntValue(),
                                    f[10] == "1", f[11] == "1", f[12], f[13] });
    }
    return ref;
}

/** The one reference of each rate and block size, rendered on first use. */
const Reference& reference (double rate, int block)
{
    static std::map<std::pair<int, int>, Reference> cache;
    const auto key = std::make_pair (static_cast<int> (rate), block);
    auto it = cache.find (key);
    if (it == cache.end())
        it = cache.emplace (key, renderReference (bassPhrase (rate, 1.4), rate, block)).first;
    return it->second;
}

/** The value the host shows for the processor's default (or current) value. */
float hostedValue (const FormatCase& format, const Described& d, bool current)
{
    if (! format.linearRange)
        return current ? d.valueNormalised : d.defaultNormalised;
    return static_cast<float> (((current ? d.valueReal : d.defaultReal) - d.start) / (d.end - d.start));
}

class PluginHost : public HostedPlugin
{
protected:

    /** The hosted parameters of the processor's parameters, in its order (null for one the host
        lacks); the wrappers' own (a VST3's MIDI controllers, an LV2's "enabled" port) are left out. */
    std::vector<juce::AudioProcessorParameter*> hostedParameters (juce::AudioPluginInstance& instance, const Reference& ref)
    {
        std::map<juce::String, juce::AudioProcessorParameter*> byId;
        for (auto* p : instance.getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
                byId[hosted->getParameterID()] = p;
        std::vector<juce::AudioProcessorParameter*> list;
        for (const auto& d : ref.parameters)
        {
            const auto it = byId.find (format().hostedId (d.id));
            list.push_back (it == byId.end() ? nullptr : it->second);
        }
        return list;
    }

    void applySettings (juce::AudioPluginInstance& instance, const Reference& ref)
    {
        const auto hosted = hostedParameters (instance, ref);
        for (size_t i = 0; i < hosted.size(); ++i)
            if (hosted[i] != nullptr && ref.parameters[i].valueNormalised != ref.parameters[i].defaultNormalised
                && std::abs (hosted[i]->getValue() - hostedValue (format(), ref.parameters[i], true)) > 1.0e-6f)
                hosted[i]->setValueNotifyingHost (hostedValue (format(), ref.parameters[i], true));
    }

    /** How a host runs the instance: through JUCE's hosting by default, or a host of its own. */
    struct Runner
    {
        std::function<void()> prepare, release;
        std::function<void (juce::AudioBuffer<float>&)> process;
        /** The input channels the host feeds with the phrase (the rest stay silent), -1 for all. */
        int fed = -1;
    };

    static Runner juceRunner (juce::AudioPluginInstance& instance, double rate, int block, bool allBuses = true)
    {
        auto midi = std::make_shared<juce::MidiBuffer>();
        return { [&instance, rate, block, allBuses] {
                    if (allBuses)
                        instance.enableAllBuses();
                    instance.setRateAndBufferSizeDetails (rate, block);
                    instance.prepareToPlay (rate, block);
                },
                 [&instance] { instance.releaseResources(); },
                 [&instance, midi] (juce::AudioBuffer<float>& b) {
                     instance.processBlock (b, *midi);
                     midi->clear();
                 } };
    }

    /** Plays the phrase after the settling silence; the output of the phrase's samples. */
    juce::AudioBuffer<float> play (juce::AudioPluginInstance& instance, const Reference& ref, const juce::AudioBuffer<float>& phrase,
                                   double rate, int block)
    {
        return play (instance, ref, phrase, rate, block, juceRunner (instance, rate, block));
    }

    juce::AudioBuffer<float> play (juce::AudioPluginInstance& instance, const Reference& ref, const juce::AudioBuffer<float>& phrase,
                                   double rate, int block, const Runner& runner)
    {
        runner.prepare();
        const int channels = std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (channels, block);

        // A host may make the plug-in anew in prepareToPlay and hand it the state it had (JUCE's
        // LV2 host does), and the processor applies a restore on its message thread a little
        // later, over whatever was set meanwhile: the settings go in, with silence played, until
        // the plug-in has shown them all for half a second.
        const auto hosted = hostedParameters (instance, ref);
        const auto showsSettings = [&] {
            for (size_t i = 0; i < hosted.size(); ++i)
                if (hosted[i] != nullptr && std::abs (hosted[i]->getValue() - hostedValue (format(), ref.parameters[i], true)) > 1.0e-6f)
                    return false;
            return true;
        };
        const auto applied = std::chrono::steady_clock::now();
        auto showingSince = applied;
        for (;;)
        {
            const auto now = std::chrono::steady_clock::now();
            if (! showsSettings())
                showingSince = now;
            if ((now - showingSince > std::chrono::milliseconds (500) && now - applied > std::chrono::milliseconds (800))
                || now - applied > std::chrono::seconds (8))
                break;
            applySettings (instance, ref);
            buffer.clear();
            runner.process (buffer);
            pumpMessages (5);
        }
        EXPECT_TRUE (showsSettings());
        // Silence of the offline renderer's settling, in its blocks (the resampling of the capture
        // keeps a phase that counts samples), spread over enough wall time for the plug-in's
        // background loads (the capture) to land.
        const int settle = static_cast<int> (std::lround (settleSeconds * rate));
        const int settleBlocks = (settle + block - 1) / block;
        const auto start = std::chrono::steady_clock::now();
        for (int done = 0, k = 1; done < settle; ++k)
        {
            const int n = std::min (block, settle - done);
            buffer.setSize (channels, n, false, false, true);
            buffer.clear();
            runner.process (buffer);
            done += n;
            // The host's message loop runs meanwhile: the plug-in's messages and timer run on it.
            const auto until = start + std::chrono::microseconds (1500000LL * k / settleBlocks);
            do
                pumpMessages (1);
            while (std::chrono::steady_clock::now() < until);
        }
        juce::AudioBuffer<float> out (instance.getTotalNumOutputChannels(), phrase.getNumSamples());
        for (int pos = 0; pos < phrase.getNumSamples(); pos += block)
        {
            const int n = std::min (block, phrase.getNumSamples() - pos);
            buffer.setSize (channels, n, false, false, true);
            buffer.clear();
            for (int c = 0; c < instance.getTotalNumInputChannels() && (runner.fed < 0 || c < runner.fed); ++c)
                buffer.copyFrom (c, 0, phrase, 0, pos, n);
            runner.process (buffer);
            for (int c = 0; c < out.getNumChannels(); ++c)
                out.copyFrom (c, pos, buffer, c, 0, n);
        }
        EXPECT_TRUE (showsSettings()) << "the settings changed while the phrase played";
        runner.release();
        return out;
    }
};

TEST_P (PluginHost, ScanFindsTheProduct)
{
    EXPECT_EQ (description.name, "Marigold Bass");
    EXPECT_EQ (description.manufacturerName, "Heron's Wake");
    EXPECT_EQ (description.pluginFormatName, format().name);
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);
    if (juce::String (format().name) == "VST3")
    {
        EXPECT_EQ (description.version, "1.0.0");
    }
}

TEST_P (PluginHost, ParametersAreTheProcessors)
{
    const auto& ref = reference (48000.0, 256);
    ASSERT_FALSE (ref.parameters.empty()) << ref.report;
    auto instance = instantiate (48000.0, 256);
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "Marigold Bass");
    const auto hosted = hostedParameters (*instance, ref);
    int extra = 0;
    for (auto* p : instance->getParameters())
        if (std::find (hosted.begin(), hosted.end(), p) == hosted.end())
        {
            // The wrappers' own parameters: the MIDI controllers a VST3 maps, and the standard
            // "enabled" port of an LV2 (the host's bypass switch).
            const auto id = dynamic_cast<juce::HostedAudioProcessorParameter*> (p)->getParameterID();
            if (format().linearRange)
                EXPECT_EQ (id, "sym:enabled");
            else
                EXPECT_TRUE (p->getName (1024).startsWith ("MIDI CC ")) << p->getName (1024);
            ++extra;
        }
    EXPECT_EQ (extra, format().linearRange ? 1 : 16 * 130);

    for (size_t i = 0; i < hosted.size(); ++i)
    {
        const auto& d = ref.parameters[i];
        SCOPED_TRACE (d.id.toStdString());
        ASSERT_NE (hosted[i], nullptr);
        auto* p = hosted[i];
        EXPECT_EQ (p->getName (1024), d.name);
        EXPECT_NEAR (p->getDefaultValue(), hostedValue (format(), d, false), 1.0e-6);
        EXPECT_NEAR (p->getValue(), hostedValue (format(), d, false), 1.0e-6);
        if (p->isDiscrete())
        {
            EXPECT_EQ (p->getNumSteps(), d.steps);
        }
        if (! format().linearRange)
        {
            // The VST3 host reads the processor's own texts and unit.
            EXPECT_EQ (p->isDiscrete(), d.discrete);
            EXPECT_EQ (p->getText (0.0f, 1024), d.textAt0);
            EXPECT_EQ (p->getText (1.0f, 1024), d.textAt1);
            EXPECT_EQ (p->getLabel(), d.label);
        }
        else if (p->isBoolean() || d.boolean || ! p->getAllValueStrings().isEmpty())
        {
            EXPECT_EQ (p->isBoolean(), d.boolean);
            // The LV2 description names the choices and switch positions by the processor's texts ...
            EXPECT_EQ (p->getText (0.0f, 1024), d.textAt0);
            EXPECT_EQ (p->getText (1.0f, 1024), d.textAt1);
        }
        else
        {
            // ... and gives every other parameter its real range.
            EXPECT_NEAR (p->getText (0.0f, 1024).getDoubleValue(), d.start, 1.0e-4 * std::max (1.0, std::abs (d.start)))
                << p->getText (0.0f, 1024);
            EXPECT_NEAR (p->getText (1.0f, 1024).getDoubleValue(), d.end, 1.0e-4 * std::max (1.0, std::abs (d.end)))
                << p->getText (1.0f, 1024);
        }
    }
}

struct PlayCase
{
    double rate;
    int block;
    /** The largest difference allowed from the offline processor. At 48 kHz the capture runs at
        its own rate and the output is the same. At 44.1 kHz the capture's rate converters take
        their phase from the block in which the background-built model is handed to the audio
        thread, which no host controls: two offline runs of the same input differ by up to about
        1e-5 there, so the bound is that of the converter, 3e-5 (-90 dB). */
    double tolerance;
};

TEST_P (PluginHost, PlaysLikeTheOfflineProcessor)
{
    for (const auto& c : { PlayCase { 48000.0, 32, 1.0e-6 }, PlayCase { 48000.0, 256, 1.0e-6 }, PlayCase { 48000.0, 1000, 1.0e-6 },
                           PlayCase { 44100.0, 64, 3.0e-5 }, PlayCase { 44100.0, 1024, 3.0e-5 } })
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, blocks of " + juce::String (c.block));
        const auto& ref = reference (c.rate, c.block);
        ASSERT_EQ (ref.output.getNumChannels(), 2) << ref.report;
        auto instance = instantiate (c.rate, c.block);
        ASSERT_NE (instance, nullptr);
        const auto phrase = bassPhrase (c.rate, 1.4);
        const auto out = play (*instance, ref, phrase, c.rate, c.block);
        EXPECT_EQ (instance->getLatencySamples(), ref.latency);
        ASSERT_EQ (out.getNumChannels(), 2);
        ASSERT_EQ (out.getNumSamples(), ref.output.getNumSamples());
        double worst = 0.0, energy = 0.0;
        int worstAt = -1;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = ref.latency; i < out.getNumSamples(); ++i)
            {
                const double d = std::abs (static_cast<double> (out.getSample (ch, i)) - ref.output.getSample (ch, i));
                energy += static_cast<double> (ref.output.getSample (ch, i)) * ref.output.getSample (ch, i);
                if (d > worst)
                    worst = d, worstAt = i;
            }
        EXPECT_GT (energy, 1.0) << "the reference is silent";
        EXPECT_LE (worst, c.tolerance) << "at sample " << worstAt;
        if (worst > c.tolerance)
        {
            const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("artefacts");
            folder.createDirectory();
            const auto name = juce::String (format().name) + "-" + juce::String (c.rate) + "-" + juce::String (c.block);
            writeWav (folder.getChildFile (name + "-plugin.wav"), out, c.rate);
            writeWav (folder.getChildFile (name + "-offline.wav"), ref.output, c.rate);
        }
    }
}

TEST_P (PluginHost, BothBypassesBypass)
{
    // The processor's own "Bypass", set by the host as any parameter, and the host's bypass (an
    // LV2's Enabled port, the VST3's bypass parameter): the output is the dry input, lined up with
    // the reported latency.
    const double rate = 48000.0;
    const int block = 256;
    const auto phrase = bassPhrase (rate, 1.4);
    for (const bool own : { true, false })
    {
        // A VST3's host bypass is the processor's "Bypass" itself.
        if (! own && ! format().linearRange)
            continue;
        SCOPED_TRACE (own ? "its Bypass parameter" : "the host's bypass");
        auto ref = reference (rate, block);
        ASSERT_FALSE (ref.parameters.empty()) << ref.report;
        auto instance = instantiate (rate, block);
        ASSERT_NE (instance, nullptr);
        if (own)
        {
            const auto bypass = std::find_if (ref.parameters.begin(), ref.parameters.end(), [] (const Described& d) { return d.id == "bypass"; });
            ASSERT_NE (bypass, ref.parameters.end());
            bypass->valueNormalised = 1.0f;
            bypass->valueReal = bypass->end;
        }
        auto runner = juceRunner (*instance, rate, block);
        if (! own)
        {
            // Once prepared: JUCE's LV2 hosting makes the plug-in anew there, its ports reset.
            auto* hostBypass = instance->getBypassParameter();
            ASSERT_NE (hostBypass, nullptr);
            runner.prepare = [prepare = runner.prepare, hostBypass] {
                prepare();
                hostBypass->setValueNotifyingHost (1.0f);
            };
        }
        const auto out = play (*instance, ref, phrase, rate, block, runner);
        if (! own)
        {
            EXPECT_EQ (instance->getBypassParameter()->getValue(), 1.0f);
        }
        const int latency = instance->getLatencySamples();
        EXPECT_EQ (latency, ref.latency);
        for (int ch = 0; ch < out.getNumChannels(); ++ch)
        {
            double worst = 0.0;
            for (int i = latency; i < out.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (static_cast<double> (out.getSample (ch, i)) - phrase.getSample (0, i - latency)));
            EXPECT_LE (worst, 1.0e-6) << "output " << ch + 1;
        }
    }
}

TEST_P (PluginHost, StateRoundTripsThroughTheHost)
{
    const auto& ref = reference (48000.0, 256);
    ASSERT_FALSE (ref.parameters.empty()) << ref.report;
    juce::MemoryBlock saved;
    std::vector<float> values;
    {
        auto first = instantiate (48000.0, 256);
        ASSERT_NE (first, nullptr);
        play (*first, ref, bassPhrase (48000.0, 0.1), 48000.0, 256);
        pumpMessages (300); // the processor rebuilds its saved state on its timer
        first->getStateInformation (saved);
        for (auto* p : hostedParameters (*first, ref))
            values.push_back (p != nullptr ? p->getValue() : -1.0f);
    }
    ASSERT_GT (saved.getSize(), 0u);
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_NEAR (values[i], hostedValue (format(), ref.parameters[i], true), 1.0e-6) << ref.parameters[i].id;

    // Restored into a second instance that is already playing, at another rate, as a host
    // restores a project.
    auto second = instantiate (44100.0, 512);
    ASSERT_NE (second, nullptr);
    second->enableAllBuses();
    second->prepareToPlay (44100.0, 512);
    second->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    const auto hosted = hostedParameters (*second, ref);
    // The processor applies a restore on its message thread; the host sees the values when they
    // land (an LV2 reports them from its next runs).
    juce::AudioBuffer<float> silence (2, 512);
    juce::MidiBuffer midi;
    for (int waited = 0; waited < 5000; waited += 10)
    {
        bool all = true;
        for (size_t i = 0; i < hosted.size() && all; ++i)
            all = hosted[i] != nullptr && std::abs (hosted[i]->getValue() - values[i]) <= 1.0e-6f;
        if (all)
            break;
        silence.clear();
        second->processBlock (silence, midi);
        pumpMessages (10);
    }
    for (size_t i = 0; i < hosted.size(); ++i)
    {
        ASSERT_NE (hosted[i], nullptr);
        EXPECT_NEAR (hosted[i]->getValue(), values[i], 1.0e-6) << ref.parameters[i].id;
    }
}

TEST_P (PluginHost, BypassSurvivesAReopenedSession)
{
    // Bypassed through the host (the VST3's bypass parameter, the LV2's own Bypass), the host's
    // project saved and reopened into a new instance: the input passes through, lined up with the
    // reported latency, and the bypass reads on.
    const double rate = 48000.0;
    const int block = 256;
    const auto& ref = reference (rate, block);
    ASSERT_FALSE (ref.parameters.empty()) << ref.report;
    const auto bypassOf = [&] (juce::AudioPluginInstance& instance) {
        const auto hosted = hostedParameters (instance, ref);
        const auto it = std::find_if (ref.parameters.begin(), ref.parameters.end(), [] (const Described& d) { return d.id == "bypass"; });
        auto* own = it != ref.parameters.end() ? hosted[static_cast<size_t> (it - ref.parameters.begin())] : nullptr;
        // A VST3 host's bypass switch is the plug-in's Bypass itself.
        if (! format().linearRange)
        {
            EXPECT_EQ (own, instance.getBypassParameter());
        }
        return own;
    };
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, block);
    const auto runFor = [&] (juce::AudioPluginInstance& instance, int milliseconds, const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
        while (std::chrono::steady_clock::now() < until && ! (done != nullptr && done()))
        {
            buffer.clear();
            instance.processBlock (buffer, midi);
            pumpMessages (5);
        }
    };

    juce::MemoryBlock saved;
    {
        auto first = instantiate (rate, block);
        ASSERT_NE (first, nullptr);
        juceRunner (*first, rate, block).prepare();
        auto* bypass = bypassOf (*first);
        ASSERT_NE (bypass, nullptr);
        bypass->setValueNotifyingHost (1.0f);
        runFor (*first, 800, nullptr); // the plug-in writes its state a few ticks after a change
        ASSERT_EQ (bypass->getValue(), 1.0f);
        first->getStateInformation (saved);
        first->releaseResources();
    }

    auto second = instantiate (rate, block);
    ASSERT_NE (second, nullptr);
    juceRunner (*second, rate, block).prepare();
    second->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    auto* bypass = bypassOf (*second);
    ASSERT_NE (bypass, nullptr);
    runFor (*second, 5000, [bypass] { return bypass->getValue() == 1.0f; });
    EXPECT_EQ (bypass->getValue(), 1.0f);
    runFor (*second, 1500, nullptr);

    const auto phrase = bassPhrase (rate, 1.4);
    const int latency = second->getLatencySamples();
    EXPECT_EQ (latency, ref.latency);
    double worst = 0.0;
    for (int pos = 0; pos < phrase.getNumSamples(); pos += block)
    {
        const int n = std::min (block, phrase.getNumSamples() - pos);
        buffer.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, phrase, 0, pos, n);
        second->processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
            {
                const int at = pos + i - latency;
                const double dry = at >= 0 ? phrase.getSample (0, at) : 0.0;
                worst = std::max (worst, std::abs (static_cast<double> (buffer.getSample (c, i)) - dry));
            }
    }
    EXPECT_LE (worst, 1.0e-6) << "the reopened instance does not pass its input through";
    second->releaseResources();
}

TEST_P (PluginHost, TheDefaultPresetSetsEveryParameterToItsDefault)
{
    // The LV2 lists one preset, "Default": chosen in a host, it puts every parameter back to its
    // default, whatever had moved (the input trim and the bypass too).
    if (! format().linearRange)
        GTEST_SKIP() << "the VST3 lists no presets";
    const double rate = 48000.0;
    const int block = 256;
    const auto& ref = reference (rate, block);
    ASSERT_FALSE (ref.parameters.empty()) << ref.report;
    auto instance = instantiate (rate, block);
    ASSERT_NE (instance, nullptr);
    juceRunner (*instance, rate, block).prepare();
    ASSERT_EQ (instance->getNumPrograms(), 1);
    ASSERT_EQ (instance->getProgramName (0), "Default");
    const auto hosted = hostedParameters (*instance, ref);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, block);
    const auto runUntil = [&] (int milliseconds, const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
        while (std::chrono::steady_clock::now() < until && ! done())
        {
            buffer.clear();
            instance->processBlock (buffer, midi);
            pumpMessages (5);
        }
    };
    const auto atDefaults = [&] {
        for (size_t i = 0; i < hosted.size(); ++i)
            if (hosted[i] == nullptr || std::abs (hosted[i]->getValue() - hostedValue (format(), ref.parameters[i], false)) > 1.0e-6f)
                return false;
        return true;
    };
    // The host's own preparation makes the plug-in anew; its state lands first.
    runUntil (800, [] { return false; });
    const std::map<juce::String, float> moved { { "in_trim", 1.0f }, { "out_trim", 0.0f }, { "gate_on", 1.0f }, { "chorus_on", 0.0f },
                                                { "comp_ratio", 1.0f }, { "preamp_smooth", 0.0f }, { "bypass", 1.0f } };
    for (size_t i = 0; i < hosted.size(); ++i)
        if (const auto it = moved.find (ref.parameters[i].id); it != moved.end() && hosted[i] != nullptr)
            hosted[i]->setValueNotifyingHost (it->second);
    runUntil (800, [] { return false; });
    ASSERT_FALSE (atDefaults());

    instance->setCurrentProgram (0);
    runUntil (5000, atDefaults);
    for (size_t i = 0; i < hosted.size(); ++i)
    {
        ASSERT_NE (hosted[i], nullptr);
        EXPECT_NEAR (hosted[i]->getValue(), hostedValue (format(), ref.parameters[i], false), 1.0e-6f) << ref.parameters[i].id;
    }
    instance->releaseResources();
}

/** A VST3 host of its own on the plug-in's interfaces, as Ardour runs a two-channel plug-in on a
    mono track with strict I/O: it sets a mono arrangement on both sides but hands over two
    channels per bus, the first processed in place, the second input silent and the second
    output unconnected. */
struct MonoTrackHost
{
    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    juce::AudioBuffer<float> spare;

    MonoTrackHost (juce::AudioPluginInstance& instance, double rate, int block) : spare (2, block)
    {
        struct Finder : juce::ExtensionsVisitor
        {
            void* found = nullptr;
            void visitVST3Client (const VST3Client& client) override { found = client.getIComponentPtr(); }
        } finder;
        instance.getExtensions (finder);
        component = static_cast<Steinberg::Vst::IComponent*> (finder.found);
        if (component == nullptr || component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, (void**) &processor) != Steinberg::kResultOk)
            return;
        component->activateBus (Steinberg::Vst::kAudio, Steinberg::Vst::kInput, 0, true);
        component->activateBus (Steinberg::Vst::kAudio, Steinberg::Vst::kOutput, 0, true);
        Steinberg::Vst::SpeakerArrangement mono = Steinberg::Vst::SpeakerArr::kMono, monoOut = mono;
        processor->setBusArrangements (&mono, 1, &monoOut, 1);
        Steinberg::Vst::ProcessSetup setup { Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32, block, rate };
        processor->setupProcessing (setup);
        component->setActive (true);
        processor->setProcessing (true);
    }

    ~MonoTrackHost()
    {
        if (processor == nullptr)
            return;
        processor->setProcessing (false);
        component->setActive (false);
        processor->release();
    }

    /** Runs a block; channel 0 of the buffer is the track's one channel. */
    void process (juce::AudioBuffer<float>& buffer)
    {
        const int n = buffer.getNumSamples();
        spare.clear();
        float* ins[] = { buffer.getWritePointer (0), spare.getWritePointer (0) };
        float* outs[] = { buffer.getWritePointer (0), spare.getWritePointer (1) };
        Steinberg::Vst::AudioBusBuffers in, out;
        in.numChannels = out.numChannels = 2;
        in.channelBuffers32 = ins;
        out.channelBuffers32 = outs;
        Steinberg::Vst::ProcessData data;
        data.processMode = Steinberg::Vst::kRealtime;
        data.symbolicSampleSize = Steinberg::Vst::kSample32;
        data.numSamples = n;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &in;
        data.outputs = &out;
        processor->process (data);
        for (int c = 1; c < buffer.getNumChannels(); ++c)
            buffer.copyFrom (c, 0, spare, 1, 0, n);
    }
};

TEST_P (PluginHost, EveryLayoutPlaysTheFirstChannel)
{
    // A bass DI is one channel: whatever channels the host gives the plug-in, each output plays
    // what the left output of the stereo plug-in plays.
    const double rate = 48000.0;
    const int block = 256;
    const auto& ref = reference (rate, block);
    ASSERT_EQ (ref.output.getNumChannels(), 2) << ref.report;
    const auto phrase = bassPhrase (rate, 1.4);
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();
    struct Layout
    {
        const char* name;
        juce::AudioChannelSet in, out;
        bool ownHost;
    };
    std::vector<Layout> layouts { { "stereo in, input 2 silent", stereo, stereo, false } };
    if (! format().linearRange)
        // The LV2's ports are fixed (a mono host feeds the second input silence, as above); a
        // VST3 host may choose any arrangement.
        layouts.insert (layouts.end(), { { "1 in, 1 out", mono, mono, false },
                                         { "1 in, 2 out", mono, stereo, false },
                                         { "2 in, 1 out", stereo, mono, false },
                                         { "mono arrangement, only the first output connected", mono, mono, true } });
    for (const auto& layout : layouts)
    {
        SCOPED_TRACE (layout.name);
        auto instance = instantiate (rate, block);
        ASSERT_NE (instance, nullptr);
        juce::AudioBuffer<float> out;
        if (layout.ownHost)
        {
            // The settings go in through JUCE's hosting first; then the host of its own plays.
            play (*instance, ref, bassPhrase (rate, 0.1), rate, block);
            auto host = std::make_shared<MonoTrackHost> (*instance, rate, block);
            ASSERT_NE (host->processor, nullptr);
            Runner runner { [] {}, [] {}, [host] (juce::AudioBuffer<float>& b) { host->process (b); }, 1 };
            out = play (*instance, ref, phrase, rate, block, runner);
            out.setSize (1, out.getNumSamples(), true);
        }
        else
        {
            juce::AudioProcessor::BusesLayout wanted;
            wanted.inputBuses.add (layout.in);
            wanted.outputBuses.add (layout.out);
            ASSERT_TRUE (instance->setBusesLayout (wanted));
            auto runner = juceRunner (*instance, rate, block, false);
            runner.fed = 1;
            out = play (*instance, ref, phrase, rate, block, runner);
            ASSERT_EQ (out.getNumChannels(), layout.out.size());
        }
        ASSERT_EQ (out.getNumSamples(), ref.output.getNumSamples());
        for (int ch = 0; ch < out.getNumChannels(); ++ch)
        {
            double worst = 0.0, energy = 0.0;
            for (int i = ref.latency; i < out.getNumSamples(); ++i)
            {
                worst = std::max (worst, std::abs (static_cast<double> (out.getSample (ch, i)) - ref.output.getSample (0, i)));
                energy += static_cast<double> (out.getSample (ch, i)) * out.getSample (ch, i);
            }
            EXPECT_GT (energy, 1.0) << "output " << ch + 1 << " is silent";
            EXPECT_LE (worst, 1.0e-6) << "output " << ch + 1;
        }
    }
}

/** The LV2 in a host of its own on the plug-in's C interface, as jalv and Ardour run it: such a
    host knows a patch parameter's value only from what the plug-in sends it, so the values the
    plug-in reports are all it shows. */
class BareLv2Host
{
public:
    static constexpr int block = 256;
    /** The ports JUCE's wrapper declares: four audio, then the two atom sequences, the latency,
        free-wheeling and enabled ports. */
    enum Port { audioIn1, audioIn2, audioOut1, audioOut2, eventsIn, eventsOut, latency, freeWheeling, enabled };

    /** notifyBytes: the capacity of the notify port the host hands over each block. */
    explicit BareLv2Host (size_t notifyBytes = 65536) : eventsOutBuffer ((notifyBytes + 7) / 8)
    {
        const auto bundle = juce::File (MB_LV2_FOLDER).getChildFile ("Marigold Bass.lv2");
        library = ::dlopen (bundle.getChildFile ("Marigold Bass.so").getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        auto* entry = library != nullptr ? reinterpret_cast<const LV2_Descriptor* (*) (uint32_t)> (::dlsym (library, "lv2_descriptor")) : nullptr;
        descriptor = entry != nullptr ? entry (0) : nullptr;
        if (descriptor == nullptr)
            return;
        options[0] = { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urid (LV2_ATOM__Int), &blockLength };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        handle = descriptor->instantiate (descriptor, 48000.0, (bundle.getFullPathName() + "/").toRawUTF8(), features);
        if (handle == nullptr)
            return;
        for (int p = audioIn1; p <= audioOut2; ++p)
            descriptor->connect_port (handle, static_cast<uint32_t> (p), audio[p].data());
        descriptor->connect_port (handle, eventsIn, eventsInBuffer.data());
        descriptor->connect_port (handle, eventsOut, eventsOutBuffer.data());
        descriptor->connect_port (handle, latency, &latencyValue);
        descriptor->connect_port (handle, freeWheeling, &freeWheelingValue);
        descriptor->connect_port (handle, enabled, &enabledValue);
        if (descriptor->activate != nullptr)
            descriptor->activate (handle);
    }

    ~BareLv2Host()
    {
        // The library stays loaded: JUCE's hosting holds it too, and a JUCE module unloaded
        // mid-process leaves its message thread behind.
        if (handle == nullptr)
            return;
        if (descriptor->deactivate != nullptr)
            descriptor->deactivate (handle);
        descriptor->cleanup (handle);
    }

    bool loaded() const { return handle != nullptr; }

    /** Runs silent blocks for about as long, collecting the parameter values the plug-in sends. */
    void runFor (int milliseconds)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
        while (std::chrono::steady_clock::now() < until)
        {
            runBlock();
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    /** Runs blocks until the plug-in's reports satisfy `done`, for at most `milliseconds`: a
        restore lands on the plug-in's message thread, whose report of the values says when. */
    bool runUntil (const std::function<bool()>& done, int milliseconds = 20000)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
        while (! done())
        {
            if (std::chrono::steady_clock::now() >= until)
                return false;
            runBlock();
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        return true;
    }

    /** Runs one silent block with the messages queued for it; returns the heap allocations the
        plug-in made on this thread during the block. */
    std::uint64_t runBlock()
    {
        auto* in = reinterpret_cast<LV2_Atom_Sequence*> (eventsInBuffer.data());
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (in), eventsInBuffer.size() * sizeof (std::uint64_t));
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        for (const auto& message : queued)
        {
            lv2_atom_forge_frame_time (&forge, 0);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object (&forge, &object, 0, urid (message.set ? LV2_PATCH__Set : LV2_PATCH__Get));
            if (message.id.isNotEmpty())
            {
                lv2_atom_forge_key (&forge, urid (LV2_PATCH__property));
                lv2_atom_forge_urid (&forge, urid ((MB_LV2_URI ":" + message.id).toRawUTF8()));
            }
            if (message.set)
            {
                lv2_atom_forge_key (&forge, urid (LV2_PATCH__value));
                lv2_atom_forge_float (&forge, message.value);
            }
            lv2_atom_forge_pop (&forge, &object);
        }
        lv2_atom_forge_pop (&forge, &sequence);
        queued.clear();
        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (eventsOutBuffer.data());
        out->atom = { static_cast<uint32_t> (eventsOutBuffer.size() * sizeof (std::uint64_t) - sizeof (LV2_Atom)), urid (LV2_ATOM__Chunk) };
        std::uint64_t allocations = 0;
        {
            mbtest::AllocationGuard guard;
            descriptor->run (handle, block);
            allocations = guard.count();
        }
        readPatchSets (*out);
        return allocations;
    }

    /** Queues a patch:Get for the next block: of one parameter, or of all with no id. */
    void ask (const juce::String& id = {}) { queued.push_back ({ false, id, 0.0f }); }
    /** Queues a patch:Set of a parameter's real value for the next block. */
    void set (const juce::String& id, float value) { queued.push_back ({ true, id, value }); }

    /** The last value the plug-in reported for each parameter, by id. */
    std::map<juce::String, float> reported;

    /** The plug-in's state, as a host keeps it in a saved project. */
    struct Stored
    {
        std::string key;
        std::vector<char> value;
        uint32_t type = 0, flags = 0;
    };

    std::vector<Stored> store()
    {
        std::vector<Stored> saved;
        std::pair<BareLv2Host*, std::vector<Stored>*> target { this, &saved };
        if (auto* state = stateInterface())
            state->save (handle, [] (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t flags) {
                auto& self = *static_cast<std::pair<BareLv2Host*, std::vector<Stored>*>*> (h);
                const auto* bytes = static_cast<const char*> (value);
                self.second->push_back ({ self.first->uris[key - 1], { bytes, bytes + size }, type, flags });
                return LV2_STATE_SUCCESS;
            }, &target, 0, features);
        return saved;
    }

    /** Whether a saved state holds this real value for the parameter: the plug-in writes its state
        on its message thread a few ticks after a change, so a host saving at once can get the one
        before. */
    static bool holds (const std::vector<Stored>& saved, const juce::String& id, float value)
    {
        const std::function<bool (const juce::XmlElement&)> find = [&] (const juce::XmlElement& e) {
            if (e.getStringAttribute ("id") == id && e.hasAttribute ("value")
                && std::abs (e.getDoubleAttribute ("value") - value) < 1.0e-4)
                return true;
            for (const auto* child : e.getChildIterator())
                if (find (*child))
                    return true;
            return false;
        };
        for (const auto& s : saved)
        {
            juce::MemoryBlock block;
            if (! block.fromBase64Encoding (juce::String (s.value.data(), s.value.size())))
                continue;
            if (const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize())))
                if (find (*xml))
                    return true;
        }
        return false;
    }

    /** A reopened project: the instance runs a moment, as a host starts it, then gets the saved
        state; what it reported before is forgotten. */
    void restoreAfterStart (const std::vector<Stored>& saved)
    {
        runFor (300);
        reported.clear();
        restore (saved);
    }

    void restore (const std::vector<Stored>& saved)
    {
        struct Source
        {
            BareLv2Host* self;
            const std::vector<Stored>* saved;
        } source { this, &saved };
        if (auto* state = stateInterface())
            state->restore (handle, [] (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void* {
                auto& src = *static_cast<Source*> (h);
                for (const auto& s : *src.saved)
                    if (src.self->urid (s.key.c_str()) == key)
                    {
                        *size = s.value.size();
                        *type = s.type;
                        *flags = s.flags;
                        return s.value.data();
                    }
                return nullptr;
            }, &source, 0, features);
    }

private:
    uint32_t urid (const char* uri)
    {
        const auto it = std::find (uris.begin(), uris.end(), uri);
        if (it != uris.end())
            return static_cast<uint32_t> (it - uris.begin()) + 1;
        uris.emplace_back (uri);
        return static_cast<uint32_t> (uris.size());
    }

    const LV2_State_Interface* stateInterface() const
    {
        return descriptor->extension_data != nullptr ? static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface))
                                                     : nullptr;
    }

    void readPatchSets (const LV2_Atom_Sequence& out)
    {
        const juce::String prefix (MB_LV2_URI ":");
        LV2_ATOM_SEQUENCE_FOREACH (&out, event)
        {
            if (event->body.type != urid (LV2_ATOM__Object))
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            if (object->body.otype != urid (LV2_PATCH__Set))
                continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get (object, urid (LV2_PATCH__property), &property, urid (LV2_PATCH__value), &value, 0);
            if (property == nullptr || value == nullptr || property->type != urid (LV2_ATOM__URID) || value->type != urid (LV2_ATOM__Float))
                continue;
            const auto& uri = uris[reinterpret_cast<const LV2_Atom_URID*> (property)->body - 1];
            if (juce::String (uri).startsWith (prefix))
                reported[juce::String (uri).substring (prefix.length())] = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
        }
    }

    struct Message
    {
        bool set;
        juce::String id;
        float value;
    };

    void* library = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    std::vector<Message> queued;
    LV2_Handle handle = nullptr;
    std::vector<std::string> uris;
    LV2_URID_Map map { this, [] (LV2_URID_Map_Handle self, const char* uri) { return static_cast<BareLv2Host*> (self)->urid (uri); } };
    LV2_Atom_Forge forge = [this] {
        LV2_Atom_Forge f;
        lv2_atom_forge_init (&f, &map);
        return f;
    }();
    int32_t blockLength = block;
    LV2_Options_Option options[2] {};
    LV2_Feature mapFeature { LV2_URID__map, &map }, optionsFeature { LV2_OPTIONS__options, options },
        boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[4] { &mapFeature, &optionsFeature, &boundedFeature, nullptr };
    std::array<std::vector<float>, 4> audio { std::vector<float> (block), std::vector<float> (block), std::vector<float> (block), std::vector<float> (block) };
    std::vector<std::uint64_t> eventsInBuffer = std::vector<std::uint64_t> (512), eventsOutBuffer;
    float latencyValue = 0.0f, freeWheelingValue = 0.0f, enabledValue = 1.0f;
};

TEST (PluginHostLv2, ReportsEveryParameterValue)
{
    // At the load, and again after a project's state is restored into a new instance, the LV2
    // sends its host the value of every parameter: a host that reads only what the plug-in
    // sends (jalv, Ardour) would otherwise show them all as 0.
    const auto& ref = reference (48000.0, 256);
    ASSERT_FALSE (ref.parameters.empty()) << ref.report;
    const auto expectReportsDefaults = [&ref] (const BareLv2Host& host) {
        for (const auto& d : ref.parameters)
        {
            const auto it = host.reported.find (d.id);
            if (it == host.reported.end())
                ADD_FAILURE() << d.id << " was not reported";
            else
                EXPECT_NEAR (it->second, d.defaultReal, 1.0e-4 * std::max (1.0, std::abs (d.defaultReal))) << d.id;
        }
    };
    std::vector<BareLv2Host::Stored> saved;
    {
        BareLv2Host first;
        ASSERT_TRUE (first.loaded());
        first.runUntil ([&] { return first.reported.size() >= ref.parameters.size(); });
        expectReportsDefaults (first);
        saved = first.store();
    }
    ASSERT_FALSE (saved.empty());
    BareLv2Host reopened;
    ASSERT_TRUE (reopened.loaded());
    reopened.restoreAfterStart (saved);
    reopened.runUntil ([&] { return reopened.reported.size() >= ref.parameters.size(); });
    expectReportsDefaults (reopened);
}

TEST (PluginHostLv2, AnswersPatchGetWithTheCurrentValues)
{
    // A host asks for the values with patch:Get whenever it needs them (jalv's generic controls
    // when they open, an editor opened later in a session), long after the load's own report.
    // The LV2 answers in the block that asks, with every value or the one asked for, including
    // the host's own changes and, in a new instance, a restored project's; without touching the
    // heap; and over several blocks when the notify port is small.
    const auto& ref = reference (48000.0, 256);
    ASSERT_FALSE (ref.parameters.empty()) << ref.report;
    const std::map<juce::String, float> changed { { "out_trim", -7.5f }, { "gate_threshold", -42.0f }, { "gate_on", 1.0f }, { "chorus_on", 0.0f } };
    const auto expectAnswered = [&] (const BareLv2Host& host) {
        for (const auto& d : ref.parameters)
        {
            const auto it = host.reported.find (d.id);
            const auto c = changed.find (d.id);
            const double expected = c != changed.end() ? c->second : d.defaultReal;
            if (it == host.reported.end())
                ADD_FAILURE() << d.id << " was not answered";
            else
                EXPECT_NEAR (it->second, expected, 1.0e-4 * std::max (1.0, std::abs (expected))) << d.id;
        }
    };
    const auto askAll = [] (BareLv2Host& host) {
        host.reported.clear();
        host.ask();
        EXPECT_EQ (host.runBlock(), 0u) << "heap allocations in the block that answers";
    };

    std::vector<BareLv2Host::Stored> saved;
    {
        BareLv2Host first;
        ASSERT_TRUE (first.loaded());
        first.runFor (600);
        for (const auto& [id, value] : changed)
            first.set (id, value);
        first.runFor (100);
        askAll (first);
        expectAnswered (first);

        first.reported.clear();
        first.ask ("out_trim");
        first.runBlock();
        EXPECT_EQ (first.reported.size(), 1u);
        EXPECT_FLOAT_EQ (first.reported["out_trim"], -7.5f);
        ASSERT_TRUE (first.runUntil ([&] {
            saved = first.store();
            return BareLv2Host::holds (saved, "out_trim", -7.5f) && BareLv2Host::holds (saved, "chorus_on", 0.0f);
        })) << "the plug-in's state never took the host's changes";
    }
    ASSERT_FALSE (saved.empty());
    {
        BareLv2Host reopened;
        ASSERT_TRUE (reopened.loaded());
        reopened.restoreAfterStart (saved);
        EXPECT_TRUE (reopened.runUntil ([&] {
            const auto it = reopened.reported.find ("out_trim");
            return it != reopened.reported.end() && it->second == -7.5f;
        })) << "the restored values were never reported";
        askAll (reopened);
        expectAnswered (reopened);
    }

    // Room for a handful of messages a block: the answer continues where the port filled up.
    BareLv2Host narrow (1024);
    ASSERT_TRUE (narrow.loaded());
    narrow.runFor (600);
    for (const auto& [id, value] : changed)
        narrow.set (id, value);
    narrow.runFor (100);
    narrow.reported.clear();
    narrow.ask();
    int blocks = 0;
    while (narrow.reported.size() < ref.parameters.size() && blocks < 100)
    {
        narrow.runBlock();
        ++blocks;
    }
    // A patch:Set of a float takes 72 bytes: 13 fit beside the sequence's headers.
    EXPECT_EQ (blocks, static_cast<int> (ref.parameters.size() + 12) / 13);
    expectAnswered (narrow);
}

TEST_P (PluginHost, EditorOpensAndCloses)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display";
    auto instance = instantiate (48000.0, 256);
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->hasEditor());
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        auto window = std::make_unique<EditorWindow>();
        auto* editor = instance->createEditorIfNeeded();
        ASSERT_NE (editor, nullptr);
        window->setContentNonOwned (editor, true);
        window->setVisible (true);
        pumpMessages (700);
        EXPECT_GT (editor->getWidth(), 100);
        EXPECT_GT (editor->getHeight(), 100);
        EXPECT_TRUE (window->isOnDesktop());
        window->clearContentComponent();
        window.reset();
        delete editor;
        pumpMessages (200);
        EXPECT_EQ (instance->getActiveEditor(), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, PluginHost, ::testing::Values (0, 1),
                          formatName);
} // namespace

int main (int argc, char** argv)
{
    return mbtest::hosting::runWithHome (argc, argv, home);
}
