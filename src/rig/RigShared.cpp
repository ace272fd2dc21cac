/*
 * Starts without a blend source and with the curve engines' normalisation off.
 */
#include "rig/RigShared.h"

namespace brightloom::rigplayer
{
RigShared::RigShared()
{
    blend.source = nullptr;
    for (auto& c : curveEngines)
        c.normalise = false;
}
} // namespace brightloom::rigplayer
