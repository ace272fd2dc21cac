#pragma once

#include "dsp/ChainSettings.h"
#include "processor/Product.h"

namespace zephyramp
{
/** The chain's view of a product: which family it is and which guitar stages it carries. */
inline dsp::ChainParameters::ProductFlags chainFlagsOf (const Product& p)
{
    dsp::ChainParameters::ProductFlags f;
    f.bass = p.isBass();
    f.guitarComp = p.guitarComp;
    f.guitarOctave = p.guitarOctave;
    f.guitarDrive = p.guitarDrive;
    f.guitarPhaser = p.guitarPhaser;
    f.tunerHasSwitch = p.hasTuner;
    return f;
}
} // namespace zephyramp
