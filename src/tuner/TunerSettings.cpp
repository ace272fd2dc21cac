/*
 * Turns stored tuner settings into values the tuner can use directly. On the first request for a
 * product, a loader reads the store, converts what it finds to an int or a tuning id, and snaps it
 * to an allowed value or table row. The result stays in a cache and the caller gets a reference
 * into it, so a value written through that reference is not snapped again here.
 */
#include "tuner/TunerSettings.h"

#include "appkit/ProductSettingCache.h"
#include "tuner/Tuner.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace zephyramp::tuner
{
namespace
{
/** A stored number or numeric text as an int (numbers rounded, out-of-range values saturated). */
int toInt (const juce::var& value, int fallback)
{
    double v = 0.0;
    // Whole numbers skip the double path and are clamped as 64-bit values, so 3000000000 becomes
    // INT32_MAX instead of wrapping.
    if (value.isInt() || value.isInt64() || value.isBool())
        return static_cast<int> (std::clamp<juce::int64> (static_cast<juce::int64> (value), INT32_MIN, INT32_MAX));
    if (value.isDouble())
        v = static_cast<double> (value);
    else if (value.isString())
    {
        // Numeric text only; anything else reads as the default.
        const auto text = value.toString().trim();
        // begin points into text, so text has to outlive the parse. Requiring end to reach the
        // terminator rejects "440 Hz", while "440.6" goes on and rounds to 441.
        const char* begin = text.toRawUTF8();
        char* end = nullptr;
        v = std::strtod (begin, &end);
        if (text.isEmpty() || end == begin || *end != '\0')
            return fallback;
    }
    else
        return fallback;
    // strtod also accepts "inf" and "nan", which have no rounded integer value: infinities
    // saturate and NaN takes the fallback.
    if (! std::isfinite (v))
        return v > 0 ? INT32_MAX : (v < 0 ? INT32_MIN : fallback);
    return static_cast<int> (std::lround (std::clamp (v, double (INT32_MIN), double (INT32_MAX))));
}

/** Each setting is read and snapped once per product and process. */
using Cache = brightloom::appkit::ProductSettingCache<int>;

/** The candidate nearest to v, starting from `start`; ties keep the earlier choice. */
template <std::size_t N>
int nearest (int v, int start, const int (&candidates)[N]) noexcept
{
    int choice = start;
    // The 64-bit difference keeps a saturated v such as INT32_MIN from overflowing.
    auto distance = [v] (int c) { return std::llabs (static_cast<long long> (v) - c); };
    for (int c : candidates)
        if (distance (c) < distance (choice))
            choice = c;
    return choice;
}
} // namespace

int snapDisplay (int stored) noexcept { return stored >= 0 && stored < 2 ? stored : 0; }

// 434 lies 2 from both 432 and 436 and becomes 432, the first one reached.
int snapReference (int stored) noexcept
{
    static constexpr int candidates[] { 432, 436, 437, 438, 439, 440, 441, 442, 443, 444, 445 };
    return nearest (stored, 440, candidates);
}

// -65 becomes -70 rather than -60, because the list runs upward and a tie does not replace the
// choice.
int snapFloor (int stored) noexcept
{
    static constexpr int candidates[] { -80, -70, -60, -50 };
    return nearest (stored, -80, candidates);
}

// The search stays within the product's own kind, so an id found only among the other kind's rows
// gives the first row, as null does.
int tuningIndexFor (bool bass, const char* id) noexcept
{
    if (id != nullptr)
        for (int row = firstTuningRow (bass); row < endTuningRow (bass); ++row)
            if (std::strcmp (tunings[row].id, id) == 0)
                return row;
    return firstTuningRow (bass);
}

int& displaySetting (const TunerProduct& product)
{
    // Each setting has a static cache of its own, because the product id is the whole key and the
    // settings would otherwise share one entry.
    static Cache cache;
    return cache.get (product.id, [] (brightloom::appkit::SettingsStore& store) {
        return snapDisplay (toInt (store.get ("tuner_display", 0), 0));
    });
}

int& referenceSetting (const TunerProduct& product)
{
    static Cache cache;
    return cache.get (product.id, [] (brightloom::appkit::SettingsStore& store) {
        return snapReference (toInt (store.get ("tuner_reference_hz", 440), 440));
    });
}

int& floorSetting (const TunerProduct& product)
{
    static Cache cache;
    return cache.get (product.id, [] (brightloom::appkit::SettingsStore& store) {
        return snapFloor (toInt (store.get ("tuner_floor_db", -60), -60));
    });
}

int& tuningSetting (const TunerProduct& product)
{
    static Cache cache;
    // bass counts on the first read for a product id; later calls with that id get the cached row.
    const bool bass = product.bass;
    return cache.get (product.id, [bass] (brightloom::appkit::SettingsStore& store) {
        const auto id = store.get ("tuner_tuning", juce::String()).toString();
        return tuningIndexFor (bass, id.toRawUTF8());
    });
}
} // namespace zephyramp::tuner
