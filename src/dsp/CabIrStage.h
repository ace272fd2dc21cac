#pragma once

// The cabinet stage: convolves the chain with a mono impulse response (IR) of a speaker cabinet.
//
// Message side (under `mutex`, may allocate): keeps the IR as it was loaded, shapes it (trim, fade,
// cut filters, polarity), normalises its loudness, resamples it to the host rate, trims near-silent
// edges and stages it in the IrConvolver's engine. Audio side (process, flush, runSilence): no lock,
// no allocation; a committed impulse arrives through the engine's idle slot and the atomic irChanged.

#include "dsp/ChainSpec.h"
#include "dsp/DryAlignment.h"
#include "dsp/IrConvolver.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zephyramp
{
/** A reader over WAV or AIFF bytes, or null when the bytes are not an acceptable IR: a header
    formats::isPlausibleIrFile refuses, no reader, no channel, a rate outside 8000..768000 Hz, no
    samples or more than five seconds of them.
    The bytes are not copied: keep them alive while the reader is used. Any thread but audio. */
std::unique_ptr<juce::AudioFormatReader> decodeIr (const void* data, std::size_t size);

inline constexpr double minIrRate = 8000.0;
inline constexpr double maxIrRate = 768000.0;
inline constexpr double maxIrSeconds = 5.0;

/** The nine cabinet shaping settings as the stage stores them. */
struct CabIrSettings
{
    bool trimOn = false;
    float trim = 1.0f;     // kept fraction of the IR, 0..1
    bool hpfOn = false;
    float hpfHz = 80.0f;
    int32_t hpfSlope = 12; // dB per octave: 6, 12, 18, 24 or 48 (anything else acts as 12)
    bool lpfOn = false;
    float lpfHz = 7000.0f;
    int32_t lpfSlope = 12;
    bool phaseInvert = false;

    /** From the parameters cab_trim_on, cab_trim, cab_hpf_on, cab_hpf_hz, cab_hpf_slope, cab_lpf_on,
        cab_lpf_hz, cab_lpf_slope and cab_phase (absent ones keep the defaults above). Switches read on
        above 0.5; a bass product never trims or cuts here (its chain has its own cut filters). */
    static CabIrSettings fromParameters (const juce::AudioProcessorValueTreeState& tree, bool bassProduct);

    /** A slope choice index (rounded, clamped to 0..4) as dB per octave. */
    static int32_t slopeFromChoice (float choice) noexcept;
};

class CabIrStage
{
public:
    enum class Cut
    {
        highPass,
        lowPass
    };

    CabIrStage();
    CabIrStage (const CabIrStage&) = delete;
    CabIrStage& operator= (const CabIrStage&) = delete;

    //==========================================================================
    // Message side. Each call takes `mutex` itself.

    /** The framework's prepare: re-arms the engine for the rate, the largest block and 1 or 2
        channels and drops the current IR. The owner then loads the IR again at the new rate.
        Never concurrent with the audio entry points. */
    void prepareToPlay (const dsp::ChainSpec& spec, bool bassProduct);

    /** Stores the settings and rebuilds the impulse when any of them changed (floats compare with a
        relative tolerance of 2^-23). True when they changed. */
    bool updateSettings (const CabIrSettings& settings);

    /** Decodes WAV or AIFF bytes and makes them the current IR. False, and nothing changes, when the
        bytes are refused. Decoding runs outside the lock. */
    bool loadFromMemory (const void* data, std::size_t size);

    /** Replaces the IR by a single 0.0 tap at 48000 Hz: the stage's wet output becomes silence. */
    void resetToSilence();

    /** Replaces the IR by a single 1.0 tap at the host rate: the stage passes its input through
        unchanged (a unit impulse at 48000 Hz would be resampled into a tap of another value at
        other rates). */
    void resetToUnit();

    /** Commits an impulse the engine still holds staged; sets irChanged when that succeeds.
        True when nothing is staged any more. */
    bool commitStaged();

    /** True while the stage holds an IR (false after construction and after prepareToPlay). */
    bool hasIr() const;

    /** The last impulse is committed and the audio thread has finished switching to it. */
    bool impulseSettled() const;

    //==========================================================================
    // With `mutex` held.

    /** Rebuilds the impulse from irSamples (non-empty) and the settings and loads it. */
    void prepare();

    /** Trim, fade, cut filters and polarity, in place at `rate` (the vector may shrink). */
    void shape (std::vector<float>& samples, double rate) const;

    /** One Butterworth cut filter of `slope` dB per octave, run over the samples in place. */
    static void applyCut (std::vector<float>& samples, double rate, Cut type, int32_t slope, float cornerHz);

    //==========================================================================
    // Audio thread: no lock, no allocation.

    /** Convolves the first min(numChannels, preparedChannels) channels in place when enabled. */
    void process (float* const* channels, int numChannels, int numSamples, bool enabled) noexcept;

    /** For blocks with the stage off: drains the old tail with silence, then idles until a new
        impulse is committed. */
    void flush (int numSamples) noexcept;

    /** Pushes numSamples of silence through the convolver and drops the output. */
    void runSilence (int numSamples) noexcept;

    /** Runs the dry share of a cabinet mix through the all-pass fitted to the playing impulse (a
        bass product's only), cross-fading with the impulse when a new one comes in, and back to
        the plain signal while the cabinet is not `heard` with it (a mix of the dry share alone).
        False, with nothing touched, when the dry share passes unchanged. */
    bool alignDry (float* const* channels, int numChannels, int numSamples, bool heard = true) noexcept
    {
        return dryAligner.process (channels, numChannels, numSamples, heard);
    }

    //==========================================================================
    // State (owners and tests read it; the message side writes it under `mutex`).
    bool idle = true;
    int32_t flushCount = 0;
    int32_t muteCount = 0;
    double hostRate = 48000.0;
    std::vector<float> silence;
    std::atomic<bool> irChanged { false };
    std::atomic<float> irSeconds { 0.0f }; // shaped IR length in seconds, for the tail-length report
    dsp::IrConvolver convolver;
    bool ready = false;
    int32_t preparedChannels = 2;
    std::vector<float> scratch;
    std::vector<float> irSamples;           // the IR as loaded: mono, at irRate
    double irRate = 48000.0;
    std::vector<float> resampledIr;         // irSamples at hostRate, scaled; empty until needed
    CabIrSettings settings;
    int32_t bassWeighting = 0;              // 1: bass loudness weighting, 0: cabinet weighting
    dsp::DryAlignment stagedAlignment;      // the dry share's alignment to the staged impulse
    dsp::DryAligner dryAligner;             // audio side; published to when an impulse commits
    mutable std::mutex mutex;

private:
    void computeResampled();
    int32_t switchLength() const noexcept;
    void zero (float* const* channels, int used, int numSamples) noexcept;
};
} // namespace zephyramp
