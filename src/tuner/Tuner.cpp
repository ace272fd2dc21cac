/*
 * Holds the tuning table and turns the chosen tuning into the numbers the analysis works with. A
 * rebuild drops a running analysis, computes the string frequencies, orders the live strings by
 * pitch, derives the search and band limits and then clears the slots. Tuning, reference and
 * analysis rate must therefore be set beforehand.
 */
#include "tuner/Tuner.h"

#include <algorithm>
#include <cmath>

namespace zephyramp::tuner
{
const Tuning tunings[9] = {
    { "guitar", "Guitar standard", 6, { 40, 45, 50, 55, 59, 64 } },
    { "guitar-drop-d", "Guitar drop D", 6, { 38, 45, 50, 55, 59, 64 } },
    { "guitar-half-down", "Guitar half step down", 6, { 39, 44, 49, 54, 58, 63 } },
    { "guitar-whole-down", "Guitar whole step down", 6, { 38, 43, 48, 53, 57, 62 } },
    { "bass-4", "Bass 4 strings", 4, { 28, 33, 38, 43, 0, 0 } },
    { "bass-5", "Bass 5 strings", 5, { 23, 28, 33, 38, 43, 0 } },
    { "bass-6", "Bass 6 strings", 6, { 23, 28, 33, 38, 43, 48 } },
    { "bass-drop-d", "Bass drop D", 4, { 26, 33, 38, 43, 0, 0 } },
    { "bass-half-down", "Bass half step down", 4, { 27, 32, 37, 42, 0, 0 } },
};

namespace
{
/** 2^(220/1200): the search reaches 220 cents above the octave of the highest string. */
constexpr double searchHeadroom = 1.1355044290708773;

int liveCount (const Tuning& tuning) noexcept { return std::clamp (tuning.count, 0, 6); }
} // namespace

void Tuner::buildNotes()
{
    poly.notesRebuilt();

    for (int i = 0; i < 6; ++i)
        stringHz[i] = referenceHz * std::pow (2.0, (tuning.notes[i] - 69) / 12.0);

    const int count = liveCount (tuning);
    for (int i = 0; i < 6; ++i)
        order[i] = i;
    // Sorts the live entries only; the table fills unused strings with note 0, which would
    // otherwise come first.
    std::sort (order, order + count, [this] (int a, int b) { return stringHz[a] < stringHz[b]; });

    if (count >= 1)
    {
        double highest = 0.0;
        for (int i = 0; i < count; ++i)
            highest = std::max (highest, stringHz[i]);
        searchTopHz = 2.0 * highest * searchHeadroom;
    }
    else
    {
        searchTopHz = 0.0;
    }
    // Guitar standard at 440 Hz: note 64 is 329.63 Hz, so searchTopHz is about 748.6 and the
    // second term 880.9; at an analysis rate of 2400 Hz the 864 Hz cap wins.
    bandTopHz = std::min (0.36 * analysisRate, 1.15 * searchTopHz + 20.0);

    resetSlots();
}

void Tuner::resetSlots()
{
    const int count = liveCount (tuning);
    slotCount = count;
    for (auto& slot : slots)
        slot = StringSlot {};
    for (int i = 0; i < count; ++i)
        slots[i].targetHz = static_cast<float> (stringHz[i]);
}
} // namespace zephyramp::tuner
