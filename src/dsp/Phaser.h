#pragma once

#include "dsp/ChainSpec.h"
#include <cstdint>

namespace zephyramp::dsp
{
/** Four or six first-order allpass stages whose common corner sweeps exponentially between 200 and
    2500 Hz around 707.1 Hz under a sine LFO, with zero-delay feedback around the chain; channel 1 is
    swept a quarter period ahead. Audio-thread safe (no allocation, no locks). */
class Phaser
{
public:
    struct Settings
    {
        float mix = 0.5f;
        float rateHz = 0.5f;
        float depth = 1.0f;
        float feedback = 0.0f;
        std::int32_t stages = 4;
    };

    /** Poles for the rate, states and phase cleared, smoothers at the targets of s, not started. */
    void prepare (const ChainSpec& spec, const Settings& s) noexcept;
    void process (float* const* channels, int numChannels, int numSamples, const Settings& s) noexcept;
    /** States and phase cleared, smoothers at the targets of s. */
    void restart (const Settings& s) noexcept;

    /** The corner of a channel at the current LFO phase and depth. */
    double cornerHz (int channel) const noexcept;
    double lfoPhase() const noexcept { return phase; }
    double stageBlend() const noexcept { return blendNow; }
    double loopGain() const noexcept;

    bool started = false;

private:
    struct Targets
    {
        double mix, depth, feedback, blend, rate;
    };
    static Targets targetsOf (const Settings& s) noexcept;

    double fs = 48000.0;
    double smoothingPole = 0.0, ratePole = 0.0;
    double states[2][6] {};
    int channels = 0;
    double phase = 0.0;
    double mixNow = 0.0, depthNow = 0.0, feedbackNow = 0.0, blendNow = 0.0, rateNow = 0.0;
};
} // namespace zephyramp::dsp
