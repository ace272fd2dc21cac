#pragma once

// The rig player's audio side: chunking, gains, cut filters, band banks, correction curves, the two
// model slots with their cross-fade, output fade and lag lines, the dry paths and the clean blend.
// It reads the shared struct and its own state only.
//
// Threads: process() runs on the audio thread and takes no lock, allocates nothing and never waits.
// prepare, release, slotModel and retimeSlot belong to the message side's prepare, while no chunk is
// processed.

#include "dsp/ChainSpec.h"
#include "rig/CleanBlend.h"
#include "rig/RigShared.h"

#include <cstdint>
#include <vector>

namespace brightloom::rigplayer
{
/** Butterworth cut filter in at most 5 sections; count 0 = no filter. */
struct CutFilter
{
    Biquad sections[5];
    int count = 0;
};
void designButterworth (CutFilter& filter, bool highPass, int order, double hz, double rate) noexcept;

class RigAudio
{
public:
    explicit RigAudio (RigShared& shared);
    RigAudio (const RigAudio&) = delete;
    RigAudio& operator= (const RigAudio&) = delete;

    //==========================================================================
    // Audio stopped.

    /** Sizes the buffers for (rate, block, 1 or 2 channels) with the stages' largest latency at
        the rate, clears every state, starts the ramps at the shared targets and the blend settled
        at its settings; ready to process afterwards. Slots expire after idleSeconds (0 = never). */
    void prepare (const zephyramp::dsp::ChainSpec& spec, double idleSeconds);
    /** Not ready until the next prepare: process only counts its calls. */
    void release() noexcept { ready = false; }
    /** The model id slot s plays; 0 = none. */
    std::uint64_t slotModel (int s) const noexcept { return slots[s & 1].modelId; }
    /** The slot's model at a new host rate: its prewarm length, its idle count scaled by ratio
        (when 0 < ratio < 1e9) and its lag, snapped without clearing the lines. */
    void retimeSlot (int s, std::uint64_t prewarm, double ratio, int lag) noexcept;

    //==========================================================================
    // Audio thread.

    void process (float* const* channels, int numChannels, int numSamples) noexcept;
    /** Whether the input level follows the captures' input levels (the chain's level setting). */
    void setLevelCompensation (bool on) noexcept { shared.levelCompensation.store (on, std::memory_order_relaxed); }
    /** The channels of the last prepare. */
    int channels() const noexcept { return hostChannels; }

private:
    struct Slot
    {
        std::uint64_t modelId = 0, played = 0, prewarm = 0, idle = 0, requested = 0, done = 0;
        bool pending = false, stale = false, cleared = false;
    };

    struct BandGlide
    {
        Biquad target, from, currentCoeffs;
        int rampPos = 0, rampLength = 0;
        float s1[2] {}, s2[2] {};
    };

    void resetAudio() noexcept;
    void takeBands() noexcept;
    void runBands (int bank, float* const* ch, int m) noexcept;
    void redesignCuts() noexcept;
    void applyCutFilters (int placement, float* const* ch, int numChannels, int m) noexcept;
    void runCurve (int index, float* const* ch, int m) noexcept;
    SlotView runSlots (float* const* ch, int numChannels, int m, bool resetTaken) noexcept;
    float smoothGain (float& currentGain, float target, int m) const noexcept;
    void applyGain (float* const* ch, int numChannels, int m, float from, float to) const noexcept;

    RigShared& shared;

    bool ready = false;
    double hostRate = 48000.0;
    int hostBlock = 0;
    int hostChannels = 1;
    int lastChannels = 0;
    std::vector<float> slotInput[2], dryBuf[2], silent[2];
    struct DryRing
    {
        int channels = 1, capacity = 2, writePos = 0;
        std::vector<float> ring[2];
    } dryRing;
    float curInput = 1.0f, curOutput = 1.0f, curOvershoot = 1.0f, curLevel[2] { 1.0f, 1.0f };
    float curDry = 0.0f, curWet = 1.0f;
    Slot slots[2];
    std::uint64_t lastWant[2] {};
    double lastWantPosition = 0.0;
    double position = 0.0, fade = 0.0;
    int latchedLag[2] {};
    std::uint64_t idleExpiry = 0;
    int lagGlide = 1;
    LagLine lagLines[2];

    std::uint32_t filterVersionSeen = 0;
    bool filtersDirty = true;
    CutFilter hp, lp;
    int hpLatched = 0, lpLatched = 0;
    double hpState[5][2][2] {}, lpState[5][2][2] {};

    BandSet liveBands[2];
    BandGlide glide[2][maxBandSections];
    int bandPhase[2] {};

    CleanBlend blend;
};
} // namespace brightloom::rigplayer
