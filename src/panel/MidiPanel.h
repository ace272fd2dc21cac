#pragma once

// The MIDI panel: in the standalone application the computer's MIDI inputs, each switched on or
// off with a click; in every build the product's MIDI command text laid out as headings,
// paragraphs and two-column command tables, with keys that copy it and save it as a text file.

#include "panel/MenuSeams.h"
#include "panel/WordKey.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace zephyramp::face
{
/** One line of the laid-out command text. */
struct MidiLine
{
    enum Kind : int
    {
        spacer = 0,
        heading = 1,
        paragraph = 2,
        tableRow = 3
    };
    int kind = spacer;
    juce::String left, right;
    juce::TextLayout layout; // paragraphs only
    int x = 0, y = 0, height = 0;
};

struct MidiText
{
    std::vector<MidiLine> lines;
    int height = 0;
};

/** Lays out a command text: a line with a tab is a table row (runs of rows fill a left column of
    ceil(n / 2) rows, then a right one 184 further), an empty line a 10-pixel spacer, a line ending
    in "." an upper-case paragraph wrapped at 368, any other line a 22-pixel heading. */
MidiText layoutMidiText (const juce::String& commandText);

/** The panel's size and key places for its mode and number of inputs. */
struct MidiPanelGeometry
{
    int width = 0, height = 0;
    juce::Rectangle<int> copyKey, saveKey;
};
MidiPanelGeometry midiPanelGeometry (bool standalone, int inputs, int textHeight);

class MidiPanel : public juce::Component,
                  public juce::Timer
{
public:
    MidiPanel (juce::String productId, juce::String commandText);
    ~MidiPanel() override;

    /** Re-reads the MIDI inputs and lays the panel out again when anything changed. */
    void refresh();
    /** The Save key: a save dialog for the command text. */
    void saveCommands();
    /** Writes the command text with "\n" line ends; false when the file was not written. */
    static bool writeCommands (const juce::File& file, const juce::String& text);

    /** The input row under a point, -1 when none. */
    int rowAt (juce::Point<int> p) const;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

    std::vector<MidiInputState> inputs;
    int hoveredRow = -1;
    const juce::String productId;
    const juce::String commandText;
    const MidiText text;
    panel::WordKey copyKey { "Copy" }, saveKey { "Save" };
    std::unique_ptr<juce::FileChooser> chooser;

private:
    bool standalone() const;

    JUCE_DECLARE_WEAK_REFERENCEABLE (MidiPanel)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiPanel)
};
} // namespace zephyramp::face
