#pragma once

// The rig player's audio side: chunking, the amp's input gain, gains, cut filters, band banks,
// correction curves, the capture models with their two heard slots, cross-fade, output fade and lag
// lines, the dry paths, the clean blend and the capture's output trim. It reads the shared struct
// and its own state only.
//
// Which captures play: with a control source and a swept gain control, the audio side chooses them
// from the gain knob at every chunk (the message side publishes the captured positions); otherwise
// it follows the voices the message side wants. The bank holds the built captures; a slot that is
// not heard takes its next voice at once.
//
// What runs: the captures the slots hold with a weight in the chunk and the wanted ones with a weight
// at the wanted position; while the gain knob moves (and for restSeconds after it stops) also the
// captured position next to the heard ones the way it moves (without a sweep table, what the slots
// hold and want), so that the knob moves on at once; in an offline render every built capture. A capture that
// has not run counts as cold and is heard once it has run its prewarm of input up to the present: a
// slot's capture catches up from a ring of the recent input, at most primeBlocks chunks' worth of
// samples a chunk (the whole ring at once in an offline render), a neighbour warms up on the live
// input. A model whose output is fixed
// by its last prewarm of input that has run nothing but silence for that long is not run while the
// silence lasts: it plays on the output it settled to.
//
// Threads: process(), resume(), idle() and the readers run on the audio thread and take no lock,
// allocate nothing and never wait. prepare, release and retimeEntry belong to the message side's
// prepare, while no chunk is processed.

#include "dsp/ChainSpec.h"
#include "dsp/DelayLine.h"
#include "dsp/Ramp.h"
#include "rig/CleanBlend.h"
#include "rig/RigShared.h"

#include <cstdint>
#include <vector>

namespace brightloom::rigplayer
{
/** A Butterworth cut filter (the kit's bilinear design) with its sections' double states on two
    channels; no section = no filter. */
struct CutFilter
{
    using State = zephyramp::dsp::BiquadState<zephyramp::dsp::BiquadForm::doubleState>;

    zephyramp::dsp::biquad::Cascade design;
    State state[4][2];

    void clear() noexcept
    {
        for (auto& section : state)
            for (auto& s : section)
                s.clear();
    }
};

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
    /** Bank entry e at a new host rate: its prewarm length (a warm model stays warm) and the lag of
        the slots that play it, snapped without clearing the lines. */
    void retimeEntry (int e, std::uint64_t prewarm, std::uint64_t memory, int lag) noexcept;
    /** The voice and the model id slot s plays; 0 = none. */
    std::uint64_t slotVoice (int s) const noexcept { return slots[s & 1].voice; }
    std::uint64_t slotModel (int s) const noexcept { return slots[s & 1].model; }
    /** Model runs of the last chunk (live and priming) and samples primed so far (diagnostics). */
    int modelRuns() const noexcept { return lastRuns; }
    std::uint64_t primedSamples() const noexcept { return primed; }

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
        what it should be. Never while every wanted capture is refused. */
    bool settled() const noexcept;
    /** Whether the input level follows the captures' input levels (the chain's level setting). */
    void setLevelCompensation (bool on) noexcept { shared.levelCompensation.store (on, std::memory_order_relaxed); }
    /** The channels of the last prepare. */
    int channels() const noexcept { return hostChannels; }

    /** What a resumed player runs before it counts as settled: its filters' and curves' tails. */
    static constexpr double settleSeconds = 0.1;
    /** How long the neighbours of the heard captures stay warm after the gain knob stops. */
    static constexpr double restSeconds = 1.0;
    /** Samples a chunk of m spends priming cold captures: primeBlocks x m (the catch-up is
        (primeBlocks - 1) x m a chunk). */
    static constexpr int primeBlocks = 3;
    /** Input below this magnitude is silence to the models. */
    static constexpr float quietLevel = 1.0f / 8388608.0f;

private:
    struct Slot
    {
        std::uint64_t voice = 0; // 0: none
        std::uint64_t model = 0; // the voice's model (the alignment table's row); 0 while unknown
        int entry = -1;          // the bank entry that holds the voice; -1 while none does
        float trim = 1.0f;       // output level of the file it plays
    };

    /** The audio side's view of one bank entry. */
    struct EntryRun
    {
        std::uint32_t serial = 0;
        std::uint64_t voice = 0, model = 0;
        std::uint64_t prewarm = 0, memory = 0;
        float gain = 1.0f;
        bool stateless = true;
        /** Contiguous input run up to cursor, the absolute index of its next input sample (-1: cold). */
        std::uint64_t played = 0;
        std::int64_t cursor = -1;
        float level = 1.0f;
    };

