#pragma once

// Plugs the tuner ring into the chain's tuner tap.

#include "dsp/Chain.h"
#include "tuner/TunerRing.h"

namespace zephyramp::tuner
{
/** The chain's TUNER tap: every block the chain hands it goes into the ring (the ring's counters
    move for an empty block too). Audio thread, lock-free, no allocation. */
class RingTap final : public dsp::TapSlot
{
public:
    explicit RingTap (Ring& target) noexcept : ring (target) {}

    void write (const float* samples, int n) noexcept override { ring.writeBlock (samples, n); }

private:
    Ring& ring;
};
} // namespace zephyramp::tuner
