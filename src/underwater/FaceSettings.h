#pragma once

#include <juce_core/juce_core.h>

namespace brightloom::appkit
{
class SettingsStore;
}

#include <array>
#include <cstdint>

namespace zephyramp::underwater
{
/** Settings keys of the product face in the per-product settings store. */
inline constexpr const char* landscapeKey = "landscape";
inline constexpr const char* landscapeFpsKey = "landscape_fps";

/** The windscreen's landscapes 0, 1 and 2 as stored, and their menu texts. */
inline constexpr std::array<const char*, 3> landscapeIds { "sea", "1993", "still" };
inline constexpr std::array<const char*, 3> landscapeNames { "The sea", "1993", "Still" };
inline constexpr std::array<const char*, 4> leverNames { "PARK", "CLEAN", "DIRT", "DRIVE" };

/** The face palette, ARGB; the first is the console's amber 0xffff8a3d at alpha 0.8. */
inline constexpr std::array<std::uint32_t, 7> facePalette { 0xccff8a3d, 0xff8592a8, 0xff9eabc0, 0xffa9b6cc,
                                                            0xff22222e, 0xff8b6cff, 0xff8b6cff };

/** The landscape index of a stored `landscape` value: the exact id's index, 0 for anything else
    (absent included). */
int landscapeFrom (const juce::var& stored);

/** The frame rate of a stored `landscape_fps` value: 30 below 60, else 60; 60 when absent or
    not a number. */
int landscapeFpsFrom (const juce::var& stored);

/** The two settings as the store holds them now (each read takes the store's locks and reads the
    file anew; message thread). */
int landscapeSetting (brightloom::appkit::SettingsStore& store);
int landscapeFpsSetting (brightloom::appkit::SettingsStore& store);
} // namespace zephyramp::underwater
