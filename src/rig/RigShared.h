#pragma once

// What the rig player's two sides share, and nothing else: the message side (RigPlayer) writes the
// audio side's settings and hand-overs here, the audio side (RigAudio) reads them here and posts its
// notices back. Neither side reaches into the other's state.
//
// Hand-over rules: every capture model of the entry has a slot in the model bank, loaded by the
// message side in the background (one model stage each, installed lock-free); a slot's fields go
// before its serial, which the audio side compares to notice an install. The wanted models and gains
// are relaxed stores (the mix after the pair of wanted models); the restart notice is taken by
// exchange; a band set is written into a free slot of its side and published by index; the
// cut-filter settings are seqlocked (filterVersion is odd while the message side writes); the
// alignment, sweep and tone tables are published by pointer exchange and freed once audioBlocks has
// passed their stamp. The model stages and the curve engines hand their own contents over (install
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
    /** Capture models a player can hold: model ids 1..maxModels. */
    static constexpr int maxModels = 32;

    RigShared();
    RigShared (const RigShared&) = delete;
    RigShared& operator= (const RigShared&) = delete;

    /** Largest latency of the installed models. Any thread. */
    int latencySamples() const noexcept { return latency.load (std::memory_order_relaxed); }

    //==========================================================================
    // Posted by the audio side.

    /** Calls of the audio side so far (the stamps of retired tables). */
    std::atomic<std::uint64_t> audioBlocks { 0 };
    /** The cross-fade position after the last chunk (0 = slot A, 1 = slot B). */
    std::atomic<float> published { 0.0f };

    //==========================================================================
    // The model bank: one stage per capture model of the entry.

    struct Model
    {
        nam::NamStage stage;
        /** Raised after each install (0: never installed since the last reset). */
        std::atomic<std::uint32_t> serial { 0 };
        /** The model could not be loaded; it is not asked for again until the next reset. */
        std::atomic<bool> failed { false };
        /** Host samples the model must run before it is heard. */
        std::atomic<std::int64_t> prewarm { 0 };
        /** Alignment delay (0..128) that lines it up with the other captures. */
        std::atomic<int> lag { 0 };
        /** Linear input level and output trim of its capture file. */
        std::atomic<float> inputGain { 1.0f };
        std::atomic<float> outputTrim { 1.0f };
    };
    Model models[maxModels];
    /** How many slots of the bank have ever held a model (it only grows): the audio side looks no
        further. */
    std::atomic<int> modelsUsed { 0 };
    std::atomic<int> latency { 0 };

    //==========================================================================
    // The models the message side wants (0 = none) when the audio side does not choose them itself.

    std::atomic<std::uint64_t> wantedModel[2] {};
    std::atomic<float> mix { 0.0f };
    std::atomic<bool> restartRequest { false };

    //==========================================================================
    // Gains and switches, read once per chunk.

    std::atomic<float> inputTrim { 1.0f };
    std::atomic<float> outputTrim { 1.0f };
    std::atomic<float> overshootGain { 1.0f };
    std::atomic<bool> levelCompensation { true };
    std::atomic<bool> curveBypass[2] { true, true };
    std::atomic<bool> blendPresent { false };
    std::atomic<bool> blendCurveBypass { true };
    std::atomic<float> dryGain { 0.0f };
    std::atomic<float> wetGain { 1.0f };
    /** The amp's input gain and the drive added on top, as the message side sets them for a player
        without a control source (with one, the audio side takes them from the gain knob). */
    std::atomic<float> ampInputGain { 1.0f };
    std::atomic<float> ampInputLevelDb { 0.0f };
    /** The user's clean blend. */
    BlendSettings blend;
    /** The parameters the audio side reads itself; null for a player driven by its message side. */
    const ControlSource* controls = nullptr;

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
    // Tables the audio side reads; never written once published.

    std::atomic<const AlignmentTable*> publishedAlignment { nullptr };
    /** The gain control's captured positions; null when the entry has no swept gain control. */
    std::atomic<const SweepTable*> publishedSweep { nullptr };
    /** The tone knobs' sections at every position; null before the first design. */
    std::atomic<const ToneTable*> publishedTone { nullptr };

    //==========================================================================
    // Engines that hand their contents over themselves.

    /** Correction curves: input (0), output (1), dry (2). */
    zephyramp::dsp::IrConvolver curveEngines[3];
};
} // namespace brightloom::rigplayer
