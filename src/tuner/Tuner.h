#pragma once

#include "tuner/TunerPoly.h"
#include "tuner/TunerRing.h"

#include <cstdint>

namespace zephyramp::tuner
{
/** One row of the tuning table. */
struct Tuning
{
    const char* id;
    const char* label;
    int count;
    int notes[6];
};

/** The constant tuning table: rows 0..3 guitar, rows 4..8 bass. */
extern const Tuning tunings[9];

/** One per-string display slot. */
struct StringSlot
{
    std::uint8_t state = 0;
    float cents = 0.0f;
    float hz = 0.0f;
    float targetHz = 0.0f;
    float spreadCents = 0.0f;
    float levelDb = -200.0f;
};

/** The tuning, its note table and the per-string display of the tuner. Message thread only. */
struct Tuner
{
    Tuning tuning = tunings[0];
    double referenceHz = 440.0;
    double stringHz[6] {};
    int order[6] {};
    double searchTopHz = 0.0;
    double bandTopHz = 0.0;
    double analysisRate = 0.0;

    /** State and published extras of the polyphonic analysis. */
    PolyState poly;

    int slotCount = 0;
    StringSlot slots[6];

    const char* shownTuningId = nullptr;
    float shownReferenceHz = 0.0f;
    bool polyShown = false;
    bool polyRan = false;
    bool autoKnown = false;
    bool autoPoly = false;
    int autoEvent = 0;

    /** The floor in dB last converted into poly.floorGain by the tuner tick; none at start. */
    int polyFloorDb = noFloor;
    static constexpr int noFloor = -2147483647 - 1;

    /** Rebuilds string frequencies, order, search limits and the slots from tuning, reference and rate. */
    void buildNotes();
    /** Empties all six slots (state 0, levels -200) and sets slotCount and the live slots' targets. */
    void resetSlots();

    // Polyphonic analysis (Poly and Auto display modes).
    /** (Re)initialises the analysis for a device rate; resets the slots and rebuilds the note table. */
    void prepare (double deviceRate);
    /** Takes the new ring samples and advances the analysis within its work budget. */
    void pump (const Ring& ring);
    /** The mains-hum analysis on the stretch that ends 50 ms before now. */
    void measureHum();
    /** One hum peak tested against its surroundings. */
    bool humPeakValid (const HumContext& context, double hz, double magnitude) const;
    /** One step of the candidate analysis; true when a result has been published. */
    bool analyse();
    /** Clears the analysis outputs and the published result, keeping coefficients and buffers. */
    void resetPolyOutputs();
};
} // namespace zephyramp::tuner
