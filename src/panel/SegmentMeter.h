#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace zephyramp::face
{
/** A level display from -60 to +6 dB: a column of 26 segments (violet, saffron from 80 % of the
    span, red above 94 %) or of n dots. On a 30 Hz timer it rises to the level at once and falls by
    at most 1.3 dB a tick, and repaints only when the shown level moved by more than 0.05 dB. The
    level function (published atomics, never the audio thread's state) may be empty: -90 dB. Takes
    no clicks. Message thread. */
class SegmentMeter : public juce::Component,
                     public juce::Timer
{
public:
    explicit SegmentMeter (std::function<float()> level);
    ~SegmentMeter() override;

    std::function<float()> level;
    int dots = 0;         // 0 or less: the bar of segments
    float dotSize = 0.0f; // dot diameter

    float shownLevel() const noexcept { return shown; }
    /** The lit fraction of the span, (shown + 60) / 66 clamped to 0..1. */
    float fraction() const noexcept;

    /** The rectangle of bar segment i (1 = the bottom one) in local coordinates. */
    juce::Rectangle<float> segmentArea (int i) const;

    void paint (juce::Graphics&) override;
    void timerCallback() override;

private:
    float shown = -90.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SegmentMeter)
};
} // namespace zephyramp::face
