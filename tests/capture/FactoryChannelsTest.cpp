// The processor from a fresh home with only the installed factory folder: the first start plays
// the default device, each channel plays its own, and the distortion rises from CLEAN to DRIVE.

#include "testkit/AudioChecks.h"
#include "FactoryFixture.h"

#include "Devices.h"
#include "OfflineHost.h"

#include "product/MarigoldBass.h"
#include "testkit/ProcessorProbe.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace zephyramp;

/** Harmonics 2 to 10 against the fundamental, over the last second of channel 0. */
double thdOf (const juce::AudioBuffer<float>& b, double hz, double rate)
{
    const int n = static_cast<int> (rate);
    const int from = b.getNumSamples() - n;
    double harmonic[11] {};
    for (int k = 1; k <= 10; ++k)
    {
        double re = 0.0, im = 0.0;
        for (int i = from; i < b.getNumSamples(); ++i)
        {
            const double phase = 2.0 * juce::MathConstants<double>::pi * hz * k * i / rate;
            re += b.getSample (0, i) * std::cos (phase);
            im += b.getSample (0, i) * std::sin (phase);
        }
        harmonic[k] = std::hypot (re, im);
    }
    double sum = 0.0;
    for (int k = 2; k <= 10; ++k)
        sum += harmonic[k] * harmonic[k];
    return std::sqrt (sum) / std::max (harmonic[1], 1e-30);
}

juce::AudioBuffer<float> sine (double hz, float peak, double seconds, double rate)
{
    juce::AudioBuffer<float> x (1, static_cast<int> (seconds * rate));
    for (int i = 0; i < x.getNumSamples(); ++i)
        x.setSample (0, i, peak * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate)));
    return x;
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

        // What the amp does alone: the stages that add or remove harmonics off.
        for (const char* id : { "gate_on", "comp_on", "octave_on", "filter_on", "chorus_on", "delay_on", "reverb_on", "cab_on" })
            ASSERT_TRUE (offline::setParameter (processor, id, 0.0f)) << id;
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
