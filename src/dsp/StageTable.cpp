/*
 * Relates each slot's time to the real-time length of the block and folds it into smoothed means,
 * worst values, overruns and a ring of interval peaks. A separate load figure is smoothed from the
 * whole call's elapsed time. The interval accumulators are plain fields, so reset leaves them to
 * the audio thread.
 */
#include "dsp/StageTable.h"

#include <algorithm>
#include <cmath>

namespace zephyramp::dsp
{
void DspReport::write (const double (&timesNs)[numReportSlots], int n, double rate, double elapsedSeconds) noexcept
{
    if (n <= 0 || ! (rate > 0.0))
        return;
    // Length of the block in nanoseconds: 480 samples at 48000 Hz give 10,000,000, so a slot that
    // took 1,000,000 counts as 10 percent.
    const double budget = static_cast<double> (n) / rate * 1e9;
    if (! (budget > 0.0))
        return;

    for (int s = 0; s < numReportSlots; ++s)
    {
        const auto p = static_cast<float> (timesNs[s] / budget * 100.0);
        const float m = mean[s].load (std::memory_order_relaxed);
        mean[s].store (m + (p - m) * 0.08f, std::memory_order_relaxed);
        if (p > worst[s].load (std::memory_order_relaxed))
            worst[s].store (p, std::memory_order_relaxed);
    }
    if (timesNs[0] > budget)
        overruns.fetch_add (1, std::memory_order_relaxed);

    const auto totalPercent = static_cast<float> (timesNs[0] / budget * 100.0);
    intervalPeak = std::max (intervalPeak, totalPercent);
    intervalSamples += n;
    // At 48000 Hz the threshold is 1600 samples, so blocks of 512 store one peak after every
    // fourth block, at 2048.
    if (intervalSamples >= static_cast<std::int32_t> (std::lround (rate / 30.0)))
    {
        const int next = (historyIndex.load (std::memory_order_relaxed) + 1) % historySize;
        history[next].store (intervalPeak, std::memory_order_relaxed);
        historyIndex.store (next, std::memory_order_relaxed);
        intervalPeak = 0.0f;
        intervalSamples = 0;
    }

    const double duration = static_cast<double> (n) / std::max (rate, 1.0);
    if (duration > 0.0)
    {
        const float old = dspLoad.load (std::memory_order_relaxed);
        dspLoad.exchange (static_cast<float> (0.9 * old + 0.1 * (elapsedSeconds / duration * 100.0)));
    }
}

void DspReport::reset() noexcept
{
    for (auto& w : worst)
        w.exchange (0.0f);
    overruns.exchange (0);
    // historyIndex keeps its place, so the emptied ring goes on filling from there.
    for (auto& h : history)
        h.exchange (0.0f);
}
} // namespace zephyramp::dsp
