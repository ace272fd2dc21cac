/*
 * Builds a message about a missing data folder and paints it as a title over a block of text. One
 * static method puts the whole string together from the product's id, its display name and its
 * factory folders. Paint asks for that string again on each call, splits it at the first line
 * break and draws the two parts.
 */
#include "panel/FactoryMissingEditor.h"

#include "appkit/ProductInfo.h"
#include "appkit/ProductFolders.h"

namespace zephyramp::ui
{
// The product is held by reference, so it must outlive the editor.
FactoryMissingEditor::FactoryMissingEditor (FaceView& processor)
    : juce::AudioProcessorEditor (processor.audioProcessor()), product (processor.product())
{
}

FactoryMissingEditor::~FactoryMissingEditor() = default;

juce::String FactoryMissingEditor::missingDataText (const Product& p)
{
    const juce::String id = juce::String::fromUTF8 (p.id != nullptr ? p.id : "");
    const auto* info = findProductInfo (id);
    // A product without an info entry is named by its id; a null id counts as empty text.
    const auto name = info != nullptr ? toString (info->displayName) : id;

    juce::StringArray folders;
    for (const auto& folder : factoryFolders (id))
        folders.add (folder.getFullPathName());

    return name + " cannot find its data folder.\n\n" + "The packs, the cabinets and the pictures " + name
           + " plays are installed with it, in a folder of its own, and it is not there. It belongs here:\n\n"
           + folders.joinIntoString ("\n") + "\n\n" + "Run the Heron's Wake " + name
           + " installer again. From a zip, copy its Factory folder to that place.";
}

void FactoryMissingEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff08080du));

    const auto bounds = getLocalBounds();
    const juce::Rectangle<int> area (bounds.getX() + 48, bounds.getY() + 40, juce::jmax (0, bounds.getWidth() - 96),
                                     juce::jmax (0, bounds.getHeight() - 80));
    if (area.isEmpty())
        return;

    const auto message = missingDataText (product);
    const auto lineBreak = message.indexOfChar ('\n');
    const auto title = lineBreak < 0 ? message : message.substring (0, lineBreak);
    // trimStart drops the blank line after the title; a message without a line break is all title.
    const auto body = lineBreak < 0 ? juce::String() : message.substring (lineBreak + 1).trimStart();

    const int titleHeight = juce::jmin (area.getHeight(), 34);
    g.setColour (juce::Colour (0xffece9f6u));
    g.setFont (juce::Font (22.0f, juce::Font::bold));
    g.drawText (title, area.getX(), area.getY(), area.getWidth(), titleHeight, juce::Justification::centredLeft, true);

    const int remaining = area.getHeight() - titleHeight;
    const int gap = juce::jmin (remaining, 14);
    g.setColour (juce::Colour (0xffa6a2bdu));
    g.setFont (juce::Font (16.0f, juce::Font::plain));
    // Allows up to 20 lines, and the minimum scale of 1 wraps the text without squeezing its
    // letters.
    g.drawFittedText (body, area.getX(), area.getY() + titleHeight + gap, area.getWidth(), remaining - gap,
                      juce::Justification::topLeft, 20, 1.0f);
}
} // namespace zephyramp::ui
