/*
 * Holds the pieces that sit around the amp chain: a dry copy of the input kept in step with the
 * processed sound, a detector for sudden rises in the highs, a loop player and two level helpers.
 * For each block, BypassDelay::write must come before crossfade, because crossfade blends towards
 * what write stored. The copy out of the ring is put off until a bypassed or fading block asks for
 * it, so a settled, active chain mostly pays for the store alone. The loop, its rate and its
 * position are shared between threads under one spin lock.
 */
#include "dsp/BypassAndMeters.h"

#include "dsp/StageFade.h"

#include <cmath>

namespace zephyramp::dsp
{
float levelDb (float x) noexcept
{
    // The negated test also sends NaN here, which a plain x <= 0 would let through to the
    // logarithm.
    if (! (x > 0.0f))
        return -90.0f;
    // An x of 0.5 gives about -6.02; 0.000001 would give -120 and is lifted to -90.
    return std::max (-90.0f, 20.0f * std::log10 (x));
}

void raiseAtomic (std::atomic<float>& target, float value) noexcept
{
    float old = target.load (std::memory_order_relaxed);
    // A failed exchange reloads old with the current value, so the loop tests again and stops once
    // another thread has stored something as large. A NaN value fails the comparison and is not
    // stored.
    while (value > old && ! target.compare_exchange_weak (old, value, std::memory_order_relaxed))
    {
    }
}

//==============================================================================
void BypassDelay::prepare (const ChainSpec& spec, int extraLatency, bool bypassed)
{
    const double sampleRate = spec.sampleRate;
    const int maxBlock = spec.maxBlock;
    capacity = std::max (0, maxBlock);
    const int halfSecond = sampleRate > 0.0 ? static_cast<int> (std::ceil (0.5 * sampleRate)) : 0;
    const int longest = maxModelLatency + std::max (0, extraLatency);
    // At 48 kHz half a second is 24000 samples, so the latency decides the size; half a second can
    // win only above about 524 kHz.
    ring.prepare (spec.withChannels (2), std::max (2, std::max (halfSecond, longest) + capacity));
    // Both channels lie back to back, channel c starting at c * capacity.
    output.assign (static_cast<size_t> (2 * std::max (1, capacity)), 0.0f);
    fade.step = StageFade::stepFor (sampleRate);
    // 1 stands for the processed signal and 0 for the dry one. Starting on the target means no
    // fade plays after a prepare.
    fade.value = bypassed ? 0.0f : 1.0f;
    activeChannels = 1;
    pendingCount = 0;
}

void BypassDelay::write (const juce::AudioBuffer<float>& buffer, int processorInputs) noexcept
{
    const int numChannels = buffer.getNumChannels();
    // With a mono input on a wider buffer one channel is stored, and crossfade later copies it to
    // the others.
    activeChannels = std::min (numChannels, processorInputs) >= 2 ? 2 : 1;
    if (numChannels < 1 || ring.numChannels() == 0)
        return;
    const int d = std::clamp (getDelay(), 0, ring.length() - 1);
    const int m = std::clamp (buffer.getNumSamples(), 0, capacity);
    // While the block and the delay fit the ring together, the delayed input stays readable in it
    // until the next write: it is read only when the tail needs it.
    const bool defer = m + d <= ring.length();
    for (int c = 0; c < std::min (2, activeChannels); ++c)
    {
        const float* in = buffer.getReadPointer (std::min (c, numChannels - 1));
        float* out = output.data() + static_cast<size_t> (c) * static_cast<size_t> (capacity);
        if (defer)
            ring.write (c, in, m);
        else
            ring.writeThenRead (c, in, out, m, d);
    }
    ring.advance (m);
    // Zero when writeThenRead has already filled output, so readPending leaves it alone.
    pendingCount = defer ? m : 0;
    pendingDelay = d;
}

void BypassDelay::readPending() noexcept
{
    // delayed() calls this for each channel; the first call copies both and clears the count, the
    // later ones return here.
    if (pendingCount <= 0)
        return;
    // As writeThenRead: sample j of the block is the one written `delay` writes before it.
    const int size = ring.length();
    // The write position has already moved past the block, so the count goes back over block and
    // delay. With a ring of 1000, position 150, block 64 and delay 100, from is -14, wrapped to
    // 986: 14 samples come from the end of the ring and 50 from its start.
    int from = ring.writePosition() - pendingCount - pendingDelay;
    while (from < 0)
        from += size;
    const int first = std::min (pendingCount, size - from);
    for (int c = 0; c < std::min (2, activeChannels); ++c)
    {
        const float* r = ring.channel (c);
        float* out = output.data() + static_cast<size_t> (c) * static_cast<size_t> (capacity);
        std::copy (r + from, r + from + first, out);
        std::copy (r, r + (pendingCount - first), out + first);
    }
    pendingCount = 0;
}

void BypassDelay::crossfade (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept
{
    const int n = std::min (buffer.getNumSamples(), capacity);
    const int channels = std::min (buffer.getNumChannels(), 8);
    // At rest there is nothing to blend: bypass copies the dry signal over the buffer, and an
    // active chain leaves it untouched without reading the ring.
    if (fade.settledAt (bypassed ? 0.0f : 1.0f))
    {
        if (bypassed)
            for (int c = 0; c < channels; ++c)
                buffer.copyFrom (c, 0, delayed (c < activeChannels ? c : 0), n);
        return;
    }
    if (buffer.getNumSamples() <= 0)
        return;
    // Advanced once before the channel loop, so all channels share one ramp.
    const FadeRamp ramp = fade.advance (! bypassed, buffer.getNumSamples());
    for (int c = 0; c < channels; ++c)
    {
        const float* dry = delayed (c < activeChannels ? c : 0);
        float* out = buffer.getWritePointer (c);
        // Weight 0.25 with dry 0.4 and processed 0.8 gives 0.5.
        for (int j = 0; j < n; ++j)
            out[j] = dry[j] + (out[j] - dry[j]) * ramp.weight (j);
    }
}

//==============================================================================
void LearnProbe::prepare (const ChainSpec& spec) noexcept
{
    const double rate = spec.sampleRate;
    sampleRate = rate;
    constexpr double twoPi = 6.283185307179586;
    // At 48 kHz a is about 0.675, fast about 0.0042 and slow about 0.00014.
    a = static_cast<float> (std::exp (-twoPi * 3000.0 / rate));
    fast = static_cast<float> (1.0 - std::exp (-1.0 / (0.005 * rate)));
    slow = static_cast<float> (1.0 - std::exp (-1.0 / (0.15 * rate)));
    previousInput = highPassOutput = fastMeanSquare = slowMeanSquare = 0.0f;
    ratioMaximum = 1.0f;
}

float LearnProbe::process (const float* x, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        highPassOutput = a * (highPassOutput + x[i] - previousInput);
        previousInput = x[i];
        const float y2 = highPassOutput * highPassOutput;
        fastMeanSquare += (y2 - fastMeanSquare) * fast;
        slowMeanSquare += (y2 - slowMeanSquare) * slow;
        // A steady signal settles near 1, while the first loud sample after silence gives about 30
        // at 48 kHz, as fast reacts that much sooner. The floor avoids dividing by zero in
        // silence.
        ratioMaximum = std::max (ratioMaximum, fastMeanSquare / std::max (1e-12f, slowMeanSquare));
    }
    // The filter and both averages feed on their own last values, so one NaN would stay in them
    // for good.
    if (! std::isfinite (highPassOutput) || ! std::isfinite (fastMeanSquare) || ! std::isfinite (slowMeanSquare))
        previousInput = highPassOutput = fastMeanSquare = slowMeanSquare = 0.0f;
    const float ratio = n > 0 ? ratioMaximum : 1.0f;
    ratioMaximum = 1.0f;
    return ratio;
}

//==============================================================================
void DemoLoop::prepare (const ChainSpec& spec) noexcept
{
    const double rate = spec.sampleRate;
    const juce::SpinLock::ScopedLockType lock (busy);
    hostRate = rate;
    position = 0.0;
}

void DemoLoop::install (juce::AudioBuffer<float>&& newLoop, double rate)
{
    if (newLoop.getNumSamples() == 0 || newLoop.getNumChannels() == 0)
        return;
    {
        const juce::SpinLock::ScopedLockType lock (busy);
        std::swap (loop, newLoop);
        loopRate = rate > 0.0 ? rate : hostRate;
        // The old position may lie beyond the end of the new loop.
        position = 0.0;
    }
    // newLoop now holds the old loop and is freed here, on the loader's thread.
}

void DemoLoop::setPlaying (bool shouldPlay) noexcept
{
    playing.exchange (shouldPlay);
    if (! shouldPlay)
    {
        // fill stores its own position when it ends, so the rewind waits for a fill in progress
        // instead of being overwritten by it.
        const juce::SpinLock::ScopedLockType lock (busy);
        position = 0.0;
    }
}

void DemoLoop::fill (juce::AudioBuffer<float>& buffer) noexcept
{
    if (! playing.load (std::memory_order_relaxed))
        return;
    const juce::SpinLock::ScopedTryLockType lock (busy);
    if (! lock.isLocked())
        return;
    const int length = loop.getNumSamples();
    if (length == 0)
        return;
    // A 44.1 kHz loop on a 48 kHz host moves 0.91875 loop samples per output sample.
    const double ratio = (loopRate > 0.0 && hostRate > 0.0) ? loopRate / hostRate : 1.0;
    const int channels = buffer.getNumChannels();
    const int loopChannels = loop.getNumChannels();
    const int n = buffer.getNumSamples();
    double pos = position;
    for (int i = 0; i < n; ++i)
    {
        const int idx = static_cast<int> (pos) % length;
        for (int c = 0; c < channels; ++c)
            buffer.getWritePointer (c, i)[0] = loop.getSample (std::min (c, loopChannels - 1), idx);
        pos += ratio;
        // Subtracting the length, rather than going back to 0, keeps the fraction and so the
        // loop's timing.
        if (pos >= length)
            pos -= length;
    }
    position = pos;
}
} // namespace zephyramp::dsp
