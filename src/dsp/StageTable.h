#pragma once

#include "params/ParameterTable.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace zephyramp
{
/** The switch of a stage that has none. */
inline constexpr params::Key noKey = params::Key::count;

/** One stage of the chain in processing order: its label, its switch parameters (noKey when
    absent) and the DSP report slots it owns (16 = none). */
struct ChainStage
{
    const char* label;
    params::Key onSwitch;
    std::int32_t reportSlot;
    std::int32_t extraSlot;
    params::Key presenceSwitch;
};

inline constexpr int numChainStages = 15;
inline constexpr int numReportSlots = 16;
inline constexpr int noReportSlot = 16;

/** Rows: index used for the cached switch pointers and the stage fades. */
enum ChainRow : int
{
    rowIn, rowTuner, rowGate, rowComp, rowOctave, rowEnvelope, rowDrive, rowAmp,
    rowChorus, rowPhaser, rowDelay, rowReverb, rowCab, rowLimit, rowOut
};

inline constexpr std::array<ChainStage, numChainStages> chainStages { {
    { "IN", noKey, 16, 16, noKey },
    { "TUNER", params::Key::tunerOn, 1, 16, noKey },
    { "GATE", params::Key::gateOn, 2, 16, noKey },
    { "COMP", params::Key::compOn, 3, 16, params::Key::compPresent },
    { "OCTAVE", params::Key::octaveOn, 4, 16, params::Key::octavePresent },
    { "ENVELOPE", params::Key::filterOn, 5, 16, params::Key::filterPresent },
    { "DRIVE", params::Key::driveOn, 6, 16, params::Key::drivePresent },
    { "AMP", params::Key::preampOn, 7, 8, noKey },
    { "CHORUS", params::Key::chorusOn, 9, 16, params::Key::chorusPresent },
    { "PHASER", params::Key::phaserOn, 10, 16, noKey },
    { "DELAY", params::Key::delayOn, 11, 16, params::Key::delayPresent },
    { "REVERB", params::Key::reverbOn, 12, 16, params::Key::reverbPresent },
    { "CAB IR", params::Key::cabOn, 13, 16, noKey },
    { "LIMIT", params::Key::limiterOn, 14, 16, noKey },
    { "OUT", noKey, 15, 16, noKey },
} };

/** DSP report slots. */
enum ReportSlot : int
{
    slotTotal, slotTuner, slotGate, slotComp, slotOctave, slotEnvelope, slotDrive, slotAmp,
    slotAmpEq, slotChorus, slotPhaser, slotDelay, slotReverb, slotCab, slotLimit, slotOut
};

/** The two label forms of each report slot (identical in this product). */
struct ReportName
{
    const char* first;
    const char* second;
};

inline constexpr std::array<ReportName, numReportSlots> reportNames { {
    { "TOTAL", "TOTAL" }, { "TUNER", "TUNER" }, { "GATE", "GATE" }, { "COMP", "COMP" },
    { "OCTAVE", "OCTAVE" }, { "ENVELOPE", "ENVELOPE" }, { "DRIVE", "DRIVE" }, { "AMP", "AMP" },
    { "AMP EQ", "AMP EQ" }, { "CHORUS", "CHORUS" }, { "PHASER", "PHASER" }, { "DELAY", "DELAY" },
    { "REVERB", "REVERB" }, { "CAB", "CAB" }, { "LIMIT", "LIMIT" }, { "OUT", "OUT" },
} };

namespace dsp
{
/** What each stage cost in the last blocks. Written by the audio thread at the end of every chain
    call, read by the load panel on the message thread; every field is a relaxed atomic, so a reader
    may see values from consecutive blocks side by side. */
struct DspReport
{
    static constexpr int historySize = 360;

    std::atomic<float> mean[numReportSlots] {};
    std::atomic<float> worst[numReportSlots] {};
    std::atomic<std::int32_t> overruns { 0 };
    std::atomic<float> history[historySize] {};
    std::atomic<std::int32_t> historyIndex { 0 };
    float intervalPeak = 0.0f;       // audio thread only
    std::int32_t intervalSamples = 0; // audio thread only
    std::atomic<float> dspLoad { 0.0f };

    /** Audio thread: folds one block's slot times (ns) in; elapsedSeconds is the whole call by the
        high-resolution tick counter. Nothing changes for n <= 0 or a rate that is not positive. */
    void write (const double (&timesNs)[numReportSlots], int numSamples, double sampleRate, double elapsedSeconds) noexcept;

    /** Message thread: worst, overruns and history restart from 0; mean keeps its values. */
    void reset() noexcept;
};
} // namespace dsp
} // namespace zephyramp
