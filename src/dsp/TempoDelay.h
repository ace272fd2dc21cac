#pragma once

#include "dsp/ChainSpec.h"
#include "dsp/DelayLine.h"
#include <cstdint>
#include <vector>

namespace zephyramp::dsp
{
struct ChainSettings;

/** The delay time in beats (a quarter note is one beat) of each note value of `delay_div`. */
inline constexpr float delayBeats[13] = { 4.0f, 3.0f, 2.0f, 1.3333334f, 1.5f, 1.0f, 0.6666667f,
                                          0.75f, 0.5f, 0.33333334f, 0.375f, 0.25f, 0.16666667f };

/** 0.05^x through fastExp2 with a two-product split of the exponent; 0 gives exactly 1. */
double darkCurve (double x) noexcept;

/** Stereo echo with a gliding time, a darkening soft-limited feedback loop and a stereo offset of up
    to 31 ms on one side. prepare allocates (prepare path); setters, process and reset are
    audio-thread safe. reset is constant time: each line remembers how much of it was written since
    it was cleared and reads older positions as silence, so no line is ever cleared in one go on
    the audio thread. */
class TempoDelay
{
public:
    TempoDelay();

    bool prepare (const ChainSpec& spec);
    void setTime (float ms) noexcept;
    void setFeedback (float value) noexcept;
    void setDarkHz (float hz) noexcept;
    void setOffset (float ms) noexcept;
    void setMix (float value) noexcept;
    /** The five control steps from the chain settings snapshot (bass). */
    void configure (const ChainSettings& s) noexcept;
    /** The same from raw values: sync, time ms, note index (already rounded), tempo, repeats %,
        dark %, offset ms, mix %. */
    void configure (bool sync, float timeMs, int division, double tempo, float repeats, float dark, float offsetMs, float mixPercent) noexcept;

    void process (float* const* channels, int numChannels, int numSamples, bool enabled) noexcept;
    void reset() noexcept;

    bool isPrepared() const noexcept { return prepared; }
    float tailSeconds() const noexcept { return tail; }
    float timeMs() const noexcept { return time; }
    float feedback() const noexcept { return fb; }
    float darkHz() const noexcept { return dark; }
    float offsetMs() const noexcept { return offset; }
    float mix() const noexcept { return wetMix; }
    double smoothedDelaySamples() const noexcept { return smoothed; }

    static float fastTanh (float y) noexcept;

private:
    void updateTail() noexcept;
    void updateCoefficients() noexcept;
    float readMain (int c, double position) const noexcept;
    float readOffset (int c, double position) const noexcept;

    float tail = 0.0f;
    float time = 350.0f, fb = 0.35f, dark = 4000.0f, offset = 0.0f, wetMix = 0.25f;
    double fs = 48000.0;
    double glideCoef = 0.0, offsetCoef = 0.0;
    float darkCoef = 1.0f;
    DelayLine mainLine, offsetLine; // the echo line and the offset side's line
    int mainFill[2] {}, offsetFill[2] {};
    int mainLength = 0, offsetLength = 0;
    double smoothed = 0.0;
    double offsetState[2] {};
    float darkState[2] {};
    int rampLength = 1, rampPosition = 0;
    float rampInverse = 1.0f;
    bool active[2] {}, offsetSet[2] {};
    bool initialised = false, cleared = true, prepared = false;
    int maxBlock = 0, channels = 0;
    double tapLevelSum = 1.0;
};
} // namespace zephyramp::dsp