    /** The voices the slots should play, and the position between them. */
    struct Want
    {
        std::uint64_t voices[2] {};
        float trims[2] { 1.0f, 1.0f };
        double position = 0.0;
        float overshoot = 1.0f;
        float addedDb = 0.0f;
        /** The gain knob has not moved for restSeconds (only with a sweep table). */
        bool rest = false;
        /** An offline render: every built capture runs. */
        bool all = false;
        /** Captured positions kept warm besides the wanted ones: indices into the table. */
        const SweepTable* table = nullptr;
        int warmFrom = 0, warmTo = -1;
    };

    /** A band section gliding its coefficients towards a new target, with float states on two
        channels. */
    struct BandGlide
    {
        BiquadCoeffs target, from, currentCoeffs;
        int rampPos = 0, rampLength = 0;
        zephyramp::dsp::BiquadState<zephyramp::dsp::BiquadForm::floatStateTrailingSum> state[2];
    };

    void resetAudio() noexcept;
    /** No model in either slot, every model cold, the position and the fade at 0. */
    void startEmpty() noexcept;
    Want wanted() noexcept;
    void takeBands() noexcept;
    void adoptBands (int bank, const BandSet& set) noexcept;
    void runBands (int bank, float* const* ch, int m) noexcept;
    void redesignCuts() noexcept;
    void applyCutFilters (int placement, float* const* ch, int numChannels, int m) noexcept;
    void runCurve (int index, float* const* ch, int m) noexcept;
    void applyAmpInput (float* const* ch, int numChannels, int m, float addedDb) noexcept;
    void stageInstalls() noexcept;
    void applyInstalls() noexcept;
    int entryOf (std::uint64_t voice) const noexcept;
    bool modelReady (int entry) const noexcept;
    bool refused (std::uint64_t voice) const noexcept;
    /** Makes every capture cold and the ring empty. */
    void coolDown() noexcept;
    SlotView runSlots (float* const* ch, int numChannels, int m, bool resetTaken, const Want& want) noexcept;
    void runModels (float* const* ch, int numChannels, int m, const Want& want, double f, double g) noexcept;
    /** Runs ring samples [from, from + n) through entry e (their output is dropped). */
    void prime (int e, std::int64_t from, int n, int chans) noexcept;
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
    /** The dry signal, read back the models' latency later. */
    zephyramp::dsp::DelayLine dryRing;
    float curInput = 1.0f, curOutput = 1.0f, curOvershoot = 1.0f;
    float curDry = 0.0f, curWet = 1.0f;
    float ampGain = 1.0f;
    /** The drive added on top of the amp's input gain, ramped over 20 ms (ampLevelRamp samples). */
    zephyramp::dsp::Ramp<zephyramp::dsp::RampForm::accumulate> ampLevel { 1.0f, 1.0f };
    int ampLevelRamp = 0;
    float appliedTrim = 1.0f;
    Slot slots[2];
    EntryRun runs[RigShared::bankSize];
    /** The bank's install notices as read at the start of a chunk, before its restart is taken. */
    ModelInstall staged[RigShared::bankSize];
    /** The wanted voices as last read whole. */
    Wanted wantedRecord;
    /** The model input of the recent chunks (two channels, a power of two long): ringPos samples
        written so far, the valid ones from ringStart on. */
    std::vector<float> ring[2];
    std::int64_t ringMask = 0, ringPos = 0, ringStart = 0;
    /** Samples of silence at the model input up to the end of the last chunk. */
    std::int64_t quietRun = 0;
    /** Samples processed, and when the gain knob (or the smoothing or boost) last moved. */
    std::int64_t clock = 0, movedAt = 0;
    float lastKnob = -1.0f;
    bool lastSmooth = false, lastBoost = false;
    /** The way the knob last moved: up 1, down -1, 0 for a switch of the smoothing or boost. */
    int direction = 0;
    /** The wanted record's choice last seen (without a sweep table). */
    std::uint64_t lastVoices[2] {};
    float lastMix = 0.0f;
    int lastRuns = 0;
    std::uint64_t primed = 0;
    double position = 0.0, fade = 0.0;
    std::int64_t sinceResume = 0;
    int latchedLag[2] {};
    int lagGlide = 1;
    LagLine lagLines[2];

    CutRecord cutsSeen;
    bool filtersDirty = true;
    CutFilter hp, lp;
    int hpLatched = 0, lpLatched = 0;

    BandSet liveBands[2];
    BandSet designedBands, takenBands;
    BandGlide glide[2][maxBandSections];
    int bandPhase[2] {};

    CleanBlend blend;
};
} // namespace brightloom::rigplayer
