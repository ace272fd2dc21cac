#pragma once

#include "dsp/ChainSpec.h"
#include "dsp/DelayLine.h"
#include "dsp/Ramp.h"
#include "dsp/StateVariableFilter.h"
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zephyramp::dsp
{
/** The reverb types in the order of the `reverb_type` choices. */
enum class ReverbType : std::int32_t { ambience, room, hall, plate, spring, modulated };

/** Eight damped combs and four allpasses per channel (the second channel's lines 23 samples longer),
    an optional modulated delay (type Modulated), a predelay of up to 100 ms, a state-variable
    high-pass and a mix gain; adds only the wet signal. Switching the input off fades it out over
    5 ms and lets the tail ring. prepare allocates (prepare path); everything else is audio-thread
    safe. reset is constant time: every line remembers how much of it was written since it was
    cleared and reads older positions as silence. */
class Reverb
{
public:
    struct Levels
    {
        float roomSize = 0.5f;
        float damping = 0.5f;
        float width = 1.0f;
    };

    static constexpr int numTypes = 6;

    Reverb();

    bool prepare (const ChainSpec& spec);
    void process (float* const* channels, int numChannels, int numSamples, bool inputOn) noexcept;
    void reset() noexcept;
    void setLevels (const Levels& levels) noexcept;
    void updateTiming() noexcept;
    /** Applies type (already an index), mix %, decay factor, predelay ms and high-pass Hz; non-finite
        values keep the stored ones. */
    void configure (int type, float mixPercent, float decay, float predelayMs, float hpfHz) noexcept;
    /** Clears the state of channels from numChannels up to the prepared count that hold signal. */
    void dropChannelsFrom (int numChannels) noexcept;
    /** The no-audio path: time moves on, line contents stay. */
    void advance (int numSamples, bool inputOn) noexcept;

    static Levels levelsFor (int type, float decay) noexcept;

    bool isPrepared() const noexcept { return prepared; }
    float tailSeconds() const noexcept { return tail; }
    int typeIndex() const noexcept { return type; }
    float mixValue() const noexcept { return mix; }
    float hpfCorner() const noexcept { return hpfHz; }
    int predelayRingLength() const noexcept { return predelayRing.length(); }
    int modulationRingLength() const noexcept { return modRing.length(); }
    int combLength (int channel, int comb) const noexcept { return combs[channel][comb].line.length(); }

private:
    struct Comb
    {
        DelayLine line;
        float store = 0.0f;
    };
    struct Allpass
    {
        DelayLine line;
    };

    void processChunk (float* const* channels, int numChannels, int n, bool inputOn) noexcept;
    void runWarmNetwork (float* w0, float* w1, int numChannels, int n) noexcept;
    void clearChannel (int channel) noexcept;
    void designHighPass() noexcept;
    void fadeInput (const float* in, float* out, int n, int target, int start) const noexcept;

    Comb combs[2][8];
    Allpass allpasses[2][4];
    Ramp<RampForm::accumulate> damping, feedback, wet1, wet2;
    float inputGain = 0.015f;
    double networkRate = 44100.0;

    StateVariableFilter wetHighPass; // two channels, exactly prewarped
    std::int32_t sampleCounter = 0;

    std::int32_t type = 1;
    float mix = 0.2f, decay = 1.0f, tail = 0.0f, predelay = 0.0f, hpfHz = 120.0f;
    double sampleRate = 48000.0;

    std::vector<float> work[2], wet[2];
    DelayLine predelayRing, modRing; // two channels each, one write position
    bool dirty[2] {};
    std::int32_t fadeLength = 1, fadePosition = 0;
    float fadeInverse = 1.0f;
    bool fadeInitialised = false;
    bool stateClear = true, prepared = false;
    std::int32_t lastWetLength = 0, chunkLength = 0, channels = 1;
    static constexpr int warmPieceLimit = 64;
    std::int32_t networkPiece = 1; // piece length of the warm network: at most the shortest line
    float lfoPhase = 0.0f;

    // Samples written since each channel's lines were cleared (saturating).
    std::int64_t networkFill[2] {};
    std::int32_t predelayFill[2] {}, modFill[2] {};
};
} // namespace zephyramp::dsp
