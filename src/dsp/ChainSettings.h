#pragma once

#include "dsp/StageTable.h"

#include <atomic>
#include <cstdint>

namespace juce
{
class AudioProcessor;
class AudioProcessorValueTreeState;
} // namespace juce

namespace zephyramp::dsp
{
/** Cached raw-value pointers of every parameter the chain reads (null when the product lacks it),
    the stage-table switch pointers and the guard list. Resolved once on the message thread; read
    on the audio thread without locks. */
struct ChainParameters
{
    enum Id : int
    {
        inTrim, outTrim, tunerMute, stereoMode, outBoost, preampBoost, preampSel1, preampSel2, packLevelComp,
        gateThreshold, gatePos, gateDecay,
        comp, compAttack, compRelease, compCharacter, compRatio, compThreshold,
        delayPlace, reverbPlace, phaserMix, phaserPlace, driveGain, drivePresent,
        octave, octaveToneHz,
        filter, filterMode, filterDirection, filterResonance, filterRange, filterKeepLows, filterKeepHz, filterReleaseMs,
        chorus, chorusRateHz, chorusCrossoverHz,
        delayPresent, delaySync, delayHostTempo, delayDiv, delayBpm, delayTimeMs, delayRepeats, delayDark, delayOffset, delayMix,
        reverbPresent, reverbType, reverbMix, reverbDecay, reverbPredelay, reverbHpfHz,
        cabMix,
        bassHpfOn, bassHpf, bassHpfHz4, bassHpfHz5, bassLpfOn, bassLpf, bassLpfHzFingers, bassLpfHzSlap,
        limiterCeiling, bypass,
        numIds
    };

    static const char* idName (Id id) noexcept;

    /** What of the product record the chain needs. */
    struct ProductFlags
    {
        bool bass = true;
        bool guitarComp = false, guitarOctave = false, guitarDrive = false, guitarPhaser = false;
        bool tunerHasSwitch = true;
    };

    struct GuardEntry
    {
        std::atomic<float>* value = nullptr;
        float fallback = 0.0f;
        bool keepLast = false;
        float last = 0.0f;
    };

    static constexpr int maxGuards = 256;

    /** Message thread: resolves every pointer from the processor's tree, and builds the guard list
        from the processor's ranged parameters (defaults in real units). */
    void resolve (juce::AudioProcessorValueTreeState& tree, const ProductFlags& flags);

    /** Audio thread: a non-finite raw value becomes the last good value (the parameter's default
        until a finite value was seen); a finite value becomes the last good one. */
    void guard() noexcept;

    bool has (Id id) const noexcept { return raw[id] != nullptr; }
    float get (Id id, float absent) const noexcept
    {
        return raw[id] != nullptr ? raw[id]->load (std::memory_order_relaxed) : absent;
    }
    bool on (Id id, bool absent) const noexcept { return raw[id] != nullptr ? get (id, 0.0f) > 0.5f : absent; }

    /** A stage-table row is enabled when each switch it has reads above 0.5. */
    bool rowEnabled (int row) const noexcept
    {
        const auto* p = presence[row];
        const auto* o = onSwitch[row];
        return (p == nullptr || p->load (std::memory_order_relaxed) > 0.5f)
               && (o == nullptr || o->load (std::memory_order_relaxed) > 0.5f);
    }

    std::atomic<float>* raw[numIds] {};
    std::atomic<float>* onSwitch[numChainStages] {};
    std::atomic<float>* presence[numChainStages] {};
    GuardEntry guards[maxGuards] {};
    int numGuards = 0;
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
