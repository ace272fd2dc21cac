#pragma once

// The DSP load panel over the console: a 12-second graph of the total load, one row per chain
// stage with its mean and worst load, the overruns, RESET and COPY (a plain-text report on the
// clipboard). It only reads and resets the DSP report the chain publishes as atomics, through the
// processor's face view.

#include "processor/FaceView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace zephyramp
{
/** The COPY text: a title line, a header, one line per shown slot and the overruns. */
juce::String loadReportText (const LoadSnapshot& snapshot);

class LoadBreakdown : public juce::Component,
                      public juce::Timer
{
public:
    explicit LoadBreakdown (FaceView& processor);
    ~LoadBreakdown() override;

    /** The panel's height for a number of shown rows. */
    static int heightFor (int rows) { return 164 + 22 * rows; }

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

    const juce::Colour textColour { 0xffece9f6 };
    const juce::Colour dimColour = juce::Colour (0xffc9b8f5).withAlpha (0.85f);
    const juce::Colour offColour = juce::Colour (0xffc9b8f5).withAlpha (0.45f);
    FaceView& processor;
    int copiedTicks = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoadBreakdown)
};
} // namespace zephyramp
