#pragma once

#include "dsp/BypassAndMeters.h"
#include "dsp/ChainSpec.h"
#include "dsp/ChainSettings.h"
#include "dsp/Compressor.h"
#include "dsp/FilterKit.h"
#include "dsp/GainRamp.h"
#include "dsp/InputMixer.h"
#include "dsp/Limiter.h"
#include "dsp/NoiseGate.h"
#include "dsp/StageFade.h"
#include "dsp/StageTable.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <span>
#include <vector>

namespace juce
{
class AudioPlayHead;
class AudioParameterBool;
} // namespace juce

namespace zephyramp::dsp
{
/** One block as a slot sees it: the channels it works on (in place), the bass snapshot (the fixed
    defaults on the guitar road), the raw parameters, whether its stage is switched on, and the
    block's ramp of its stage fade for stages that mix their own output with the dry signal. */
struct SlotBlock
{
    float* const* channels = nullptr;
    int numChannels = 0;
    int numSamples = 0;
    const ChainSettings* settings = nullptr;
    const ChainParameters* params = nullptr;
    bool enabled = true;
    FadeRamp ramp;
};

/** A stage of another subsystem plugged into its place in the chain. A slot without a stage passes
    audio unchanged and reports no time. prepare runs on the message thread with audio stopped;
    every other call on the audio thread, which must not allocate, lock or throw. */
class ChainSlot
{
public:
    virtual ~ChainSlot() = default;
    virtual void prepare (const ChainSpec&) {}
    virtual void process (SlotBlock& block) noexcept = 0;
    /** Called after the amp EQ for the amp slot (its on/off crossfade against its dry copy). */
    virtual void finish (SlotBlock&) noexcept {}
    /** No device channels: keep time-dependent state moving on silence for n samples. */
    virtual void advance (int /*numSamples*/, const ChainSettings&) noexcept {}
    /** The stage is not part of the product or device this block. */
    virtual void reset() noexcept {}
};

/** The cabinet IR stage as the chain's cabinet run uses it. */
class CabinetSlot
{
public:
    virtual ~CabinetSlot() = default;
    virtual void prepare (const ChainSpec&) {}
    /** Convolves in place when enabled; returns at once otherwise. Audio thread. */
    virtual void process (float* const* channels, int numChannels, int numSamples, bool enabled) noexcept = 0;
    /** After the cabinet went off: drains the old tail, then idles. Audio thread. */
    virtual void flush (int numSamples) noexcept = 0;
    /** The bass mix's dry share, in place, turned to the cabinet's low-frequency phase so that the
        two never cancel; towards the plain signal while the cabinet is not `heard` with it. False,
        with nothing touched, when the dry share passes unchanged. Audio thread. */
    virtual bool alignDry (float* const* /*channels*/, int /*numChannels*/, int /*numSamples*/, bool /*heard*/) noexcept { return false; }
};

/** A reader of the chain's signal at its place in the chain, which it leaves unchanged. Audio
    thread: must not allocate, lock or throw. */
class TapSlot
{
public:
    virtual ~TapSlot() = default;
    /** n samples of one channel; null with n = 0 for a block without channels. */
    virtual void write (const float* samples, int n) noexcept = 0;
};

/** The signal chain of one processor: every stage object of the chain's own, the fades, trims,
    boost, limiter dry path, bypass delay, demo loop, learn probe, meters and DSP report, and the
    slots for the stages and taps of other subsystems.

    Threads: resolve and prepare on the message thread with audio stopped; run and
    advanceWithoutChannels on the audio thread (no locks, no allocation, no throwing); the setters
    marked "any thread" are atomics written by the message thread. */
class Chain
{
public:
    struct Slots
    {
        ChainSlot* octave = nullptr;
        ChainSlot* envelope = nullptr;
        ChainSlot* drive = nullptr;
        ChainSlot* amp = nullptr;
        ChainSlot* ampEq = nullptr;
        ChainSlot* chorus = nullptr;
        ChainSlot* phaser = nullptr;
        ChainSlot* delay = nullptr;
        ChainSlot* reverb = nullptr;
        CabinetSlot* cabinet = nullptr;
        TapSlot* tuner = nullptr; // channel 0 after the input trim, while the TUNER row is on
    };

