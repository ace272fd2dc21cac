#pragma once

// Correction curves of a rig entry: measured magnitude curves of its tone entries, interpolated at
// the current positions and summed per side on a 121-point grid, turned into 1024-tap
// minimum-phase FIRs; and the blend of the device's dry and wet paths (the dry curve's FIR and the
// two gains at a blend position). Pure message-thread maths on plain values.

#include "stage/RigSpec.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brightloom::rigplayer
{
inline constexpr int curveGridPoints = 121;
inline constexpr int correctionTaps = 1024;

/** The common grid: 20 x 1000^(i/120) Hz, the last point exactly 20000 Hz. */
const std::vector<double>& correctionGrid();

/** The frequencies of a tone or blend grid; empty when it has no points or is out of range. */
std::vector<double> gridOf (const RigSpec::Grid& grid);

/** A curve's value at f: its end values outside the grid, linear in log frequency inside. */
double curveAt (const std::vector<double>& curve, const std::vector<double>& grid, double f);

/** The trusted-range rule: points outside the trusted indexes take the edge value; a range that
    contradicts itself gives a flat (zero) curve. */
std::vector<double> applyTrustedRange (std::vector<double> curve, const RigSpec::TrustRange& trusted);

/** Holds the curve flat below the first grid point at or above lo and above the last at or below hi. */
std::vector<double> holdCurveEdges (const std::vector<double>& curve, const std::vector<double>& grid, double lo, double hi);

/** Whether a tone entry contributes a measured curve. */
bool contributesCurve (const RigSpec::Curve& tone);

/** The measured curve of a tone entry at a position text (on the entry's own grid); empty when it
    gives none. */
std::vector<double> measuredCurve (const RigSpec::Curve& tone, const std::string& text);

/** The summed curve of one side on correctionGrid(); no value when no entry contributed. */
std::optional<std::vector<double>> sideCurve (const std::vector<RigSpec::Curve>& controls,
                                              const std::map<std::string, std::string>& positions, int side);

/** A minimum-phase FIR whose magnitude follows the dB curve; empty when there is nothing to
    correct (fewer than 2 points, mismatched grid, rate not above 0, flatter than 0.05 dB). */
std::vector<float> designCurve (const std::vector<double>& curveDb, const std::vector<double>& grid, double rate);

/** The blend entry's dry curve on its grid, after the trusted range and edge hold; empty when absent. */
std::vector<double> blendDryCurve (const RigSpec::Blend& blend);

/** (dry, wet) linear gains of a blend entry at a position text; the dry one signed by polarity. */
std::pair<double, double> levelOf (const RigSpec::Blend& blend, const std::string& text);
} // namespace brightloom::rigplayer
