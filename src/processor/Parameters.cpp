#include "processor/Parameters.h"

#include "processor/Choices.h"

namespace zephyramp
{
namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

juce::ParameterID pid (const juce::String& id)
{
    return { id, 1 };
}

void addBool (Layout& layout, const juce::String& id, const juce::String& name, bool byDefault)
{
    layout.add (std::make_unique<juce::AudioParameterBool> (pid (id), name, byDefault));
}

void addInt (Layout& layout, const juce::String& id, const juce::String& name, int lo, int hi, int byDefault)
{
    layout.add (std::make_unique<juce::AudioParameterInt> (pid (id), name, lo, hi, byDefault));
}

void addChoice (Layout& layout, const juce::String& id, const juce::String& name,
                const juce::StringArray& items, int byDefault)
{
    layout.add (std::make_unique<juce::AudioParameterChoice> (pid (id), name, items, byDefault));
}

void addFloat (Layout& layout, const juce::String& id, const juce::String& name,
               float start, float end, float step, float byDefault, float skew = 1.0f)
{
    juce::NormalisableRange<float> range (start, end, step, skew);
    layout.add (std::make_unique<juce::AudioParameterFloat> (pid (id), name, range, byDefault));
}

/** A float whose travel puts `centre` at mid position. */
void addCentred (Layout& layout, const juce::String& id, const juce::String& name,
                 float start, float end, float step, float centre, float byDefault)
{
    juce::NormalisableRange<float> range (start, end, step);
    range.setSkewForCentre (centre);
    layout.add (std::make_unique<juce::AudioParameterFloat> (pid (id), name, range, byDefault));
}

juce::String eqBandId (int band, const char* suffix)
{
    return "preamp_eq_b" + juce::String (band + 1) + suffix;
}
} // namespace

namespace params
{
juce::String eqBandDbId (int band) { return eqBandId (band, "_db"); }
juce::String eqBandHzId (int band) { return eqBandId (band, "_hz"); }
juce::String eqBandQId (int band) { return eqBandId (band, "_q"); }
juce::String selectorId (int index) { return "preamp_sel" + juce::String (index + 1); }
} // namespace params

Layout createMainParameters (const juce::String& productId, const ProductDefaults& defaults)
{
    return createMainParameters (defaults, chooseDefaultDevice (scanDefaultDeviceCandidates (productId), defaults));
}

