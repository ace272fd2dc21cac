#include "dsp/AlignDelay.h"

#include <algorithm>

namespace zephyramp::dsp
{
void AlignDelay::prepare (int capacity)
{
    const int c = std::clamp (capacity, 0, maxCapacity);
    for (auto& r : ring)
        r.assign (static_cast<size_t> (c), 0.0f);
    for (auto& s : spare)
        std::vector<float>().swap (s);
    writePos = 0;
    cap.store (c, std::memory_order_relaxed);
    pending.store (0, std::memory_order_release);
    shortFlag.store (false, std::memory_order_relaxed);
}

void AlignDelay::grow (int needed)
{
    const int c = std::min (needed, maxCapacity);
    if (c <= capacity() || pending.load (std::memory_order_acquire) != 0)
        return;
    for (auto& s : spare)
        s.assign (static_cast<size_t> (c), 0.0f);
    pending.store (c, std::memory_order_release);
}

void AlignDelay::process (const float* const* in, float* const* out, int channels, int numSamples, int delay) noexcept
{
    int capacityNow = cap.load (std::memory_order_relaxed);
    const int grown = pending.load (std::memory_order_acquire);
    if (grown > capacityNow)
    {
        // The old history becomes the newest part of the larger ring, oldest first.
        for (int i = 0; i < 2; ++i)
        {
            auto& from = ring[i];
            auto& to = spare[i];
            const int offset = grown - capacityNow;
            for (int k = 0; k < capacityNow; ++k)
                to[static_cast<size_t> (offset + k)] = from[static_cast<size_t> ((writePos + k) % capacityNow)];
            ring[i].swap (spare[i]);
        }
        writePos = 0;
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
    int endPos = writePos;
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
        float* r = ring[i].data();
        int w = writePos;
        if (y == nullptr || d < 1)
        {
            if (y != nullptr && x != nullptr && y != x)
                std::copy (x, x + numSamples, y);
            for (int j = 0; j < numSamples; ++j)
            {
                r[w] = x != nullptr ? x[j] : 0.0f;
                if (++w == capacityNow)
                    w = 0;
            }
        }
        else
        {
            int rd = w - d;
            if (rd < 0)
                rd += capacityNow;
            for (int j = 0; j < numSamples; ++j)
            {
                const float v = x != nullptr ? x[j] : 0.0f;
                const float delayed = r[rd]; // read before the write: d == capacity reads the oldest
                r[w] = v;
                y[j] = delayed;
                if (++w == capacityNow)
                    w = 0;
                if (++rd == capacityNow)
                    rd = 0;
            }
        }
        endPos = w;
    }
    writePos = endPos;
}
} // namespace zephyramp::dsp
