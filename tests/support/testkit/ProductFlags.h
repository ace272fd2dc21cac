#pragma once

#include "dsp/ChainSettings.h"
#include "processor/Product.h"

namespace mbtest
{
/** The chain's view of a product: which family it is and which guitar stages it carries. */
inline zephyramp::dsp::ChainParameters::ProductFlags flagsOf (const zephyramp::Product& p)
{
    zephyramp::dsp::ChainParameters::ProductFlags f;
    f.bass = p.isBass();
    f.guitarComp = p.guitarComp;
    f.guitarOctave = p.guitarOctave;
    f.guitarDrive = p.guitarDrive;
    f.guitarPhaser = p.guitarPhaser;
    f.tunerHasSwitch = p.hasTuner;
    return f;
}
} // namespace mbtest