    static constexpr int maxChannels = 64;

    Chain();

    /** Message thread: caches the raw-value pointer of every parameter of the table. */
    void resolve (juce::AudioProcessorValueTreeState& tree, const ChainParameters::ProductFlags& flags);

    /** Message thread, audio stopped: sizes and resets everything and snaps fades, trims, boost and
        the bypass fade to the current parameter state (at the host's tempo in bpm, 0 for none). */
    void prepare (const ChainSpec& spec, double tempo = 0.0);

    /** Audio thread: one block in place, N >= 1 channels, at most the prepared block size. */
    void run (juce::AudioBuffer<float>& buffer, juce::AudioPlayHead* playHead) noexcept;

    /** Audio thread, for a device with no channels: keeps the time-dependent bass stages moving on
        silence, in pieces of at most the prepared block. Nothing is written anywhere. */
    void advanceWithoutChannels (int numSamples, juce::AudioPlayHead* playHead) noexcept;

    // Any thread.
    void setInputSelector (int selector) noexcept { inputSelector.store (selector, std::memory_order_relaxed); }
    void setSelectedAmpSlot (int slot) noexcept { selectedAmpSlot.store (slot, std::memory_order_relaxed); }
    void setCabinetMissing (bool missing) noexcept { cabinetMissing.store (missing, std::memory_order_relaxed); }
    void setListeningFlag (const std::atomic<bool>* flag) noexcept { listening = flag; }
    /** The plug-in's "bypass" switch when it lives outside the parameter tree (else the tree's
        "bypass" raw value is read). Set before prepare. */
    void setBypassParameter (const juce::AudioParameterBool* parameter) noexcept { bypassParameter = parameter; }
    /** A second switch that bypasses as well (a host's own bypass kept apart from the plug-in's). */
    void setHostBypassParameter (const juce::AudioParameterBool* parameter) noexcept { hostBypassParameter = parameter; }
    /** The processor's reported latency: the bypass delay lines the dry signal up with it. */
    void setReportedLatency (int samples) noexcept { bypass.setDelay (samples); }
    int limiterLatency() const noexcept { return limiterLatencySamples.load (std::memory_order_relaxed); }

    /** Tempo of the play head: max(bpm, 0), NaN and absent give 0. */
    static double hostTempoOf (juce::AudioPlayHead* playHead) noexcept;

    Slots slots;
    ChainParameters params;
    ChainMeters meters;
    DspReport report;
    DemoLoop demoLoop;
    InputMixer inputMixer;

    // Read by the envelope filter and the octave stages.
    const float* envelopeDetector() const noexcept { return detectorCopy.data(); }
    bool envelopeDetectorFitted() const noexcept { return detectorFitted; }
    bool octaveActive = false, envelopeActive = false, chorusActive = false;
    /** "pack_level_comp" of this block, for the rig player's level compensation. */
    bool levelCompensation = true;

    // Stage objects, exposed for the processor and for tests.
    CutPair cuts[5];        // bass: input, after the compressor, after the octave, after the amp EQ, output
    CutPair guitarCut;
    NoiseGate bassGate, guitarGate;
    Compressor bassComp, guitarComp[2];
    Limiter limiter;
    FixedDelay limiterDry;
    BypassDelay bypass;
    LearnProbe learnProbe;
    StageFade fades[numChainStages];
    StageFade bassCompFade, bassCabFade;

    double sampleRate = 48000.0;
    int blockSize = 512;
    int bassChannels = 1;
    int preparedOutputs = 1;

private:
    /** One block on its road. */
    struct Road;
    /** A step of a road: a stage, or glue between stages. It returns whether it ran; a step that
        ran is timed into its report slot (noReportSlot: never timed). */
    using Step = bool (Chain::*) (Road&) noexcept;
    struct RoadStep
    {
        int reportSlot;
        Step run;
    };

