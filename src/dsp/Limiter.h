#pragma once

#include "dsp/ChainSpec.h"
#include "dsp/DelayLine.h"
#include "dsp/Oversampler.h"

#include <cstdint>
#include <vector>

namespace zephyramp::dsp
{
/** Sliding-window maximum over the last `length` pushed values, as a monotonic queue in a ring
    (amortised constant time per push). */
struct PeakWindow
{
    void prepare (int capacity, int windowLength);
    void reset() noexcept;
    /** Pushes a value and returns the maximum of the window. */
    float push (float value) noexcept;

    int capacity = 0;
    int length = 0;
    std::vector<float> values;
    std::vector<std::int64_t> stamps;
    int head = 0;
    int tail = 0;
    int count = 0;
    std::int64_t counter = 0;
};

/** Delay by a fixed number of samples on the kit's delay line, one ring per channel it is prepared for. */
struct FixedDelay
{
    /** Allocates: prepare path only. */
    void prepare (const ChainSpec& spec, int delaySamples);

    /** Writes the input delayed into output (in place when they are the same buffers); with a null
        output only feeds the rings. Channels beyond the rings, or a delay of 0, pass unchanged. */
    void process (const float* const* input, float* const* output, int numChannels, int numSamples) noexcept;

    /** Silent history, write position 0. */
    void clear() noexcept { line.clear(); }

    DelayLine line;
    int delay = 0;
};

/** Lookahead peak limiter working at four times the host rate: instant attack against the peak of
    the lookahead window, exponential release in the dB domain, ceiling glides down in 2 ms and
    jumps up. Latency (taps per phase - 1) + lookahead host samples, 63 at 48 kHz.
    prepare allocates (message thread, audio stopped); configure, process and reset are
    audio-thread safe. */
class Limiter
{
public:
    struct Settings
    {
        double ceilingDb = -1.0;
        double releaseMs = 100.0;
    };

    /** Returns whether the limiter is usable; false (latency 0) for rates outside (0, 3 MHz] or an
        oversampler configuration that is refused. */
    bool prepare (const ChainSpec& spec);
    void configure (const Settings& settings) noexcept;
    void process (float* const* channels, int numChannels, int numSamples) noexcept;
    void reset() noexcept;

    int latencySamples() const noexcept { return prepared ? (tapsPerPhase - 1) + lookahead : 0; }
    bool isPrepared() const noexcept { return prepared; }
    /** Current gain in dB (0 or negative). */
    float gainDb() const noexcept { return gain; }

    /** Gains in dB from this one up to 0 are exactly unity as linear gains: the release's last
        stretch needs no exponential. */
    static constexpr float unityGainDb = -1e-8f;

private:
    void processChunk (float* const* channels, int numChannels, int numSamples) noexcept;
    /** The oversampled block below the ceiling at unity gain: delayed through the lookahead line. */
    void passBelowCeiling (int live, int total, float blockPeak) noexcept;
    /** The oversampled block sample by sample: peak window, gain, lookahead line. */
    void limitSamples (int live, int total) noexcept;
    /** Refills the peak window from the lookahead line after blocks that passed it by. */
    void refillWindow (int live) noexcept;
    /** Whether the second channel's state (histories, lookahead) matches the first's. */
    bool twinStates() const noexcept;
    /** Copies the first channel's state and the block's output to the second. */
    void mirrorSecondChannel (float* const* channels, int n, int total) noexcept;

    double sampleRate = 48000.0;
    int channels = 0;
    int tapsPerPhase = 16;
    int factor = 4;
    int maxBlock = 0;
    bool prepared = false;
    Settings settings;
    PolyphaseFir fir;
    std::vector<std::vector<float>> oversampled;
    std::vector<float*> oversampledPointers;
    DelayLine lookaheadLine; // the oversampled signal waits here for the window's peak
    int lookaheadDelay = 0;
    PeakWindow window;
    bool windowStale = false;  // blocks passed below the ceiling went by the window
    float windowBound = 0.0f;  // at least the window's peak without its oldest value
    bool twins = false;        // two channels whose states are the same
    int lookahead = 0;
    int lastChannelCount = 0;
    float releaseCoefficient = 0.0f;
    float gain = 0.0f;
    double targetCeiling = -1.0;
    double currentCeiling = -1.0;
    double glideCoefficient = 0.0;
    double linearCeilingDb = 1e9; // the ceiling linearCeiling was computed for
    float linearCeiling = 0.0f;
    bool firstConfigure = true;
};
} // namespace zephyramp::dsp
