#pragma once

// Fits the swept EQ sections of a tone map to a knob's measured responses: for each knob position
// the section gains, frequencies and Q move with the knob's deviation from its reference exactly as
// the rig player moves them, so the fit is scored on what the player will play.

#include "stage/RigSpec.h"

#include <vector>

namespace zephyramp::capture
{
struct KnobResponses
{
    std::vector<double> hz;                  // measurement grid
    std::vector<double> deviations;          // knob deviation -1..1 of each measured position
    std::vector<std::vector<double>> db;     // per position, the response against the reference, dB
};

/** Starting values and the types of the sections; the fit moves everything but the types. */
using Sections = std::vector<brightloom::rigplayer::RigSpec::Band>;

/** Levenberg-Marquardt from the given start; returns the fitted sections. */
Sections fitSections (const KnobResponses& measured, const Sections& start, double rate);

/** What the sections give at a deviation, in dB on the grid. */
std::vector<double> sectionsResponse (const Sections& sections, double deviation, const std::vector<double>& hz, double rate);

/** Largest absolute difference over every position and frequency. */
double worstError (const KnobResponses& measured, const Sections& sections, double rate);
} // namespace zephyramp::capture
