#pragma once

// Zero-latency convolver for one or two channels with an impulse response of up to 2^24 samples.
//
// IR taps 0..127 run as a direct FIR on every sample; the rest runs in the frequency domain in levels of
// partitions of 128, 256, 512 and 1024 samples (one each) and then 2048-sample partitions. Every level
// starts at its own partition size, so the output a level computes at the end of a block is exactly what
// the next block plays and no level adds delay. When the 2048-sample level holds many partitions, its
// multiply-accumulate work is spread evenly over its block instead of being done at the block end.
//
// Two IR slots: a new IR is transformed into the idle slot on the message thread (commitImpulse) and the
// audio thread cross-fades to it (smoothstep over `crossfade` samples) without a lock.
//
// Threads:
//   prepare                    - any non-audio thread, never concurrent with process; allocates.
//   stageImpulse, dropStaged,
//   commitImpulse              - message thread (the thread that stages IRs); may allocate.
//   process                    - audio thread; no locks, no allocation, no waiting.
//
// Owner protocol: stageImpulse, then commitImpulse; while it returns false, call it again later (the
// IR stays staged; a newer IR simply replaces it).

#include "dsp/ChainSpec.h"
#include "dsp/RealFft.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace zephyramp::dsp
{

class PartitionedConvolver
{
public:
    static constexpr int32_t kHeadLength = 128;
    static constexpr int32_t kMaxLevels = 16;
    static constexpr int32_t kMaxChannels = 2;
    static constexpr int32_t kMaxIrLength = 16777216;
    static constexpr int32_t kChunk = 128; // processing never crosses a 128-sample boundary

    enum State : int32_t
    {
        Idle = 0,
        Staged = 1,   // a new IR waits in the idle slot
        Switching = 2 // priming or cross-fade running
    };

    struct LevelPlan
    {
        int32_t partitionSize = 0;  // P: samples per partition and per block of this level
        int32_t partitionCount = 0; // partitions of P samples this level holds
        int32_t irOffset = 0;       // first IR sample this level covers
        int32_t spectrumSize = 0;   // floats per stored spectrum
        int32_t fftSize = 0;        // 2P
    };

    struct Level
    {
        RealFft audioFft;                 // audio thread only
        RealFft loaderFft;                // committing thread only
        AlignedFloatBuffer input[2];      // [previous block | block being collected]
        AlignedFloatBuffer fdl[2];        // frequency-domain delay line, partitionCount spectra
        int32_t pos = 0;                  // 0..P-1 inside the current block
        int32_t fdlPos = 0;               // entry the next spectrum goes to
    };

    struct Path
    {
        alignas (64) float head[kHeadLength] = {};         // IR samples 0..127
        alignas (64) float headReversed[kHeadLength] = {}; // the same, last tap first, for the FIR
        AlignedFloatBuffer spectra[kMaxLevels];             // partCount spectra per level
        int32_t partCount[kMaxLevels] = {};
    };

    struct Slot
    {
        int32_t pathCount = 0;      // 0 in an empty slot
        bool sharedSpectra = false; // every path holds the same spectra (the kernels then read path 0's once)
        Path paths[2];
        AlignedFloatBuffer levelOut[kMaxLevels][2]; // each level's output for its current block
    };

    PartitionedConvolver() = default;
    PartitionedConvolver (const PartitionedConvolver&) = delete;
    PartitionedConvolver& operator= (const PartitionedConvolver&) = delete;

    // Builds the plan and every buffer for IRs of up to maxIrLength samples, a cross-fade of `crossfade`
    // samples (at least 1 is used) and 1 or 2 channels. False (and not ready) for maxIrLength above 2^24,
    // another channel count, or when memory runs out. Both slots end empty (silence until a commit);
    // a staged IR stays staged.
    bool prepare (const ChainSpec& spec, int32_t maxIrLength, int32_t crossfade);

    // Stages one channel as the IR the next commit installs, replacing one still staged.
    void stageImpulse (std::vector<float> channel);
    // Forgets the staged IR (before the owner prepares again).
    void dropStaged();
    bool isStaged() const noexcept { return staged; }
    // The IR staged last, also after its commit, until dropStaged; for tests.
    const std::vector<float>& stagedImpulse() const noexcept;

    // Installs the staged IR into the idle slot. True when nothing is staged any more; false while the
    // IR must stay staged (not ready, owner not ready, a change still running, staged samples missing).
    bool commitImpulse();

    // Convolves n samples of numChannels (must equal `channels`) channels; in and out may be the same
    // arrays. Does nothing unless ready and n > 0. Audio thread.
    void process (const float* const* in, float* const* out, int32_t numChannels, int32_t n);

    //==========================================================================
    // State. Owners read channels, crossfade, tailLevel and plan.
    Level levels[kMaxLevels];
    LevelPlan plan[kMaxLevels];
    Slot slots[2];

    AlignedFloatBuffer headHistory[2]; // previous 127 input samples, then the current chunk
    AlignedFloatBuffer spectrumScratch, accumulator, timeScratch, loaderBuffer;
    AlignedFloatBuffer mixScratch[2][2]; // [slot][channel] chunk outputs during a cross-fade

    std::atomic<int32_t> state { Idle };
    bool ready = false;
    bool mono = false;
    int32_t headLength = kHeadLength;
    int32_t headMask = kHeadLength - 1;
    int32_t levelCount = 0;
    int32_t channels = 2;
    int32_t active = 0;
    int32_t xfadePos = 0;
    int32_t xfadeLen = 1;
    int32_t crossfade = 1;

    AlignedFloatBuffer tailAcc[2][2]; // [slot][channel]
    AlignedFloatBuffer primeAcc[2];
    int32_t tailTotal[2] = {};
    int32_t tailDone[2] = {};
    int32_t tailFrac[2] = {};
    int32_t primeDone = 0;
    int32_t primeFrac = 0;
    int32_t primeFdl = 0;
    int32_t primeCountdown = 0;
    int32_t tailLevel = -1;
    bool priming = false;
    bool tailCrossed = false;
    bool tailFresh = true;

    // Twin channels: channels computed this block (1 while the second takes the first's output),
    // whether the second's outputs lag behind, whether both hold the same state, and the run of
    // identical input after which they do again.
    int32_t runChannels = 2;
    bool secondLags = false;
    bool twinStates = true;
    int64_t identicalRun = 0;
    int64_t settleSpan = 0;

    // Ready flag of the owning IrConvolver (null when there is none): commits wait for it too.
    const bool* ownerReady = nullptr;

private:
    // The IR waiting to be committed (the owner stages one channel).
    std::vector<std::vector<float>> stagedChannels;
    int32_t stagedChannelCount = 0;
    int32_t stagedLength = 0;
    bool staged = false;

    int chunkLimit() const noexcept;
    int initialPos (int k) const noexcept;
    void pushInput (const float* const* in, int first, int d);
    void slotOutput (int s, float* const* dst, int offset, int d);
    void endChunk (int d);
    bool advance (int d, bool both);
    void completeBlock (int k, bool both);
    void convolveLevel (int s, int k, int newest);
    void accumulateTail (int s, int partition, int entry, AlignedFloatBuffer* acc);
    void accumulateTailRun (int s, int first, int count, int entry, AlignedFloatBuffer* acc);
    void finishTail (int s, int entry, AlignedFloatBuffer* acc);
    void spreadSlot (int s, int d);
    void spreadPrime (int d);
    void beginTransition();
    void finishPriming();
    int processTransition (const float* const* in, float* const* out, int n);
    void processSteady (const float* const* in, float* const* out, int first, int end);
    void runBlock (const float* const* in, float* const* out, int32_t n);
    void catchUpSecond();
    int wrapEntry (int k, int entry) const noexcept;
};

} // namespace zephyramp::dsp
