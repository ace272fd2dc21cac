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
double recordedRate (const std::vector<double>& rates, std::size_t index)
{
    return effectiveModelRate (index < rates.size() ? rates[index] : 0.0);
}
} // namespace

int RigPlayer::delayOfModel (std::uint64_t model, const NamStage* stage) const
{
    if (model == 0 || model > models.size())
        return 0;
    const std::size_t index = static_cast<std::size_t> (model - 1);
    const std::string& name = models[index].file;
    const double own = stage != nullptr ? effectiveModelRate (stage->modelSampleRate()) : recordedRate (modelRates, index);
    const RateOf rateOf = [&] (const std::string& file) {
        if (file == name)
            return own;
        for (std::size_t i = 0; i < models.size(); ++i)
            if (models[i].file == file)
                return recordedRate (modelRates, i);
        return 48000.0;
    };
    return roundAlignmentDelay (rawAlignmentDelay (measures, name, own, rateOf, hostRate));
}

double RigPlayer::rawDelayOf (std::size_t index) const
{
    if (index >= models.size())
        return 0.0;
    const RateOf rateOf = [&] (const std::string& file) {
        for (std::size_t i = 0; i < models.size(); ++i)
            if (models[i].file == file)
                return recordedRate (modelRates, i);
        return 48000.0;
    };
    return rawAlignmentDelay (measures, models[index].file, recordedRate (modelRates, index), rateOf, hostRate);
}

void RigPlayer::configureDelays (const Measures& next, bool fresh)
{
    rigplayer::configureDelays (delays, next, fresh, rigKey);
}

void RigPlayer::publishAlignment()
{
    std::vector<std::string> files;
    files.reserve (models.size());
    for (const auto& m : models)
        files.push_back (m.file);
    AlignmentInputs in;
    in.modelFiles = &files;
    in.modelRates = &modelRates;
    in.measures = &measures;
    in.wireOffset = delays.wireOffset;
    in.hostRate = hostRate;
    in.prepared = prepared;
    AlignmentBuild built = buildAlignment (in, alignment.get());
    alignmentFits = built.fits;
    alignmentWithin128 = built.within128;

    // A new table every time: the audio side only ever reads a table that no one writes.
    std::unique_ptr<const AlignmentTable> table (std::move (built.table));
    publishedAlignment.exchange (table.get(), std::memory_order_seq_cst);
    if (alignment != nullptr)
        retiredAlignments.push_back ({ std::move (alignment), audioBlocks.load (std::memory_order_seq_cst) });
    alignment = std::move (table);
}

void RigPlayer::rebuildBands (int side)
{
    side &= 1;
    SideBands bands = designSideBands (controls(), tonePositions, side, hostRate);
    droppedSections = bands.dropped;
    sideBands[side] = std::move (bands.sections);
    publishBands (side, bands.set);
}

void RigPlayer::rebuildCurve (int side)
{
    side &= 1;
    std::vector<float> taps;
    if (auto sum = sideCurve (controls(), tonePositions, side))
    {
        sideCurveDb[side] = std::move (*sum);
        taps = designCurve (sideCurveDb[side], correctionGrid(), hostRate);
    }
    else
        sideCurveDb[side].clear();
    curveTaps[side] = std::move (taps);
    if (! curveTaps[side].empty() && prepared)
    {
        curveEngines[side].load (curveTaps[side].data(), static_cast<int> (curveTaps[side].size()), hostRate);
        curveBypass[side].store (false);
    }
    else
        curveBypass[side].store (true);
}

void RigPlayer::rebuildBlendCurve()
{
    curveTaps[2].clear();
    blendPresent.store (! entry.blends.empty());
    bool loaded = false;
    std::pair<double, double> gains { 0.0, 1.0 };
    if (! entry.blends.empty())
    {
        const auto& b = entry.blends.front();
        curveTaps[2] = designCurve (blendDryCurve (b), gridOf (b.grid), hostRate);
        if (! curveTaps[2].empty() && prepared)
        {
            curveEngines[2].load (curveTaps[2].data(), static_cast<int> (curveTaps[2].size()), hostRate);
            blendCurveBypass.store (false);
            loaded = true;
        }
        const auto it = blendPositions.find (b.name);
        gains = rigplayer::levelOf (b, it != blendPositions.end() ? it->second : std::string());
    }
    if (! loaded)
        blendCurveBypass.store (true);
    dryGain.store (static_cast<float> (std::clamp (gains.first, -4.0, 4.0)));
    wetGain.store (static_cast<float> (std::clamp (gains.second, 0.0, 4.0)));
}

void RigPlayer::refreshTone (const RigSpec::Curve& tone)
{
    if (isFrequencyDriver (tone))
    {
        rebuildBands (0);
        rebuildBands (1);
        return;
    }
    const int side = sideOf (tone);
    if (side < 0)
        return;
    const bool banded = ! tone.bands.empty()
                        || std::any_of (tone.positions.begin(), tone.positions.end(),
                                        [] (const RigSpec::Position& p) { return ! p.sections.empty(); });
    if (banded)
        rebuildBands (side);
    else
        rebuildCurve (side);
}

std::pair<float, float> RigPlayer::levelOf (const RigSpec::Blend& blend, const std::string& position) const
{
    const auto [dry, wet] = rigplayer::levelOf (blend, position);
    return { static_cast<float> (dry), static_cast<float> (wet) };
}
} // namespace brightloom::rigplayer
