#pragma once

// Gate learning: the threshold set from three seconds of the player's quiet rig, the loudest
// input level heard plus 6 dB with the gate switched on; and the overlay that shows a run.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace zephyramp
{
/** Samples the processor's published input level 30 times a second for 90 ticks; ticks 16 to 75
    count towards the loudest level. Any change of "gate_on" or "gate_threshold" during a run, from
    anywhere, cancels it. Message thread. */
class GateLearner : public juce::Timer
{
public:
    /** The outcome of a run: 0 learned (db the threshold set), 1 nothing heard, 2 cancelled (db -999). */
    struct Take
    {
        int state = 1;
        float db = -999.0f;
    };

    GateLearner (juce::AudioProcessorValueTreeState& parameters, const std::atomic<float>& inputLevelDb);
    ~GateLearner() override;

    std::function<void()> onStart;
    std::function<void (Take)> onDone;

    /** Starts a run (again from its beginning when one goes). */
    void start();
    /** Ends a run as cancelled; nothing when none goes. */
    void cancel();
    /** One tick; tests call it by hand. */
    void timerCallback() override;

    /** The threshold a finish would set for a loudest level: + margin, held to the gate's range. */
    float thresholdFor (float loudestDb) const noexcept;

    const std::atomic<float>& inputLevel;
    juce::RangedAudioParameter* gateOn = nullptr;
    juce::RangedAudioParameter* gateThreshold = nullptr;
    std::unique_ptr<juce::ParameterAttachment> onAttachment;
    std::unique_ptr<juce::ParameterAttachment> thresholdAttachment;
    const float margin = 6.0f;
    const float floorDb = -80.0f;
    const float ceilingDb = -10.0f;
    bool running = false;
    int ticks = 0;
    float loudest = -120.0f;
    std::vector<float> heard;
    float onAtStart = 0.0f;
    float thresholdAtStart = 0.0f;

    /** Equal within float precision; a non-finite value equals only itself. */
    static bool approximatelyEqual (float a, float b) noexcept;

private:
    void finish();
    static void setIfDifferent (juce::RangedAudioParameter* parameter, juce::ParameterAttachment* attachment, float plain);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GateLearner)
};
} // namespace zephyramp

namespace zephyramp::face
{
/** The overlay of a gate learner: "LEARN — STAY QUIET" over a live graph of the levels heard and
    the threshold a finish would set, then the outcome ("-54 dB", "NOTHING HEARD", "CANCELLED")
    for 300 ticks of its 30 Hz timer. A click cancels a run or dismisses an outcome; a hidden glass
    lets clicks through. It installs the learner's hooks and clears them first when it goes.
    Message thread. */
class LearnGlass : public juce::Component,
                   public juce::Timer
{
public:
    explicit LearnGlass (GateLearner& learner);
    ~LearnGlass() override;

    std::function<void (bool)> onShown;
    juce::Point<float> inset;
    GateLearner& learner;
    bool shown = false;
    juce::String result;
    bool learned = false;
    int countdown = 0;

    /** The title line: "LEARN", with " — STAY QUIET" while a run goes. */
    juce::String title() const;

    void mouseDown (const juce::MouseEvent&) override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

private:
    void hide();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LearnGlass)
};
} // namespace zephyramp::face
