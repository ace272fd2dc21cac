/*
 * Turns the host's live parameter values into the plain settings struct that the stages read for
 * one block. resolve looks up a pointer per table row and seeds the snapshot, capture refreshes
 * that snapshot, and readChainSettings translates it into switches, integers and real-unit values.
 * resolve must come first, and capture must precede readChainSettings in a block, or the settings
 * describe the previous capture.
 */
#include "dsp/ChainSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace zephyramp::dsp
{
void ChainParameters::resolve (juce::AudioProcessorValueTreeState& tree, const ProductFlags& flags)
{
    product = flags;
    for (const auto& row : params::rows)
    {
        // The same index addresses raw and values, so a row's pointer and its snapshot stay
        // paired.
        const auto i = params::index (row.key);
        raw[i] = tree.getRawParameterValue (row.id);
        values[i].store (0.0f, std::memory_order_relaxed);
        if (raw[i] == nullptr)
            continue;
        const auto* ranged = tree.getParameter (row.id);
        // getDefaultValue is normalised to 0..1 while raw values are in real units, hence the
        // conversion: on a linear 0..200 range, a default of 0.5 becomes 100.
        const float fallback = ranged != nullptr ? ranged->convertFrom0to1 (ranged->getDefaultValue()) : 0.0f;
        values[i].store (clean (raw[i]->load (std::memory_order_relaxed), fallback), std::memory_order_relaxed);
    }
}

float ChainParameters::clean (float value, float lastGood) noexcept
{
    // Rejects infinities as well as NaN, but does no range check: any finite value passes.
    return std::isfinite (value) ? value : lastGood;
}

void ChainParameters::capture() noexcept
{
    // The previous snapshot value serves as the fallback, so resolve's seed matters until the
    // first finite reading.
    for (std::size_t i = 0; i < params::numKeys; ++i)
        if (raw[i] != nullptr)
            values[i].store (clean (raw[i]->load (std::memory_order_relaxed), values[i].load (std::memory_order_relaxed)),
                             std::memory_order_relaxed);
}

void readChainSettings (ChainSettings& s, const ChainParameters& p, double hostTempo) noexcept
{
    using P = ChainParameters;
    s = ChainSettings {};
    const bool bass = p.product.bass;
    // Choice parameters arrive as floats, so 2.9 becomes 3 rather than truncating to 2.
    auto rounded = [&p] (P::Key id, std::int32_t absent) {
        return p.has (id) ? static_cast<std::int32_t> (juce::roundToInt (p.get (id, 0.0f))) : absent;
    };

    s.gateOn = p.rowEnabled (rowGate);
    s.gateThresholdDb = p.get (P::gateThreshold, -50.0f);
    // Only a present parameter that rounds to 0 puts the gate at the input; a product without it
    // gets false.
    s.gateAtInput = p.has (P::gatePos) && juce::roundToInt (p.get (P::gatePos, 1.0f)) == 0;
    s.gateFastRelease = p.has (P::gateDecay) && juce::roundToInt (p.get (P::gateDecay, 0.0f)) > 0 ? 1 : 0;
    // rowEnabled treats a missing switch as on, so the product test is what keeps the compressor
    // off where the product has none. The octave, envelope and chorus rows are guarded likewise.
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
    // Passed through from the caller rather than read from the snapshot; no choice between it and
    // delayBpm is made here.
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
    // A wet percentage: 70 makes cabDryFraction return 0.3.
    s.cabMix = p.get (P::cabMix, 70.0f);
    // The fallback given here overrides the struct's initialiser, so without this switch the
    // high-pass is off.
    s.bassHpfOn = p.on (P::bassHpfOn, false);
    // Both frequencies are copied and bassHighPassHz picks one: with the fallbacks, choice 0 gives
    // 22 Hz and choice 1 gives 32 Hz.
    s.bassHpfChoice = rounded (P::bassHpf, 0);
    s.bassHpfHz4 = p.get (P::bassHpfHz4, 32.0f);
    s.bassHpfHz5 = p.get (P::bassHpfHz5, 22.0f);
    s.bassLpfOn = p.on (P::bassLpfOn, false);
    s.bassLpfChoice = rounded (P::bassLpf, 0);
    s.bassLpfHzFingers = p.get (P::bassLpfHzFingers, 4500.0f);
    s.bassLpfHzSlap = p.get (P::bassLpfHzSlap, 9500.0f);
}
} // namespace zephyramp::dsp
