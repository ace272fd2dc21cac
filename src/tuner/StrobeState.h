#pragma once

#include "tuner/TunerRing.h"

#include <cstdint>

namespace zephyramp::tuner
{
/** The strobe tracker: three phase-tracking oscillators at 1, 2 and 4 times the target note that
    demodulate the new ring samples and measure how fast their phase drifts. Message thread only;
    the tuner face reads active, note and each partial's displayPhase, drift and level. */
struct StrobeState
{
    struct Partial
    {
        bool active = false;
        double phase = 0.0;                        // cycles, 0..1
        double inc = 0.0;                          // cycles per sample
        double phasorRe = 1.0, phasorIm = 0.0;     // cos, -sin of the phase
        double stepRe = 1.0, stepIm = 0.0;         // cos, -sin of 2 pi inc
        double smoothRe[4] {}, smoothIm[4] {};
        double previousRe = 0.0, previousIm = 0.0;
        double magnitude = 0.0;
        int lockCount = 0;
        bool locked = false;
        double unwrapped = 0.0;                    // cycles of the fundamental
        double displayPhase = 0.0;                 // 0..1
        double drift = 0.0;                        // beat rate scaled to a 440 Hz target
        float level = 0.0f;                        // 0..1
    };

    static constexpr int blockSize = 24576;
    static constexpr int harmonics[3] { 1, 2, 4 };

    double rate = 0.0;
    double smoothing = 0.0;
    double targetHz = 0.0;
    double peakMagnitude = 0.0;
    double peakDecay = 0.0;
    double floorPower = 0.0;
    double power = 0.0;
    double powerHold = 0.0;
    double fastAlpha = 0.0;
    double blockEnergy = 0.0;
    double slowPower = 0.0;
    double slowAlpha = 0.0;
    double quietPower = 0.0;
    bool gateOpen = false;
    bool quiet = false;
    int quietSamples = 0;
    int settleSamples = 0;
    int note = -1;
    float noteReferenceHz = 0.0f;
    bool pitchPresent = false;
    bool needsReset = false;
    bool active = false;
    bool tracking = false;
    std::uint32_t lastTotal = 0;
    int sampleCounter = 0;
    int lockSamples = 0;
    Partial partials[3];
    float block[blockSize] {};

    /** Back to the reset state for a device rate (needsReset is left as it is). */
    void reset (double deviceRate);

    /** Moves the oscillators n samples on in time and clears every measurement. */
    void advancePhases (std::uint32_t n) noexcept;

    /** Points the oscillators at MIDI note n for the reference and clears the measurements,
        keeping the phases. */
    void retune (int n, float referenceHz) noexcept;

    /** One tick in strobe mode: follows the needle's note and analyses the ring's new samples.
        frequencyHz is the needle's published frequency (0 = none). Allocates nothing. */
    void tick (const Ring& ring, float frequencyHz, float referenceHz, int floorDb) noexcept;

private:
    void clearMeasurements() noexcept;
};
} // namespace zephyramp::tuner
