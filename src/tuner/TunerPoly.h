#pragma once

#include <cstdint>
#include <memory>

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

struct PolyWork; // tuner/PolyAnalysis.h: filters, history, run state and every work buffer

/** Run state of the polyphonic analysis and the published extras beside the slots.
    Message thread only. The work record is allocated by Tuner::prepare and never during pump or analyse. */
struct PolyState
{
    PolyState();
    ~PolyState();
    PolyState (PolyState&&) noexcept;
    PolyState& operator= (PolyState&&) noexcept;

    // Published with the slots.
    float windowMs = 0.0f;
    double endSeconds = 0.0;
    std::int32_t pluckId = 0;
    bool singleString = false;

    // Set by the tuner tick.
    double floorGain = 0.0;
    double preparedRate = 0.0; // rate of the last prepare; 0 = never prepared

    /** Everything else; null until the first prepare. */
    std::unique_ptr<PolyWork> work;

    /** Called by buildNotes when the note table changes: a running analysis is dropped. */
    void notesRebuilt() noexcept;
};
} // namespace zephyramp::tuner
