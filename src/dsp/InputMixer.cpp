/*
 * Meters the device inputs and mixes the routed ones into three signals, the third of which is
 * shared by all outputs from index 2 up. setRouting fixes which buffer position belongs to which
 * device input and sets the gains at once. After that, process compares the routing word with the
 * applied values each block, lets setTargets fill the target gains on a change, and moves the
 * current gains towards them. The routing word and the meters are atomic because other threads use
 * them; the gains and the input map are plain and belong to process while audio runs.
 */
#include "dsp/InputMixer.h"
#include "dsp/Ramp.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace zephyramp::dsp
{
namespace
{
void raiseToMax (std::atomic<float>& meter, float value) noexcept
{
    float old = meter.load (std::memory_order_relaxed);
    // A failed exchange reloads old, so the test repeats against the newest value. If a reader has
    // just reset the meter to 0, the peak is still stored.
    while (value > old && ! meter.compare_exchange_weak (old, value, std::memory_order_relaxed))
    {
    }
}
} // namespace

InputMixer::InputMixer() noexcept
{
    setRouting (~std::uint64_t { 0 }, 48000.0);
}

void InputMixer::setRouting (std::uint64_t mask, double sampleRate) noexcept
{
    for (int i = 0; i < maxInputs; ++i)
    {
        const bool enabled = ((mask >> i) & 1u) != 0;
        const std::uint64_t below = i == 0 ? 0 : (mask & ((std::uint64_t { 1 } << i) - 1));
        // Buffers arrive packed, so the position is the number of enabled inputs below this one:
        // mask 1011 in binary maps inputs 0, 1 and 3 to positions 0, 1 and 2, and input 2 to -1.
        inputMap[i] = enabled ? std::popcount (below) : -1;
        meters[i].store (0.0f, std::memory_order_relaxed);
    }
    step = static_cast<float> (1.0 / (std::max (sampleRate, 1.0) * 0.02));
    const std::uint32_t word = routing.load (std::memory_order_relaxed);
    // step must already be set, because setTargets derives the ramp length from it. That length is
    // then dropped, as the gains are copied straight to their targets.
    setTargets (static_cast<int> ((word >> 16) & 0xff), static_cast<int> ((word >> 8) & 0xff), word & 0xff);
    std::memcpy (current, target, sizeof (current));
    rampLeft = 0;
}

void InputMixer::setTargets (int mode, int first, std::uint32_t second) noexcept
{
    appliedMode = static_cast<std::int8_t> (mode);
    appliedFirst = first;
    appliedSecond = second;
    std::memset (target, 0, sizeof (target));

    const bool firstValid = first >= 0 && first < maxInputs;
    const bool secondValid = second < static_cast<std::uint32_t> (maxInputs);
    if (mode == SummedPair)
    {
        for (int o = 0; o < 3; ++o)
        {
            // Adding instead of assigning gives full gain 1.0 when both halves of the pair name
            // the same input.
            if (firstValid)
                target[o][first] += 0.5f;
            if (secondValid)
                target[o][second] += 0.5f;
        }
    }
    else if (mode == StereoPair)
    {
        if (firstValid)
            target[0][first] = 1.0f;
        if (secondValid)
            target[1][second] = 1.0f;
    }
    else if (firstValid)
    {
        for (int o = 0; o < 3; ++o)
            target[o][first] = 1.0f;
    }
    // A full 0 to 1 ramp at 48 kHz needs about 960 samples; two more leave room for rounding in
    // the float step.
    rampLeft = static_cast<std::int32_t> (std::ceil (1.0f / step)) + 2;
}

float InputMixer::takePeak (int input) noexcept
{
    if (input < 0 || input >= maxInputs)
        return 0.0f;
    return meters[input].exchange (0.0f, std::memory_order_relaxed);
}

void InputMixer::process (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int numSamples) noexcept
{
    if (numSamples < 1)
        return;

    for (int i = 0; i < maxInputs; ++i)
    {
        const int pos = inputMap[i];
        if (pos < 0 || pos >= numInputs || inputs == nullptr || inputs[pos] == nullptr)
            continue;
        const float* x = inputs[pos];
        float peak = 0.0f;
        // A NaN sample fails the comparison inside std::max and leaves the peak as it was.
        for (int s = 0; s < numSamples; ++s)
            peak = std::max (peak, std::abs (x[s]));
        raiseToMax (meters[i], peak);
    }

    // One load supplies all three fields, so a word written during the block cannot mix an old
    // mode with new inputs.
    const std::uint32_t word = routing.load (std::memory_order_relaxed);
    const int mode = static_cast<int> ((word >> 16) & 0xff);
    const int first = static_cast<int> ((word >> 8) & 0xff);
    const std::uint32_t second = word & 0xff;
    // Single mode ignores the second input, so a change there does not restart the ramp.
    if (mode != appliedMode || first != appliedFirst || (mode != Single && second != appliedSecond))
        setTargets (mode, first, second);

    float* out[3] = { nullptr, nullptr, nullptr };
    if (outputs != nullptr && numOutputs > 0)
    {
        out[0] = outputs[0];
        if (numOutputs > 1)
            out[1] = outputs[1];
        for (int c = 2; c < numOutputs; ++c)
            if (outputs[c] != nullptr)
            {
                out[2] = outputs[c];
                break;
            }
    }

    for (int o = 0; o < 3; ++o)
    {
        float* y = out[o];
        // Outputs are cleared before the inputs are read, so they must not share memory with a
        // routed input.
        if (y != nullptr)
            std::fill (y, y + numSamples, 0.0f);
        for (int i = 0; i < maxInputs; ++i)
        {
            float& g = current[o][i];
            const float t = target[o][i];
            if (! (g > 0.0f || t > 0.0f))
                continue;
            if (y == nullptr)
            {
                // Without a buffer the gain still moves by a whole block's steps, so the ramp
                // keeps time and does not start late when the buffer appears.
                g = towards (g, t, step * static_cast<float> (numSamples));
                continue;
            }
            const int pos = inputMap[i];
            const float* x = (pos >= 0 && pos < numInputs && inputs != nullptr) ? inputs[pos] : nullptr;
            if (x == nullptr)
            {
                g = towards (g, t, step * static_cast<float> (numSamples));
                continue;
            }
            if (g == t)
            {
                for (int s = 0; s < numSamples; ++s)
                    y[s] += x[s] * g;
            }
            else
            {
                for (int s = 0; s < numSamples; ++s)
                {
                    g = towards (g, t, step);
                    y[s] += x[s] * g;
                }
            }
        }
    }

    if (outputs != nullptr)
        for (int c = 2; c < numOutputs; ++c)
            if (outputs[c] != nullptr && outputs[c] != out[2] && out[2] != nullptr)
                std::copy (out[2], out[2] + numSamples, outputs[c]);

    rampLeft -= numSamples;
    if (rampLeft <= 0)
    {
        rampLeft = 0;
        // Once the ramp time is over, the copy removes any rounding remainder, so later blocks
        // take the constant-gain loop. With no ramp running it changes nothing.
        std::memcpy (current, target, sizeof (current));
    }
}
} // namespace zephyramp::dsp
