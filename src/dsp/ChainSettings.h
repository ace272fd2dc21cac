#pragma once

#include "dsp/StageTable.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace juce
{
class AudioProcessor;
class AudioProcessorValueTreeState;
} // namespace juce

namespace zephyramp::dsp
{
/** The chain's view of the parameter tree: a raw-value pointer for every row of the parameter
    table (null when the product lacks it) and the per-block snapshot of their clean values.
    Resolved once on the message thread; the audio thread captures the snapshot at the start of
    every block and reads only the snapshot after that, without locks. The tree itself is never
    written from here: a non-finite value a host leaves in it is repaired on the message thread
    (AmpProcessor's timer) by the same last-good rule. */
struct ChainParameters
{
    using Key = params::Key;
    // The keys read as ChainParameters::inTrim, ChainParameters::packLevelComp, ...
    using enum params::Key;

    /** What of the product record the chain needs. */
    struct ProductFlags
    {
        bool bass = true;
        bool guitarComp = false, guitarOctave = false, guitarDrive = false, guitarPhaser = false;
        bool tunerHasSwitch = true;
    };

    /** Message thread: resolves every pointer from the processor's tree; the snapshot starts from
        each parameter's default (real units), or its current value when that is finite. */
    void resolve (juce::AudioProcessorValueTreeState& tree, const ProductFlags& flags);

    /** Audio thread: takes every raw value into the snapshot. A non-finite value leaves the last good
        one in place (the parameter's default until a finite value was seen): falling back to a
        default on a stray NaN would jump (an input trim of -20 dB back to 0 dB). */
    void capture() noexcept;

    /** The last-good rule of capture() for one value. */
    static float clean (float value, float lastGood) noexcept;

    bool has (Key k) const noexcept { return raw[params::index (k)] != nullptr; }
    /** The captured value, or `absent` when the product lacks the parameter. */
    float get (Key k, float absent) const noexcept
    {
        return has (k) ? values[params::index (k)].load (std::memory_order_relaxed) : absent;
    }
    bool on (Key k, bool absent) const noexcept { return has (k) ? get (k, 0.0f) > 0.5f : absent; }

    /** The captured value of a key for a reader of the same block that takes atomics (the rig's
        controls); null when the product lacks the parameter. */
    const std::atomic<float>* snapshotOf (Key k) const noexcept { return has (k) ? &values[params::index (k)] : nullptr; }

    /** A stage-table row is enabled when each switch it has reads above 0.5. */
    bool rowEnabled (int row) const noexcept
    {
        const auto& stage = chainStages[static_cast<std::size_t> (row)];
        const bool switchCounts = stage.onSwitch != noKey && (row != rowTuner || product.tunerHasSwitch);
        return (stage.presenceSwitch == noKey || on (stage.presenceSwitch, true))
               && (! switchCounts || on (stage.onSwitch, true));
    }

    std::atomic<float>* raw[params::numKeys] {};
    /** Written by capture() only (relaxed); atomics so that the rig's readers may take them too. */
    std::atomic<float> values[params::numKeys] {};
    ProductFlags product;
};

/** Per-block snapshot of every switch and value the bass stages use. */
struct ChainSettings
{
    bool gateOn = false;
    float gateThresholdDb = -50.0f;
    bool gateAtInput = false;
    std::int32_t gateFastRelease = 0;
    bool compOn = true;
    float compAmount = 0.5f;
    float compThresholdDb = -24.0f;
    float compRatio = 4.0f;
    std::int32_t compAttack = 1;
    std::int32_t compRelease = 0;
    std::int32_t compCharacter = 2;
    bool octaveOn = true;
    float octaveLevel = 0.0f;
    float octaveToneHz = 120.0f;
    bool envelopeOn = true;
    float filterAmount = 0.0f;
    std::int32_t filterMode = 0;
    std::int32_t filterDirection = 0;
    float filterResonance = 4.0f;
    std::int32_t filterRange = 1;
    bool filterKeepLows = true;
    float filterKeepHz = 150.0f;
    float filterReleaseMs = 120.0f;
    bool chorusOn = true;
    float chorusAmount = 0.0f;
    float chorusRateHz = 0.7f;
    float chorusCrossoverHz = 200.0f;
    bool delayPresent = false;
    bool delayOn = false;
    bool delayPost = false;
    bool delaySync = true;
    bool delayHostTempo = true;
    std::int32_t delayDivision = 5;
    float delayBpm = 120.0f;
    double hostTempo = 0.0;
    float delayTimeMs = 350.0f;
    float delayRepeats = 35.0f;
    float delayDark = 45.0f;
    float delayOffsetMs = 0.0f;
    float delayMix = 0.0f;
    bool reverbPresent = false;
    bool reverbOn = false;
    bool reverbPost = false;
    std::int32_t reverbType = 3;
    float reverbMix = 30.0f;
    float reverbDecay = 1.0f;
    float reverbPredelayMs = 0.0f;
    float reverbHpfHz = 120.0f;
    bool cabOn = true;
    float cabMix = 70.0f;
    bool bassHpfOn = true;
    std::int32_t bassHpfChoice = 0;
    float bassHpfHz4 = 32.0f;
    float bassHpfHz5 = 22.0f;
    bool bassLpfOn = false;
    std::int32_t bassLpfChoice = 0;
    float bassLpfHzFingers = 4500.0f;
    float bassLpfHzSlap = 9500.0f;

    float bassHighPassHz() const noexcept { return bassHpfChoice > 0 ? bassHpfHz4 : bassHpfHz5; }
    float bassLowPassHz() const noexcept { return bassLpfChoice > 0 ? bassLpfHzSlap : bassLpfHzFingers; }
    float cabDryFraction() const noexcept
    {
        const float d = (100.0f - cabMix) * 0.01f;
        return d < 0.0f ? 0.0f : (d > 1.0f ? 1.0f : d);
    }
};

/** Fills the snapshot from the cached raw values: starts from the defaults, then reads each field
    once. Lock-free and allocation-free; any thread. */
void readChainSettings (ChainSettings& settings, const ChainParameters& params, double hostTempo) noexcept;
} // namespace zephyramp::dsp
