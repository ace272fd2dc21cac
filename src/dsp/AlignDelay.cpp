/*
 * Feeds two channels through a ring and reads them back late, while handing larger rings from one
 * thread to the other. A process call first adopts a ring that grow has published, then limits the
 * delay, then serves the channels, and last moves their shared write position. The atomic pending
 * decides who may touch spare: zero leaves it to grow, non-zero to process.
 */
#include "dsp/AlignDelay.h"

#include <algorithm>

namespace zephyramp::dsp
{
void AlignDelay::prepare (int capacity)
{
    const int c = std::clamp (capacity, 0, maxCapacity);
    line.prepare (ChainSpec().withChannels (2), c);
    spare = DelayLine();
    cap.store (c, std::memory_order_relaxed);
    pending.store (0, std::memory_order_release);
    shortFlag.store (false, std::memory_order_relaxed);
}

void AlignDelay::grow (int needed)
{
    const int c = std::min (needed, maxCapacity);
    if (c <= capacity() || pending.load (std::memory_order_acquire) != 0)
        return;
    spare.prepare (ChainSpec().withChannels (2), c);
    // The release store comes after spare is filled, so the acquire load in process sees a
    // finished ring.
    pending.store (c, std::memory_order_release);
}

void AlignDelay::process (const float* const* in, float* const* out, int channels, int numSamples, int delay) noexcept
{
    int capacityNow = cap.load (std::memory_order_relaxed);
    const int grown = pending.load (std::memory_order_acquire);
    if (grown > capacityNow)
    {
        // The old history becomes the newest part of the larger ring, oldest first.
        const int writePos = line.writePosition();
        for (int i = 0; i < 2; ++i)
        {
            const float* from = line.channel (i);
            float* to = spare.channel (i);
            // Growing from 4 to 6 with writePos 1 copies slots 1, 2, 3, 0 to slots 2 to 5. Slots 0
            // and 1 stay zero and count as the oldest samples, which is why the write position
            // restarts at 0.
            const int offset = grown - capacityNow;
            for (int k = 0; k < capacityNow; ++k)
                to[offset + k] = from[(writePos + k) % capacityNow];
        }
        std::swap (line, spare);
        line.setWritePosition (0);
        capacityNow = grown;
        cap.store (grown, std::memory_order_relaxed);
        pending.store (0, std::memory_order_release);
    }

    int d = std::max (delay, 0);
    if (d > capacityNow)
    {
        d = capacityNow;
        shortFlag.store (true, std::memory_order_relaxed);
    }
    if (numSamples < 1 || channels < 1)
        return;

    const int n = std::min (channels, 2);
    for (int i = 0; i < n; ++i)
    {
        const float* x = in != nullptr ? in[i] : nullptr;
        float* y = out != nullptr ? out[i] : nullptr;
        if (capacityNow == 0)
        {
            if (y != nullptr && x != nullptr && y != x)
                std::copy (x, x + numSamples, y);
            continue;
        }
        if (y == nullptr || d < 1)
        {
            if (y != nullptr && x != nullptr && y != x)
                std::copy (x, x + numSamples, y);
            line.write (i, x, numSamples);
        }
        else
            line.readThenWrite (i, x, y, numSamples, d); // d == capacity reads the oldest
    }
    // Both channels share one position, so it moves once, after the loop.
    if (capacityNow > 0)
        line.advance (numSamples);
}
} // namespace zephyramp::dsp
