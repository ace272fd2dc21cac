#pragma once

// What the plug-in host tests share: the two formats as JUCE's hosting finds our plug-in, a
// fixture that scans for it and makes instances, the user home the processes share, the bass
// phrase they play and its WAV files.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include "testkit/XlibSetup.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>

namespace mbtest::hosting
{
/** A format's view of our plug-in: how the host finds it and names its parameters. */
struct FormatCase
{
    const char* name;
    std::function<juce::AudioPluginFormat*()> make;
    juce::String searchPath;
    /** What the scan names our plug-in by, among whatever else is installed. */
    juce::String identifier;
    /** The id the host shows for a parameter of the processor with this id. */
    std::function<juce::String (const juce::String&)> hostedId;
    /** True when the host normalises the real range linearly (LV2 describes real ranges), false
        when it shows the processor's own normalised values (VST3). */
    bool linearRange;
};

inline const FormatCase formatCases[] = {
    { "VST3", [] { return new juce::VST3PluginFormat(); }, juce::File (MB_VST3_BUNDLE).getParentDirectory().getFullPathName(), MB_VST3_BUNDLE,
      // JUCE's VST3 wrapper hashes the id into the positive 31-bit range.
      [] (const juce::String& id) { return juce::String (static_cast<juce::uint32> (id.hashCode()) & 0x7fffffffu); }, false },
    // JUCE's LV2 wrapper describes each parameter by the plug-in's URI and the id.
    // The LV2 scan lists every plug-in installed on the machine, not only those in the folder.
    { "LV2", [] { return new juce::LV2PluginFormat(); }, MB_LV2_FOLDER, MB_LV2_URI,
      [] (const juce::String& id) { return "des:" MB_LV2_URI ":" + id; }, true },
};

inline std::string formatName (const ::testing::TestParamInfo<int>& info) { return formatCases[info.param].name; }

/** A test over one format (the parameter indexes formatCases): the scan finds our plug-in once. */
class HostedPlugin : public ::testing::TestWithParam<int>
{
protected:
    const FormatCase& format() const { return formatCases[GetParam()]; }
    bool isVst3() const { return GetParam() == 0; }

    void SetUp() override
    {
        formats.addFormat (format().make());
        auto* f = formats.getFormat (0);
        const auto found = f->searchPathsForPlugins (juce::FileSearchPath (format().searchPath), true, false);
        ASSERT_TRUE (found.contains (format().identifier)) << found.joinIntoString (", ");
        juce::OwnedArray<juce::PluginDescription> types;
        f->findAllTypesForFile (types, format().identifier);
        ASSERT_EQ (types.size(), 1);
        description = *types[0];
    }

    std::unique_ptr<juce::AudioPluginInstance> instantiate (double rate, int block)
    {
        juce::String error;
        auto instance = formats.createPluginInstance (description, rate, block, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    /** The hosted parameter of the processor's parameter with this id, or null. */
    juce::AudioProcessorParameter* parameter (juce::AudioPluginInstance& instance, const juce::String& id) const
    {
        for (auto* p : instance.getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p); hosted != nullptr && hosted->getParameterID() == format().hostedId (id))
                return p;
        return nullptr;
    }

    juce::AudioPluginFormatManager formats;
    juce::PluginDescription description;
};

/** Points the user's home and config and data folders into `root`, and leaves the art to the
    installed face. */
inline void makeHome (const juce::File& root)
{
    const auto set = [] (const char* name, const juce::File& dir) {
        dir.createDirectory();
        ::setenv (name, dir.getFullPathName().toRawUTF8(), 1);
    };
    set ("HOME", root);
    set ("XDG_CONFIG_HOME", root.getChildFile (".config"));
    set ("XDG_DATA_HOME", root.getChildFile (".local/share"));
    ::unsetenv ("UNDERWATER_ART_DIR");
}

/** A plucked bass phrase: notes at irregular onsets, harmonics with fast attacks and decays;
    repeated every `period` seconds when one is given. */
inline juce::AudioBuffer<float> bassPhrase (double rate, double seconds, double period = std::numeric_limits<double>::infinity())
{
    struct Note { double onset, hz; };
    const Note notes[] = { { 0.00, 41.20 }, { 0.21, 55.00 }, { 0.48, 61.74 }, { 0.66, 41.20 }, { 0.93, 73.42 }, { 1.17, 49.00 } };
    juce::AudioBuffer<float> x (1, static_cast<int> (rate * seconds));
    for (int n = 0; n < x.getNumSamples(); ++n)
    {
        const double t = std::fmod (n / rate, period);
        double v = 0.0;
        for (const auto& note : notes)
        {
            const double u = t - note.onset;
            if (u < 0.0 || u > 1.0)
                continue;
            const double env = std::min (1.0, u / 0.004) * std::exp (-u / 0.3);
            for (int h = 1; h <= 6; ++h)
                v += env * std::sin (2.0 * juce::MathConstants<double>::pi * note.hz * h * u) / (h * 1.6);
        }
        x.setSample (0, n, static_cast<float> (0.3 * v));
    }
    return x;
}

inline bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, static_cast<unsigned> (audio.getNumChannels()), 32, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

inline juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

inline void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** The test program's main: runs every test with JUCE's GUI side up and one `Home` (the user home
    the test's processes share) made for the whole run and reachable through `home`. */
template <typename Home>
int runWithHome (int argc, char** argv, Home*& home)
{
    ::testing::InitGoogleTest (&argc, argv);
    mbtest::prepareXlib();
    Home theHome;
    home = &theHome;
    int rc = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        rc = RUN_ALL_TESTS();
    }
    home = nullptr;
    return rc;
}

/** A window that holds the editor the way a host's plug-in window does. */
struct EditorWindow : juce::DocumentWindow
{
    EditorWindow() : juce::DocumentWindow ("Marigold Bass", juce::Colours::black, 0, true) {}
    void closeButtonPressed() override {}
};
} // namespace mbtest::hosting
