// The rig player's delay compensation, tone bands, correction curves and blend gains: thin members
// over the maths of DelayCompensation, ToneBands and CorrectionCurves. Message thread.

#include "rig/CorrectionCurves.h"
#include "rig/DelayCompensation.h"
#include "rig/RigPlayer.h"
#include "rig/ToneBands.h"

#include <algorithm>
#include <cmath>

namespace brightloom::rigplayer
{
using nam::NamStage;

namespace
{
// An index past the end goes in as 0.0 and a NaN entry goes in unchanged, so effectiveModelRate
// alone decides what stands in for an unknown rate.
double recordedRate (const std::vector<double>& rates, std::size_t index)
{
    return effectiveModelRate (index < rates.size() ? rates[index] : 0.0);
}
} // namespace

// A given stage supplies the model's own rate directly, ahead of the recorded one.
int RigPlayer::delayOfModel (std::uint64_t model, const NamStage* stage) const
{
    // Ids are 1-based, so id 3 reads models[2]; id 0 and ids beyond the list get no delay.
    if (model == 0 || model > state.models.size())
        return 0;
    const std::size_t index = static_cast<std::size_t> (model - 1);
    const std::string& name = state.models[index].file;
    const double own = stage != nullptr ? effectiveModelRate (stage->modelSampleRate()) : recordedRate (state.modelRates, index);
    // The model's own file must answer with the same rate as own, or the calculation would mix the
    // stage's rate with a differing recorded one. A file that is not in the list counts as 48 kHz.
    const RateOf rateOf = [&] (const std::string& file) {
        if (file == name)
            return own;
        for (std::size_t i = 0; i < state.models.size(); ++i)
            if (state.models[i].file == file)
                return recordedRate (state.modelRates, i);
        return 48000.0;
    };
    return roundAlignmentDelay (rawAlignmentDelay (state.measures, name, own, rateOf, state.hostRate));
}

// Uses recorded rates only and leaves the result fractional, whereas delayOfModel rounds it
// through roundAlignmentDelay.
double RigPlayer::rawDelayOf (std::size_t index) const
{
    if (index >= state.models.size())
        return 0.0;
    const RateOf rateOf = [&] (const std::string& file) {
        for (std::size_t i = 0; i < state.models.size(); ++i)
            if (state.models[i].file == file)
                return recordedRate (state.modelRates, i);
        return 48000.0;
    };
    return rawAlignmentDelay (state.measures, state.models[index].file, recordedRate (state.modelRates, index), rateOf, state.hostRate);
}

void RigPlayer::configureDelays (const Measures& next, bool fresh)
{
    // The qualifier is needed because the member of the same name hides the free function.
    // state.measures is not updated here, although both delay readers above use it.
    rigplayer::configureDelays (state.delays, next, fresh, state.rigKey);
}

void RigPlayer::publishAlignment()
{
    // Filled in model order, so files[i] and modelRates[i] describe the same model; the inputs
    // only point at it, so it has to outlive the buildAlignment call.
    std::vector<std::string> files;
    files.reserve (state.models.size());
    for (const auto& m : state.models)
        files.push_back (m.file);
    AlignmentInputs in;
    in.modelFiles = &files;
    in.modelRates = &state.modelRates;
    in.measures = &state.measures;
    in.wireOffset = state.delays.wireOffset;
    in.hostRate = state.hostRate;
    in.prepared = state.prepared;
    AlignmentBuild built = buildAlignment (in, alignment.get());
    state.alignmentFits = built.fits;
    state.alignmentWithin128 = built.within128;

    // A new table every time: the audio side only ever reads a table that no one writes.
    std::shared_ptr<const AlignmentTable> table (std::move (built.table));
    link.publishedAlignment.exchange (table.get(), std::memory_order_seq_cst);
    retire (std::move (alignment));
    alignment = std::move (table);
}

void RigPlayer::rebuildBands (int side)
{
    side &= 1;
    SideBands bands = designSideBands (controls(), state.tonePositions, side, state.hostRate);
    state.droppedSections = bands.dropped;
    state.sideBands[side] = std::move (bands.sections);
    // Only the sections were moved out above; the set is a separate member and still whole.
    publishBands (side, bands.set);
}

void RigPlayer::rebuildCurve (int side)
{
    side &= 1;
    std::vector<float> taps;
    if (auto sum = sideCurve (controls(), state.tonePositions, side))
    {
        // The summed curve is kept in dB for readers, and the taps are designed from that stored
        // copy.
        state.sideCurveDb[side] = std::move (*sum);
        taps = designCurve (state.sideCurveDb[side], correctionGrid(), state.hostRate);
    }
    else
        state.sideCurveDb[side].clear();
    state.curveTaps[side] = std::move (taps);
    // Before prepare the taps are kept but no engine is loaded, so the side stays bypassed until a
    // rebuild after prepare.
    if (! state.curveTaps[side].empty() && state.prepared)
    {
        link.curveEngines[side].load (state.curveTaps[side].data(), static_cast<int> (state.curveTaps[side].size()), state.hostRate);
        // Lifted only after the load call, so the bypass never opens onto an engine that has not
        // been given these taps.
        link.curveBypass[side].store (false);
    }
    else
        link.curveBypass[side].store (true);
}

void RigPlayer::rebuildBlendCurve()
{
    state.curveTaps[2].clear();
    link.blendPresent.store (! state.entry.blends.empty());
    bool loaded = false;
    // With no blend entry the rig plays fully wet: dry 0, wet 1.
    std::pair<double, double> gains { 0.0, 1.0 };
    if (! state.entry.blends.empty())
    {
        // Only the first blend entry is played.
        const auto& b = state.entry.blends.front();
        state.curveTaps[2] = designCurve (blendDryCurve (b), gridOf (b.grid), state.hostRate);
        if (! state.curveTaps[2].empty() && state.prepared)
        {
            link.curveEngines[2].load (state.curveTaps[2].data(), static_cast<int> (state.curveTaps[2].size()), state.hostRate);
            link.blendCurveBypass.store (false);
            loaded = true;
        }
        const auto it = state.blendPositions.find (b.name);
        gains = rigplayer::levelOf (b, it != state.blendPositions.end() ? it->second : std::string());
    }
    if (! loaded)
        link.blendCurveBypass.store (true);
    // The gains are stored even when the dry curve is bypassed. Dry may be negative, which inverts
    // its polarity, while wet may not: a pair of -5 and -0.5 is stored as -4 and 0.
    link.dryGain.store (static_cast<float> (std::clamp (gains.first, -4.0, 4.0)));
    link.wetGain.store (static_cast<float> (std::clamp (gains.second, 0.0, 4.0)));
}

void RigPlayer::refreshTone (const RigSpec::Curve& tone)
{
    // The audio side designs a knob's moves from the tone table itself; an entry no knob moves (or
    // every entry, while they are held) gets a new table.
    const auto& all = controls();
    // The index comes from the address, so the argument must be an element of controls() and not a
    // copy. With eight entries and the knobs not held, index 5 skips the new table and index 6
    // publishes one.
    const auto index = static_cast<std::size_t> (&tone - all.data());
    if (state.tonesHeld || index >= 6 || index >= all.size())
        publishToneTable();
    // A frequency driver can shift bands on both sides, so both are designed again.
    if (isFrequencyDriver (tone))
    {
        rebuildBands (0);
        rebuildBands (1);
        return;
    }
    const int side = sideOf (tone);
    if (side < 0)
        return;
    // Looks at every position, not just the current one, so moving to a position without sections
    // still redesigns the bands.
    const bool banded = ! tone.bands.empty()
                        || std::any_of (tone.positions.begin(), tone.positions.end(),
                                        [] (const RigSpec::Position& p) { return ! p.sections.empty(); });
    if (banded)
        rebuildBands (side);
    else
        rebuildCurve (side);
}

// Returns the levels unclamped, unlike the gains rebuildBlendCurve stores.
std::pair<float, float> RigPlayer::levelOf (const RigSpec::Blend& blend, const std::string& position) const
{
    const auto [dry, wet] = rigplayer::levelOf (blend, position);
    return { static_cast<float> (dry), static_cast<float> (wet) };
}
} // namespace brightloom::rigplayer
