#pragma once

// The DSP load panel over the console: a 12-second graph of the total load, one row per chain
// stage with its mean and worst load, the overruns, RESET and COPY (a plain-text report on the
// clipboard). It only reads and resets the DSP report the chain publishes as atomics.

#include "dsp/StageTable.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace zephyramp
{
class AmpProcessor;
struct Product;

/** One shown slot of the report. */
struct LoadRow
{
    int slot = 0;
    juce::String name;
    bool on = true;
    float mean = 0.0f, worst = 0.0f;
};

/** What the text report is built from, read once from the processor. */
struct LoadSnapshot
{
    juce::String productName;
    double sampleRate = 0.0;
    int blockSize = 0;
    int stereoMode = 0; // raw index, clamped when named
    std::vector<LoadRow> rows;
    int overruns = 0;
};

/** The slots a product shows, in slot order: a bass product 14, a guitar one by its feature flags. */
std::vector<int> shownLoadSlots (const Product& product);
/** A slot's name; CHORUS, CAB and LIMIT get " x2" when the chain runs two channels. */
juce::String loadSlotName (int slot, bool twoChannels);
/** Reads the report, the switches and the processor's rate, block and stereo mode. */
LoadSnapshot takeLoadSnapshot (AmpProcessor& processor);
/** The COPY text: a title line, a header, one line per shown slot and the overruns. */
juce::String loadReportText (const LoadSnapshot& snapshot);

class LoadBreakdown : public juce::Component,
                      public juce::Timer
{
public:
    explicit LoadBreakdown (AmpProcessor& processor);
    ~LoadBreakdown() override;

    /** The panel's height for a number of shown rows. */
    static int heightFor (int rows) { return 164 + 22 * rows; }

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

    const juce::Colour textColour { 0xffece9f6 };
    const juce::Colour dimColour = juce::Colour (0xffc9b8f5).withAlpha (0.85f);
    const juce::Colour offColour = juce::Colour (0xffc9b8f5).withAlpha (0.45f);
    AmpProcessor& processor;
    int copiedTicks = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoadBreakdown)
};
} // namespace zephyramp
