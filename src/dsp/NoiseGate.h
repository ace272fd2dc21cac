#pragma once

#include "dsp/ChainSpec.h"
#include <cstdint>
#include <vector>

namespace zephyramp::dsp
{
/** Noise gate that computes one gain per sample (shared by all channels) and leaves the audio to
    the caller, who multiplies the channels by the curve where the gate is placed. Opens above the
    threshold, stays open down to a threshold hysteresisDb lower, holds, then closes exponentially
    to the floor. prepare allocates (message thread, audio stopped); configure, process and
    advanceSilent are audio-thread safe. */
class NoiseGate
{
public:
    struct Settings
    {
        float hysteresisDb = 6.0f;
        float attackMs = 0.5f;
        float releaseMs = 20.0f;
        float holdMs = 40.0f;
        float openMs = 0.3f;
        float closeMs = 100.0f;
        float floorDb = -90.0f;
        float fadeMs = 25.0f;
        float detectorHz = 75.0f;
        float detectorClamp = 16.0f;
        std::uint32_t linkMode = 0;
    };

    /** Close times of the decay choice: "Normal" and "Metal". */
    static constexpr float closeTimesMs[2] = { 100.0f, 35.0f };

    /** Sizes the curve, configures and resets to closed; the fade starts at startFade (0 or 1). */
    void prepare (const ChainSpec& spec, float startFade);
    void configure (const Settings& settings) noexcept;

    /** Fills the gain curve for the block; nothing (valid count 0) unless prepared, the channel count
        fits the capacity and the curve holds the block. No channels: advances on silence. */
    void process (const float* const* channels, int numChannels, int numSamples, bool enabled, float thresholdDb) noexcept;
    void advanceSilent (int numSamples, bool enabled, float thresholdDb) noexcept;

    /** The curve of the last call, valid for gainSamples() entries (0: apply nothing). */
    const float* gains() const noexcept { return curve.data(); }
    int gainSamples() const noexcept { return validSamples; }
    int gainCapacity() const noexcept { return static_cast<int> (curve.size()); }
    bool isPrepared() const noexcept { return prepared; }
    int channelCapacity() const noexcept { return maxChannels; }

    /** The gate's own gain and the last output gain (gain mixed with the fade) of the last block. */
    float publishedGain() const noexcept { return published; }
    float publishedOutputGain() const noexcept { return publishedOutput; }
    bool isOpen() const noexcept { return open; }
    float fadeValue() const noexcept { return fade; }
    const Settings& currentSettings() const noexcept { return settings; }

private:
    // One step of the state machine, the gain and the fade for a detected envelope; returns the output gain.
    float step (float env, float openThreshold, float closeThreshold, bool enabled) noexcept;

    Settings settings;
    double sampleRate = 48000.0;
    float highPassCoefficient = 0.0f;
    float floorGain = 0.0f;
    float openStep = 1.0f;
    float closeFactor = 0.0f;
    float fadeStep = 1.0f;
    int holdSamples = 0;
    float attackCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    float envelope = 0.0f;
    int detectorChannels = 0;
    float highPassState[2][2] {}; // previous clamped input, previous output
    float gain = 0.0f;
    float published = 0.0f;
    float publishedOutput = 1.0f;
    float fade = 0.0f;
    bool open = false;
    int holdCounter = 0;
    std::vector<float> curve;
    int maxChannels = 0;
    int validSamples = 0;
    bool prepared = false;
};
} // namespace zephyramp::dsp
