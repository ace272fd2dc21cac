#pragma once

#include "dsp/Biquad.h"
#include "dsp/ChainSpec.h"
#include "dsp/StageFade.h"

#include <cstdint>
#include <vector>

namespace zephyramp::dsp
{
/** Clean feed-forward compressor: RMS or peak detector, soft-knee curve, attack/release smoothing of
    the gain reduction in dB. Works on one channel in place. */
class FeedForwardCompressor
{
public:
    struct Params
    {
        int detectorMode = 1; // 1 RMS, else peak
        double rmsMs = 10.0;
        int curveMode = 0;
        double thresholdDb = -24.0;
        double ratio = 4.0;
        double kneeDb = 8.0;
        double rangeDb = 60.0;
        double attackMs = 10.0;
        double releaseMs = 100.0;
        double makeupDb = 0.0;
        bool autoMakeup = false;
        double lookaheadMs = 0.0;
    };

    void prepare (const ChainSpec& spec) noexcept;
    void configure (const Params& params) noexcept;
    void reset() noexcept;

    /** Reduction in dB (0 or negative) of the static curve for a level in dB. */
    float gainComputer (float levelDb) const noexcept;

    /** Compresses `samples` in place, detecting on `sideChain`; writes each sample's reduction (dB). */
    void process (float* samples, const float* sideChain, float* reductionDb, int n) noexcept;

    const Params& params() const noexcept { return last; }
    float reductionDb() const noexcept { return smoothed; }

private:
    double sampleRate = 48000.0;
    int detectorMode = 1;
    float envelope = 0.0f;
    float rmsCoefficient = 0.0f;
    float attackCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    float smoothed = 0.0f;
    float threshold = -24.0f, ratio = 4.0f, knee = 8.0f, range = 60.0f;
    int curveMode = 0;
    Params last;
};

/** The COMP stage of one channel: the clean feed-forward path plus a character path ("Opto"
    feedback with programme release, "FET" feed-forward with a third harmonic, "Squash" feedback
    with harmonic and darkening), a 15 ms path crossfade, automatic makeup following the average
    reduction, a 20 ms amount glide, a start-up ramp, and the stage's on/off fade.
    prepare allocates (message thread, audio stopped); process is audio-thread safe. */
class Compressor
{
public:
    enum Character { Smooth = 0, Punchy = 1, Opto = 2, Fet = 3, Squash = 4 };

    bool prepare (const ChainSpec& spec);

    /** Sets the smoothed amount to `amount` (clamped); when above 0 the start-up ramp counts as long
        finished, so an instance already in use does not fade in again. */
    void primeAmount (float amount) noexcept;

    /** Clears every state (the next active block starts from scratch). */
    void clear() noexcept;

    /** Processes one mono buffer in place. Audio thread. */
    void process (float* buffer, int numSamples, const FadeRamp& fade, int attackChoice, int releaseChoice,
                  float amount, float thresholdDb, float ratio, int character) noexcept;

    /** Gain reduction (dB, 0 or negative) of the last sample of the last block, 0 when not heard. */
    float publishedReduction() const noexcept { return published; }
    bool isPrepared() const noexcept { return prepared; }
    bool isActive() const noexcept { return active; }
    float makeupDb() const noexcept { return makeup; }
    float releaseInUseMs() const noexcept { return releaseMs; }
    /** Mix between the clean path (0) and the character path (1). */
    float pathBlend() const noexcept { return blend; }

private:
    void controlTick (int character, int attackChoice, int releaseChoice) noexcept;
    void startCharacterPath() noexcept;
    float harmonic (float y, float amountNow) noexcept;

    float published = 0.0f;
    FeedForwardCompressor main;
    double fs = 48000.0;
    int capacity = 0;

    // Character path settings and coefficients.
    bool charRms = false, charFeedback = false;
    float charAttackMs = 0.0f, charReleaseMs = 0.0f, charProgrammeMs = 0.0f, harmonicAmount = 0.0f, darkHz = 0.0f;
    float charAttack = 0.0f, charRelease = 0.0f, charProgramme = 0.0f, programmeRise = 0.0f, darkCoefficient = 0.0f;
    float rmsWindow = 0.0f, harmonicRelease = 0.0f;
    // Character path state.
    bool charRunning = false;
    float h = 0.0f, programme = 0.0f, rmsState = 0.0f, harmonicEnvelope = 0.0f, dark = 0.0f;
    float yHistory[16] {};     // interpolator input, ring
    float vOddHistory[16] {};  // decimator input at the odd oversampled instants, ring
    float vEvenHistory[8] {};  // decimator input at the even instants, for the centre tap
    int historyPos = 0;

    // Half-band filter: 16 non-zero even taps and the centre tap.
    float evenTaps[16] {};
    float centreTap = 0.5f;

    // Side-chain high-pass.
    Biquad<BiquadForm::doubleState> sideChainHighPass;

    float blend = 0.0f, blendTarget = 0.0f, blendStep = 0.0f;
    bool blendSet = false;
    float amountSmoothed = 0.0f, amountStep = 0.0f;
    float thresholdTarget = -24.0f, thresholdNow = -24.0f, ratioTarget = 4.0f, ratioNow = 4.0f;
    float thresholdStep = 0.0f, ratioStep = 0.0f;
    int tickLength = 48, tickCount = 0;
    float attackMs = 15.0f, releaseMs = 80.0f;

    float makeup = 0.0f, estimate = 0.0f, inputPeak = 0.0f, peakDecay = 0.0f, makeupGate = 0.0f,
          estimateCoefficient = 0.0f, makeupAttack = 0.0f, makeupRelease = 0.0f;
    float programmeControl = 0.0f, programmeControlCoefficient = 0.0f;

    std::int64_t samplesSinceActivation = 0;
    double startDelay = 0.0, startLength = 720.0;

    std::vector<float> dry, mainCopy, charCopy, sideChain, mainReduction, charReduction;
    bool prepared = false, active = false, initialised = false;
};
} // namespace zephyramp::dsp
