#pragma once

// The rig player's audio side: chunking, the amp's input gain, gains, cut filters, band banks,
// correction curves, the capture models with their two heard slots, cross-fade, output fade and lag
// lines, the dry paths, the clean blend and the capture's output trim. It reads the shared struct
// and its own state only.
//
// Which captures play: with a control source and a swept gain control, the audio side chooses them
// from the gain knob at every chunk (the message side publishes the captured positions); otherwise
// it follows the models the message side wants. Every capture model of the entry sits in the model
// bank, loaded in the background; the heard ones, the captured positions next to them (all of them
// in an offline render) and the wanted ones run at every chunk so that they stay warm, and a slot
// that is not heard takes its next model at once. A model that has not run counts as cold and is
// heard only after its prewarm.
//
// Threads: process(), resume(), idle() and the readers run on the audio thread and take no lock,
// allocate nothing and never wait. prepare, release and retimeModel belong to the message side's
// prepare, while no chunk is processed.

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
    /** The cross-fade between two captures, and the output fade, in seconds. */
    static constexpr double fadeSeconds = 0.02;

    explicit RigAudio (RigShared& shared);
    RigAudio (const RigAudio&) = delete;
    RigAudio& operator= (const RigAudio&) = delete;

    //==========================================================================
    // Audio stopped.

    /** Sizes the buffers for (rate, block, 1 or 2 channels) with the stages' largest latency at
        the rate, clears every state, starts the ramps at the shared targets and the blend settled
        at its settings; ready to process afterwards. */
    void prepare (const zephyramp::dsp::ChainSpec& spec);
    /** Not ready until the next prepare: process only counts its calls. */
    void release() noexcept { ready = false; }
    /** A model at a new host rate: its prewarm length (a warm model stays warm) and the lag of the
        slots that play it, snapped without clearing the lines. */
    void retimeModel (std::uint64_t model, std::uint64_t prewarm, int lag) noexcept;
    /** The model id slot s plays; 0 = none. */
    std::uint64_t slotModel (int s) const noexcept { return slots[s & 1].modelId; }

    //==========================================================================
    // Audio thread.

    void process (float* const* channels, int numChannels, int numSamples) noexcept;
    /** A block in which the player is not heard: its counters move on (so that what the message side
        retired can be freed) and every model counts as cold from now on. */
    void idle() noexcept;
    /** The player is about to be heard again after blocks of idle(): it starts from silence, with
        every model cold, and fades in once its captures are warm. */
    void resume() noexcept;
    /** Faded in on warm captures, and at least settleSeconds after the last resume: its output is
        what it should be. */
    bool settled() const noexcept;
    /** Whether the input level follows the captures' input levels (the chain's level setting). */
    void setLevelCompensation (bool on) noexcept { shared.levelCompensation.store (on, std::memory_order_relaxed); }
    /** The channels of the last prepare. */
    int channels() const noexcept { return hostChannels; }

    /** What a resumed player runs before it counts as settled: its filters' and curves' tails. */
    static constexpr double settleSeconds = 0.1;

private:
    struct Slot
    {
        std::uint64_t modelId = 0;
    };

    /** The audio side's view of one model of the bank. */
    struct ModelRun
    {
        std::uint32_t serial = 0;
        std::uint64_t played = 0, prewarm = 0;
        bool failed = false;
        bool running = false;
        float level = 1.0f;
    };

    /** The models the slots should play, and the position between them. */
    struct Want
    {
        std::uint64_t models[2] {};
        double position = 0.0;
        float overshoot = 1.0f;
        float addedDb = 0.0f;
        /** Models to keep warm besides the wanted ones: a bit per model id - 1. */
        std::uint64_t warm = 0;
    };

    struct BandGlide
    {
        Biquad target, from, currentCoeffs;
        int rampPos = 0, rampLength = 0;
        float s1[2] {}, s2[2] {};
    };

    void resetAudio() noexcept;
    /** No model in either slot, every model cold, the position and the fade at 0. */
    void startEmpty() noexcept;
    Want wanted() const noexcept;
    void takeBands() noexcept;
    void adoptBands (int bank, const BandSet& set) noexcept;
    void runBands (int bank, float* const* ch, int m) noexcept;
    void redesignCuts() noexcept;
    void applyCutFilters (int placement, float* const* ch, int numChannels, int m) noexcept;
    void runCurve (int index, float* const* ch, int m) noexcept;
    void applyAmpInput (float* const* ch, int numChannels, int m, float addedDb) noexcept;
    void stageInstalls() noexcept;
    void applyInstalls() noexcept;
    bool modelReady (std::uint64_t id) const noexcept;
    SlotView runSlots (float* const* ch, int numChannels, int m, bool resetTaken, const Want& want) noexcept;
    void runModels (float* const* ch, int numChannels, int m, const Want& want) noexcept;
    float smoothGain (float& currentGain, float target, int m) const noexcept;
    void applyGain (float* const* ch, int numChannels, int m, float from, float to) const noexcept;

    RigShared& shared;

    bool ready = false;
    double hostRate = 48000.0;
    int hostBlock = 0;
    int hostChannels = 1;
    int lastChannels = 0;
    /** Per-sample step of the cross-fade and the output fade. */
    double fadeStep = 1.0;
    std::vector<float> modelInput[2], slotB[2], warmBuf[2], dryBuf[2], silent[2];
    struct DryRing
    {
        int channels = 1, capacity = 2, writePos = 0;
        std::vector<float> ring[2];
    } dryRing;
    float curInput = 1.0f, curOutput = 1.0f, curOvershoot = 1.0f;
    float curDry = 0.0f, curWet = 1.0f;
    float ampGain = 1.0f;
    float ampLevel = 1.0f, ampLevelTarget = 1.0f, ampLevelStep = 0.0f;
    int ampLevelSteps = 0, ampLevelRamp = 0;
    float appliedTrim = 1.0f;
    Slot slots[2];
    ModelRun runs[RigShared::maxModels];
    /** Bank slots that ever held a model, as read at the start of the chunk. */
    int used = 0;
    /** The bank as read at the start of a chunk, before its restart is taken. */
    struct Staged
    {
        std::uint32_t serial = 0;
        std::uint64_t prewarm = 0;
        bool failed = false;
    } staged[RigShared::maxModels];
    double position = 0.0, fade = 0.0;
    std::int64_t sinceResume = 0;
    /** Some wanted capture is installed or on its way. */
    bool playable = true;
    int latchedLag[2] {};
    int lagGlide = 1;
    LagLine lagLines[2];

    std::uint32_t filterVersionSeen = 0;
    bool filtersDirty = true;
    CutFilter hp, lp;
    int hpLatched = 0, lpLatched = 0;
    double hpState[5][2][2] {}, lpState[5][2][2] {};

    BandSet liveBands[2];
    BandSet designedBands;
    BandGlide glide[2][maxBandSections];
    int bandPhase[2] {};

    CleanBlend blend;
};
} // namespace brightloom::rigplayer
