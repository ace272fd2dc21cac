#include "tuner/Tuner.h"

namespace zephyramp::tuner
{
void Tuner::prepare (double deviceRate)
{
    poly.preparedRate = deviceRate;
    analysisRate = deviceRate;
    buildNotes();
}

void Tuner::pump (const Ring&) {}

void Tuner::measureHum() {}

bool Tuner::humPeakValid (const HumContext&, double, double) const { return false; }

bool Tuner::analyse() { return false; }

void Tuner::resetPolyOutputs() {}
} // namespace zephyramp::tuner
