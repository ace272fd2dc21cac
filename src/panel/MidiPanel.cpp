/*
 * Lays out the command text once, at construction, and draws it beside a list of MIDI inputs when
 * a midiInputs function is set, or alone when it is not. The constructor, a timer and a click on a
 * row all go through refresh(), which re-reads the inputs and, on a change, sizes the panel and
 * places the two keys from midiPanelGeometry(). paint() and rowAt() share a grid of 30-pixel rows
 * starting at y 34, so the two must change together.
 */
#include "panel/MidiPanel.h"

#include "appkit/FileWrite.h"
#include "panel/ConsoleSeams.h"
#include "panel/Typography.h"

namespace zephyramp::face
{
namespace
{
const juce::Colour headingColour = juce::Colour (0xffc9b8f5).withAlpha (0.45f);
const juce::Colour textColour = juce::Colour (0xffc9b8f5).withAlpha (0.85f);
const juce::Colour brightColour (0xffece9f6);
const juce::Colour lampOn (0xffff8a3d), lampOff (0xff3a2a22);
const juce::Colour hoverColour = juce::Colour (0xff9778ff).withAlpha (0.14f);
const juce::Colour dividerColour = juce::Colour (0xff9778ff).withAlpha (0.28f);

// Two table columns of 184 fill the 368 text column exactly.
constexpr int columnWidth = 368, pairColumn = 184, pairHeight = 20;

juce::Font panelFont (float height)
{
    return faceFont (height).withExtraKerningFactor (0.08f);
}

void say (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> box, float height, juce::Colour colour)
{
    g.setColour (colour);
    g.setFont (panelFont (height));
    g.drawText (text.toUpperCase(), box, juce::Justification::centredLeft, true);
}
} // namespace

MidiText layoutMidiText (const juce::String& commandText)
{
    MidiText out;
    int groupStart = -1; // index of the first row of the open group of table rows

    // Table rows are stored without a place until their group ends, because the split into two
    // columns depends on how many there are. Five rows give rows = 3: k 0 to 2 go left at x 0, k 3
    // and 4 go right at x 184, and the height grows by 60. An open group holds at least one row,
    // so rows is not zero in the divisions.
    auto closeGroup = [&] {
        if (groupStart < 0)
            return;
        const int n = static_cast<int> (out.lines.size()) - groupStart;
        const int rows = (n + 1) / 2;
        for (int k = 0; k < n; ++k)
        {
            auto& line = out.lines[static_cast<size_t> (groupStart + k)];
            line.x = (k / rows) * pairColumn;
            line.y = out.height + (k % rows) * pairHeight;
        }
        out.height += rows * pairHeight;
        groupStart = -1;
    };

    // Windows line ends are replaced before lone carriage returns; the other way round, each would
    // become two breaks and add a spacer.
    for (const auto& raw : juce::StringArray::fromLines (commandText.trimEnd().replace ("\r\n", "\n").replace ("\r", "\n")))
    {
        // Trimming comes before the tab test, so a line of nothing but tabs becomes a spacer, and
        // a tab with no text after it makes no table row.
        const auto lineText = raw.trimEnd();
        MidiLine line;
        if (lineText.containsChar ('\t'))
        {
            line.kind = MidiLine::tableRow;
            line.left = lineText.upToFirstOccurrenceOf ("\t", false, false).trim();
            line.right = lineText.fromFirstOccurrenceOf ("\t", false, false).trim();
            line.height = pairHeight;
            if (groupStart < 0)
                groupStart = static_cast<int> (out.lines.size());
            out.lines.push_back (std::move (line));
            continue;
        }
        // The group must close before line.y is taken below, since closing adds the height of its
        // rows.
        closeGroup();
        if (lineText.isEmpty())
        {
            line.kind = MidiLine::spacer;
            line.height = 10;
        }
        else if (lineText.endsWithChar ('.'))
        {
            line.kind = MidiLine::paragraph;
            juce::AttributedString words;
            words.setWordWrap (juce::AttributedString::byWord);
            words.setJustification (juce::Justification::topLeft);
            words.setLineSpacing (4.0f);
            words.append (lineText.toUpperCase(), panelFont (13.0f), textColour);
            line.layout.createLayout (words, static_cast<float> (columnWidth));
            line.height = static_cast<int> (std::ceil (line.layout.getHeight())) + 2;
        }
        else
        {
            line.kind = MidiLine::heading;
            line.left = lineText;
            line.height = 22;
        }
        line.x = 0;
        line.y = out.height;
        out.height += line.height;
        out.lines.push_back (std::move (line));
    }
    // A text that ends in table rows has no later line to close their group.
    closeGroup();
    return out;
}

// The list needs 34 above its rows and 10 below, with one row kept for "None found". Three inputs
// ask for 134; a text of height 200 asks for 258 and wins, which puts the keys at y 220, 14 below
// the end of the text.
MidiPanelGeometry midiPanelGeometry (bool standalone, int inputs, int textHeight)
{
    MidiPanelGeometry g;
    const int list = standalone ? 44 + 30 * std::max (inputs, 1) : 0;
    g.height = std::max (textHeight + 58, list);
    g.width = standalone ? 720 : 400;
    g.saveKey = { standalone ? 618 : 298, g.height - 38, 86, 28 };
    g.copyKey = g.saveKey.translated (-96, 0);
    return g;
}

//==============================================================================
MidiPanel::MidiPanel (juce::String id, juce::String commands)
    : productId (std::move (id)), commandText (std::move (commands)), text (layoutMidiText (commandText))
{
    addAndMakeVisible (copyKey);
    addAndMakeVisible (saveKey);
    copyKey.onClick = [this] {
        if (auto& copy = menuDialogs().copyText)
            copy (commandText);
        copyKey.say ("Copied", 1400);
    };
    saveKey.onClick = [this] { saveCommands(); };
    refresh();
    startTimerHz (2);
}

MidiPanel::~MidiPanel()
{
    stopTimer();
}

bool MidiPanel::standalone() const
{
    return static_cast<bool> (standaloneExtras().midiInputs);
}

void MidiPanel::refresh()
{
    std::vector<MidiInputState> now;
    if (const auto& list = standaloneExtras().midiInputs)
        now = list();
    // The height test lets the constructor's call through, so a panel without inputs is still laid
    // out once.
    if (now == inputs && getHeight() > 0)
        return;
    inputs = std::move (now);
    // The old index may now stand for a different input, or for none.
    hoveredRow = -1;
    const auto g = midiPanelGeometry (standalone(), static_cast<int> (inputs.size()), text.height);
    saveKey.setBounds (g.saveKey);
    copyKey.setBounds (g.copyKey);
    setSize (g.width, g.height);
    repaint();
}

void MidiPanel::timerCallback()
{
    refresh();
}

bool MidiPanel::writeCommands (const juce::File& file, const juce::String& text)
{
    return brightloom::appkit::replaceFileText (file, text, "\n");
}

void MidiPanel::saveCommands()
{
    const auto start = documentsFolder().getChildFile (productId + " MIDI commands.txt");
    // The dialog answers later, perhaps after the panel is gone, so the callback holds a weak
    // reference and checks it first. An empty File is what FileChooser returns on cancel.
    auto write = [safe = juce::WeakReference<MidiPanel> (this)] (const juce::File& chosen) {
        if (safe == nullptr || chosen == juce::File())
            return;
        safe->saveKey.say (writeCommands (chosen, safe->commandText) ? "Saved" : "Not saved", 1400);
    };
    if (auto& saveFile = dialogs().saveFile)
    {
        saveFile ("Save the MIDI commands", start, "*.txt", std::move (write));
        return;
    }
    // Held in a member because the chooser must live until its asynchronous callback has run.
    chooser = std::make_unique<juce::FileChooser> ("Save the MIDI commands", start, "*.txt", true);
    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::warnAboutOverwriting,
                          [write = std::move (write)] (const juce::FileChooser& fc) { write (fc.getResult()); });
}