Layout createMainParameters (const ProductDefaults& d, const DefaultDevice& device)
{
    Layout layout;
    const juce::String amp = "preamp";
    const juce::String ampName = "Amp";
    const juce::String eq = amp + "_eq_";
    const juce::String eqName = ampName + " EQ ";

    addBool (layout, "tuner_on", "Tuner", true);
    addBool (layout, "tuner_mute", "Tuner Mute", false);
    addBool (layout, "preamp_on", "Amp", true);
    addBool (layout, "reverb_on", "Reverb", d.reverbOn);
    addFloat (layout, "in_trim", "Input Trim", -24.0f, 24.0f, 0.1f, 0.0f);
    addFloat (layout, "out_trim", "Output Trim", -24.0f, 24.0f, 0.1f, 0.0f);
    addBool (layout, "limiter_on", "Limiter", true);
    addFloat (layout, "limiter_ceiling", "Limiter Ceiling", -3.0f, -0.1f, 0.1f, -0.3f);
    addFloat (layout, "out_boost", "Boost Level", -3.0f, 9.0f, 1.0f, d.outBoost);
    addBool (layout, "gate_on", "Gate", false);
    addFloat (layout, "gate_threshold", "Gate Threshold", -80.0f, -10.0f, 1.0f, -50.0f);
    addChoice (layout, "gate_pos", "Gate Mute At", params::gatePositions, 1);
    addChoice (layout, "gate_decay", "Gate Decay", params::gateDecays, 0);

    addChoice (layout, amp + "_eq_mode", ampName + " EQ", params::eqModes, 0);
    addBool (layout, amp + "_smooth", ampName + " Smooth", false);
    for (int n = 1; n <= 2; ++n)
        addInt (layout, amp + "_sel" + juce::String (n), ampName + " Select " + juce::String (n), 0, 15,
                device.positions.selector[static_cast<size_t> (n - 1)]);
    addInt (layout, "preamp_device", ampName + " Device", 0, 127, device.index);
    for (int n = 1; n <= 6; ++n)
        addFloat (layout, "preamp_meas" + juce::String (n), ampName + " " + juce::String (n), 0.0f, 1.0f, 0.001f,
                  device.positions.knob[static_cast<size_t> (n - 1)]);
    addFloat (layout, "preamp_gain", "Gain", 0.0f, 10.0f, 0.01f, 5.0f);
    addBool (layout, "preamp_boost", ampName + " Boost", false);

    addBool (layout, eq + "hpf_on", eqName + "HPF", false);
    addCentred (layout, eq + "hpf_hz", eqName + "HPF Freq", 0.0f, 1000.0f, 0.1f, 80.0f, 80.0f);
    addChoice (layout, eq + "hpf_slope", eqName + "HPF Slope", params::slopes, 1);
    addBool (layout, eq + "lpf_on", eqName + "LPF", false);
    addCentred (layout, eq + "lpf_hz", eqName + "LPF Freq", 1200.0f, 20000.0f, 0.1f, 8000.0f, 10000.0f);
    addChoice (layout, eq + "lpf_slope", eqName + "LPF Slope", params::slopes, 1);
    addFloat (layout, eq + "lo_db", eqName + "Lo", -15.0f, 15.0f, 0.1f, 0.0f);
    addCentred (layout, eq + "lo_hz", eqName + "Lo Freq", 30.0f, 500.0f, 0.1f, 100.0f, 100.0f);
    addFloat (layout, eq + "hi_db", eqName + "Hi", -15.0f, 15.0f, 0.1f, 0.0f);
    addCentred (layout, eq + "hi_hz", eqName + "Hi Freq", 1500.0f, 16000.0f, 0.1f, 6000.0f, 8000.0f);

    addFloat (layout, params::eqBandDbId (0), eqName + "B1", -15.0f, 15.0f, 0.1f, 0.0f);
    addCentred (layout, params::eqBandHzId (0), eqName + "B1 Freq", 60.0f, 3000.0f, 0.1f, 400.0f, d.eqBand1Hz);
    addFloat (layout, params::eqBandQId (0), eqName + "B1 Q", 0.3f, 6.0f, 0.01f, 1.0f, 0.5f);
    addFloat (layout, params::eqBandDbId (1), eqName + "B2", -15.0f, 15.0f, 0.1f, 0.0f);
    addCentred (layout, params::eqBandHzId (1), eqName + "B2 Freq", 300.0f, 12000.0f, 0.1f, 2500.0f, 2500.0f);
    addFloat (layout, params::eqBandQId (1), eqName + "B2 Q", 0.3f, 6.0f, 0.01f, 1.0f, 0.5f);
    addBool (layout, eq + "b3_on", eqName + "B3", false);
    addFloat (layout, params::eqBandDbId (2), eqName + "B3", -15.0f, 15.0f, 0.1f, 0.0f);
    addCentred (layout, params::eqBandHzId (2), eqName + "B3 Freq", 100.0f, 12000.0f, 0.1f, 3000.0f, 3000.0f);
    addFloat (layout, params::eqBandQId (2), eqName + "B3 Q", 1.0f, 18.0f, 0.01f, 8.0f, 0.5f);

    addBool (layout, "cab_on", "Cabinet", true);
    addBool (layout, "cab_hpf_on", "Cab HPF", false);
    addFloat (layout, "cab_hpf_hz", "Cab HPF Hz", 0.0f, 1000.0f, 1.0f, 80.0f, 0.5f);
    addChoice (layout, "cab_hpf_slope", "Cab HPF Slope", params::slopes, 1);
    addBool (layout, "cab_lpf_on", "Cab LPF", false);
    addFloat (layout, "cab_lpf_hz", "Cab LPF Hz", 1200.0f, 20000.0f, 10.0f, 7000.0f, 0.5f);
    addChoice (layout, "cab_lpf_slope", "Cab LPF Slope", params::slopes, 1);
    addBool (layout, "cab_trim_on", "Cab Trim", false);
    addFloat (layout, "cab_trim", "Cab Trim Length", 0.001f, 1.0f, 0.001f, 1.0f);
    addBool (layout, "cab_phase", "Cab Phase", false);
    addChoice (layout, "stereo_mode", "Stereo Mode", params::stereoModes, d.stereoMode);
    addBool (layout, "pack_level_comp", "Pack Level Comp", true);
    addChoice (layout, "cab_ir", "Cabinet IR", params::factoryIrNames, 29);

    addBool (layout, "delay_on", "Delay", d.delayOn);
    addBool (layout, "delay_sync", "Delay Sync", true);
    addBool (layout, "delay_host_tempo", "Delay Follows Host", true);
    addChoice (layout, "delay_div", "Delay Division", params::delayDivisions, 5);
    addFloat (layout, "delay_bpm", "Delay BPM", 40.0f, 240.0f, 0.1f, 120.0f);
    addFloat (layout, "delay_time_ms", "Delay Time", 20.0f, 2000.0f, 1.0f, 350.0f, 0.5f);
    addFloat (layout, "delay_repeats", "Delay Repeats", 0.0f, 100.0f, 0.1f, 35.0f);
    addFloat (layout, "delay_dark", "Delay Dark", 0.0f, 100.0f, 0.1f, 45.0f);
    addFloat (layout, "delay_offset", "Delay Offset", -30.0f, 30.0f, 0.1f, 0.0f);
    addFloat (layout, "delay_mix", "Delay Mix", 0.0f, 100.0f, 0.1f, d.delayMix);
    addChoice (layout, "delay_place", "Delay Place", params::placements, 0);

    addChoice (layout, "reverb_type", "Reverb", params::reverbTypes,
               juce::jmax (0, params::reverbTypes.indexOf (d.reverbType)));
    addFloat (layout, "reverb_mix", "Mix", 0.0f, 100.0f, 0.1f, d.reverbMix);
    addCentred (layout, "reverb_decay", "Reverb Decay", 0.5f, 2.0f, 0.01f, 1.0f, 1.0f);
    addFloat (layout, "reverb_predelay", "Reverb Predelay", 0.0f, 100.0f, 1.0f, 0.0f);
    addCentred (layout, "reverb_hpf_hz", "Reverb HPF Hz", 40.0f, 500.0f, 0.1f, 120.0f, 120.0f);
    addChoice (layout, "reverb_place", "Reverb Place", params::placements, 0);
    return layout;
}

