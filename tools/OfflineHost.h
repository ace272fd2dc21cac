#pragma once

// Runs the processor as a host would, without a sound card: an optional state restore, then the
// input through processBlock in host-sized blocks while the timer ticks every 1/30 s of audio. After
// each tick the background work it started (model loads and fits, cabinet renders) is waited for
// and its hand-backs delivered before the next block, so that work takes no audio time: a render
// repeats sample for sample whatever the machine's speed or load.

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
    /** Silence rendered (and dropped) before the input starts: at least this much, and more
        until the selected device's captures, their fits, the captures of every device kept built
        and the cabinet the state names have been installed for afterInstallSeconds (the fades and
        cross-fades that follow an install). */
    double settleSeconds = 0.5;
    double afterInstallSeconds = 0.25;
    /** The settling gives up (and the input starts) after this much silence. */
    double maxSettleSeconds = 10.0;
    /** The longest wait for the background work of one tick (seconds of the wall clock). */
    double maxWaitSeconds = 120.0;
};

struct Result
{
    juce::AudioBuffer<float> output;
    int latencySamples = 0;
    /** The devices and the cabinet were installed before the input started. */
    bool settled = false;
    /** Silence rendered before the input. */
    int settleSamples = 0;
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

/** A new, empty folder in the temporary folder, made atomically under a unique name (renders
    started together never share one); an invalid file when none could be made. */
juce::File makeTemporaryFolder (const juce::String& prefix);

/** Points the processor's user folder at a temporary home: HOME and the XDG folders are set to
    subfolders of `home`, the user "Devices" folder links to `devices` and the first factory folder
    candidate to `factory`, each when it is given. Call before the processor is constructed. */
void useHome (const juce::File& home, const juce::File& devices, const juce::File& factory = {});

/** A plucked bass phrase (mono): harmonics with fast attacks and exponential decays. */
juce::AudioBuffer<float> bassPhrase (double sampleRate, double seconds, float level = 0.25f);
} // namespace zephyramp::offline
