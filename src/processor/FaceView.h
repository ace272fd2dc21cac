#pragma once

// What the console, the product face and their panels may see of the processor: the meters, the DSP
// report and its reset, the tuner's records and settings, the MIDI slots, the workspace, the
// parameters, the channel engine and the console views, the demo loop, the update check and the few
// workspace-side switches the face turns. It reaches the engine so that the face does not: no DSP,
// rig, tuner or synth type appears here.
//
// Threads: every call runs on the message thread, except the meter reads and the calls marked
// "Any thread" (relaxed atomics: the scene's sources read them off the message thread). One view
// per processor, made with it (AmpProcessor::faceView()); it lives as long as the processor.

#include "appkit/UpdateChecker.h"
#include "processor/ConsoleViews.h"
#include "processor/Product.h"
#include "processor/ProductEngine.h"
#include "processor/Workspace.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <vector>

namespace zephyramp
{
class AmpProcessor;

/** One shown slot of the DSP report. */
struct LoadRow
{
    int slot = 0;
    juce::String name;
    bool on = true; // the stage's switch is on (rows without a switch: always)
    float mean = 0.0f, worst = 0.0f;
    bool total = false; // the whole chain's row
};

/** The DSP report as the load panel shows it, read once from the processor. */
struct LoadSnapshot
{
    juce::String productName;
    double sampleRate = 0.0;
    int blockSize = 0;
    int stereoMode = 0; // raw index, clamped when named
    std::vector<LoadRow> rows;
    int overruns = 0;
    /** The total load of the last seconds in percent, oldest first. */
    std::vector<float> history;
};

/** The slots a product shows, in slot order: a bass product 14, a guitar one by its feature flags. */
std::vector<int> shownLoadSlots (const Product& product);
/** A slot's name; CHORUS, CAB and LIMIT get " x2" when the chain runs two channels. */
juce::String loadSlotName (int slot, bool twoChannels);

/** A copy of what the tuner face draws, taken once per paint. */
struct TunerView
{
    struct Partial
    {
        double displayPhase = 0.0; // 0..1
        double drift = 0.0;        // beat rate scaled to a 440 Hz target
        float level = 0.0f;        // 0..1
    };
    struct Slot
    {
        int state = 0; // 0 empty, 1 shared with another string, 2 in reach (cents shown), 3 far off
        float cents = 0.0f;
    };

    // The needle and the hum tracker.
    float frequency = 0.0f; // 0: no note
    float cents = 0.0f;
    float referenceHz = 440.0f;
    int humHz = 0;
    // The strobe.
    bool strobeActive = false;
    int strobeNote = -1;
    Partial partials[3];
    // The tuning and the per-string display.
    int stringCount = 0;
    int notes[6] {};
    Slot slots[6];
    double tuningReferenceHz = 440.0;
    bool polyShown = false;
};

class FaceView
{
public:
    explicit FaceView (AmpProcessor& processor);

    /** The processor as the framework knows it: the editor's base, channel counts, rate, block,
        wrapper type and host notifications. */
    juce::AudioProcessor& audioProcessor() const noexcept;
    const Product& product() const noexcept;
    juce::AudioProcessorValueTreeState& parameters() const noexcept;
    Workspace& workspace() const noexcept;

    //==========================================================================
    // Meters, any thread.
    float inputLevelDb() const noexcept;
    float outputLevelDb() const noexcept;
    float compressorDb() const noexcept;
    float gateLevelDb() const noexcept;
    float limiterReductionDb() const noexcept;
    /** The last block's load in percent. */
    float dspLoad() const noexcept;
    /** Whether the input or output clipped since the last call. */
    bool takeInputClip() noexcept;
    bool takeOutputClip() noexcept;
    /** The input meter itself, for a reader that keeps it (the gate learner). */
    const std::atomic<float>& inputLevelMeter() const noexcept;
    /** The largest input peak (linear) and attack ratio since the last call, while the product's
        lighting flag is set; -1 when nothing new was heard. */
    float takeHeardPeak() noexcept;
    float takeHeardRatio() noexcept;

    //==========================================================================
    /** The report's rows for this product, its rate, block and stereo mode. */
    LoadSnapshot loadSnapshot() const;
    /** Clears the report's means, worsts, overruns and history. */
    void resetLoadReport() noexcept;

    //==========================================================================
    TunerView tunerView() const;
    /** The product's tuner reference in Hz and display mode (0 needle, 1 strobe); a set snaps the
        value, keeps it for the process and stores it in the product's settings. */
    int tunerReference() const;
    void setTunerReference (int hz);
    int tunerDisplay() const;
    void setTunerDisplay (int mode);

    //==========================================================================
    /** The last program change (0..127) and the last value of controller cc since the previous
        take; -1 when none arrived. */
    int takeMidiProgram() noexcept;
    int takeMidiController (int cc) noexcept;

    //==========================================================================
    /** The channel engine of products with channels; null otherwise. */
    ProductEngine* engine() const noexcept;
    std::vector<ToneControlView> toneControls (int channel) const;
    CaptureView captureView() const;
    int defaultDeviceIndex() const;
    int automaticStereoMode() const;

    //==========================================================================
    // Switches of the processor and the workspace.

    /** Index into the input mode names "left", "right", "both". A change marks the state dirty and
        tells the host. */
    int inputMode() const noexcept;
    void setInputMode (int mode);
    void markStateDirty() noexcept;
    /** Host tempo in bpm as the chain last read it; 0 when the host gives none. Any thread. */
    float hostTempoBpm() const noexcept;
    /** The processor's copy of the product's "view lit by guitar" flag. Any thread. */
    bool viewLitByGuitar() const noexcept;
    void setViewLitByGuitar (bool lit) noexcept;
    juce::AudioParameterBool& bypassSwitch() const noexcept;
    juce::String missingFileMessage() const;
    /** The device's rate as the last preparation set it; 0 before. Any thread. */
    double deviceSampleRate() const noexcept;
    int chainChannels() const noexcept;

    //==========================================================================
    // The demo loop player.

    /** The first loop of the product's set whose file exists; -1 when none does. */
    int firstDemoLoop() const;
    juce::StringArray demoLoopTitles() const;
    /** Whether the file of loop n of the product's set is on this computer. */
    bool demoLoopPresent (int n) const;
    void loadDemoLoop (int n);
    int loadedDemoLoop() const noexcept;
    bool demoLoopPlaying() const noexcept;
    void setDemoLoopPlaying (bool playing) noexcept;

    //==========================================================================
    brightloom::appkit::UpdateChecker& updateChecker() const noexcept;
    brightloom::appkit::UpdateChecker::Config updateCheckerConfig() const;

private:
    AmpProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE (FaceView)
};
} // namespace zephyramp
