#pragma once

// Runs the processor as a host would, without a sound card: an optional state restore, then the
// input through processBlock in host-sized blocks while the timer ticks every 1/30 s of audio and
// the message loop is drained, so model loads, cabinet renders and restores land as they would live.

#include "processor/AmpProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <optional>

namespace zephyramp::offline
{
struct Options
{
    double sampleRate = 48000.0;
    int blockSize = 256;
    /** Audio rendered (and dropped) before the input starts, so that background loads settle. */
    double settleSeconds = 0.5;
    /** With a device selected, the settling goes on (up to this long) until its capture has been
        installed for settleSeconds. */
    double maxSettleSeconds = 10.0;
    /** Message-loop time granted per timer tick (milliseconds). */
    int drainMs = 1;
};

struct Result
{
    juce::AudioBuffer<float> output;
    int latencySamples = 0;
};

/** Plays the input (any channel count; mono is widened by the processor) and returns the processor's
    stereo output of the same length. The processor's own timer is stopped; it is ticked here.
    Message thread. */
Result render (AmpProcessor& processor, const juce::AudioBuffer<float>& input, const Options& options);

/** Reads a WAV or AIFF file; nothing when it cannot be read. */
std::optional<juce::AudioBuffer<float>> readAudioFile (const juce::File& file, double& sampleRate);

/** Writes 32-bit float WAV; false on failure. */
bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate);

/** Sets a parameter by id in real units; false when the id is unknown. */
bool setParameter (AmpProcessor& processor, const juce::String& id, float value);

/** Points the processor's user folder at a temporary home: HOME and the XDG folders are set to
    subfolders of `home`, the user "Devices" folder links to `devices` and the first factory folder
    candidate to `factory`, each when it is given. Call before the processor is constructed. */
void useHome (const juce::File& home, const juce::File& devices, const juce::File& factory = {});

/** A plucked bass phrase (mono): harmonics with fast attacks and exponential decays. */
juce::AudioBuffer<float> bassPhrase (double sampleRate, double seconds, float level = 0.25f);
} // namespace zephyramp::offline
