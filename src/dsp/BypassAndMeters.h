#pragma once

#include "dsp/ChainSpec.h"
#include "dsp/DelayLine.h"
#include "dsp/StageFade.h"
#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <vector>

namespace zephyramp::dsp
{
/** Keeps the routed input delayed by the processor's reported latency so that "bypass" crossfades
    between a processed and a dry signal that line up. prepare allocates; the rest is audio-thread
    safe. The ring holds the largest latency the processor can report (model latency up to 262144
    plus the limiter and the drive) or half a second, whichever is more, plus one block. */
class BypassDelay
{
public:
    static constexpr int maxModelLatency = 262144;

    /** Message thread, audio stopped. Ring and output are zero-filled; the fade is settled. */
    void prepare (const ChainSpec& spec, int extraLatency, bool bypassed);

    /** Audio thread, before the input trim. */
    void write (const juce::AudioBuffer<float>& buffer, int processorInputs) noexcept;

    /** Audio thread, in the tail: crossfades the first 8 channels towards the delayed dry input. */
    void crossfade (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept;

    /** Any thread: the processor's reported latency. */
    void setDelay (int samples) noexcept { delay.store (samples, std::memory_order_relaxed); }
    int getDelay() const noexcept { return delay.load (std::memory_order_relaxed); }
    int ringSize() const noexcept { return ring.length(); }
    float fadeValue() const noexcept { return fade.value; }
    /** Audio thread: the delayed input of the last block written. */
    const float* delayed (int channel) noexcept
    {
        readPending();
        return output.data() + static_cast<size_t> (channel) * static_cast<size_t> (capacity);
    }

private:
    /** Reads the last block's delayed input out of the ring when it has not been read yet: only a
        bypassed or fading block needs it. */
    void readPending() noexcept;

    DelayLine ring;
    std::vector<float> output;
    int pendingCount = 0, pendingDelay = 0; // the last block written, not read yet
    int capacity = 0;
    StageFade fade;
    int activeChannels = 1;
    std::atomic<int> delay { 0 };
};

/** Feeds the gate learner: a 3 kHz high-pass of chain channel 0 and the largest ratio of its 5 ms
    to its 150 ms mean square within the block. Audio thread, except prepare. */
struct LearnProbe
{
    void prepare (const ChainSpec& spec) noexcept;
    /** Returns the block's ratio (1 when the block was empty). */
    float process (const float* samples, int numSamples) noexcept;

    double sampleRate = 48000.0;
    float a = 0.0f, fast = 0.0f, slow = 0.0f;
    float previousInput = 0.0f, highPassOutput = 0.0f, fastMeanSquare = 0.0f, slowMeanSquare = 0.0f;
    float ratioMaximum = 1.0f;
};

/** Replaces the instrument input by a loaded loop, stepped (not resampled) at the loop's rate. The
    loader swaps the loop in under the spin lock; the audio thread only tries it and skips the block
    when it is held. */
class DemoLoop
{
public:
    /** Message thread. */
    void prepare (const ChainSpec& spec) noexcept;
    /** Message thread: swaps the loop in (the old one is freed here, off the audio thread). A rate of
        0 or less uses the host rate. Empty loops change nothing. */
    void install (juce::AudioBuffer<float>&& loop, double loopRate);
    void setPlaying (bool shouldPlay) noexcept;
    bool isPlaying() const noexcept { return playing.load (std::memory_order_relaxed); }
    /** Message thread: the loaded loop's length in samples (0 before a load). */
    int loopLength() const noexcept { return loop.getNumSamples(); }

    /** Audio thread: fills every buffer channel while playing. */
    void fill (juce::AudioBuffer<float>& buffer) noexcept;

    double playPosition() const noexcept { return position; }

private:
    juce::AudioBuffer<float> loop;
    juce::SpinLock busy;
    double hostRate = 48000.0;
    double loopRate = 48000.0;
    double position = 0.0;
    std::atomic<bool> playing { false };
};

/** Values the chain publishes for the console and the product face. */
struct ChainMeters
{
    std::atomic<float> inputLevelDb { -90.0f };
    std::atomic<float> learnPeak { -1.0f };
    std::atomic<float> learnRatio { -1.0f };
    std::atomic<bool> inputClip { false };
    std::atomic<float> gateLevelDb { 0.0f };
    std::atomic<float> compressorDb { 0.0f };
    std::atomic<float> limiterReductionDb { 0.0f };
    std::atomic<float> outputLevelDb { -90.0f };
    std::atomic<bool> outputClip { false };
    std::atomic<float> hostTempo { 0.0f };
};

/** 20 log10 x floored at -90; -90 for x <= 0. */
float levelDb (float x) noexcept;

/** Raises an atomic to value when it is larger (compare-exchange loop). */
void raiseAtomic (std::atomic<float>& target, float value) noexcept;
} // namespace zephyramp::dsp
