#pragma once

// What the rig player's two sides share, and nothing else: the message side (RigPlayer) writes the
// audio side's settings and hand-overs here, the audio side (RigAudio) reads them here and posts its
// notices back. Neither side reaches into the other's state.
//
// Each crossing has its primitive, whose contract carries the ordering:
//   - a bank entry's install notice (serial, voice, prewarm) and the wanted voices with their mix
//     and levels are sequenced records: the audio side reads each whole or keeps its last one;
//   - an entry the message side empties is not reused for another voice until the bank clock (the
//     audio side's call count) shows that a call which read the empty notice has begun;
//   - the cut filters' settings are one sequenced record;
//   - a side's band set is its newest value (a triple buffer): one published twice before the audio
//     side looks plays in its newer form;
//   - the alignment, sweep, tone and refusal tables are published pointers: the audio side ticks each at the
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
#include <vector>

namespace brightloom::rigplayer
{
/** What the message side tells the audio side of a bank entry after each install or eviction. */
struct ModelInstall
{
    /** Raised after each install and each eviction (0: never installed since the last reset). */
    std::uint32_t serial = 0;
    /** The voice the entry holds (0: none): a capture file played at one input level. */
    std::uint32_t voice = 0;
    /** The capture model of that voice (1-based; its row in the alignment table). */
    std::uint64_t model = 0;
    /** Host samples of input the model must have run before it is heard. */
    std::uint64_t prewarm = 0;
    /** Host samples of input its output depends on (its receptive field, the rate matching and a
        margin): what priming runs, and how long silence lasts before it settles. */
    std::uint64_t memory = 0;
    /** Linear input level of the voice. */
    float inputGain = 1.0f;
    /** Its output is fixed by the last prewarm samples of its input (no state beyond them). */
    bool stateless = true;
};

/** The voices the message side wants for the two slots, with the output trim of the file each
    plays. */
struct Wanted
{
    std::uint64_t models[2] {}; // voice ids (0 none)
    float trims[2] { 1.0f, 1.0f };
    /** Share of slot B. */
    float mix = 0.0f;
    /** Level beyond the captured range. */
    float overshoot = 1.0f;
};

/** Voices the message side gave up on (their file could not be read or built), by voice id - 1;
    published whole, never written once published. */
struct RefusedVoices
{
    std::vector<std::uint8_t> refused;

    bool has (std::uint64_t voice) const noexcept { return voice >= 1 && voice <= refused.size() && refused[voice - 1] != 0; }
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
    /** Capture models built at once (the bank's entries); a rig may list any number of captures,
        those near the gain knob are built, the others wait as bytes or files. */
    static constexpr int bankSize = 12;

    RigShared();
    RigShared (const RigShared&) = delete;
    RigShared& operator= (const RigShared&) = delete;

    /** Largest latency of the installed models. Any thread. */
    int latencySamples() const noexcept { return latency.load (std::memory_order_relaxed); }

    //==========================================================================
    // Posted by the audio side.

    /** The cross-fade position after the last chunk (0 = slot A, 1 = slot B). */
    std::atomic<float> published { 0.0f };
    /** The voices the two slots want and hold after the last chunk (0 none): what the message side
        keeps built. */
    std::atomic<std::uint32_t> heardVoices[2] { 0, 0 };
    std::atomic<std::uint32_t> wantedVoices[2] { 0, 0 };
    /** Audio calls counted (every process and idle call ticks it first): a bank entry the message
        side emptied is no longer played once the count has passed the stamp it took. */
    std::atomic<std::uint64_t> bankClock { 0 };

    //==========================================================================
    // The model bank: the built captures of the entry, one voice per entry.

    struct Model
    {
        nam::NamStage stage;
        zephyramp::dsp::SequencedRecord<ModelInstall> install;
        /** Alignment delay (0..128) that lines it up with the other captures; read once per chunk. */
        std::atomic<int> lag { 0 };
    };
    Model models[bankSize];
    std::atomic<int> latency { 0 };
    /** The voices given up on; null for none. */
    zephyramp::dsp::PublishedPointer<RefusedVoices> refused;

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
        bankClock.fetch_add (1, std::memory_order_seq_cst);
        refused.tick();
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
