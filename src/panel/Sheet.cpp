/*
 * Shows one panel in the middle of a dimmed area, inside a frame drawn around it. Escape or a
 * click outside the frame calls onDismiss; the sheet does not remove itself. The panel is centred
 * again whenever the sheet or the panel changes size.
 */
#include "panel/Sheet.h"

#include "panel/Typography.h"

namespace zephyramp::face
{
Sheet::Sheet (std::unique_ptr<juce::Component> panel) : content (std::move (panel))
{
    setWantsKeyboardFocus (true);
    if (content != nullptr)
    {
        content->setWantsKeyboardFocus (true);
        addAndMakeVisible (*content);
    }
}

Sheet::~Sheet()
{
    content.reset(); // the panel goes first, then the dismiss function
    onDismiss = nullptr;
}

juce::Rectangle<int> Sheet::frameArea() const
{
    const int cw = content != nullptr ? content->getWidth() : 0, ch = content != nullptr ? content->getHeight() : 0;
    // The frame leaves 12 pixels on each side: a 400 x 300 panel in a 1000 x 700 sheet gets a 424
    // x 324 frame at (288, 188).
    return { (getWidth() - (cw + 24)) / 2, (getHeight() - (ch + 24)) / 2, cw + 24, ch + 24 };
}

void Sheet::centreContent()
{
    if (content != nullptr)
        content->setTopLeftPosition ((getWidth() - content->getWidth()) / 2, (getHeight() - content->getHeight()) / 2);
}

void Sheet::mouseDown (const juce::MouseEvent& e)
{
    // The frame's margin counts as inside, so a click just beside the panel does not dismiss it.
    if (! frameArea().contains (e.getPosition()) && onDismiss)
        onDismiss();
}

void Sheet::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha (0.22f));
    const auto frame = frameArea().toFloat();
    g.setColour (juce::Colour (0xff0b0a12));
    g.fillRoundedRectangle (frame, 8.0f);
    g.setColour (violet.withAlpha (0.7f));
    g.drawRoundedRectangle ({ frame.getX() + 0.6f, frame.getY() + 0.6f, juce::jmax (0.0f, frame.getWidth() - 1.2f),
                              juce::jmax (0.0f, frame.getHeight() - 1.2f) },
                            8.0f, 1.2f);
}

bool Sheet::keyPressed (const juce::KeyPress& key)
{
    // Escape with a modifier is left for other components to handle.
    if (key.getKeyCode() != juce::KeyPress::escapeKey || key.getModifiers().isAnyModifierKeyDown())
        return false;
    if (onDismiss)
        onDismiss();
    return true;
}

void Sheet::resized() { centreContent(); }

void Sheet::childBoundsChanged (juce::Component*)
{
    // Moving the panel calls this method again; by then the position is unchanged, so the
    // recursion ends.
    centreContent();
    // The sheet itself draws the frame, whose size follows the panel.
    repaint();
}
} // namespace zephyramp::face
