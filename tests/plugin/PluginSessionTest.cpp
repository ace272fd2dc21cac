// The built plug-ins over a session's life, with the factory devices and the product face as a
// user installs them, in a host of our own on JUCE's plug-in hosting (and on the VST3's own
// interfaces where JUCE's hosting cannot do what a DAW does): an export rendered at once after the
// plug-in was inserted, a bounce after a re-activation on another block size, the bypass through a
// saved and reopened session, and the editor opened over a fresh and a restored instance.

#include "HostKit.h"
#include "Vst3Driver.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "testkit/XlibSetup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>

namespace
{
namespace vst3 = mbtest::vst3;
using namespace mbtest::hosting;

/** The home every process of this test shares: the factory folder as `cmake --install` puts it
    (devices and face), nothing of the user's. */
struct Home
{
    juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("mb-plugin-session", "");
    juce::File factory;

    Home()
    {
        makeHome (root);
        const char* share = std::getenv ("MB_INSTALLED_SHARE");
        const juce::File installed (share != nullptr ? juce::String (share) : juce::String());
        ::setenv ("XDG_DATA_DIRS", installed.getFullPathName().toRawUTF8(), 1);
        factory = installed.getChildFile ("Heron's Wake/Amps/Marigold Bass/Factory");
    }
    ~Home() { root.deleteRecursively(); }
};

Home* home = nullptr;


struct Reference
{
    juce::AudioBuffer<float> output;
    int latency = -1;
    juce::String report;
};

/** The processor at its defaults (the chorus's free-running LFO among them is silent), run by
    mb_offline_render on the phrase after its settling. */
const Reference& reference (double rate, int block, double seconds)
{
    static std::map<std::tuple<int, int, int>, Reference> cache;
    const auto key = std::make_tuple (static_cast<int> (rate), block, static_cast<int> (seconds * 1000));
    if (auto it = cache.find (key); it != cache.end())
        return it->second;
    auto& ref = cache[key];
    const auto dir = home->root.getChildFile ("reference");
    dir.createDirectory();
    const auto in = dir.getChildFile ("phrase.wav"), out = dir.getChildFile ("out.wav");
    if (! writeWav (in, bassPhrase (rate, seconds, 1.5), rate))
        return ref;
    juce::StringArray args { MB_OFFLINE_RENDER, "--in", in.getFullPathName(), "--out", out.getFullPathName(),
                             "--block", juce::String (block), "--rate", juce::String (rate),
                             "--home", dir.getChildFile ("home").getFullPathName(), "--factory", home->factory.getFullPathName() };
    juce::ChildProcess tool;
    if (! tool.start (args))
        return ref;
    ref.report = tool.readAllProcessOutput();
    if (! tool.waitForProcessToFinish (120000) || tool.getExitCode() != 0)
        return ref;
    for (const auto& line : juce::StringArray::fromLines (ref.report))
        if (line.startsWith ("latency "))
            ref.latency = line.fromFirstOccurrenceOf (" ", false, false).getIntValue();
    ref.output = readWav (out);
    return ref;
}

/** Largest difference between two outputs over [from, to) of both channels, and where. */
struct Difference
{
    double worst = 0.0;
    int at = -1;
};

Difference compare (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from, int to)
{
    Difference d;
    for (int ch = 0; ch < std::min (a.getNumChannels(), b.getNumChannels()); ++ch)
        for (int i = from; i < std::min ({ to, a.getNumSamples(), b.getNumSamples() }); ++i)
            if (const double e = std::abs (static_cast<double> (a.getSample (ch, i)) - b.getSample (ch, i)); e > d.worst)
                d = { e, i };
    return d;
}

class PluginSession : public HostedPlugin
{
};

TEST_P (PluginSession, AnExportRightAfterInsertionPlaysTheSettledSound)
{
    // Inserted and exported at once, faster than real time (the VST3 in offline mode, the LV2
    // free-wheeling, the host's message loop running between the blocks): the plug-in waits for
    // the devices and the cabinet it builds, and from its first block it plays the settled render
    // and reports its latency.
    const double rate = 48000.0;
    const int block = 1024;
    const double seconds = 6.0;
    const auto& ref = reference (rate, block, seconds);
    ASSERT_EQ (ref.output.getNumChannels(), 2) << ref.report;
    const auto phrase = bassPhrase (rate, seconds, 1.5);

    auto instance = instantiate (rate, block);
    ASSERT_NE (instance, nullptr);
    std::unique_ptr<vst3::Driver> driver;
    juce::MidiBuffer midi;
    std::function<void (juce::AudioBuffer<float>&)> process;
    std::function<int()> latency;
    if (isVst3())
    {
        driver = std::make_unique<vst3::Driver> (*instance);
        ASSERT_TRUE (driver->valid());
        driver->activate (rate, block, true);
        process = [&] (juce::AudioBuffer<float>& b) { driver->process (b); };
        latency = [&] { return driver->latency(); };
    }
    else
    {
        instance->enableAllBuses();
        instance->setNonRealtime (true);
        instance->setRateAndBufferSizeDetails (rate, block);
        instance->prepareToPlay (rate, block);
        process = [&] (juce::AudioBuffer<float>& b) { instance->processBlock (b, midi); };
        latency = [&] { return instance->getLatencySamples(); };
    }

    juce::AudioBuffer<float> out (2, phrase.getNumSamples()), buffer (2, block);
    int firstLatency = -1;
    const auto start = std::chrono::steady_clock::now();
    for (int pos = 0; pos < phrase.getNumSamples(); pos += block)
    {
        const int n = std::min (block, phrase.getNumSamples() - pos);
        buffer.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, phrase, 0, pos, n);
        process (buffer);
        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, pos, buffer, c, 0, n);
        if (pos == 0)
            firstLatency = latency();
        pumpMessages (1);
    }
    const auto took = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    if (driver != nullptr)
        driver->deactivate();
    else
        instance->releaseResources();

    // What a user hears over time: the largest difference in each second.
    juce::String overTime;
    for (int s = 0; s < static_cast<int> (seconds); ++s)
        overTime << " " << juce::String (compare (out, ref.output, s * static_cast<int> (rate), (s + 1) * static_cast<int> (rate)).worst, 7);
    const auto d = compare (out, ref.output, 0, phrase.getNumSamples());
    std::cout << format().name << ": " << seconds << " s exported in " << took << " s; latency after the first block " << firstLatency
              << " (settled " << ref.latency << "); largest difference " << d.worst << ", per second:" << overTime << std::endl;
    EXPECT_EQ (firstLatency, ref.latency);
    EXPECT_LE (d.worst, 3.0e-5) << "at sample " << d.at;
    if (d.worst > 3.0e-5)
    {
        const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("artefacts");
        folder.createDirectory();
        writeWav (folder.getChildFile (juce::String (format().name) + "-export-at-once.wav"), out, rate);
        writeWav (folder.getChildFile (juce::String (format().name) + "-export-settled.wav"), ref.output, rate);
    }
}

