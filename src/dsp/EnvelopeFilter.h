#pragma once

#include "dsp/ChainSpec.h"
#include "dsp/StateVariableFilter.h"

#include <array>
#include <cstdint>

namespace zephyramp::dsp
{
struct ChainSettings;

/** The bass auto-wah: a resonant low-pass or band-pass sweep whose cutoff follows a peak detector,
    optionally keeping the lows below a crossover dry. Mode changes run a click-free transition
    through an all-pass glide; settings glide over 20 ms. One channel. prepare runs on the prepare
    path; configure and process are audio-thread safe (no allocation, no locks). */
class EnvelopeFilter
{
public:
    struct Record
    {
        float sensitivityDb = 6.0f;
        float attackMs = 3.0f;
        float releaseMs = 120.0f;
        float lowHz = 150.0f;
        float highHz = 3000.0f;
        std::int32_t modeIs1 = 0;
        std::int32_t directionIs1 = 0;
        float resonance = 4.0f;
        std::int32_t keepLows = 1;
        float keepHz = 150.0f;
        float mix = 1.0f;
    };

    /** True when 8000 <= rate <= 768000 and maxBlock > 0. */
    bool prepare (const ChainSpec& spec) noexcept;
    void configure (const ChainSettings& s) noexcept;
    /** Filters channel 0 in place (numChannels 0 or 1); the detector reads `detector` when given,
        else the channel. Audio thread. */
    void process (float* const* channels, int numChannels, int numSamples, const float* detector) noexcept;
    void designBand (double keepHz) noexcept;
    void updateSensitivity() noexcept;

    bool isPrepared() const noexcept { return prepared; }
    bool isIdle() const noexcept { return idle; }
    double currentCutoffHz() const noexcept { return cutoffHz; }
    const Record& lastSettings() const noexcept { return last; }
    double mixTargetValue() const noexcept { return mixTarget; }
    double sensitivityTargetValue() const noexcept { return sensitivityTarget; }

private:
    bool control (float detectorSample) noexcept;
    /** Whether every glide and transition is at rest, so that a block needs only the detector path. */
    bool settled() const noexcept;
    /** The block on that path; returns the samples done (all of them). */
    int processSettled (float* x, const float* detectorIn, int numSamples) noexcept;
    void redesignSweep() noexcept;
    void redesignAllPass() noexcept;
    void setBlends() noexcept;
    void clearStates() noexcept;
    void cleanStates() noexcept;
    /** One input sample through both roads, blended; advances every filter state once. */
    double filterSample (double v) noexcept;
    void atRestCounters() noexcept;

    Record last;
    bool configured = false;
    float sensitivityDb = 6.0f, attackMs = 3.0f, releaseMs = 120.0f, lowHz = 150.0f, highHz = 3000.0f, keepHz = 150.0f,
          resonance = 4.0f, mixValue = 1.0f;
    bool directionDown = false, keepLows = true;

    double mixTarget = 1.0, sensitivityTarget = 6.0, keepTarget = 1.0, resonanceQTarget = 4.0, directionTarget = 0.0,
           lowLog2Target = 0.0, highLog2Target = 0.0, keepLog2Target = 0.0;
    bool modeIsLowPass = true;
    double mix = 1.0, sensitivity = 6.0, keep = 1.0, resonanceQ = 4.0, direction = 0.0, lowLog2 = 0.0, highLog2 = 0.0, keepLog2 = 0.0;
    double invQ = 0.25, resonanceGain = 0.5, sweepFloor = 0.0;
    double cutoffLog2 = 0.0, cutoffHz = 150.0, maxCutoffHz = 21600.0, rate = 48000.0, paramCoef = 0.0, cutoffCoef = 0.0;

    float detector = 0.0f;
    std::int32_t detectorMode = 0;
    float attackCoef = 0.0f, releaseCoef = 0.0f;

    std::int32_t lowPassFade = 0, bandTransition = 0, wetFadeLength = 1, crossLength = 1, glideLength = 1, bandLength = 3;
    double lowPassWet = 0.0, allPassBlend = 0.0, pathBlend = 0.0, allPassStartLog2 = 0.0;

    StateVariableFilter keepSplit, bandLow1, bandLow2, bandHigh1, bandHigh2, phaseAllPass, sweepLow, sweepBand;
    /** Every filter of the effect, for the steps that treat them alike. */
    std::array<StateVariableFilter*, 8> filters() noexcept
    {
        return { &keepSplit, &bandLow1, &bandLow2, &bandHigh1, &bandHigh2, &phaseAllPass, &sweepLow, &sweepBand };
    }

    std::int32_t framePos = 0;
    bool channelUsed[2] {};
    bool designed = false, resetPending = false, prepared = false, idle = true;
    std::int32_t maxChannels = 1;
};
} // namespace zephyramp::dsp
