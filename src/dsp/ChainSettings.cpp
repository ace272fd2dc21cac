#include "dsp/ChainSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace zephyramp::dsp
{
namespace
{
constexpr const char* idNames[ChainParameters::numIds] = {
    "in_trim", "out_trim", "tuner_mute", "stereo_mode", "out_boost", "preamp_boost", "preamp_sel1", "preamp_sel2", "pack_level_comp",
    "gate_threshold", "gate_pos", "gate_decay",
    "comp", "comp_attack", "comp_release", "comp_character", "comp_ratio", "comp_threshold",
    "delay_place", "reverb_place", "phaser_mix", "phaser_place", "drive_gain", "drive_present",
    "octave", "octave_tone_hz",
    "filter", "filter_mode", "filter_direction", "filter_resonance", "filter_range", "filter_keep_lows", "filter_keep_hz", "filter_release_ms",
    "chorus", "chorus_rate_hz", "chorus_crossover_hz",
    "delay_present", "delay_sync", "delay_host_tempo", "delay_div", "delay_bpm", "delay_time_ms", "delay_repeats", "delay_dark", "delay_offset", "delay_mix",
    "reverb_present", "reverb_type", "reverb_mix", "reverb_decay", "reverb_predelay", "reverb_hpf_hz",
    "cab_mix",
    "bass_hpf_on", "bass_hpf", "bass_hpf_hz_4", "bass_hpf_hz_5", "bass_lpf_on", "bass_lpf", "bass_lpf_hz_fingers", "bass_lpf_hz_slap",
    "limiter_ceiling", "bypass",
};

} // namespace

const char* ChainParameters::idName (Id id) noexcept { return idNames[id]; }

void ChainParameters::resolve (juce::AudioProcessorValueTreeState& tree, const ProductFlags& flags)
{
    product = flags;
    for (int i = 0; i < numIds; ++i)
        raw[i] = tree.getRawParameterValue (idNames[i]);
    for (int r = 0; r < numChainStages; ++r)
    {
        const auto& row = chainStages[static_cast<size_t> (r)];
        onSwitch[r] = row.onSwitch != nullptr ? tree.getRawParameterValue (row.onSwitch) : nullptr;
        presence[r] = row.presenceSwitch != nullptr ? tree.getRawParameterValue (row.presenceSwitch) : nullptr;
    }
    if (! flags.tunerHasSwitch)
        onSwitch[rowTuner] = nullptr;

    numGuards = 0;
    for (auto* p : tree.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr || numGuards == maxGuards)
            continue;
        auto* value = tree.getRawParameterValue (ranged->paramID);
        if (value == nullptr)
            continue;
        auto& g = guards[numGuards++];
        g.value = value;
        g.fallback = ranged->convertFrom0to1 (ranged->getDefaultValue());
        // Every parameter keeps its last good value: falling back to a default on a stray NaN would
        // jump (an input trim of -20 dB back to 0 dB); the default serves until a good value is seen.
        g.keepLast = true;
        g.last = g.fallback;
    }
}

void ChainParameters::guard() noexcept
{
    for (int i = 0; i < numGuards; ++i)
    {
        auto& g = guards[i];
        const float v = g.value->load (std::memory_order_relaxed);
        if (! std::isfinite (v))
            g.value->store (g.keepLast ? g.last : g.fallback, std::memory_order_relaxed);
        else if (g.keepLast)
            g.last = v;
    }
}

