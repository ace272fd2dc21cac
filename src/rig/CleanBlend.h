#pragma once

// The clean blend: the dry bass signal mixed back under the amp below a crossover. The dry copy is
// aligned to each capture (fitted lag, up to two all-passes, polarity) and cross-faded between the
// two slots like the amp output. Audio thread except prepare and designCrossover (audio stopped); the
// settings come from the message thread.

#include "dsp/ChainSpec.h"
#include "rig/RigTypes.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace brightloom::rigplayer
{
/** A trapezoidal state-variable section used as a Butterworth low- or high-pass. */
struct SvfSection
{
    static constexpr int maxChannels = 16;
    double rate = 48000.0;
    int channels = 1;
    double a1 = 0.0, a2 = 0.0, a3 = 0.0;
    double m0 = 0.0, m1 = 0.0, m2 = 1.0;
    float ic1eq[maxChannels] {}, ic2eq[maxChannels] {};

    void design (double hz) noexcept;
    void clear() noexcept;
    /** Denormal-range and non-finite states become 0. */
    void flush() noexcept;
    double tick (int c, double x) noexcept;
};

/** What the slots did in one chunk, as the blend needs it. */
struct SlotView
{
    std::uint64_t modelId[2] {};
    bool running[2] {};
    double f = 0.0, g = 0.0; // cross-fade position before and after the chunk
    double e = 0.0, e2 = 0.0; // output fade before and after the chunk
    /** Both ramps move by at most this much a sample and then hold (0: linear over the chunk). */
    double step = 0.0;
    /** The output fade runs linearly over the chunk whatever the step (the chunk that takes a reset). */
    bool linearFade = false;

    /** The position and the fade after sample k of a chunk of m. */
    double positionAt (int k, int m) const noexcept { return rampAt (f, g, step, k, m); }
    double fadeAt (int k, int m) const noexcept { return rampAt (e, e2, linearFade ? 0.0 : step, k, m); }

    static double rampAt (double from, double to, double step, int k, int m) noexcept
    {
        if (step <= 0.0)
            return from + (k + 1) * (to - from) / m;
        const double reach = (k + 1) * step;
        const double d = to - from;
        return d > reach ? from + reach : (d < -reach ? from - reach : to);
    }
};

class CleanBlend
{
public:
    /** The blend follows the settings, which outlive it. */
    explicit CleanBlend (const BlendSettings& settings) : settings (settings) {}
    CleanBlend (const CleanBlend&) = delete;
    CleanBlend& operator= (const CleanBlend&) = delete;

    /** Rate, largest block and channels (clamped to 1..2). */
    void prepare (const zephyramp::dsp::ChainSpec& spec);
    /** End of prepare: the blend starts settled at the current settings. */
    void designCrossover();
    void reset() noexcept;

    /** Chunk start: a taken reset, switching on, recording the aligned dry signal. */
    void begin (bool resetTaken, const float* const* dry, int m) noexcept;
    /** After the slots were mixed: the aligned dry copy of this chunk in the blend buffers. */
    void align (const AlignmentTable* table, const SlotView& view, int numChannels, int m) noexcept;
    /** The rig's dry/wet mix applied to the blend buffers with the rig's ramped gains. */
    void mixRigDry (const float* const* dry, float dry0, float dry1, float wet0, float wet1, int m) noexcept;
    /** The blend mixed into the chain through the crossover, on every prepared channel (the chain
        pointers include the silent substitutes of channels the caller did not supply). */
    void mix (float* const* chain, int numChannels, int m) noexcept;
    /** State of the channels no longer supplied. */
    void clearChannel (int c) noexcept;

    bool isActive() const noexcept { return active; }

    // Twin lag lines per slot: the compensating delay of each slot's model output, applied to the dry.
    LagLine twin[2];
    float apState[2][2][4] {}; // [slot][channel]{x1a, y1a, x1b, y1b}

    int maxLag = 0;
    int lagGlide = 1;

private:
    struct FitLag
    {
        int current = 0, previous = 0, glidePos = 0, wanted = 0;
        std::int64_t lastModel = -1;
        bool snap = false;
    };

    void readSlot (int s, int c, float* y, int m) noexcept;
    /** Samples offset..offset+n of the chain and the crossover's state are below -80 dBFS. */
    bool quiet (const float* const* chain, int offset, int n) const noexcept;

    const BlendSettings& settings;
    double rate = 48000.0;
    int channels = 1;
    int block = 1;
    std::vector<float> history[2];
    std::uint32_t ringMask = 0;
    std::uint64_t writePos = 0;
    std::vector<float> blendBuffers[2];
    std::vector<float> slotScratch, twinScratch;

    bool active = false;
    float gain = 0.0f, dry = 0.0f, wet = 1.0f, currentHz = 1.0f, designedHz = 1.0f;
    bool fullBand = false;
    int subPhase = 0;
    SvfSection lowPass1, lowPass2, highPass1, highPass2;

    FitLag fit[2];
    float polarity[2] { 1.0f, 1.0f }, ap1[2] { 1.0f, 1.0f }, ap2[2] { 1.0f, 1.0f };
    bool activationSnap = false;
};
} // namespace brightloom::rigplayer
