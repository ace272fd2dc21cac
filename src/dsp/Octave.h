#pragma once

#include "dsp/ChainSpec.h"
#include "dsp/Ramp.h"
#include "dsp/StateVariableFilter.h"

#include <cstdint>

namespace zephyramp::dsp
{
struct ChainSettings;

/** The record the octave configuration builds and compares bit for bit. */
struct OctaveSettings
{
    float scale = 1.25f;
    std::int32_t zero = 0;
    float level1 = 1.25f;
    float level2 = 0.0f;
    float toneHz = 120.0f;
    float lowCutHz = 25.0f;
    float thresholdDb = -50.0f;
};

/** Analogue-style octave divider: band-limited cycle detection with adaptive hysteresis, flip-flops
    one and two octaves down scaled by the tracked cycle amplitude, tone low-pass and low cut, faded
    in only while the tracking is locked; the voice is added to every channel, the dry signal passes.
    prepare allocates nothing but runs on the prepare path; everything else is audio-thread safe. */
class OctaveDown
{
public:
    OctaveDown();

    /** True when 8000 <= rate <= 768000 and maxBlock > 0. */
    bool prepare (const ChainSpec& spec) noexcept;

    /** The bass configuration from the chain settings snapshot. */
    void configure (const ChainSettings& s) noexcept;
    /** The common configuration: threshold, level (possibly non-finite) and tone. */
    void configure (float thresholdDb, float level, float toneHz) noexcept;
    void setTone (const OctaveSettings& s) noexcept;

    /** Adds the voice in place; 0 channels runs the generator on silence. Audio thread. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    bool isPrepared() const noexcept { return prepared; }
    bool isIdle() const noexcept { return idle; }
    bool isLocked() const noexcept { return locked; }
    const OctaveSettings& lastRecord() const noexcept { return record; }
    float thresholdLevel() const noexcept { return threshold; }
    int minimumPeriod() const noexcept { return minPeriod; }
    int maximumPeriod() const noexcept { return maxPeriod; }
    int currentTimeout() const noexcept { return timeout; }
    int currentWindowEnd() const noexcept { return windowEnd; }

private:
    float step (float x) noexcept;
    void updateFilters() noexcept;
    void clearTracking() noexcept;
    void goIdle() noexcept;
    void cleanStates() noexcept;
    bool atRest() const noexcept;
    void updateThreshold (float db) noexcept;

    StateVariableFilter inputHighPass, inputLowPass, toneLowPass1, toneLowPass2, lowCut1, lowCut2;

    double followerRate = 48000.0, attackMs = 10.0, releaseMs = 100.0;
    float attackCoef = 0.0f, releaseCoef = 0.0f, follower = 0.0f;
    std::int32_t followerMode = 1;

    Ramp<RampForm::scaled> level1, level2, inputGain, toneLog2, lowCutLog2;
    float thresholdDb = 1000.0f, threshold = 0.0f, closeLevel = 0.0f, floorLevel = 0.0f;

    double rate = 48000.0;
    float smooth50 = 0.0f, peakDecay = 0.0f, ampFollow = 0.0f, ampDrop = 0.0f, dcCoef = 0.0f, inputPeakDecay = 0.0f;
    std::int32_t minPeriod = 1, maxPeriod = 1, windowLength = 1, fadeLength = 1, holdLength = 1;
    float fadeStep = 1.0f;

    float smoothed = 0.0f, posPeak = 0.0f, negPeak = 0.0f, cycleMax = 0.0f, lastCycleMax = 0.0f, amplitude = 0.0f;
    float blockPeak = 0.0f, heldPeak = 0.0f;
    std::int32_t peakCount = 0;
    float inputDc = 0.0f, inputEnvelope = 0.0f;
    std::int32_t inputPolarity = 0;
    bool riseSeen = false, fallSeen = false, armed = false, gateOpen = false;
    std::int32_t holdCount = 0;
    bool negSwingSeen = false;
    std::int32_t negSwings = 0;
    float lastT = 0.0f, square1 = -1.0f, square2 = -1.0f;
    std::int32_t periodsKnown = 0, lastPeriod = 0, prevPeriod = 0, sinceFlip = 0, timeout = 0, windowEnd = 0, fadeCount = 0;
    bool filtersCleared = true, locked = false;

    std::int32_t framePos = 0;
    bool idle = true, started = false, prepared = false;
    std::int32_t maxBlock = 0, maxChannels = 0;

    OctaveSettings record;
    bool recordStored = false;
};
} // namespace zephyramp::dsp