int MidiPanel::rowAt (juce::Point<int> p) const
{
    // The y test cannot be left to the division: a y of 10 gives -24 / 30, which truncates to 0
    // and would hit the first row. A y of 95 gives 61 / 30 = 2, the third row if there is one.
    if (p.x < 8 || p.x >= 312 || p.y < 34)
        return -1;
    const int i = (p.y - 34) / 30;
    return i < static_cast<int> (inputs.size()) ? i : -1;
}

void MidiPanel::mouseMove (const juce::MouseEvent& e)
{
    const int row = standalone() ? rowAt (e.getPosition()) : -1;
    if (row != hoveredRow)
    {
        hoveredRow = row;
        repaint();
    }
}

void MidiPanel::mouseExit (const juce::MouseEvent&)
{
    if (hoveredRow != -1)
    {
        hoveredRow = -1;
        repaint();
    }
}

void MidiPanel::mouseDown (const juce::MouseEvent& e)
{
    if (! standalone())
        return;
    const int row = rowAt (e.getPosition());
    if (row < 0)
        return;
    // A copy, since refresh() replaces the vector and a reference into it would not survive that.
    const auto input = inputs[static_cast<size_t> (row)];
    if (auto& set = standaloneExtras().setMidiInput)
        set (input.identifier, ! input.on);
    // The lamp follows what the inputs report after the change, not the click itself. A re-layout
    // clears hoveredRow, so it is set again for the pointer still resting there.
    refresh();
    hoveredRow = row;
    repaint();
}

