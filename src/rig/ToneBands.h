#pragma once

// Tone bands of a rig entry: the biquad sections each side (0 pre, 1 post) runs around the model
// slots, designed from the entry's tone entries at their current positions (fixed band lists per
// named position, or parametric sections that move with a knob's distance from the captured
// position), and the entry's cut-filter settings. Pure message-thread maths on plain values.

#include "rig/RigTypes.h"
#include "stage/RigSpec.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace brightloom::rigplayer
{
using PositionMap = std::map<std::string, std::string>;

/** 0 for placement "pre", 1 for "post", -1 for any other text. */
int sideOf (const RigSpec::Curve& tone) noexcept;

/** The normalised position (0..1) of a numeric text on a swept entry; false otherwise. */
bool positionOf (const RigSpec::Curve& tone, const std::string& text, double& out);

/** The knob's deviation from the captured (reference) position: -1 at the low end, 0 at the
    reference, +1 at the high end, linear on each side. */
double knobDeviation (const RigSpec::Curve& tone, double knob);

/** A tone entry that only names frequencies for other entries' sections. */
bool isFrequencyDriver (const RigSpec::Curve& tone) noexcept;

/** One RBJ section (normalised by a0). Frequency clamped to 10 Hz .. 0.49 rate, Q to 0.05 .. 20. */
BiquadCoeffs designSection (RigSpec::BandType type, double hz, double q, double gainDb, double pivot, double rate);

/** Magnitude of a section in dB at a frequency. */
double sectionGainDb (const BiquadCoeffs& section, double hz, double rate);

/** The frequency and Q a driver entry named `name` sets at its current position. */
bool bandOf (const std::vector<RigSpec::Curve>& controls, const PositionMap& positions, const std::string& name,
             double& hz, double& q);

/** The sections of one side. */
struct SideBands
{
    BandSet set;                  // the first 24, ready for the audio side
    std::vector<BiquadCoeffs> sections; // the same, in design order
    std::uint32_t dropped = 0;    // sections that did not fit
};

SideBands designSideBands (const std::vector<RigSpec::Curve>& controls, const PositionMap& positions, int side,
                           double hostRate);

/** The sections of both sides for every position the first six entries' knobs can reach (the rest,
    all of them when held, and an entry swept past RigSpec::Curve::maxSweep stay at their current
    positions), at most maxBandSections a row. A side with an entry whose frequency another entry
    drives is left to the published band sets. */
ToneTable designToneTable (const std::vector<RigSpec::Curve>& controls, const PositionMap& positions, double hostRate,
                           bool held);

/** One cut filter as the audio side takes it: off when order or placement is 0. */
struct PassFilterSetting
{
    double hz = 0.0;
    int order = 0; // 1..8
    int place = 0; // 0 off, 1 pre, 2 post
};

/** The setting of a filter of a "nam" entry (isNam false: off). */
PassFilterSetting passFilterOf (const RigSpec::FilterSpec& spec, bool isNam) noexcept;
} // namespace brightloom::rigplayer
