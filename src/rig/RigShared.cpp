#include "rig/RigShared.h"

#include <algorithm>

namespace brightloom::rigplayer
{
RigShared::RigShared()
{
    for (int s = 0; s < 2; ++s)
        current[s].store (&stages[s]);
    for (auto& c : curveEngines)
        c.normalise = false;
}

int RigShared::latencySamples() const noexcept
{
    const auto* a = current[0].load (std::memory_order_acquire);
    const auto* b = current[1].load (std::memory_order_acquire);
    return std::clamp (std::max (a != nullptr ? a->latencySamples() : 0, b != nullptr ? b->latencySamples() : 0), 0, 262144);
}
} // namespace brightloom::rigplayer