    /** The steps of the bass road or the guitar road, in the chain's order. */
    static std::span<const RoadStep> roadOf (bool bass) noexcept;
    void runRoad (std::span<const RoadStep> steps, Road& r) noexcept;
    void runStep (const RoadStep& step, Road& r) noexcept;

    // The steps.
    bool tunerTap (Road&) noexcept;
    bool limit (Road&) noexcept;
    bool bassInput (Road&) noexcept;
    bool guitarInput (Road&) noexcept;
    bool copyDetector (Road&) noexcept;
    bool bassCompressor (Road&) noexcept;
    bool guitarCompressor (Road&) noexcept;
    bool bassOctave (Road&) noexcept;
    bool guitarOctave (Road&) noexcept;
    bool bassEnvelope (Road&) noexcept;
    bool guitarDrive (Road&) noexcept;
    bool ampStage (Road&) noexcept;
    bool ampEqStage (Road&) noexcept;
    bool finishAmp (Road&) noexcept;
    bool spreadBass (Road&) noexcept;
    bool spreadGuitar (Road&) noexcept;
    bool bassChorus (Road&) noexcept;
    bool place (Road&) noexcept;
    bool phaserPre (Road&) noexcept;
    bool delayPre (Road&) noexcept;
    bool reverbPre (Road&) noexcept;
    bool cabinetStage (Road&) noexcept;
    bool phaserPost (Road&) noexcept;
    bool delayPost (Road&) noexcept;
    bool reverbPost (Road&) noexcept;

    bool phaserStage (Road& r, bool post) noexcept;
    bool delayStage (Road& r, bool post) noexcept;
    bool reverbStage (Road& r, bool post) noexcept;
    SlotBlock slotBlock (Road& r, int count, bool enabled, FadeRamp ramp = {}) noexcept;
    /** Runs a plugged-in slot; false when none is plugged in. */
    static bool runSlot (ChainSlot* slot, SlotBlock& block) noexcept;
    void measureInput (Road& r) noexcept;
    void publishGate (Road& r, const NoiseGate& gate) noexcept;
    void refreshActivity (const ChainSettings& s) noexcept;

    void snapshot (ChainSettings& s, double tempo) noexcept;
    float boostTarget() const noexcept;
    void routeInput (juce::AudioBuffer<float>& buffer, int n) noexcept;
    void blockRamp (juce::AudioBuffer<float>& buffer, GainRamp& ramp, float target, bool wasClear) noexcept;
    void runCabinet (float* const* ch, int numOutputs, int n, const ChainSettings& s, bool bass) noexcept;
    void runLimiter (float* const* ch, int numOutputs, int n) noexcept;
    void applyGateGains (float* const* ch, int numChannels, int n, const NoiseGate& gate) noexcept;

    std::atomic<int> inputSelector { 0 };
    std::atomic<int> selectedAmpSlot { 0 };
    std::atomic<bool> cabinetMissing { false };
    std::atomic<int> limiterLatencySamples { 0 };
    const std::atomic<bool>* listening = nullptr;
    const juce::AudioParameterBool* bypassParameter = nullptr;
    const juce::AudioParameterBool* hostBypassParameter = nullptr;
    bool bypassed() const noexcept;

    int totalInputs = 2, totalOutputs = 2;
    bool mixerPrepared = false;
    int mixerChunk = 0;
    std::vector<float> mixerScratch;

    GainRamp inGain, outGain, tunerMuteGain, cabMuteGain;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> boost;
    std::vector<float> boostGains;

    int cachedBassRelease = -1;
    float cachedGuitarDecay = std::numeric_limits<float>::quiet_NaN();
    bool secondGuitarCompUsed = false;

    std::vector<float> detectorCopy;
    bool detectorFitted = false;

    // Dry copies: the chain's scratch (guitar cabinet and limiter fades), the bass cabinet fade and mix.
    juce::AudioBuffer<float> dryScratch, bassCabDry, bassMixDry;
    float cabDryFraction = 0.3f, cabMixStep = 0.0f;

    bool limiterAvailable = false;
    float lastCeiling = 1e9f;
    std::vector<float> silence;
};
} // namespace zephyramp::dsp
