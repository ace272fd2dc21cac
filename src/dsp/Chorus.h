#pragma once

#include "dsp/ChainSpec.h"
#include "dsp/DelayLine.h"
#include "dsp/StateVariableFilter.h"
#include <cstdint>
#include <vector>

namespace zephyramp::dsp
{
/** Bass chorus: only the content above a Linkwitz-Riley crossover enters a modulated delay, and the
    chorused highs are added on top of the untouched input; the second channel is swept a quarter
    period ahead. prepare allocates (prepare path); configure, process and reset are audio-thread
    safe. Clearing a line is constant time: each line remembers how much of it was written since
    its last clear and reads older positions as silence. */
class Chorus
{
public:
    struct Settings
    {
        float depthMs = 1.5f;
        float mix = 0.5f;
        float rateHz = 0.7f;
        float crossoverHz = 200.0f;
        float baseDelayMs = 8.0f;
    };

    bool prepare (const ChainSpec& spec);
    void configure (const Settings& s) noexcept;
    void process (float* const* channels, int numChannels, int numSamples) noexcept;
    void reset() noexcept;

    bool isPrepared() const noexcept { return prepared; }
    bool isAsleep() const noexcept { return asleep; }
    const Settings& settings() const noexcept { return stored; }
    double lfoPhase() const noexcept { return phase; }
    int lineLength() const noexcept { return mask + 1; }
    /** The delay (samples) the read point of a channel would use at the current smoother state. */
    double readDelay (int channel) const noexcept;

private:
    void deriveTargets() noexcept;
    void designCrossover() noexcept;
    bool smoothStep() noexcept;
    void cleanStates (bool finiteOnly) noexcept;
    void clearChannel (int c) noexcept;
    float readLine (int c, int index, int age) const noexcept;
    /** One sample of channel c at j: fade-in, crossover, line write and the modulated read. */
    void tickChannel (float* const* io, int c, int j, double lfo, double U, double centre, float mixF) noexcept;
    /** A piece of the process loop while the mix and the crossover are at rest. */
    void runSteadyPiece (float* const* io, int numChannels, int from, int piece) noexcept;

    double fs = 48000.0;
    int maxBlock = 0;
    int channels = 1;
    bool prepared = false;
    Settings stored;
    double mixNow = 0.0, mixTarget = 0.0, mixStep = 0.0;
    int mixRampCount = 0, mixRampLength = 1;
    double depth2 = 0.0, depth1 = 0.0, depthTarget = 0.0, depthPole = 0.0, depthSnap = 1e-9;
    double base2 = 0.0, base1 = 0.0, baseTarget = 0.0, basePole = 0.0, baseSnap = 1e-9;
    double rateNow = 0.7, rateTarget = 0.7, ratePole = 0.0, rateSnap = 1e-12;
    double crossNow = 200.0, crossTarget = 200.0, crossPole = 0.0, crossSnap = 0.001;
    double margin = 48.0, knee = 48.0, maxRead = 0.0;
    DelayLine line; // a power-of-two ring per channel, so reads wrap by the mask
    int fill[2] {};
    int mask = 0;
    double phase = 0.0;
    // Two cascaded high-pass sections per channel: states c and channels + c.
    StateVariableFilter crossover;
    int grid = 0;
    int fadeLength = 1;
    float fadeInverse = 1.0f;
    int fadeCount[2] {};
    bool active[2] {};
    bool asleep = true;
    bool linesDirty = false;
};
} // namespace zephyramp::dsp
