#include "tuner/Tuner.h"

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

void Tuner::buildNotes() {}
} // namespace zephyramp::tuner
