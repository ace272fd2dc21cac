#pragma once

// What the rig player's two sides share, and nothing else: the message side (RigPlayer) writes the
// audio side's settings and hand-overs here, the audio side (RigAudio) reads them here and posts its
// requests and notices back. Neither side reaches into the other's state.
//
// Hand-over rules: the wanted models and gains are relaxed stores (the mix after the pair of wanted
// models); the load request is written by the audio side only while it reads 0 and cleared by the
// message side; the switch record's fields go before its release flag; the failure and restart
// notices are taken by exchange; a band set is written into a free slot of its side and published
// by index; the cut-filter settings are seqlocked (filterVersion is odd while the message side
// writes); the alignment table is published by pointer exchange and freed once audioBlocks has
// passed its stamp. The model stages and the curve engines hand their own contents over (install
// and load on the message side, process on the audio side).

#include "dsp/IrConvolver.h"
#include "rig/RigTypes.h"
#include "stage/NamStage.h"

#include <atomic>
#include <cstdint>

namespace brightloom::rigplayer
{
struct RigShared
{
    RigShared();
    RigShared (const RigShared&) = delete;
    RigShared& operator= (const RigShared&) = delete;

    /** Largest latency of the two playing stages. Any thread. */
    int latencySamples() const noexcept;

    //==========================================================================
    // Posted by the audio side.

    /** Calls of the audio side so far (the stamps of retired alignment tables). */
    std::atomic<std::uint64_t> audioBlocks { 0 };
    /** model id * 2 + slot the audio side wants loaded; 0 = none. */
    std::atomic<std::uint64_t> loadRequest { 0 };
    /** The cross-fade position after the last chunk (0 = slot A, 1 = slot B). */
    std::atomic<float> published { 0.0f };

    //==========================================================================
    // The models: wanted ids (0 = none), the switch record and the notices.

    std::atomic<std::uint64_t> wantedModel[2] {};
    std::atomic<float> mix { 0.0f };
    std::atomic<bool> switchPending { false };
    std::atomic<int> switchSlot { 0 };
    std::atomic<std::uint64_t> switchModel { 0 };
    std::atomic<std::int64_t> switchWarm { 0 };
    std::atomic<int> switchDelay { 0 };
    /** slot + 1 of a load that failed; 0 = none. */
    std::atomic<int> failedSlot { 0 };
    std::atomic<bool> restartRequest { false };
    /** Per slot: (model id << 32) | lag. */
    std::atomic<std::uint64_t> stageDelay[2] {};

    //==========================================================================
    // Gains and switches, read once per chunk.

    std::atomic<float> inputTrim { 1.0f };
    std::atomic<float> outputTrim { 1.0f };
    std::atomic<float> overshootGain { 1.0f };
    std::atomic<float> stageInputGain[2] { 1.0f, 1.0f };
    std::atomic<bool> levelCompensation { true };
    std::atomic<bool> curveBypass[2] { true, true };
    std::atomic<bool> blendPresent { false };
    std::atomic<bool> blendCurveBypass { true };
    std::atomic<float> dryGain { 0.0f };
    std::atomic<float> wetGain { 1.0f };
    /** The user's clean blend. */
    BlendSettings blend;

    //==========================================================================
    // Cut filters, seqlocked: filterVersion is odd while the message side writes.

    std::atomic<std::uint32_t> filterVersion { 0 };
    std::atomic<double> hpHz { 0.0 }, lpHz { 0.0 };
    std::atomic<int> hpOrder { 0 }, lpOrder { 0 }, hpPlacement { 0 }, lpPlacement { 0 };

    //==========================================================================
    // Band banks: four slots per side (0 pre, 1 post), published by index.

    struct BandSlot
    {
        BandSet set;
        std::atomic<bool> busy { false };
    };
    BandSlot bandSlots[2][4];
    std::atomic<int> pendingBandSlot[2] { -1, -1 };

    //==========================================================================
    // The alignment table the audio side reads; never written once published.

    std::atomic<const AlignmentTable*> publishedAlignment { nullptr };

    //==========================================================================
    // Engines that hand their contents over themselves.

    /** The two model slots (A = 0, B = 1) and the stage each one plays. */
    nam::NamStage stages[2];
    std::atomic<nam::NamStage*> current[2];
    /** Correction curves: input (0), output (1), dry (2). */
    zephyramp::dsp::IrConvolver curveEngines[3];
};
} // namespace brightloom::rigplayer
