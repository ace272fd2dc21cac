#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace zephyramp
{
/** One stage of the chain in processing order: its label, its switch parameter ids (null when
    absent) and the DSP report slots it owns (16 = none). */
struct ChainStage
{
    const char* label;
    const char* onSwitch;
    std::int32_t reportSlot;
    std::int32_t extraSlot;
    const char* presenceSwitch;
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
    { "IN", nullptr, 16, 16, nullptr },
    { "TUNER", "tuner_on", 1, 16, nullptr },
    { "GATE", "gate_on", 2, 16, nullptr },
    { "COMP", "comp_on", 3, 16, "comp_present" },
    { "OCTAVE", "octave_on", 4, 16, "octave_present" },
    { "ENVELOPE", "filter_on", 5, 16, "filter_present" },
    { "DRIVE", "drive_on", 6, 16, "drive_present" },
    { "AMP", "preamp_on", 7, 8, nullptr },
    { "CHORUS", "chorus_on", 9, 16, "chorus_present" },
    { "PHASER", "phaser_on", 10, 16, nullptr },
    { "DELAY", "delay_on", 11, 16, "delay_present" },
    { "REVERB", "reverb_on", 12, 16, "reverb_present" },
    { "CAB IR", "cab_on", 13, 16, nullptr },
    { "LIMIT", "limiter_on", 14, 16, nullptr },
    { "OUT", nullptr, 15, 16, nullptr },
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
