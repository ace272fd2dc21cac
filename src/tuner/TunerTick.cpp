/*
 * Drives one analysis step of the tuner from the settings and the ring. Tuning and reference are
 * applied first, even when idle; then an active tick prepares for the device rate, estimates pitch
 * and level from a full snapshot, and passes the result to the strobe or runs the per-string
 * analysis, depending on the display mode. Modes not in use are reset on the way, so switching
 * back starts them afresh. The state lives in the caller's pitch, strobe and tuner records.
 */
#include "tuner/TunerTick.h"

#include "tuner/TunerSettings.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace zephyramp::tuner
{
namespace
{
/** Equal within a relative tolerance of one unit in the last place. */
bool sameRate (double a, double b) noexcept
{
    // The tolerance grows with the larger rate, and <= lets two zero rates count as equal.
    return std::abs (a - b) <= std::numeric_limits<double>::epsilon() * std::max (std::abs (a), std::abs (b));
}

void resetPoly (Tuner& tuner)
{
    // polyRan limits the reset to the first tick after the analysis ran; later idle ticks return
    // here.
    if (! tuner.polyRan)
        return;
    tuner.resetPolyOutputs();
    tuner.resetSlots();
    tuner.polyRan = false;
}

void runPoly (const TickInputs& in, const Ring& ring, Tuner& tuner, int mode, int floorDb)
{
    tuner.polyShown = true;
    if (in.deviceRate > 0.0)
    {
        if (! sameRate (in.deviceRate, tuner.poly.preparedRate))
        {
            tuner.prepare (in.deviceRate);
            tuner.polyFloorDb = Tuner::noFloor; // a fresh preparation takes the floor again
        }
        // The gain is recomputed when the floor changes or after a preparation, which sets
        // polyFloorDb to noFloor above. A floor of -60 gives 10^-3 = 0.001.
        if (floorDb != tuner.polyFloorDb)
        {
            tuner.poly.floorGain = std::pow (10.0, floorDb / 20.0);
            tuner.polyFloorDb = floorDb;
        }
        tuner.pump (ring);
        tuner.polyRan = true;
    }
    // This replaces the polyShown set above with the automatic choice, and runs even when no valid
    // device rate allowed a pump.
    if (mode == 3)
        decideAuto (tuner);
}
} // namespace

void decideAuto (Tuner& tuner) noexcept
{
    int withReadings = 0;
    for (int i = 0; i < std::clamp (tuner.slotCount, 0, 6); ++i)
        if (tuner.slots[i].state == 2 || tuner.slots[i].state == 3)
            ++withReadings;
    // Without a window or any reading the last choice stands, so the display does not flip as a
    // note fades.
    if (tuner.poly.windowMs > 0 && withReadings > 0)
    {
        const int pluck = static_cast<int> (tuner.poly.pluckId);
        if (tuner.autoKnown && pluck == tuner.autoEvent)
        {
            // Within one pluck the choice can rise to the per-string display but not fall back:
            // readings of 1, 2, 1 give false, true, true. A new pluck with 1 reading gives false
            // again.
            tuner.autoPoly = tuner.autoPoly || withReadings >= 2;
        }
        else
        {
            tuner.autoKnown = true;
            tuner.autoEvent = pluck;
            tuner.autoPoly = withReadings >= 2;
        }
    }
    tuner.polyShown = tuner.autoPoly;
}

void applyTuning (Tuner& tuner, const TunerProduct& product)
{
    const int row = std::clamp (tuningSetting (product), 0, 8);
    const int reference = referenceSetting (product);
    const Tuning& tuning = tunings[row];
    if (tuner.shownTuningId != nullptr && std::strcmp (tuner.shownTuningId, tuning.id) == 0
        && static_cast<float> (reference) == tuner.shownReferenceHz)
        return;

    tuner.shownTuningId = tuning.id;
    // The reference is remembered as read, before the 440 substitute below, so a value of 0 or
    // less does not rebuild the notes on every tick.
    tuner.shownReferenceHz = static_cast<float> (reference);
    tuner.tuning = tuning;
    tuner.tuning.count = std::clamp (tuner.tuning.count, 1, 6);
    tuner.referenceHz = reference > 0 ? reference : 440.0;
    tuner.buildNotes();
}

void runTunerTick (const TickInputs& in, const Ring& ring, PitchState& pitch, StrobeState& strobe, Tuner& tuner)
{
    const TunerProduct& product = in.product;
    const int mode = displaySetting (product);
    applyTuning (tuner, product);

    // Written as a negated comparison so that a NaN tunerOn counts as off.
    if (! in.editorPresent || ! (in.tunerOn > 0.5f))
    {
        strobe.active = mode == 1;
        strobe.needsReset = true;
        tuner.polyShown = mode == 2;
        tuner.autoKnown = tuner.autoPoly = false;
        resetPoly (tuner);
        return;
    }

    if (in.deviceRate > 0.0 && ! sameRate (in.deviceRate, pitch.preparedRate))
    {
        pitch.prepare (in.deviceRate);
        strobe.reset (in.deviceRate);
        strobe.needsReset = true;
    }

    const double lowest = product.lowestHz;
    // NaN needs its own branch because clamp would pass it through.
    pitch.lowestHz = std::isnan (lowest) ? 20.0 : std::clamp (lowest, 20.0, 400.0);
    const int floorDb = floorSetting (product);
    pitch.floorGain = std::pow (10.0, floorDb / 20.0);
    const int reference = referenceSetting (product);
    pitch.referenceHz = reference > 0 ? static_cast<float> (reference) : 440.0f;
    const std::uint32_t now = in.nowMs;

    // These values, 0 Hz and level -1, go to publish and trackHum when no rate is prepared or the
    // ring was never written, so both still run on every active tick.
    float estimateHz = 0.0f;
    float g = -1.0f;
    if (pitch.preparedRate > 0.0 && readSnapshot (ring, pitch.snapshot))
    {
        estimateHz = pitch.estimate();
        g = pitch.level();
    }
    pitch.publish (estimateHz, now);
    pitch.trackHum (g, now);

    if (mode == 1)
        strobe.tick (ring, pitch.frequency, pitch.referenceHz, floorDb);

    if (mode == 2 || mode == 3)
    {
        runPoly (in, ring, tuner, mode, floorDb);
    }
    else
    {
        // Forgetting the automatic choice makes the next entry into that mode decide from its
        // first pluck with readings.
        tuner.polyShown = tuner.autoKnown = tuner.autoPoly = false;
        resetPoly (tuner);
    }

    if (mode != 1)
    {
        strobe.needsReset = true;
        strobe.active = false;
    }
}
} // namespace zephyramp::tuner
