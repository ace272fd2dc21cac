// The whole parameter tree "state" of the bass product, as the processor builds it through the
// product's hooks: every id, name, kind, range, skew, default and the order.

#include "processor/AmpProcessor.h"
#include "processor/Choices.h"
#include "product/MarigoldBass.h"

#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace
{
using namespace zephyramp;

// The JUCE parameter class a row must have. The test checks it by cast, since a range alone cannot
// tell a bool from a choice of two items: both run from 0 to 1 in steps of 1.
enum class Kind
{
    boolean,
    integer,
    real,
    choice
};

// One expected parameter. The helpers below fill it by position, so a field added or moved in the
// middle shifts the values after it, and many of them would still convert without a compile error.
struct Row
{
    const char* id;
    const char* name;
    Kind kind;
    float start = 0.0f, end = 1.0f, step = 1.0f;
    float skew = 1.0f;               // used when centre is not given
    std::optional<float> centre;     // a skew that puts this value at mid travel
    float byDefault = 0.0f;          // plain value (item index for choices, 0/1 for bools)
    // Not owned, and set only by pick(). The pointer stays in a static table, so it has to point
    // at an array that outlives the tests, not at a temporary.
    const juce::StringArray* items = nullptr;
};

// A bool is a range from 0 to 1 with step 1 and no skew, so "on" becomes the plain default 1.0.
Row flag (const char* id, const char* name, bool on) { return { id, name, Kind::boolean, 0, 1, 1, 1, {}, on ? 1.0f : 0.0f }; }
// Both bounds belong to the range: 0 and 15 for "preamp_sel1" expect sixteen values.
Row whole (const char* id, const char* name, int lo, int hi, int d) { return { id, name, Kind::integer, (float) lo, (float) hi, 1, 1, {}, (float) d }; }
// The default comes before the skew here but after it in Row. "delay_time_ms" passes 350 and 0.5f,
// so it starts at 350 with a skew of 0.5; rows that leave the skew out expect a linear range.
Row real (const char* id, const char* name, float lo, float hi, float step, float d, float skew = 1.0f)
{
    return { id, name, Kind::real, lo, hi, step, skew, {}, d };
}
// The centre comes before the default. "preamp_eq_lpf_hz" passes 8000 and 10000: mid travel is
// 8000 while the parameter starts at 10000. The 1 in the skew place only fills the position,
// because a row with a centre is checked against a derived skew.
Row centred (const char* id, const char* name, float lo, float hi, float step, float centre, float d)
{
    return { id, name, Kind::real, lo, hi, step, 1, centre, d };
}
// The range runs over item indices, so its end is one less than the number of items: the three
// channel names give 0 to 2. The default is an index too, and the array is kept by address so that
// its texts can be compared later.
Row pick (const char* id, const char* name, const juce::StringArray& items, int d)
{
    return { id, name, Kind::choice, 0, (float) (items.size() - 1), 1, 1, {}, (float) d, &items };
}

// The position is the value: the default 1 in the "underwater_channel" row means DIRT. Reordering
// these names changes what that default selects.
const juce::StringArray channelNames { "CLEAN", "DIRT", "DRIVE" };

// This product's defaults: the lineup's default channel "DIRT" and strip defaults applied, and an
// empty device library (device 0, knobs 0.5, selectors 0).
const std::vector<Row>& expectedTree()
{
    using namespace zephyramp::params;
    // Built on the first call, from inside a test, when channelNames already exists; pick() reads
    // the array's size while the rows are made. The order is part of the expectation. The values
    // are literals rather than taken from the processor, so a change to its layout fails here
    // until it is repeated in this table.
    static const std::vector<Row> rows {
        flag ("tuner_on", "Tuner", true),
        flag ("tuner_mute", "Tuner Mute", false),
        flag ("preamp_on", "Amp", true),
        flag ("reverb_on", "Reverb", true),
        real ("in_trim", "Input Trim", -24, 24, 0.1f, 0),
        real ("out_trim", "Output Trim", -24, 24, 0.1f, 0),
        flag ("limiter_on", "Limiter", true),
        real ("limiter_ceiling", "Limiter Ceiling", -3, -0.1f, 0.1f, -0.3f),
        real ("out_boost", "Boost Level", -3, 9, 1, 3),
        flag ("gate_on", "Gate", false),
        real ("gate_threshold", "Gate Threshold", -80, -10, 1, -50),
        pick ("gate_pos", "Gate Mute At", gatePositions, 1),
        pick ("gate_decay", "Gate Decay", gateDecays, 0),
        pick ("preamp_eq_mode", "Amp EQ", eqModes, 0),
        flag ("preamp_smooth", "Amp Smooth", true), // smooth: the fresh sound, with or without the face
        whole ("preamp_sel1", "Amp Select 1", 0, 15, 0),
        whole ("preamp_sel2", "Amp Select 2", 0, 15, 0),
        whole ("preamp_device", "Amp Device", 0, 127, 0),
        real ("preamp_meas1", "Amp 1", 0, 1, 0.001f, 0.5f),
        real ("preamp_meas2", "Amp 2", 0, 1, 0.001f, 0.5f),
        real ("preamp_meas3", "Amp 3", 0, 1, 0.001f, 0.5f),
        real ("preamp_meas4", "Amp 4", 0, 1, 0.001f, 0.5f),
        real ("preamp_meas5", "Amp 5", 0, 1, 0.001f, 0.5f),
        real ("preamp_meas6", "Amp 6", 0, 1, 0.001f, 0.5f),
        real ("preamp_gain", "Gain", 0, 10, 0.01f, 5),
        flag ("preamp_boost", "Amp Boost", false),
        flag ("preamp_eq_hpf_on", "Amp EQ HPF", false),
        centred ("preamp_eq_hpf_hz", "Amp EQ HPF Freq", 0, 1000, 0.1f, 80, 80),
        pick ("preamp_eq_hpf_slope", "Amp EQ HPF Slope", slopes, 1),
        flag ("preamp_eq_lpf_on", "Amp EQ LPF", false),
        centred ("preamp_eq_lpf_hz", "Amp EQ LPF Freq", 1200, 20000, 0.1f, 8000, 10000),
        pick ("preamp_eq_lpf_slope", "Amp EQ LPF Slope", slopes, 1),
        real ("preamp_eq_lo_db", "Amp EQ Lo", -15, 15, 0.1f, 0),
        centred ("preamp_eq_lo_hz", "Amp EQ Lo Freq", 30, 500, 0.1f, 100, 100),
        real ("preamp_eq_hi_db", "Amp EQ Hi", -15, 15, 0.1f, 0),
        centred ("preamp_eq_hi_hz", "Amp EQ Hi Freq", 1500, 16000, 0.1f, 6000, 8000),
        real ("preamp_eq_b1_db", "Amp EQ B1", -15, 15, 0.1f, 0),
        centred ("preamp_eq_b1_hz", "Amp EQ B1 Freq", 60, 3000, 0.1f, 400, 400),
        real ("preamp_eq_b1_q", "Amp EQ B1 Q", 0.3f, 6, 0.01f, 1, 0.5f),
        real ("preamp_eq_b2_db", "Amp EQ B2", -15, 15, 0.1f, 0),
        centred ("preamp_eq_b2_hz", "Amp EQ B2 Freq", 300, 12000, 0.1f, 2500, 2500),
        real ("preamp_eq_b2_q", "Amp EQ B2 Q", 0.3f, 6, 0.01f, 1, 0.5f),
        flag ("preamp_eq_b3_on", "Amp EQ B3", false),
        real ("preamp_eq_b3_db", "Amp EQ B3", -15, 15, 0.1f, 0),
        centred ("preamp_eq_b3_hz", "Amp EQ B3 Freq", 100, 12000, 0.1f, 3000, 3000),
        real ("preamp_eq_b3_q", "Amp EQ B3 Q", 1, 18, 0.01f, 8, 0.5f),
        flag ("cab_on", "Cabinet", true),
        flag ("cab_hpf_on", "Cab HPF", false),
        real ("cab_hpf_hz", "Cab HPF Hz", 0, 1000, 1, 80, 0.5f),
        pick ("cab_hpf_slope", "Cab HPF Slope", slopes, 1),
        flag ("cab_lpf_on", "Cab LPF", false),
        real ("cab_lpf_hz", "Cab LPF Hz", 1200, 20000, 10, 7000, 0.5f),
        pick ("cab_lpf_slope", "Cab LPF Slope", slopes, 1),
        flag ("cab_trim_on", "Cab Trim", false),
        real ("cab_trim", "Cab Trim Length", 0.001f, 1, 0.001f, 1),
        flag ("cab_phase", "Cab Phase", false),
        pick ("stereo_mode", "Stereo Mode", stereoModes, 0),
        flag ("pack_level_comp", "Pack Level Comp", true),
        pick ("cab_ir", "Cabinet IR", factoryIrNames, 29),
        flag ("delay_on", "Delay", true),
        flag ("delay_sync", "Delay Sync", true),
        flag ("delay_host_tempo", "Delay Follows Host", true),
        pick ("delay_div", "Delay Division", delayDivisions, 5),
        real ("delay_bpm", "Delay BPM", 40, 240, 0.1f, 120),
        real ("delay_time_ms", "Delay Time", 20, 2000, 1, 350, 0.5f),
        real ("delay_repeats", "Delay Repeats", 0, 100, 0.1f, 35),
        real ("delay_dark", "Delay Dark", 0, 100, 0.1f, 45),
        real ("delay_offset", "Delay Offset", -30, 30, 0.1f, 0),
        real ("delay_mix", "Delay Mix", 0, 100, 0.1f, 0),
        pick ("delay_place", "Delay Place", placements, 0),
        pick ("reverb_type", "Reverb", reverbTypes, 3),
        real ("reverb_mix", "Mix", 0, 100, 0.1f, 0), // the default channel's reverb mix
        centred ("reverb_decay", "Reverb Decay", 0.5f, 2, 0.01f, 1, 1),
        real ("reverb_predelay", "Reverb Predelay", 0, 100, 1, 0),
        centred ("reverb_hpf_hz", "Reverb HPF Hz", 40, 500, 0.1f, 120, 120),
        pick ("reverb_place", "Reverb Place", placements, 0),

        pick ("underwater_channel", "Channel", channelNames, 1),

        flag ("comp_on", "Comp", true),
        real ("comp", "Comp Mix", 0, 1, 0.001f, 0.75f),
        pick ("comp_attack", "Comp Attack", compAttacks, 1),
        pick ("comp_release", "Comp Release", compReleases, 0),
        pick ("comp_character", "Comp Character", compCharacters, 2),
        real ("comp_threshold", "Comp Threshold", -48, 0, 0.1f, -24),
        real ("comp_ratio", "Comp Ratio", 1.5f, 10, 0.01f, 4, 0.5f),
        flag ("octave_on", "Octave", true),
        real ("octave", "Octave Amount", 0, 1, 0.001f, 0),
        centred ("octave_tone_hz", "Octave Tone Hz", 30, 2000, 0.1f, 120, 120),
        flag ("filter_on", "Envelope", true),
        real ("filter", "Envelope Amount", 0, 1, 0.001f, 0),
        pick ("filter_mode", "Envelope Mode", envelopeModes, 0),
        pick ("filter_direction", "Envelope Direction", envelopeDirections, 0),
        real ("filter_resonance", "Envelope Resonance", 0.5f, 12, 0.01f, 4, 0.5f),
        pick ("filter_range", "Envelope Range", envelopeRanges, 1),
        flag ("filter_keep_lows", "Envelope Keep Lows", true),
        real ("filter_keep_hz", "Envelope Keep Lows Hz", 80, 300, 1, 150),
        real ("filter_release_ms", "Envelope Release ms", 5, 2000, 1, 120, 0.4f),
        flag ("chorus_on", "Chorus", true),
        real ("chorus", "Chorus Amount", 0, 1, 0.001f, 0),
        real ("chorus_rate_hz", "Chorus Rate Hz", 0.05f, 10, 0.01f, 0.7f, 0.4f),
        centred ("chorus_crossover_hz", "Chorus Crossover Hz", 200, 500, 0.1f, 300, 200),
        flag ("octave_present", "Octave In Strip", true),
        flag ("filter_present", "Envelope In Strip", false),
        flag ("chorus_present", "Chorus In Strip", true),
        flag ("delay_present", "Delay In Strip", false),
        flag ("reverb_present", "Reverb In Strip", true),
        real ("amp_blend_wet", "Amp Blend", 0, 1, 0.001f, 0.8f),
        centred ("amp_blend_hz", "Amp Blend Hz", 80, 250, 0.1f, 150, 150),
        flag ("amp_blend_invert", "Amp Blend Invert", false),
        real ("cab_mix", "Cab Mix", 0, 100, 0.1f, 70),
        flag ("bass_hpf_on", "Bass HPF On", true),
        pick ("bass_hpf", "Bass HPF", bassHpfNames, 0),
        real ("bass_hpf_hz_4", "Bass HPF 4 Hz", 20, 60, 0.1f, 32),
        real ("bass_hpf_hz_5", "Bass HPF 5 Hz", 15, 45, 0.1f, 22),
        flag ("bass_lpf_on", "Bass LPF On", true),
        pick ("bass_lpf", "Bass LPF", bassLpfNames, 0),
        centred ("bass_lpf_hz_fingers", "Bass LPF Fingers Hz", 2000, 8000, 0.1f, 4500, 4500),
        centred ("bass_lpf_hz_slap", "Bass LPF Slap Hz", 5000, 16000, 0.1f, 9500, 9500),
    };
    return rows;
}

/** The skew the framework derives for a centre, in single precision. */
float skewForCentre (float start, float end, float centre)
{
    // Solves proportion ^ skew = 0.5 for the skew. For "reverb_decay", 0.5 to 2 with centre 1, the
    // proportion is 0.5 / 1.5 = 1/3 and the skew is about 0.631. The centre must lie strictly
    // between the ends: at the end the divisor is log (1) = 0, at the start it is the log of 0.
    // The float arithmetic matters, as the result is compared for exact equality.
    return std::log (0.5f) / std::log ((centre - start) / (end - start));
}

// Walks the processor's flat parameter list and the expected rows side by side, so a parameter
// inserted or moved shows up as a wrong id from that position on.
TEST (ParameterTree, MatchesTheProductLayoutInOrder)
{
    // Declared before the processor, so it is in place when the constructor runs and is destroyed
    // only after the processor is gone.
    mbtest::ScopedHome home; // the device scan reads and creates user folders
    AmpProcessor processor (underwater::product);
    const auto& rows = expectedTree();
    const auto& params = processor.getParameters();

    // The sum follows the three groups of the table: 76 rows before the channel choice, the choice
    // itself, and 40 after it, 117 in all. A new parameter needs both a row and a higher count in
    // its group. The check is fatal because the loop below indexes both lists by row.
    ASSERT_EQ (rows.size(), 76u + 1u + 40u);
    // The tree's parameters, then the processor's own "bypass", which lives outside the tree.
    ASSERT_EQ (params.size(), static_cast<int> (rows.size()) + 1);
    // Being last, the bypass leaves the indices of the tree's parameters equal to their row
    // numbers; looking it up by id in the tree must find nothing.
    EXPECT_EQ (processor.getBypassParameter(), params.getLast());
    EXPECT_EQ (processor.parameters.getParameter ("bypass"), nullptr);

    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        // Numbered from 1, so a failure in the first row is reported under "1: tuner_on".
        SCOPED_TRACE (juce::String (static_cast<int> (i) + 1) + ": " + row.id);

        // The id, the range and the conversions used below belong to the ranged class, not to the
        // plain parameter in the list. The fatal check that follows keeps a failed cast from being
        // dereferenced, and it ends the whole walk, not just this row.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[static_cast<int> (i)]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), juce::String (row.id));
        // Rows have no field for the version hint: it is expected to be 1 throughout, so a
        // parameter added with a higher hint fails here.
        EXPECT_EQ (ranged->getVersionHint(), 1);
        // The argument is a maximum length; 100 is longer than any name in the table, so no name
        // is cut before the comparison.
        EXPECT_EQ (ranged->getName (100), juce::String (row.name));
        EXPECT_TRUE (ranged->getLabel().isEmpty());
        // The lookup by id must return the very object in the list, not merely one with equal
        // properties.
        EXPECT_EQ (processor.parameters.getParameter (row.id), ranged);

        switch (row.kind)
        {
            case Kind::boolean: EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (ranged), nullptr); break;
            case Kind::integer: EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (ranged), nullptr); break;
            case Kind::real: EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (ranged), nullptr); break;
            case Kind::choice:
            {
                auto* choice = dynamic_cast<juce::AudioParameterChoice*> (ranged);
                ASSERT_NE (choice, nullptr);
                // Compares the texts in order, not just their number. The parameter's value is an
                // index, so swapping two items would give existing values another meaning while
                // the range stayed the same.
                EXPECT_EQ (choice->choices, *row.items);
                break;
            }
        }

        const auto& range = ranged->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.start);
        EXPECT_FLOAT_EQ (range.end, row.end);
        EXPECT_FLOAT_EQ (range.interval, row.step);
        EXPECT_FALSE (range.symmetricSkew);
        const auto skew = row.centre ? skewForCentre (row.start, row.end, *row.centre) : row.skew;
        // Exact equality holds because skewForCentre repeats the framework's formula in the same
        // precision; computing it in double could differ in the last bit.
        EXPECT_EQ (range.skew, skew);
        if (row.centre)
        {
            // Checks the effect of the skew as well as its number: position 0.5 must land on the
            // centre. The tolerance is a thousandth of the span, which is 18.8 Hz for
            // "preamp_eq_lpf_hz" (1200 to 20000).
            EXPECT_NEAR (range.convertFrom0to1 (0.5f), *row.centre, 1.0e-3f * (row.end - row.start));
        }

        // The framework keeps defaults normalised from 0 to 1, so this one is converted back to a
        // plain value first. For "cab_ir" the result is the item index 29, for a bool 0 or 1.
        EXPECT_NEAR (ranged->convertFrom0to1 (ranged->getDefaultValue()), row.byDefault, 1.0e-4f);
    }
}

// Checks by name what the table states only as index 1, so the channel list and the default cannot
// drift apart together unnoticed.
TEST (ParameterTree, ChannelChoiceStartsOnTheDefaultChannel)
{
    mbtest::ScopedHome home; // the device scan reads and creates user folders
    AmpProcessor processor (underwater::product);
    auto* channel = dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter ("underwater_channel"));
    ASSERT_NE (channel, nullptr);
    EXPECT_EQ (channel->getCurrentChoiceName(), "DIRT");
    // The type of the tree's root becomes the root tag when the state is written as XML, so stored
    // files depend on this word.
    EXPECT_EQ (processor.parameters.state.getType().toString(), "state");
}
} // namespace
