#pragma once

#include <cstdint>

namespace zephyramp::tuner
{
/** What a hum-peak test needs of the running hum analysis. */
struct HumContext
{
    double windowStart = 0.0;
    double length = 0.0;
    double halfLength = 0.0;
    double seconds = 0.0;
    double binHz = 0.0;
    int fftSize = 0;
};

/** Run state of the polyphonic analysis and the published extras beside the slots. */
struct PolyState
{
    // Published with the slots.
    float windowMs = 0.0f;
    double endSeconds = 0.0;
    std::int32_t pluckId = 0;
    bool singleString = false;

    // Set by the tuner tick.
    double floorGain = 0.0;
    double preparedRate = 0.0; // rate of the last prepare; 0 = never prepared

    /** Called by buildNotes when the note table changes. */
    void notesRebuilt() noexcept {}
};
} // namespace zephyramp::tuner
