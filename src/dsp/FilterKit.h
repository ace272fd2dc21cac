#pragma once

// Second-order Butterworth cut sections with gliding corners and self-fading, and the
// high-pass + low-pass pair the chain runs before and between its stages.
// Everything here is audio-thread safe: no allocation, no locks.

#include "dsp/Biquad.h"
#include "dsp/ChainSpec.h"

namespace zephyramp::dsp
{
/** One second-order Butterworth high- or low-pass for up to two channels, in double precision.
    The corner glides exponentially towards its target once per 32 samples; switching the section
    on or off fades between dry and filtered by a per-sample step. A new section passes audio. */
class ButterSection
{
public:
    /** Filters numSamples of each of numChannels (at most 2) float buffers in place. Audio thread. */
    void process (float* const* channels, int numChannels, int numSamples, bool enabled,
                  double targetHz, double sampleRate, float fadeStep, double glide) noexcept;

    /** Redesigns the coefficients of both channels for a corner (clamped to 1 Hz .. 0.45 fs). */
    void design (double cornerHz, double sampleRate) noexcept;

    /** Clears both channels' filter states. */
    void clearState() noexcept;

    bool highPass = true;
    float fadeGain = 0.0f;
    double corner = 100.0;
    BiquadCoeffs coeffs[2];
    BiquadState<BiquadForm::doubleState> state[2];
    int chunkPosition = 0;
};

/** Per-call settings of a CutPair. */
struct CutSettings
{
    bool hpOn = false;
    double hpHz = 20.0;
    bool lpOn = false;
    double lpHz = 20000.0;
};

/** A high-pass section followed by a low-pass section, designed on the first call after prepare
    (both sections start at their targets, without glide or fade). */
class CutPair
{
public:
    /** Message thread, audio stopped: a full switch fade takes 15 ms, corner glides settle in 30 ms. */
    void prepare (const ChainSpec& spec) noexcept;

    /** Audio thread. Channels beyond the second are left alone. */
    void process (float* const* channels, int numChannels, int numSamples, const CutSettings& settings) noexcept;

    ButterSection highPass;
    ButterSection lowPass;
    double sampleRate = 48000.0;
    double glide = 0.9;
    float fadeStep = 0.001f;
    bool designed = false;
};
} // namespace zephyramp::dsp