TEST_P (PluginSession, AReactivationOnAnotherBlockSizeStartsSettled)
{
    // A DAW re-activates a VST3 for a bounce on the bounce's block size: what it plays from the
    // first block is the settled sound. (An LV2 keeps the block size it was made with.)
    if (! isVst3())
        GTEST_SKIP() << "VST3 only";
    const double rate = 48000.0;
    const int block = 1024;
    const double seconds = 1.5;
    const auto& ref = reference (rate, block, seconds);
    ASSERT_EQ (ref.output.getNumChannels(), 2) << ref.report;
    const auto phrase = bassPhrase (rate, seconds, 1.5);
    for (const bool offline : { false, true })
    {
        SCOPED_TRACE (offline ? "bounced offline" : "bounced in real time");
        auto instance = instantiate (rate, 256);
        ASSERT_NE (instance, nullptr);
        vst3::Driver driver (*instance);
        ASSERT_TRUE (driver.valid());
        // Played first in small blocks until everything was built (an offline render waits for it).
        driver.activate (rate, 256, true);
        juce::AudioBuffer<float> buffer (2, 256);
        for (int k = 0; k < 40; ++k)
        {
            buffer.clear();
            driver.process (buffer);
            pumpMessages (1);
        }
        driver.activate (rate, block, offline);
        juce::AudioBuffer<float> out (2, phrase.getNumSamples());
        for (int pos = 0; pos < phrase.getNumSamples(); pos += block)
        {
            const int n = std::min (block, phrase.getNumSamples() - pos);
            buffer.setSize (2, n, false, false, true);
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, phrase, 0, pos, n);
            driver.process (buffer);
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, pos, buffer, c, 0, n);
        }
        EXPECT_EQ (driver.latency(), ref.latency);
        const auto first = compare (out, ref.output, 0, block), rest = compare (out, ref.output, block, out.getNumSamples());
        std::cout << "re-activated " << (offline ? "offline" : "in real time") << ": largest difference in the first block " << first.worst
                  << " (sample " << first.at << "), after it " << rest.worst << std::endl;
        EXPECT_LE (std::max (first.worst, rest.worst), 3.0e-5) << "at sample " << (first.worst > rest.worst ? first.at : rest.at);
        if (std::max (first.worst, rest.worst) > 3.0e-5)
        {
            const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("artefacts");
            folder.createDirectory();
            writeWav (folder.getChildFile (juce::String ("reactivated-") + (offline ? "offline" : "realtime") + ".wav"), out, rate);
            writeWav (folder.getChildFile ("reactivated-settled.wav"), ref.output, rate);
        }
    }
}

/** The parameter values the plug-in itself holds, by id, as its state carries them: what a
    host learns from its output parameter changes and messages (JUCE's VST3 hosting shows only
    what a plug-in's editor sends it while on its own message thread). Read through the host's state
    of the plug-in: the VST3 component's blob, or the blob in the LV2's state string. */
