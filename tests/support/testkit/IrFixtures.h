#pragma once

// Small IR files written in memory by the tests.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

#include <string>
#include <vector>

namespace irtest
{
enum class Format
{
    wav,
    aiff
};

/** The bytes of a WAV or AIFF file; every channel holds `samples` scaled by (channel + 1). */
inline juce::MemoryBlock audioFile (const std::vector<float>& samples, double rate, int bits = 24, int channels = 1,
                                    Format format = Format::wav)
{
    juce::MemoryBlock bytes;
    std::unique_ptr<juce::AudioFormat> type;
    if (format == Format::wav)
        type = std::make_unique<juce::WavAudioFormat>();
    else
        type = std::make_unique<juce::AiffAudioFormat>();
    auto* stream = new juce::MemoryOutputStream (bytes, false);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        type->createWriterFor (stream, rate, static_cast<unsigned int> (channels), bits, {}, 0));
    if (writer == nullptr)
    {
        delete stream;
        return {};
    }
    juce::AudioBuffer<float> buffer (channels, static_cast<int> (samples.size()));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, samples[static_cast<size_t> (i)] * static_cast<float> (c + 1));
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    writer.reset();
    return bytes;
}

/** A decaying two-sided test IR of n samples: a peak near the start and a noisy tail. */
inline std::vector<float> testIr (int n, unsigned seed = 1)
{
    std::vector<float> ir (static_cast<size_t> (n));
    juce::Random random (static_cast<juce::int64> (seed));
    for (int i = 0; i < n; ++i)
        ir[static_cast<size_t> (i)] = (random.nextFloat() * 2.0f - 1.0f) * std::exp (-6.0f * static_cast<float> (i) / static_cast<float> (n));
    ir[0] = 0.9f;
    return ir;
}

inline std::vector<float> impulse (int n, int at = 0, float value = 1.0f)
{
    std::vector<float> x (static_cast<size_t> (n), 0.0f);
    x[static_cast<size_t> (at)] = value;
    return x;
}
} // namespace irtest
