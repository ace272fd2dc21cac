#pragma once

#include "tuner/PitchState.h"
#include "tuner/StrobeState.h"
#include "tuner/Tuner.h"
#include "tuner/TunerSettings.h"

#include <cstdint>

namespace zephyramp::tuner
{
/** What the processor hands to one tuner tick. */
struct TickInputs
{
    TunerProduct product;
    bool editorPresent = false;
    /** Raw value of "tuner_on" (on above 0.5; pass 1 when the parameter is missing). */
    float tunerOn = 1.0f;
    double deviceRate = 0.0;
    std::uint32_t nowMs = 0;
};

/** Applies the product's tuning and reference to the tuner record, rebuilding its note table when
    either changed since last applied. */
void applyTuning (Tuner& tuner, const TunerProduct& product);

/** The Auto display's choice after a Poly analysis step: the per-string display once two or more
    strings of one pluck have readings, held until a later pluck with readings decides anew. */
void decideAuto (Tuner& tuner) noexcept;

/** The tuner's analysis step (message thread, 30 Hz): tuning, needle, hum, strobe and the Poly and
    Auto hand-over. Does nothing but its idle step while no editor is open or the tuner is off. */
void runTunerTick (const TickInputs& inputs, const Ring& ring, PitchState& pitch, StrobeState& strobe, Tuner& tuner);
} // namespace zephyramp::tuner