void readChainSettings (ChainSettings& s, const ChainParameters& p, double hostTempo) noexcept
{
    using P = ChainParameters;
    s = ChainSettings {};
    const bool bass = p.product.bass;
    auto rounded = [&p] (P::Id id, std::int32_t absent) {
        return p.has (id) ? static_cast<std::int32_t> (juce::roundToInt (p.get (id, 0.0f))) : absent;
    };

    s.gateOn = p.rowEnabled (rowGate);
    s.gateThresholdDb = p.get (P::gateThreshold, -50.0f);
    s.gateAtInput = p.has (P::gatePos) && juce::roundToInt (p.get (P::gatePos, 1.0f)) == 0;
    s.gateFastRelease = p.has (P::gateDecay) && juce::roundToInt (p.get (P::gateDecay, 0.0f)) > 0 ? 1 : 0;
    s.compOn = (bass || p.product.guitarComp) && p.rowEnabled (rowComp);
    s.compAmount = p.get (P::comp, 0.0f);
    s.compThresholdDb = p.get (P::compThreshold, -24.0f);
    s.compRatio = p.get (P::compRatio, 4.0f);
    s.compAttack = rounded (P::compAttack, 1);
    s.compRelease = rounded (P::compRelease, 0);
    s.compCharacter = rounded (P::compCharacter, 2);
    s.octaveOn = (bass || p.product.guitarOctave) && p.rowEnabled (rowOctave);
    s.octaveLevel = p.get (P::octave, 0.0f);
    s.octaveToneHz = p.get (P::octaveToneHz, 120.0f);
    s.envelopeOn = bass && p.rowEnabled (rowEnvelope);
    s.filterAmount = p.get (P::filter, 0.0f);
    s.filterMode = rounded (P::filterMode, 0);
    s.filterDirection = rounded (P::filterDirection, 0);
    s.filterResonance = p.get (P::filterResonance, 4.0f);
    s.filterRange = rounded (P::filterRange, 1);
    s.filterKeepLows = p.on (P::filterKeepLows, true);
    s.filterKeepHz = p.get (P::filterKeepHz, 150.0f);
    s.filterReleaseMs = p.get (P::filterReleaseMs, 120.0f);
    s.chorusOn = bass && p.rowEnabled (rowChorus);
    s.chorusAmount = p.get (P::chorus, 0.0f);
    s.chorusRateHz = p.get (P::chorusRateHz, 0.7f);
    s.chorusCrossoverHz = p.get (P::chorusCrossoverHz, 200.0f);
    s.delayPresent = p.on (P::delayPresent, true);
    s.delayOn = p.rowEnabled (rowDelay);
    s.delayPost = p.on (P::delayPlace, false);
    s.delaySync = p.on (P::delaySync, true);
    s.delayHostTempo = p.on (P::delayHostTempo, true);
    s.delayDivision = rounded (P::delayDiv, 5);
    s.delayBpm = p.get (P::delayBpm, 120.0f);
    s.hostTempo = hostTempo;
    s.delayTimeMs = p.get (P::delayTimeMs, 350.0f);
    s.delayRepeats = p.get (P::delayRepeats, 35.0f);
    s.delayDark = p.get (P::delayDark, 45.0f);
    s.delayOffsetMs = p.get (P::delayOffset, 0.0f);
    s.delayMix = p.get (P::delayMix, 0.0f);
    s.reverbPresent = p.on (P::reverbPresent, true);
    s.reverbOn = p.rowEnabled (rowReverb);
    s.reverbPost = p.on (P::reverbPlace, false);
    s.reverbType = rounded (P::reverbType, 3);
    s.reverbMix = p.get (P::reverbMix, 30.0f);
    s.reverbDecay = p.get (P::reverbDecay, 1.0f);
    s.reverbPredelayMs = p.get (P::reverbPredelay, 0.0f);
    s.reverbHpfHz = p.get (P::reverbHpfHz, 120.0f);
    s.cabOn = p.rowEnabled (rowCab);
    s.cabMix = p.get (P::cabMix, 70.0f);
    s.bassHpfOn = p.on (P::bassHpfOn, false);
    s.bassHpfChoice = rounded (P::bassHpf, 0);
    s.bassHpfHz4 = p.get (P::bassHpfHz4, 32.0f);
    s.bassHpfHz5 = p.get (P::bassHpfHz5, 22.0f);
    s.bassLpfOn = p.on (P::bassLpfOn, false);
    s.bassLpfChoice = rounded (P::bassLpf, 0);
    s.bassLpfHzFingers = p.get (P::bassLpfHzFingers, 4500.0f);
    s.bassLpfHzSlap = p.get (P::bassLpfHzSlap, 9500.0f);
}
} // namespace zephyramp::dsp
