#pragma once

#include "dsp/Biquad.h"
#include "tuner/TunerRing.h"

#include <cstdint>
#include <vector>

namespace zephyramp::tuner
{
/** The needle analysis and the hum tracker: work buffers, the published frequency and cents, and
    the level history that tells a steady mains hum from a played note. Message thread only; the
    tuner face reads the published fields. */
struct PitchState
{
    struct Reading
    {
        std::uint32_t ms = 0;
        float levelDb = 0.0f;
        float hz = 0.0f;
    };

    static constexpr int maxDecimated = 3072;
    static constexpr int historySize = 256;

    double lowestHz = 25.0;
    double floorGain = 0.0;
    double inputRate = 0.0;
    int decimation = 1;
    dsp::BiquadCoeffs lowPass[2];

    std::vector<float> decimated;
    std::vector<float> nsdf;
    std::vector<double> energy;
    std::vector<double> refine;

    double preparedRate = 0.0;
    float snapshot[Ring::size] {};

    std::vector<float> recent;
    std::uint32_t lastEstimateMs = 0;
    float referenceHz = 440.0f;
    float frequency = 0.0f;
    float cents = 0.0f;

    Reading readings[historySize] {};
    int readingCount = 0;
    int readingHead = 0;
    int humState = 0; // 0 idle, 1 attack, 2 steady
    std::uint32_t attackMs = 0;
    std::uint32_t idleMs = 0;
    std::uint32_t lastReadingMs = 0;
    float humLevelDb = -1000.0f;
    std::uint32_t belowLevelMs = 0;
    int humHz = 0;

    /** Sets the filter and decimation for a device rate, reserves the work buffers and restarts
        the published values and the hum tracker. */
    void prepare (double deviceRate);

    /** The raw pitch estimate in Hz of the snapshot, or 0 for none. Allocates nothing once prepared. */
    float estimate();

    /** Level of the last 100 ms of the snapshot: the standard deviation of the samples. */
    float level() const noexcept;

    /** Publishes a raw estimate (0 = none) into frequency and cents. */
    void publish (float estimateHz, std::uint32_t nowMs);

    /** One step of the hum tracker with the level g (negative: no level this tick). */
    void trackHum (float g, std::uint32_t nowMs);
};
} // namespace zephyramp::tuner
