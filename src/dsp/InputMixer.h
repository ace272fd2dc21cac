#pragma once

#include <atomic>
#include <cstdint>

namespace zephyramp::dsp
{
/** Routes up to 64 device inputs into up to three output signals (single input, summed pair at half
    level each, or stereo pair) with 20 ms linear gain ramps, and meters every device input.
    The routing word is written by the owner on any thread and followed on the next block.
    process is audio-thread safe (no allocation, no locks). */
class InputMixer
{
public:
    static constexpr int maxInputs = 64;
    enum Mode : std::uint8_t { Single = 0, SummedPair = 1, StereoPair = 2 };

    /** Routing word: second input in bits 0-7, first input in bits 8-15, mode in bits 16-23. */
    static constexpr std::uint32_t makeRouting (int mode, int firstInput, int secondInput) noexcept
    {
        return (static_cast<std::uint32_t> (mode & 0xff) << 16) | (static_cast<std::uint32_t> (firstInput & 0xff) << 8)
               | static_cast<std::uint32_t> (secondInput & 0xff);
    }

    InputMixer() noexcept;

    /** Device start or change: rebuilds the input map from the mask of enabled inputs, clears the
        meters and snaps the gains to the current routing word. Not concurrent with process. */
    void setRouting (std::uint64_t enabledInputs, double sampleRate) noexcept;

    /** Any thread: the next block follows the new routing with a 20 ms ramp. */
    void setRoutingWord (std::uint32_t word) noexcept { routing.store (word, std::memory_order_relaxed); }
    std::uint32_t routingWord() const noexcept { return routing.load (std::memory_order_relaxed); }

    /** Audio thread. inputs holds the enabled device inputs in order; missing pointers are silence. */
    void process (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int numSamples) noexcept;

    /** Reader side: the largest |sample| of device input i since the last take (reset to 0). */
    float takePeak (int input) noexcept;

    int inputPosition (int input) const noexcept { return input >= 0 && input < maxInputs ? inputMap[input] : -1; }
    float currentGain (int output, int input) const noexcept { return current[output][input]; }

private:
    void setTargets (int mode, int first, std::uint32_t second) noexcept;

    std::int32_t inputMap[maxInputs] {};
    std::atomic<std::uint32_t> routing { 0 };
    std::atomic<float> meters[maxInputs] {};
    float current[3][maxInputs] {};
    float target[3][maxInputs] {};
    std::int8_t appliedMode = 0;
    std::int32_t appliedFirst = 0;
    std::uint32_t appliedSecond = 0;
    std::int32_t rampLeft = 0;
    float step = 1.0f / (48000.0f * 0.02f);
};
} // namespace zephyramp::dsp