void createBassParameters (Layout& layout, const ProductDefaults& d)
{
    const auto opto = params::compCharacters.indexOf ("Opto");

    // Compressor.
    addBool (layout, "comp_on", "Comp", d.compOn);
    addFloat (layout, "comp", "Comp Mix", 0.0f, 1.0f, 0.001f, d.compMix);
    addChoice (layout, "comp_attack", "Comp Attack", params::compAttacks, 1);
    addChoice (layout, "comp_release", "Comp Release", params::compReleases, 0);
    addChoice (layout, "comp_character", "Comp Character", params::compCharacters, opto);
    addFloat (layout, "comp_threshold", "Comp Threshold", -48.0f, 0.0f, 0.1f, -24.0f);
    addFloat (layout, "comp_ratio", "Comp Ratio", 1.5f, 10.0f, 0.01f, 4.0f, 0.5f);

    // Octave.
    addBool (layout, "octave_on", "Octave", true);
    addFloat (layout, "octave", "Octave Amount", 0.0f, 1.0f, 0.001f, 0.0f);
    addCentred (layout, "octave_tone_hz", "Octave Tone Hz", 30.0f, 2000.0f, 0.1f, 120.0f, 120.0f);

    // Envelope filter.
    addBool (layout, "filter_on", "Envelope", true);
    addFloat (layout, "filter", "Envelope Amount", 0.0f, 1.0f, 0.001f, 0.0f);
    addChoice (layout, "filter_mode", "Envelope Mode", params::envelopeModes, 0);
    addChoice (layout, "filter_direction", "Envelope Direction", params::envelopeDirections, 0);
    addFloat (layout, "filter_resonance", "Envelope Resonance", 0.5f, 12.0f, 0.01f, 4.0f, 0.5f);
    addChoice (layout, "filter_range", "Envelope Range", params::envelopeRanges, 1);
    addBool (layout, "filter_keep_lows", "Envelope Keep Lows", true);
    addFloat (layout, "filter_keep_hz", "Envelope Keep Lows Hz", 80.0f, 300.0f, 1.0f, 150.0f);
    addFloat (layout, "filter_release_ms", "Envelope Release ms", 5.0f, 2000.0f, 1.0f, 120.0f, 0.4f);

    // Chorus.
    addBool (layout, "chorus_on", "Chorus", true);
    addFloat (layout, "chorus", "Chorus Amount", 0.0f, 1.0f, 0.001f, 0.0f);
    addFloat (layout, "chorus_rate_hz", "Chorus Rate Hz", 0.05f, 10.0f, 0.01f, 0.7f, 0.4f);
    addCentred (layout, "chorus_crossover_hz", "Chorus Crossover Hz", 200.0f, 500.0f, 0.1f, 300.0f, 200.0f);

    // Presence in the strip.
    addBool (layout, "octave_present", "Octave In Strip", true);
    addBool (layout, "filter_present", "Envelope In Strip", d.filterPresent);
    addBool (layout, "chorus_present", "Chorus In Strip", true);
    addBool (layout, "delay_present", "Delay In Strip", false);
    addBool (layout, "reverb_present", "Reverb In Strip", d.reverbPresent);

    // Amp blend.
    addFloat (layout, "amp_blend_wet", "Amp Blend", 0.0f, 1.0f, 0.001f, d.ampBlendWet);
    addCentred (layout, "amp_blend_hz", "Amp Blend Hz", 80.0f, 250.0f, 0.1f, 150.0f, 150.0f);
    addBool (layout, "amp_blend_invert", "Amp Blend Invert", false);

    // Cabinet mix.
    addFloat (layout, "cab_mix", "Cab Mix", 0.0f, 100.0f, 0.1f, 70.0f);

    // Bass cut filters.
    addBool (layout, "bass_hpf_on", "Bass HPF On", true);
    addChoice (layout, "bass_hpf", "Bass HPF", params::bassHpfNames, static_cast<int> (params::BassHpf::fiveString));
    addFloat (layout, "bass_hpf_hz_4", "Bass HPF 4 Hz", 20.0f, 60.0f, 0.1f, 32.0f);
    addFloat (layout, "bass_hpf_hz_5", "Bass HPF 5 Hz", 15.0f, 45.0f, 0.1f, 22.0f);
    addBool (layout, "bass_lpf_on", "Bass LPF On", d.bassLpfOn);
    addChoice (layout, "bass_lpf", "Bass LPF", params::bassLpfNames, static_cast<int> (params::BassLpf::fingers));
    addCentred (layout, "bass_lpf_hz_fingers", "Bass LPF Fingers Hz", 2000.0f, 8000.0f, 0.1f, 4500.0f, 4500.0f);
    addCentred (layout, "bass_lpf_hz_slap", "Bass LPF Slap Hz", 5000.0f, 16000.0f, 0.1f, 9500.0f, 9500.0f);
}

float defaultParameterValue (const juce::RangedAudioParameter& parameter, int defaultDeviceIndex)
{
    const auto& id = parameter.getParameterID();
    const auto normalised = [&parameter] (float plain) { return parameter.convertTo0to1 (plain); };

    if (id == "preamp_device")
        return normalised (static_cast<float> (defaultDeviceIndex));
    if (id == "stereo_mode")
        return normalised (0.0f);
    if (id == "reverb_type")
        return normalised (static_cast<float> (juce::jmax (0, params::reverbTypes.indexOf ("Plate"))));
    if (id == "reverb_mix")
        return normalised (30.0f);
    if (id == "delay_mix")
        return normalised (0.0f);
    return parameter.getDefaultValue();
}
} // namespace zephyramp