void MidiPanel::paint (juce::Graphics& g)
{
    const bool inStandalone = standalone();
    if (inStandalone)
    {
        say (g, "MIDI inputs", { 16, 4, 288, 26 }, 13.0f, headingColour);
        if (inputs.empty())
            say (g, "None found", { 16, 34, 296, 30 }, 15.0f, textColour);
        for (int i = 0; i < static_cast<int> (inputs.size()); ++i)
        {
            const int y = 34 + 30 * i;
            const auto& input = inputs[static_cast<size_t> (i)];
            if (i == hoveredRow)
            {
                g.setColour (hoverColour);
                g.fillRoundedRectangle (8.0f, static_cast<float> (y), 304.0f, 30.0f, 5.0f);
            }
            g.setColour (input.on ? lampOn : lampOff);
            g.fillRoundedRectangle (18.0f, static_cast<float> (y + 12), 12.0f, 6.0f, 2.0f);
            say (g, input.name, { 40, y, 264, 30 }, 15.0f, input.on ? brightColour : textColour);
        }
        g.setColour (dividerColour);
        g.fillRect (320, 10, 1, getHeight() - 20);
    }

    // Both origins leave 16 to the right of the text: 336 + 368 is 704 of 720, and 16 + 368 is 384
    // of 400.
    const juce::Point<int> origin = inStandalone ? juce::Point<int> (336, 6) : juce::Point<int> (16, 6);
    for (const auto& line : text.lines)
    {
        const auto at = origin + juce::Point<int> (line.x, line.y);
        switch (line.kind)
        {
            case MidiLine::heading:
                say (g, line.left, { at.x, at.y, columnWidth, line.height }, 13.0f, headingColour);
                break;
            case MidiLine::paragraph:
                line.layout.draw (g, juce::Rectangle<int> (at.x, at.y, columnWidth, line.height).toFloat());
                break;
            case MidiLine::tableRow:
                say (g, line.left, { at.x, at.y, 44, line.height }, 13.0f, textColour);
                say (g, line.right, { at.x + 44, at.y, 140, line.height }, 13.0f, brightColour);
                break;
            // Spacers draw nothing; their height is already in the y of the lines after them.
            default:
                break;
        }
    }
}
} // namespace zephyramp::face
