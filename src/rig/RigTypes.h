#pragma once

// Records shared by the rig player's message side and its audio side: biquad band sets with their
// four-slot hand-over, the clean blend's settings, the fitted-alignment table and the 128-sample lag
// line.

#include "rig/DelayCompensation.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace brightloom::rigplayer
{
/** One biquad section {b0, b1, b2, a1, a2} in transposed direct form II. */
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    bool operator== (const Biquad&) const = default;
};

inline constexpr int maxBandSections = 24;

struct BandSet
{
    int count = 0;
    std::array<Biquad, maxBandSections> sections {};
};

/** The user's clean blend: written on the message thread, read once per chunk. */
struct BlendSettings
{
    std::atomic<float> dryAmount { 0.0f };
    std::atomic<float> crossoverHz { 20000.0f };
};

/** A short delay line (channels 0 and 1) that aligns a slot's output, gliding linearly between two
    delays over glideLength samples. */
struct LagLine
{
    static constexpr int length = 128;
    float history[2][length] {};
    int current = 0, previous = 0, target = 0;
    int glidePos = 0, glideLength = 0;

    void clearHistory() noexcept;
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
