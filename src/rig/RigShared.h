#pragma once

// What the rig player's two sides share, and nothing else: the message side (RigPlayer) writes the
// audio side's settings and hand-overs here, the audio side (RigAudio) reads them here and posts its
// notices back. Neither side reaches into the other's state.
//
// Each crossing has its primitive, whose contract carries the ordering:
//   - a bank slot's install notice (serial, prewarm, refusal) and the wanted models with their mix
//     and level are sequenced records: the audio side reads each whole or keeps its last one;
//   - the cut filters' settings are one sequenced record;
//   - a side's band set is its newest value (a triple buffer): one published twice before the audio
//     side looks plays in its newer form;
//   - the alignment, sweep and tone tables are published pointers: the audio side ticks each at the
//     start of every call, and a replaced table is freed once a later call has begun;
//   - the restart is one flag the audio side takes by exchange after it has read everything above,
//     so whatever new it reads in a chunk comes with the restart that went before it;
//   - the gains and switches below are independent values, each one atomic read once per chunk and
//     smoothed there (a pair written together may be read a chunk apart, which the smoothing hides);
//   - the model stages and the curve engines hand their own contents over (install and load on the
//     message side, process on the audio side).

#include "dsp/IrConvolver.h"
#include "dsp/LatestValue.h"
#include "dsp/PublishedPointer.h"
#include "dsp/SequencedRecord.h"
#include "rig/RigTypes.h"
#include "stage/NamStage.h"

#include <atomic>
#include <cstdint>

namespace brightloom::rigplayer
{
/** What the message side tells the audio side of a slot's model after each install or refusal. */
struct ModelInstall
{
    /** Raised after each install (0: never installed since the last reset). */
    std::uint32_t serial = 0;
    /** The model could not be loaded; it is not asked for again until the next reset. */
    bool failed = false;
    /** Host samples the model must run before it is heard. */
    std::uint64_t prewarm = 0;
};

/** The models the message side wants for the two slots. */
struct Wanted
{
    std::uint64_t models[2] {};
    /** Share of slot B. */
    float mix = 0.0f;
    /** Level beyond the captured range. */
    float overshoot = 1.0f;
};

/** The cut filters: corner, order (0 none) and placement (0 off, 1 pre, 2 post) of each. */
struct CutRecord
{
    double hpHz = 0.0, lpHz = 0.0;
    int hpOrder = 0, lpOrder = 0, hpPlacement = 0, lpPlacement = 0;

    bool operator== (const CutRecord&) const = default;
};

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

    /** The cross-fade position after the last chunk (0 = slot A, 1 = slot B). */
    std::atomic<float> published { 0.0f };

    //==========================================================================
    // The model bank: one stage per capture model of the entry.

    struct Model
    {
        nam::NamStage stage;
        zephyramp::dsp::SequencedRecord<ModelInstall> install;
        // Independent values, each read once per chunk:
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

    zephyramp::dsp::SequencedRecord<Wanted> wanted;
    std::atomic<bool> restartRequest { false };

    //==========================================================================
    // Gains and switches, read once per chunk.

    std::atomic<float> inputTrim { 1.0f };
    std::atomic<float> outputTrim { 1.0f };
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
    // Cut filters.

    zephyramp::dsp::SequencedRecord<CutRecord> cuts;

    //==========================================================================
    // The band set of each side (0 pre, 1 post).

    zephyramp::dsp::LatestValue<BandSet> bands[2];

    //==========================================================================
    // Tables the audio side reads; never written once published.

    zephyramp::dsp::PublishedPointer<AlignmentTable> alignment;
    /** The gain control's captured positions; null when the entry has no swept gain control. */
    zephyramp::dsp::PublishedPointer<SweepTable> sweep;
    /** The tone knobs' sections at every position; null before the first design. */
    zephyramp::dsp::PublishedPointer<ToneTable> tone;

    /** Audio thread, at the start of every call: the tables' clocks move on. */
    void tickTables() noexcept
    {
        alignment.tick();
        sweep.tick();
        tone.tick();
    }

    //==========================================================================
    // Engines that hand their contents over themselves.

    /** Correction curves: input (0), output (1), dry (2). */
    zephyramp::dsp::IrConvolver curveEngines[3];
};
} // namespace brightloom::rigplayer
