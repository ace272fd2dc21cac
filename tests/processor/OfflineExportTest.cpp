// A DAW's export through the processor with the installed factory folder, rendered on the message
// thread after the processor sat idle with its builds long in place: the export plays, from its
// first sample, what the offline host renders once everything is settled.

#include "../capture/FactoryFixture.h"
#include "OfflineHost.h"
#include "processor/AmpProcessor.h"
#include "product/MarigoldBass.h"
#include "testkit/JuceTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace
{
using namespace zephyramp;

constexpr double rate = 48000.0;
constexpr int block = 1024;

/** A pluck on the open A string from the first sample: its harmonics decaying over 1.5 s. */
juce::AudioBuffer<float> pluck()
{
    const int n = static_cast<int> (1.5 * rate);
    juce::AudioBuffer<float> x (1, n);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        double v = 0.0;
        for (int h = 1; h <= 6; ++h)
            v += std::exp (-t * (1.5 + h)) / h * std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * h * t);
        x.setSample (0, i, static_cast<float> (0.3 * v));
    }
    return x;
}
} // namespace

TEST (OfflineExport, AnExportAfterAnIdleRestoreStartsOnTheSettledSound)
{
    // As an LV2 host prepares a plug-in: a fresh instance takes the state of the one it replaces,
    // then sits idle, its builds in place, until the export starts. The cabinet the restore asked
    // for again waits behind the first one's switch, which only audio moves on; the first block
    // runs the audio side until it has taken everything up.
    factorytest::InstalledFactory factory;
    ASSERT_FALSE (factory.folder().empty()) << "run through ctest: it installs the factory folder first";
    const auto input = pluck();

    juce::AudioBuffer<float> settled;
    {
        AmpProcessor reference (underwater::product);
        offline::Options options;
        options.sampleRate = rate;
        options.blockSize = block;
        auto result = offline::render (reference, input, options);
        ASSERT_TRUE (result.settled);
        settled = result.output;
    }

    juce::MemoryBlock state;
    {
        AmpProcessor first (underwater::product);
        first.getStateInformation (state);
    }
    AmpProcessor processor (underwater::product);
    processor.setRateAndBufferSizeDetails (rate, block);
    processor.prepareToPlay (rate, block);
    processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    ASSERT_TRUE (mbtest::drainUntil ([&] { return processor.buildsInPlace(); }, 60000));
    mbtest::drainMessages (300);

    processor.setNonRealtime (true);
    const int channels = std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> out (settled.getNumChannels(), input.getNumSamples()), buffer (channels, block);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < input.getNumSamples(); pos += block)
    {
        const int n = std::min (block, input.getNumSamples() - pos);
        buffer.setSize (channels, n, false, false, true);
        buffer.clear();
        for (int c = 0; c < processor.getTotalNumInputChannels(); ++c)
            buffer.copyFrom (c, 0, input, 0, pos, n);
        processor.processBlock (buffer, midi);
        for (int c = 0; c < out.getNumChannels(); ++c)
            out.copyFrom (c, pos, buffer, c, 0, n);
        mbtest::drainMessages (1);
    }

    double worst = 0.0;
    int at = -1;
    for (int c = 0; c < out.getNumChannels(); ++c)
        for (int i = 0; i < out.getNumSamples(); ++i)
            if (const double e = std::abs (static_cast<double> (out.getSample (c, i)) - settled.getSample (c, i)); e > worst)
            {
                worst = e;
                at = i;
            }
    std::cout << "largest difference from the settled render " << worst << " (sample " << at << ")" << std::endl;
    EXPECT_LE (worst, 3.0e-5) << "at sample " << at;
}
