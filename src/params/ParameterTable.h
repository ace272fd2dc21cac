/*
 * Keeps a compile-time table in which a key's numeric value is also the position of its row, so
 * going from key to row is a plain array access. The way back, from id text to key, is a scan that
 * ends in Key::count when nothing matches. Three static assertions hold the scheme together: one
 * row for each key, rows in key order, and no id twice. The data is constant and built by the
 * compiler, so there is no start-up order to respect and no state to lock. Key::count has no row
 * and must be filtered out before a row is read.
 */
#pragma once

// Every parameter of every product, declared once: id, name, kind, range, default (or where the
// default comes from), section and choice list. The processor's layout, the chain's indices, the
// stage table's switches and the typed references of the syncs are all read from this table.
// Ids, names, ranges, defaults and the order of the rows are the saved-state and host contract:
// a row never moves and an id never changes. No JUCE here, so the lowest layers can read it.

#include <cstddef>
#include <cstdint>
#include <limits>

namespace zephyramp::params
{
/** One key a row, in the table's (the tree's) order. */
enum class Key : std::uint16_t
{
    // Values are implicit and start at 0, so tunerOn is 0 and gateOn is 9, and rows[9] has to be
    // the gateOn row. Inserting a key in the middle shifts the number of each later one and moves
    // its row. A new key therefore goes directly before count, with its row at the end of the
    // table.
    tunerOn, tunerMute, preampOn, reverbOn, inTrim, outTrim, limiterOn, limiterCeiling, outBoost, gateOn,
    gateThreshold, gatePos, gateDecay, preampEqMode, preampSmooth, preampSel1, preampSel2, preampDevice,
    // The six preampMeas keys stand in knob order; their rows carry fromIndex 0 to 5, one less
    // than the number in the name.
    preampMeas1, preampMeas2, preampMeas3, preampMeas4, preampMeas5, preampMeas6, preampGain, preampBoost,
    preampEqHpfOn, preampEqHpfHz, preampEqHpfSlope, preampEqLpfOn, preampEqLpfHz, preampEqLpfSlope,
    preampEqLoDb, preampEqLoHz, preampEqHiDb, preampEqHiHz, preampEqB1Db, preampEqB1Hz, preampEqB1Q,
    // preampEqB3On sits between the second and third band, so the bands are not evenly spaced:
    // from preampEqB1Db to preampEqB2Db is 3 steps, from there to preampEqB3Db is 4. Use the
    // eqBand arrays at the end of the file instead of adding to a key.
    preampEqB2Db, preampEqB2Hz, preampEqB2Q, preampEqB3On, preampEqB3Db, preampEqB3Hz, preampEqB3Q, cabOn,
    cabHpfOn, cabHpfHz, cabHpfSlope, cabLpfOn, cabLpfHz, cabLpfSlope, cabTrimOn, cabTrim, cabPhase, stereoMode,
    packLevelComp, cabIr, delayOn, delaySync, delayHostTempo, delayDiv, delayBpm, delayTimeMs, delayRepeats,
    delayDark, delayOffset, delayMix, delayPlace, reverbType, reverbMix, reverbDecay, reverbPredelay,
    reverbHpfHz, reverbPlace, underwaterChannel, compOn, comp, compAttack, compRelease, compCharacter,
    compThreshold, compRatio, octaveOn, octave, octaveToneHz, filterOn, filter, filterMode, filterDirection,
    filterResonance, filterRange, filterKeepLows, filterKeepHz, filterReleaseMs, chorusOn, chorus,
    chorusRateHz, chorusCrossoverHz, octavePresent, filterPresent, chorusPresent, delayPresent, reverbPresent,
    ampBlendWet, ampBlendHz, ampBlendInvert, cabMix, bassHpfOn, bassHpf, bassHpfHz4, bassHpfHz5, bassLpfOn,
    // From compPresent up to count the rows are chainOnly; bypass and hostBypass before them are
    // the two host rows.
    bassLpf, bassLpfHzFingers, bassLpfHzSlap, bypass, hostBypass, compPresent, driveOn, driveGain,
    drivePresent, driveTone, driveVolume, phaserOn, phaserMix, phaserPlace, phaserRate, phaserDepth,
    // count must stay last. It is both the number of real keys and the answer for an unknown id,
    // and a key placed after it would fall outside numKeys.
    phaserFeedback, phaserStages, count
};

// Follows the enum by itself, because count's implicit value equals the number of keys before it.
// Loops over the table and the row-count assertion below both rest on it.
inline constexpr std::size_t numKeys = static_cast<std::size_t> (Key::count);

/** The framework type of a row: AudioParameterBool, Int, Choice, or Float with a linear travel
    (`shape` is the skew) or a travel centred on `shape`. */
enum class Kind : std::uint8_t
{
    // Rows of this kind span 0 to 1 in steps of 1, with the default written as 0 or 1.
    toggle,
    // Whole numbers with both ends included: the selectors run 0 to 15 and the device index 0 to
    // 127. These three rows take their defaults from the default device.
    integer,
    // The plain value is an item's position counted from 0, so reordering a list changes what
    // stored positions and the row's byDefault select.
    choice,
    // A skew of 1 spreads the range evenly. Below 1 the low end gets more of the travel: JUCE maps
    // a position p to lo + (hi - lo) * p^(1/skew), so cabHpfHz, 0 to 1000 with skew 0.5, stands at
    // 250 in the middle instead of 500.
    linear,
    // Here `shape` is a value in the row's own units and must lie strictly between lo and hi,
    // since the skew is worked out from it as log(0.5) / log((shape - lo) / (hi - lo)). For
    // reverbDecay, 0.5 to 2 centred on 1, that is log(0.5) / log(1/3), about 0.63.
    centred
};

/** Who declares a row: the main list every product has, the bass block, the product's own hook
    (the channel choice, from its lineup), the processor outside the tree (bypass, host bypass), or
    nobody in this product (ids the chain reads for other product kinds; always absent here). */
enum class Section : std::uint8_t
{
    main,
    bass,
    // Held by one row, underwaterChannel, which also takes its items and its default from the
    // lineup.
    product,
    host,
    // These rows have an empty name and the same filler range, 0 to 1 as a toggle, even for ids
    // such as drive_gain. They are there to give the key an id and an index; do not read the kind
    // or range as a description of the control.
    chainOnly
};

/** Where a default comes from when it is not the row's own `byDefault`: a field of the product's
    defaults, or the default device (its index, selector n or knob n, n in `fromIndex`). */
enum class From : std::uint8_t
{
    // The one source for which byDefault counts. Rows with another source hold 0 there as a
    // filler.
    fixed,
    reverbOn,
    outBoost,
    delayOn,
    delayMix,
    reverbType,
    reverbMix,
    stereoMode,
    // Shows why `from` must be looked at first: the row's filler byDefault of 0 lies outside its
    // range of 60 to 3000.
    eqBand1Hz,
    compOn,
    // Feeds the row of Key::comp, whose range is 0 to 1. The delayMix and reverbMix rows run 0 to
    // 100, so values for these mixes are not interchangeable.
    compMix,
    filterPresent,
    reverbPresent,
    ampBlendWet,
    bassLpfOn,
    deviceIndex,
    // fromIndex counts from 0 while the keys count from 1: preampSel1 reads selector 0 and
    // preampSel2 reads selector 1.
    deviceSelector,
    // Same counting as the selectors: preampMeas1 reads knob 0 and preampMeas6 reads knob 5.
    deviceKnob,
    lineupChannel
};

/** The item list of a choice row (the lists of processor/Choices.h; `channels` is the lineup's). */
enum class ChoiceList : std::uint8_t
{
    // Carried by the rows that are not of kind choice; each choice row names a real list.
    none,
    gatePositions,
    gateDecays,
    eqModes,
    // Shared by four rows, the high-pass and low-pass slopes of the amp EQ and of the cab, each
    // with item 1 as its default. A change to the list reaches all four.
    slopes,
    // The cabIr row defaults to position 29, so the list needs at least 30 items for that default
    // to exist.
    factoryIrNames,
    stereoModes,
    delayDivisions,
    // Shared by delayPlace and reverbPlace, both starting at item 0.
    placements,
    reverbTypes,
    compAttacks,
    compReleases,
    compCharacters,
    envelopeModes,
    envelopeDirections,
    envelopeRanges,
    bassHpfNames,
    bassLpfNames,
    channels
};

/** The factory value of a row that has none of its own. */
inline constexpr float ownDefault = std::numeric_limits<float>::quiet_NaN();

// A plain aggregate filled by position. Reordering the fields would silently give the neighbouring
// floats each other's values, because lo, hi, step, shape and byDefault share a type and still
// compile. The assertions below look at the number of rows, the keys and the ids, so a changed
// range or default has to be checked by hand.
struct Row
{
    // Repeats the row's position on purpose: inKeyOrder compares the two, and keyOf returns this
    // field when the id matches.
    Key key;
    // Points to a string literal, so it stays valid for the life of the program and may be kept.
    // It must not be null, because sameText reads through it at once.
    const char* id;
    // Not unique and so no use for lookups: reverbOn and reverbType are both called "Reverb".
    const char* name;
    // Also read at compile time by ParameterOf to choose the framework class. It has to agree with
    // the class the tree was built with, or the dynamic_cast in ref yields null.
    Kind kind;
    // Plain units with both ends included. For example outBoost, -3 to 9 in steps of 1, has 13
    // positions.
    float lo, hi, step; // a choice's range is its list's (lo and hi unused)
    // Toggle, integer and choice rows hold 1 here, which has no meaning for them.
    float shape;        // linear: the skew; centred: the value at mid travel
    // For a choice this is a position and not a count, so gatePos with 1 starts on the second item
    // of its list.
    float byDefault;    // plain units (item index, 0/1); used when `from` is fixed
    // Decides whether byDefault applies at all, so read it before that field.
    From from;
    // Has a meaning for deviceSelector and deviceKnob alone; rows with other sources leave it at
    // 0.
    std::int8_t fromIndex;
    // Supplies the upper limit of a choice row, whose lo and hi are both written as 0.
    ChoiceList choices;
    Section section;
    // Test for ownDefault with std::isnan, since a NaN compares unequal even to itself and ==
    // would never match. Four rows set a real value: stereoMode 0, delayMix 0, reverbType 3 and
    // reverbMix 30. Their defaults come from the product, so a reset to factory can differ from
    // the product's default there.
    float factory;      // the value a reset to factory gives, plain units; ownDefault: the default
};

// The array's size is left to the initialisers so that a forgotten row shows up as a wrong count.
// Reading one row, delayTimeMs: linear, 20 to 2000 in steps of 1, skew 0.5, fixed default 350; its
// middle position is 20 + 1980 * 0.25 = 515. Being inline, the table is one object across the
// program, so references and id pointers taken from it agree everywhere.
inline constexpr Row rows[] {
    { Key::tunerOn, "tuner_on", "Tuner", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::tunerMute, "tuner_mute", "Tuner Mute", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::preampOn, "preamp_on", "Amp", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::reverbOn, "reverb_on", "Reverb", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, From::reverbOn, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::inTrim, "in_trim", "Input Trim", Kind::linear, -24.0f, 24.0f, 0.1f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::outTrim, "out_trim", "Output Trim", Kind::linear, -24.0f, 24.0f, 0.1f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::limiterOn, "limiter_on", "Limiter", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::limiterCeiling, "limiter_ceiling", "Limiter Ceiling", Kind::linear, -3.0f, -0.1f, 0.1f, 1.0f, -0.3f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::outBoost, "out_boost", "Boost Level", Kind::linear, -3.0f, 9.0f, 1.0f, 1.0f, 0.0f, From::outBoost, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::gateOn, "gate_on", "Gate", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::gateThreshold, "gate_threshold", "Gate Threshold", Kind::linear, -80.0f, -10.0f, 1.0f, 1.0f, -50.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::gatePos, "gate_pos", "Gate Mute At", Kind::choice, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, From::fixed, 0, ChoiceList::gatePositions, Section::main, ownDefault },
    { Key::gateDecay, "gate_decay", "Gate Decay", Kind::choice, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::gateDecays, Section::main, ownDefault },
    { Key::preampEqMode, "preamp_eq_mode", "Amp EQ", Kind::choice, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::eqModes, Section::main, ownDefault },
    { Key::preampSmooth, "preamp_smooth", "Amp Smooth", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::preampSel1, "preamp_sel1", "Amp Select 1", Kind::integer, 0.0f, 15.0f, 1.0f, 1.0f, 0.0f, From::deviceSelector, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::preampSel2, "preamp_sel2", "Amp Select 2", Kind::integer, 0.0f, 15.0f, 1.0f, 1.0f, 0.0f, From::deviceSelector, 1, ChoiceList::none, Section::main, ownDefault },
    { Key::preampDevice, "preamp_device", "Amp Device", Kind::integer, 0.0f, 127.0f, 1.0f, 1.0f, 0.0f, From::deviceIndex, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::preampMeas1, "preamp_meas1", "Amp 1", Kind::linear, 0.0f, 1.0f, 0.001f, 1.0f, 0.0f, From::deviceKnob, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::preampMeas2, "preamp_meas2", "Amp 2", Kind::linear, 0.0f, 1.0f, 0.001f, 1.0f, 0.0f, From::deviceKnob, 1, ChoiceList::none, Section::main, ownDefault },
    { Key::preampMeas3, "preamp_meas3", "Amp 3", Kind::linear, 0.0f, 1.0f, 0.001f, 1.0f, 0.0f, From::deviceKnob, 2, ChoiceList::none, Section::main, ownDefault },
    { Key::preampMeas4, "preamp_meas4", "Amp 4", Kind::linear, 0.0f, 1.0f, 0.001f, 1.0f, 0.0f, From::deviceKnob, 3, ChoiceList::none, Section::main, ownDefault },
    { Key::preampMeas5, "preamp_meas5", "Amp 5", Kind::linear, 0.0f, 1.0f, 0.001f, 1.0f, 0.0f, From::deviceKnob, 4, ChoiceList::none, Section::main, ownDefault },
    { Key::preampMeas6, "preamp_meas6", "Amp 6", Kind::linear, 0.0f, 1.0f, 0.001f, 1.0f, 0.0f, From::deviceKnob, 5, ChoiceList::none, Section::main, ownDefault },
    { Key::preampGain, "preamp_gain", "Gain", Kind::linear, 0.0f, 10.0f, 0.01f, 1.0f, 5.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::preampBoost, "preamp_boost", "Amp Boost", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::preampEqHpfOn, "preamp_eq_hpf_on", "Amp EQ HPF", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::preampEqHpfHz, "preamp_eq_hpf_hz", "Amp EQ HPF Freq", Kind::centred, 0.0f, 1000.0f, 0.1f, 80.0f, 80.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::preampEqHpfSlope, "preamp_eq_hpf_slope", "Amp EQ HPF Slope", Kind::choice, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, From::fixed, 0, ChoiceList::slopes, Section::main, ownDefault },
    { Key::preampEqLpfOn, "preamp_eq_lpf_on", "Amp EQ LPF", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::preampEqLpfHz, "preamp_eq_lpf_hz", "Amp EQ LPF Freq", Kind::centred, 1200.0f, 20000.0f, 0.1f, 8000.0f, 10000.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::preampEqLpfSlope, "preamp_eq_lpf_slope", "Amp EQ LPF Slope", Kind::choice, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, From::fixed, 0, ChoiceList::slopes, Section::main, ownDefault },
    { Key::preampEqLoDb, "preamp_eq_lo_db", "Amp EQ Lo", Kind::linear, -15.0f, 15.0f, 0.1f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::preampEqLoHz, "preamp_eq_lo_hz", "Amp EQ Lo Freq", Kind::centred, 30.0f, 500.0f, 0.1f, 100.0f, 100.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::preampEqHiDb, "preamp_eq_hi_db", "Amp EQ Hi", Kind::linear, -15.0f, 15.0f, 0.1f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::preampEqHiHz, "preamp_eq_hi_hz", "Amp EQ Hi Freq", Kind::centred, 1500.0f, 16000.0f, 0.1f, 6000.0f, 8000.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::preampEqB1Db, "preamp_eq_b1_db", "Amp EQ B1", Kind::linear, -15.0f, 15.0f, 0.1f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::preampEqB1Hz, "preamp_eq_b1_hz", "Amp EQ B1 Freq", Kind::centred, 60.0f, 3000.0f, 0.1f, 400.0f, 0.0f, From::eqBand1Hz, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::preampEqB1Q, "preamp_eq_b1_q", "Amp EQ B1 Q", Kind::linear, 0.3f, 6.0f, 0.01f, 0.5f, 1.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::preampEqB2Db, "preamp_eq_b2_db", "Amp EQ B2", Kind::linear, -15.0f, 15.0f, 0.1f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::preampEqB2Hz, "preamp_eq_b2_hz", "Amp EQ B2 Freq", Kind::centred, 300.0f, 12000.0f, 0.1f, 2500.0f, 2500.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::preampEqB2Q, "preamp_eq_b2_q", "Amp EQ B2 Q", Kind::linear, 0.3f, 6.0f, 0.01f, 0.5f, 1.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::preampEqB3On, "preamp_eq_b3_on", "Amp EQ B3", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::preampEqB3Db, "preamp_eq_b3_db", "Amp EQ B3", Kind::linear, -15.0f, 15.0f, 0.1f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::preampEqB3Hz, "preamp_eq_b3_hz", "Amp EQ B3 Freq", Kind::centred, 100.0f, 12000.0f, 0.1f, 3000.0f, 3000.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::preampEqB3Q, "preamp_eq_b3_q", "Amp EQ B3 Q", Kind::linear, 1.0f, 18.0f, 0.01f, 0.5f, 8.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::cabOn, "cab_on", "Cabinet", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::cabHpfOn, "cab_hpf_on", "Cab HPF", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::cabHpfHz, "cab_hpf_hz", "Cab HPF Hz", Kind::linear, 0.0f, 1000.0f, 1.0f, 0.5f, 80.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::cabHpfSlope, "cab_hpf_slope", "Cab HPF Slope", Kind::choice, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, From::fixed, 0, ChoiceList::slopes, Section::main, ownDefault },
    { Key::cabLpfOn, "cab_lpf_on", "Cab LPF", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::cabLpfHz, "cab_lpf_hz", "Cab LPF Hz", Kind::linear, 1200.0f, 20000.0f, 10.0f, 0.5f, 7000.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::cabLpfSlope, "cab_lpf_slope", "Cab LPF Slope", Kind::choice, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, From::fixed, 0, ChoiceList::slopes, Section::main, ownDefault },
    { Key::cabTrimOn, "cab_trim_on", "Cab Trim", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::cabTrim, "cab_trim", "Cab Trim Length", Kind::linear, 0.001f, 1.0f, 0.001f, 1.0f, 1.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::cabPhase, "cab_phase", "Cab Phase", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::stereoMode, "stereo_mode", "Stereo Mode", Kind::choice, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, From::stereoMode, 0, ChoiceList::stereoModes, Section::main, 0.0f },
    { Key::packLevelComp, "pack_level_comp", "Pack Level Comp", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::cabIr, "cab_ir", "Cabinet IR", Kind::choice, 0.0f, 0.0f, 1.0f, 1.0f, 29.0f, From::fixed, 0, ChoiceList::factoryIrNames, Section::main, ownDefault },
    { Key::delayOn, "delay_on", "Delay", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, From::delayOn, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::delaySync, "delay_sync", "Delay Sync", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::delayHostTempo, "delay_host_tempo", "Delay Follows Host", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::delayDiv, "delay_div", "Delay Division", Kind::choice, 0.0f, 0.0f, 1.0f, 1.0f, 5.0f, From::fixed, 0, ChoiceList::delayDivisions, Section::main, ownDefault },
    { Key::delayBpm, "delay_bpm", "Delay BPM", Kind::linear, 40.0f, 240.0f, 0.1f, 1.0f, 120.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::delayTimeMs, "delay_time_ms", "Delay Time", Kind::linear, 20.0f, 2000.0f, 1.0f, 0.5f, 350.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::delayRepeats, "delay_repeats", "Delay Repeats", Kind::linear, 0.0f, 100.0f, 0.1f, 1.0f, 35.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::delayDark, "delay_dark", "Delay Dark", Kind::linear, 0.0f, 100.0f, 0.1f, 1.0f, 45.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::delayOffset, "delay_offset", "Delay Offset", Kind::linear, -30.0f, 30.0f, 0.1f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::delayMix, "delay_mix", "Delay Mix", Kind::linear, 0.0f, 100.0f, 0.1f, 1.0f, 0.0f, From::delayMix, 0, ChoiceList::none, Section::main, 0.0f },
    { Key::delayPlace, "delay_place", "Delay Place", Kind::choice, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::placements, Section::main, ownDefault },
    { Key::reverbType, "reverb_type", "Reverb", Kind::choice, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, From::reverbType, 0, ChoiceList::reverbTypes, Section::main, 3.0f },
    { Key::reverbMix, "reverb_mix", "Mix", Kind::linear, 0.0f, 100.0f, 0.1f, 1.0f, 0.0f, From::reverbMix, 0, ChoiceList::none, Section::main, 30.0f },
    { Key::reverbDecay, "reverb_decay", "Reverb Decay", Kind::centred, 0.5f, 2.0f, 0.01f, 1.0f, 1.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::reverbPredelay, "reverb_predelay", "Reverb Predelay", Kind::linear, 0.0f, 100.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::reverbHpfHz, "reverb_hpf_hz", "Reverb HPF Hz", Kind::centred, 40.0f, 500.0f, 0.1f, 120.0f, 120.0f, From::fixed, 0, ChoiceList::none, Section::main, ownDefault },
    { Key::reverbPlace, "reverb_place", "Reverb Place", Kind::choice, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::placements, Section::main, ownDefault },
    { Key::underwaterChannel, "underwater_channel", "Channel", Kind::choice, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, From::lineupChannel, 0, ChoiceList::channels, Section::product, ownDefault },
    { Key::compOn, "comp_on", "Comp", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, From::compOn, 0, ChoiceList::none, Section::bass, ownDefault },
    { Key::comp, "comp", "Comp Mix", Kind::linear, 0.0f, 1.0f, 0.001f, 1.0f, 0.0f, From::compMix, 0, ChoiceList::none, Section::bass, ownDefault },
    { Key::compAttack, "comp_attack", "Comp Attack", Kind::choice, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, From::fixed, 0, ChoiceList::compAttacks, Section::bass, ownDefault },
    { Key::compRelease, "comp_release", "Comp Release", Kind::choice, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::compReleases, Section::bass, ownDefault },
    { Key::compCharacter, "comp_character", "Comp Character", Kind::choice, 0.0f, 0.0f, 1.0f, 1.0f, 2.0f, From::fixed, 0, ChoiceList::compCharacters, Section::bass, ownDefault },
    { Key::compThreshold, "comp_threshold", "Comp Threshold", Kind::linear, -48.0f, 0.0f, 0.1f, 1.0f, -24.0f, From::fixed, 0, ChoiceList::none, Section::bass, ownDefault },
    { Key::compRatio, "comp_ratio", "Comp Ratio", Kind::linear, 1.5f, 10.0f, 0.01f, 0.5f, 4.0f, From::fixed, 0, ChoiceList::none, Section::bass, ownDefault },
    { Key::octaveOn, "octave_on", "Octave", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, From::fixed, 0, ChoiceList::none, Section::bass, ownDefault },
    { Key::octave, "octave", "Octave Amount", Kind::linear, 0.0f, 1.0f, 0.001f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::bass, ownDefault },
    { Key::octaveToneHz, "octave_tone_hz", "Octave Tone Hz", Kind::centred, 30.0f, 2000.0f, 0.1f, 120.0f, 120.0f, From::fixed, 0, ChoiceList::none, Section::bass, ownDefault },
    { Key::filterOn, "filter_on", "Envelope", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, From::fixed, 0, ChoiceList::none, Section::bass, ownDefault },
    { Key::filter, "filter", "Envelope Amount", Kind::linear, 0.0f, 1.0f, 0.001f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::bass, ownDefault },
    { Key::filterMode, "filter_mode", "Envelope Mode", Kind::choice, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::envelopeModes, Section::bass, ownDefault },
    { Key::filterDirection, "filter_direction", "Envelope Direction", Kind::choice, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::envelopeDirections, Section::bass, ownDefault },
    { Key::filterResonance, "filter_resonance", "Envelope Resonance", Kind::linear, 0.5f, 12.0f, 0.01f, 0.5f, 4.0f, From::fixed, 0, ChoiceList::none, Section::bass, ownDefault },
    { Key::filterRange, "filter_range", "Envelope Range", Kind::choice, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, From::fixed, 0, ChoiceList::envelopeRanges, Section::bass, ownDefault },
    { Key::filterKeepLows, "filter_keep_lows", "Envelope Keep Lows", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, From::fixed, 0, ChoiceList::none, Section::bass, ownDefault },
    { Key::filterKeepHz, "filter_keep_hz", "Envelope Keep Lows Hz", Kind::linear, 80.0f, 300.0f, 1.0f, 1.0f, 150.0f, From::fixed, 0, ChoiceList::none, Section::bass, ownDefault },
    { Key::filterReleaseMs, "filter_release_ms", "Envelope Release ms", Kind::linear, 5.0f, 2000.0f, 1.0f, 0.4f, 120.0f, From::fixed, 0, ChoiceList::none, Section::bass, ownDefault },
    { Key::chorusOn, "chorus_on", "Chorus", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, From::fixed, 0, ChoiceList::none, Section::bass, ownDefault },
    { Key::chorus, "chorus", "Chorus Amount", Kind::linear, 0.0f, 1.0f, 0.001f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::bass, ownDefault },
    { Key::chorusRateHz, "chorus_rate_hz", "Chorus Rate Hz", Kind::linear, 0.05f, 10.0f, 0.01f, 0.4f, 0.7f, From::fixed, 0, ChoiceList::none, Section::bass, ownDefault },
    { Key::chorusCrossoverHz, "chorus_crossover_hz", "Chorus Crossover Hz", Kind::centred, 200.0f, 500.0f, 0.1f, 300.0f, 200.0f, From::fixed, 0, ChoiceList::none, Section::bass, ownDefault },
    { Key::octavePresent, "octave_present", "Octave In Strip", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, From::fixed, 0, ChoiceList::none, Section::bass, ownDefault },
    { Key::filterPresent, "filter_present", "Envelope In Strip", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, From::filterPresent, 0, ChoiceList::none, Section::bass, ownDefault },
    { Key::chorusPresent, "chorus_present", "Chorus In Strip", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, From::fixed, 0, ChoiceList::none, Section::bass, ownDefault },
    { Key::delayPresent, "delay_present", "Delay In Strip", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::bass, ownDefault },
    { Key::reverbPresent, "reverb_present", "Reverb In Strip", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, From::reverbPresent, 0, ChoiceList::none, Section::bass, ownDefault },
    { Key::ampBlendWet, "amp_blend_wet", "Amp Blend", Kind::linear, 0.0f, 1.0f, 0.001f, 1.0f, 0.0f, From::ampBlendWet, 0, ChoiceList::none, Section::bass, ownDefault },
    { Key::ampBlendHz, "amp_blend_hz", "Amp Blend Hz", Kind::centred, 80.0f, 250.0f, 0.1f, 150.0f, 150.0f, From::fixed, 0, ChoiceList::none, Section::bass, ownDefault },
    { Key::ampBlendInvert, "amp_blend_invert", "Amp Blend Invert", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::bass, ownDefault },
    { Key::cabMix, "cab_mix", "Cab Mix", Kind::linear, 0.0f, 100.0f, 0.1f, 1.0f, 70.0f, From::fixed, 0, ChoiceList::none, Section::bass, ownDefault },
    { Key::bassHpfOn, "bass_hpf_on", "Bass HPF On", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, From::fixed, 0, ChoiceList::none, Section::bass, ownDefault },
    { Key::bassHpf, "bass_hpf", "Bass HPF", Kind::choice, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::bassHpfNames, Section::bass, ownDefault },
    { Key::bassHpfHz4, "bass_hpf_hz_4", "Bass HPF 4 Hz", Kind::linear, 20.0f, 60.0f, 0.1f, 1.0f, 32.0f, From::fixed, 0, ChoiceList::none, Section::bass, ownDefault },
    { Key::bassHpfHz5, "bass_hpf_hz_5", "Bass HPF 5 Hz", Kind::linear, 15.0f, 45.0f, 0.1f, 1.0f, 22.0f, From::fixed, 0, ChoiceList::none, Section::bass, ownDefault },
    { Key::bassLpfOn, "bass_lpf_on", "Bass LPF On", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, From::bassLpfOn, 0, ChoiceList::none, Section::bass, ownDefault },
    { Key::bassLpf, "bass_lpf", "Bass LPF", Kind::choice, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::bassLpfNames, Section::bass, ownDefault },
    { Key::bassLpfHzFingers, "bass_lpf_hz_fingers", "Bass LPF Fingers Hz", Kind::centred, 2000.0f, 8000.0f, 0.1f, 4500.0f, 4500.0f, From::fixed, 0, ChoiceList::none, Section::bass, ownDefault },
    { Key::bassLpfHzSlap, "bass_lpf_hz_slap", "Bass LPF Slap Hz", Kind::centred, 5000.0f, 16000.0f, 0.1f, 9500.0f, 9500.0f, From::fixed, 0, ChoiceList::none, Section::bass, ownDefault },
    { Key::bypass, "bypass", "Bypass", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::host, ownDefault },
    { Key::hostBypass, "host_bypass", "Host Bypass", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::host, ownDefault },
    { Key::compPresent, "comp_present", "", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::chainOnly, ownDefault },
    { Key::driveOn, "drive_on", "", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::chainOnly, ownDefault },
    { Key::driveGain, "drive_gain", "", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::chainOnly, ownDefault },
    { Key::drivePresent, "drive_present", "", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::chainOnly, ownDefault },
    { Key::driveTone, "drive_tone", "", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::chainOnly, ownDefault },
    { Key::driveVolume, "drive_volume", "", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::chainOnly, ownDefault },
    { Key::phaserOn, "phaser_on", "", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::chainOnly, ownDefault },
    { Key::phaserMix, "phaser_mix", "", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::chainOnly, ownDefault },
    { Key::phaserPlace, "phaser_place", "", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::chainOnly, ownDefault },
    { Key::phaserRate, "phaser_rate", "", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::chainOnly, ownDefault },
    { Key::phaserDepth, "phaser_depth", "", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::chainOnly, ownDefault },
    { Key::phaserFeedback, "phaser_feedback", "", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::chainOnly, ownDefault },
    { Key::phaserStages, "phaser_stages", "", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, From::fixed, 0, ChoiceList::none, Section::chainOnly, ownDefault },
};

namespace detail
{
// Written out by hand because the assertions and keyOf need a comparison that works in constant
// expressions, which std::strcmp does not offer in standard C++. The match is exact and
// case-sensitive, and both pointers must be non-null and end in a zero character.
constexpr bool sameText (const char* a, const char* b)
{
    // Testing only a for its end is enough. If b ends first, its zero differs from a's character
    // and the second condition stops the loop, so neither pointer runs past its terminator.
    while (*a != 0 && *a == *b)
    {
        ++a;
        ++b;
    }
    // Equal here means both texts ended together. With "comp" and "comp_on" the loop stops after
    // four characters, and the zero is compared with '_', giving false, so a prefix does not count
    // as a match.
    return *a == *b;
}

// Proves what row() relies on, that casting a key gives the position of its own row. If the
// tunerOn and tunerMute rows were swapped, rows[0].key would be 1 and the check would fail at i =
// 0.
constexpr bool inKeyOrder()
{
    // The bound is the number of keys and not of rows. With too few rows the read would leave the
    // array, which a constant expression does not allow, so the build stops in that case too.
    for (std::size_t i = 0; i < numKeys; ++i)
        if (static_cast<std::size_t> (rows[i].key) != i)
            return false;
    return true;
}

// Two rows with one id would make keyOf return the earlier key for both, and the later row could
// not be reached by its id. Each pair of rows is compared once, a cost paid while compiling by the
// assertion below.
constexpr bool uniqueIds()
{
    // The inner loop starts at i + 1 so that a row is not compared with itself, which would always
    // match.
    for (std::size_t i = 0; i < numKeys; ++i)
        for (std::size_t j = i + 1; j < numKeys; ++j)
            if (sameText (rows[i].id, rows[j].id))
                return false;
    return true;
}
} // namespace detail

// Catches a key added without a row, or a row without a key. Had the array been declared with
// numKeys as its size, a missing row would have been filled with zeros without a word from the
// compiler. It stands first because the next two checks index the table up to numKeys.
static_assert (sizeof (rows) / sizeof (rows[0]) == numKeys, "one row a key");
// Covers what the count cannot see: two rows exchanged, or a row standing under the wrong key.
static_assert (detail::inKeyOrder(), "rows stand in key order");
// Makes id and keyOf exact inverses for real keys: keyOf (id (k)) gives back k.
static_assert (detail::uniqueIds(), "every id once");

// There is no range check: Key::count would index one past the last row, so callers rule it out
// first, as find and raw do. In a constant expression, such as ParameterOf, the compiler rejects
// that read. The reference is to the table itself and does not expire.
constexpr const Row& row (Key k) noexcept { return rows[static_cast<std::size_t> (k)]; }
// Goes through row, so the same condition holds: k must be a real key.
constexpr const char* id (Key k) noexcept { return row (k).id; }
// Only a cast that does not touch the table, so Key::count is allowed and gives numKeys. As an
// index into an array of numKeys elements, that is one past the end.
constexpr std::size_t index (Key k) noexcept { return static_cast<std::size_t> (k); }

/** The key of an id; Key::count when no row has it. */
constexpr Key keyOf (const char* id) noexcept
{
    // Scans from the first row and compares text, so the time grows with the position of the id,
    // and an unknown id costs a full pass. Code that needs a parameter often should keep the Key.
    // The id must not be null; "Tuner_On" finds nothing, because case counts.
    for (const auto& r : rows)
        if (detail::sameText (r.id, id))
            return r.key;
    // An ordinary result and not an error, but it must be tested before it goes to row or id.
    // Passing it to find or raw is allowed and gives null.
    return Key::count;
}

/** Id families, by number. */
inline constexpr Key measKeys[6] { Key::preampMeas1, Key::preampMeas2, Key::preampMeas3,
                                   Key::preampMeas4, Key::preampMeas5, Key::preampMeas6 };
// The position in this array equals the fromIndex of the key's row, so element 1 is preampSel2,
// which takes its default from selector 1. measKeys above follows the same rule for the knobs.
inline constexpr Key selectorKeys[2] { Key::preampSel1, Key::preampSel2 };
// This array and the next two run in parallel: one index names one band in all three. Index 1
// gives preampEqB2Db, preampEqB2Hz and preampEqB2Q, so an entry added or moved in one must be
// changed in the others too.
inline constexpr Key eqBandDbKeys[3] { Key::preampEqB1Db, Key::preampEqB2Db, Key::preampEqB3Db };
// The defaults behind these keys come from two places: index 0 from the product through
// From::eqBand1Hz, indices 1 and 2 from their rows, 2500 and 3000.
inline constexpr Key eqBandHzKeys[3] { Key::preampEqB1Hz, Key::preampEqB2Hz, Key::preampEqB3Hz };
// The bands do not share one Q range: indices 0 and 1 run 0.3 to 6, index 2 runs 1 to 18 with a
// default of 8. Take the limits from row (key) for each band. The third band alone also has a
// switch, preampEqB3On, which these arrays leave out.
inline constexpr Key eqBandQKeys[3] { Key::preampEqB1Q, Key::preampEqB2Q, Key::preampEqB3Q };
} // namespace zephyramp::params
