#pragma once

namespace zephyramp::tuner
{
/** What the tuner reads of the product it runs in. */
struct TunerProduct
{
    const char* id = nullptr; // names the product's settings store
    bool bass = false;        // the tuning rows of bass products, else those of guitar products
    double lowestHz = 0.0;    // the lowest string the needle follows (clamped to 20..400; NaN reads 20)
};

/** The per-product tuner settings. Each is read from the product's settings store once per
    product id and process, snapped to its allowed values and kept in a process-wide cache; the
    returned reference stays valid until exit and is used on the message thread only (the tuner
    menu writes through it and stores the new value itself). */

/** Display mode: 0 needle, 1 strobe ("tuner_display", default 0; anything else reads 0). */
int& displaySetting (const TunerProduct& product);
/** A reference in Hz ("tuner_reference_hz", default 440; snapped to 432, 436..445). */
int& referenceSetting (const TunerProduct& product);
/** Input floor in dB ("tuner_floor_db", default -60; snapped to -80, -70, -60, -50). */
int& floorSetting (const TunerProduct& product);
/** Row of the tuning table ("tuner_tuning" id; the first row of the product's kind when no row
    of that kind matches). Never written after the first read. */
int& tuningSetting (const TunerProduct& product);

/** The snapping rules, exposed for tests. */
int snapDisplay (int stored) noexcept;
int snapReference (int stored) noexcept;
int snapFloor (int stored) noexcept;
/** Index of the row of the kind (rows 4..8 for bass, 0..3 otherwise) whose id equals the text. */
int tuningIndexFor (bool bass, const char* id) noexcept;

/** Rows of the tuning table a product kind offers: [first, end). */
inline int firstTuningRow (bool bass) noexcept { return bass ? 4 : 0; }
inline int endTuningRow (bool bass) noexcept { return bass ? 9 : 4; }
} // namespace zephyramp::tuner
