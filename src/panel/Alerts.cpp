/*
 * Draws the alert box and shows alerts without blocking the caller. showAlert creates an Alert,
 * gives it buttons and enters the modal state; the Alert holds a shared AlertLook, whose
 * drawAlertBox paints the outline, background, icon and text in that order.
 */
#include "panel/Alerts.h"

namespace zephyramp::face
{
void AlertLook::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea, juce::TextLayout& textLayout)
{
    // As the framework's own look, but the icon in the first 80 pixels' column, inside the box.
    constexpr float cornerSize = 4.0f;
    constexpr int iconColumn = 80;
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle (alert.getLocalBounds().toFloat(), cornerSize, 2.0f);

    // One pixel in from the edge, so the background painted over the outline leaves its rim
    // visible.
    const auto bounds = alert.getLocalBounds().reduced (1);
    g.reduceClipRegion (bounds);
    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds.toFloat(), cornerSize);

    int iconSpace = 0;
    if (alert.getAlertType() != juce::MessageBoxIconType::NoIcon)
    {
        // Follows the height of the box and the text, within 16 to 56 pixels. A box 78 high inside
        // with no text height gives min(38, 40) = 38, and the icon starts (80 - 38) / 2 = 21
        // pixels into the column.
        const int size = juce::jlimit (16, 56, juce::jmin (bounds.getHeight() - 40, textArea.getHeight() + 40));
        const juce::Rectangle<float> icon (static_cast<float> (bounds.getX() + (iconColumn - size) / 2), 24.0f,
                                           static_cast<float> (size), static_cast<float> (size));
        juce::Path shape;
        juce::juce_wchar character = '?';
        juce::Colour colour (0x66ff2a00u);
        if (alert.getAlertType() == juce::MessageBoxIconType::WarningIcon)
        {
            character = '!';
            shape.addTriangle (icon.getCentreX(), icon.getY(), icon.getRight(), icon.getBottom(), icon.getX(), icon.getBottom());
            shape = shape.createPathWithRoundedCorners (5.0f);
        }
        else
        {
            // An alpha of 0.4 matches the warning colour's 0x66, which is 102 of 255.
            colour = juce::Colour (0xff00b0b9).withAlpha (0.4f);
            character = alert.getAlertType() == juce::MessageBoxIconType::InfoIcon ? 'i' : '?';
            shape.addEllipse (icon);
        }
        juce::GlyphArrangement glyphs;
        glyphs.addFittedText ({ icon.getHeight() * 0.9f, juce::Font::bold }, juce::String::charToString (character), icon.getX(), icon.getY(),
                              icon.getWidth(), icon.getHeight(), juce::Justification::centred, false);
        glyphs.createPath (shape);
        // The character's outline was added to the same path as the shape around it. With even-odd
        // filling the overlap stays unpainted, so the character shows as a hole with the
        // background behind it.
        shape.setUsingNonZeroWinding (false);
        g.setColour (colour);
        g.fillPath (shape);
        iconSpace = iconColumn;
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    // The text begins after the icon's column, or at the box's left edge when there is no icon.
    const juce::Rectangle<int> text (bounds.getX() + iconSpace, 30, bounds.getWidth(), bounds.getHeight() - getAlertWindowButtonHeight() - 20);
    textLayout.draw (g, text.toFloat());
}

Alert::Alert (const juce::String& title, const juce::String& message, juce::MessageBoxIconType icon)
    : juce::AlertWindow (title, message, icon)
{
    setLookAndFeel (&look.get());
}

// The look must be detached here: the member holding it is destroyed before the base class
// destructor runs.
Alert::~Alert() { setLookAndFeel (nullptr); }

void showAlert (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                const std::vector<std::pair<juce::String, int>>& buttons, std::function<void (int)> done)
{
    auto* alert = new Alert (title, message, icon);
    // A single button is both first and last, so it takes Return and Escape alike.
    for (size_t i = 0; i < buttons.size(); ++i)
        alert->addButton (buttons[i].first, buttons[i].second, i == 0 ? juce::KeyPress (juce::KeyPress::returnKey) : juce::KeyPress(),
                          i + 1 == buttons.size() ? juce::KeyPress (juce::KeyPress::escapeKey) : juce::KeyPress());
    // The last argument makes the modal manager delete the window once it is dismissed, which is
    // why nothing here keeps or frees the pointer.
    alert->enterModalState (true, juce::ModalCallbackFunction::create ([done = std::move (done)] (int result) {
                                if (done)
                                    done (result);
                            }),
                            true);
}
} // namespace zephyramp::face
