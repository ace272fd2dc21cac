#pragma once

// Records shared by the rig player's message side and its audio side: biquad band sets, the
// parameters the audio side reads itself, the clean blend's settings, the gain control's captured
// positions and the tone knobs' designed sections, the fitted-alignment table and the 128-sample
// lag line; and the choice of captures along a swept gain control, which
// both sides make the same way.

#include "dsp/Biquad.h"
#include "dsp/DelayLine.h"
#include "rig/DelayCompensation.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace brightloom::rigplayer
{
/** The band sets' sections are the kit's. */
using zephyramp::dsp::BiquadCoeffs;

inline constexpr int maxBandSections = 24;

struct BandSet
{
    int count = 0;
    std::array<BiquadCoeffs, maxBandSections> sections {};
};

/** The processor's parameters that shape the rig's sound, read by the audio side at every chunk
    (lock-free loads of the parameters' raw values), so that an automated or recalled value plays
    from the block it arrives in. The pointers are set once, before any audio thread runs, and each
    may be null (a player driven by its message side alone, as in tests). */
struct ControlSource
{
    const std::atomic<float>* gain = nullptr;    // the gain knob, 0..10
    const std::atomic<float>* smooth = nullptr;  // above 0.5: cross-fade between captured positions
    const std::atomic<float>* boost = nullptr;   // above 0.5: boost, where boostAllowed
    const std::atomic<float>* knobs[6] {};       // the measurement knobs, 0..1
    const std::atomic<float>* blendWet = nullptr; // the amp blend's wet share, 0..1
    const std::atomic<float>* blendHz = nullptr;  // its crossover
    bool fixedHighCut = false;                   // the crossover is 20 kHz whatever blendHz says

    /** Message thread: the boost parameter counts (no boost selector, not a bass product). */
    std::atomic<bool> boostAllowed { false };
    /** Message thread: a wet share the active channel forces; NaN for none. */
    std::atomic<float> blendOverride { std::numeric_limits<float>::quiet_NaN() };
    /** Audio thread, from the host: an offline render, where every captured position plays warm. */
    std::atomic<bool> nonRealtime { false };

    /** A raw value, or the fallback when the pointer is null or the value is not finite. */
    static float read (const std::atomic<float>* p, float fallback) noexcept;
};

/** The user's clean blend: the dry share and the crossover, read once per chunk. With a control
    source they follow "amp_blend_wet" (or the channel's forced share) and "amp_blend_hz" directly;
    otherwise the values the message side stores. */
struct BlendSettings
{
    std::atomic<float> dryAmount { 0.0f };
    std::atomic<float> crossoverHz { 20000.0f };
    const ControlSource* source = nullptr; // set before audio runs

    float amount() const noexcept;
    float crossover() const noexcept;
};

/** The captured positions of a swept gain control for the current choice of the other controls,
    ascending, each with the voice that plays it and the output trim of its file: what the audio
    side needs to choose the captures from the gain knob itself. Published whole for every playing
    entry, never written once published. */
struct SweepTable
{
    /** The entry has a swept gain control (false: the gain knob is the amp's input gain). */
    bool swept = false;
    int count = 0;
    std::vector<double> positions;
    std::vector<std::uint64_t> voices; // voice ids (1-based; 0 none)
    std::vector<float> trims;
    int sweepCount = 0;
    double centre = 0.5;
    double overshootDbPerStep = 0.05;

    bool operator== (const SweepTable&) const = default;
};

/** Where the gain control goes for a swept position t (0..steps) and how much drive is added on
    top: snap moves t to the nearest measured position (the first of equally near ones); boost
    raises it two measured steps, 3 dB a step past the top (6 dB when fewer than two positions are
    measured). No allocation. */
struct GainPosition
{
    double position;
    float addedDb;
};
GainPosition gainPosition (double t, const double* measured, int count, bool snap, bool boost) noexcept;

/** The two neighbouring captured positions around a position (indices into the ascending list),
    the share of the upper one after the cross-fade's centre and width, and the level beyond the
    captured range. No allocation. */
struct PositionPick
{
    int lower = -1, upper = -1;
    double mix = 0.0, overshootDb = 0.0;
};
PositionPick pickPositions (const double* positions, int count, double position, double centre, double width,
                            double overshootDbPerStep) noexcept;

/** Which of the two picked captures sits on which model slot: an odd lower index goes to slot B,
    so that a capture keeps its slot while the knob moves on. */
struct SlotPlan
{
    int candidate[2] { -1, -1 };
    double mix = 0.0; // share of slot B
};
SlotPlan planSlots (const PositionPick& pick) noexcept;

/** The choice of captures the gain knob makes on a sweep table: the voices of both slots, the share
    of slot B, the level beyond the captured range and the drive boost adds; what the message side's
    rebuild and the audio side both follow. No allocation. */
struct SweepChoice
{
    std::uint64_t voices[2] {};
    float trims[2] { 1.0f, 1.0f };
    double mix = 0.0;
    double overshootDb = 0.0;
    float addedDb = 0.0f;
    PositionPick pick;
};
SweepChoice chooseSweep (const SweepTable& table, float knob, bool smooth, bool boost) noexcept;

/** The tone knobs' sections, designed ahead for every position a knob can take: per side (0 pre,
    1 post) the tone entries in design order, each with a row of sections per position. The audio
    side assembles a side's band set from the knobs' current positions. Published whole. */
struct ToneTable
{
    struct Entry
    {
        int knob = -1;   // measurement knob 0..5 that moves it; -1: fixed at position 0
        int sweep = 0;   // above 0: position = round (sweep x knob), half away from zero
        int options = 0; // otherwise, with options above 0: position = round (knob x (options - 1)), half to even
        int firstRow = 0;
        int rows = 1;
    };
    struct Row
    {
        int first = 0, count = 0; // into sections
    };
    struct Side
    {
        bool designed = false; // false: the side takes the band sets the message side publishes
        std::vector<Entry> entries;
    };
    Side sides[2];
    std::vector<Row> rows;
    std::vector<BiquadCoeffs> sections;

    /** The band set of a side at the given knob values (0..1; NaN counts as 0). */
    void assemble (int side, const float (&knobValues)[6], BandSet& out) const noexcept;
};

/** A short delay line (channels 0 and 1) that aligns a slot's output, gliding linearly between two
    delays over glideLength samples. Construction allocates; everything else is audio-thread safe. */
struct LagLine
{
    static constexpr int length = 128;
    /** One kit delay line per channel, each with its own write position, holding the last `length`
        inputs and the one just written. */
    zephyramp::dsp::DelayLine lines[2];
    int current = 0, previous = 0, target = 0;
    int glidePos = 0, glideLength = 0;

    LagLine();
    void clearHistory() noexcept;
    /** The history of channel c silent. */
    void clearChannel (int c) noexcept { lines[c & 1].clear(); }
    /** History cleared, current = previous = target = lag, no glide. */
    void snap (int lag, bool clear) noexcept;
    /** Delays m samples of channel c in place (x may hold any m >= 1). */
    void run (int c, float* x, int m) noexcept;
    /** A new target: starts a glide unless one runs (it then waits), or snaps when glide < 1. */
    void retarget (int lag, int glide) noexcept;
    /** Bookkeeping after a chunk of m samples. */
    void advance (int m) noexcept;
};

/** First-order all-pass coefficient of a corner at a rate; 1.0 (none) for a corner that cannot be
    used. */
float allpassCoefficient (double hz, double rate) noexcept;

/** The number of a position text: trimmed, 1 to 6 ASCII digits; -1 when it is not numeric. */
int numericPosition (const std::string& text) noexcept;

/** 10^(dB/20) as float, exactly 1 when |dB| < 0.0005. */
float trimGain (double db) noexcept;
} // namespace brightloom::rigplayer