std::map<juce::String, double> valuesInState (juce::AudioPluginInstance& instance, bool vst3)
{
    juce::MemoryBlock hostState, blob;
    instance.getStateInformation (hostState);
    if (vst3)
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));
        if (auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr)
            blob.fromBase64Encoding (component->getAllSubText());
    }
    else
    {
        const auto text = hostState.toString();
        blob.fromBase64Encoding (text.fromFirstOccurrenceOf (":StateString> \"", false, false).upToFirstOccurrenceOf ("\"", false, false));
    }
    std::map<juce::String, double> values;
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), static_cast<int> (blob.getSize()));
    const auto* live = xml != nullptr && xml->getChildByName ("Live") != nullptr ? xml->getChildByName ("Live")->getFirstChildElement() : nullptr;
    if (live != nullptr)
        for (const auto* param : live->getChildWithTagNameIterator ("PARAM"))
            values[param->getStringAttribute ("id")] = param->getDoubleAttribute ("value");
    return values;
}

TEST_P (PluginSession, OpeningTheEditorChangesNoParameter)
{
    // The product face over a fresh instance and over a restored project whose settings are off
    // their defaults (the smoothing among them): it shows every parameter as it is and writes
    // none, so that the sound, and a host's automation in Write or Touch, stay as they were.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display";
    const double rate = 48000.0;
    const int block = 512;
    // Normalised positions at the ends of each range, the same in both formats' hosts.
    const std::pair<const char*, float> moved[] = {
        { "preamp_smooth", 0.0f }, { "preamp_gain", 1.0f }, { "reverb_on", 0.0f }, { "delay_on", 0.0f }, { "chorus_on", 0.0f },
        { "comp_on", 0.0f }, { "comp", 0.0f }, { "comp_ratio", 1.0f }, { "cab_hpf_hz", 1.0f }, { "cab_lpf_hz", 0.0f },
        { "gate_on", 1.0f }, { "bass_hpf_on", 0.0f },
    };
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, block);
    const auto runFor = [&] (juce::AudioPluginInstance& instance, int milliseconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
        while (std::chrono::steady_clock::now() < until)
        {
            buffer.clear();
            instance.processBlock (buffer, midi);
            pumpMessages (5);
        }
    };
    const auto prepared = [&] {
        auto instance = instantiate (rate, block);
        if (instance != nullptr)
        {
            instance->enableAllBuses();
            instance->setRateAndBufferSizeDetails (rate, block);
            instance->prepareToPlay (rate, block);
        }
        return instance;
    };

    juce::MemoryBlock project;
    std::map<juce::String, double> saved;
    std::vector<juce::String> movedOff; // those whose moved position is not their default
    {
        auto first = prepared();
        ASSERT_NE (first, nullptr);
        // JUCE's LV2 hosting makes the plug-in anew in its preparation and hands it the state it
        // had, which lands a little later.
        runFor (*first, 1000);
        for (const auto& [id, value] : moved)
        {
            auto* p = parameter (*first, id);
            ASSERT_NE (p, nullptr) << id;
            p->setValueNotifyingHost (value);
            if (std::abs (p->getDefaultValue() - value) > 1.0e-6f)
                movedOff.push_back (id);
        }
        runFor (*first, 1000);
        first->getStateInformation (project);
        saved = valuesInState (*first, isVst3());
        first->releaseResources();
    }

    for (const bool restored : { false, true })
    {
        SCOPED_TRACE (restored ? "a restored project" : "a fresh instance");
        auto instance = prepared();
        ASSERT_NE (instance, nullptr);
        if (restored)
            instance->setStateInformation (project.getData(), static_cast<int> (project.getSize()));
        runFor (*instance, 2500);
        const auto before = valuesInState (*instance, isVst3());
        for (const auto& [id, value] : moved)
        {
            ASSERT_NE (before.find (id), before.end()) << id;
            if (restored)
            {
                ASSERT_EQ (before.at (id), saved.at (id)) << id << " was not restored";
            }
            else if (std::find (movedOff.begin(), movedOff.end(), id) != movedOff.end())
            {
                ASSERT_NE (before.at (id), saved.at (id)) << id << " was not moved off its default";
            }
        }
        ASSERT_GT (before.size(), 100u);

        auto window = std::make_unique<EditorWindow>();
        auto* editor = instance->createEditorIfNeeded();
        ASSERT_NE (editor, nullptr);
        window->setContentNonOwned (editor, true);
        window->setVisible (true);
        runFor (*instance, 2000);
        const auto after = valuesInState (*instance, isVst3());
        window->clearContentComponent();
        window.reset();
        delete editor;
        runFor (*instance, 200);

        for (const auto& [id, value] : before)
        {
            const auto it = after.find (id);
            ASSERT_NE (it, after.end()) << id;
            EXPECT_EQ (it->second, value) << id << " changed when the editor opened";
        }
        instance->releaseResources();
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, PluginSession, ::testing::Values (0, 1),
                          formatName);
} // namespace

int main (int argc, char** argv)
{
    return mbtest::hosting::runWithHome (argc, argv, home);
}
