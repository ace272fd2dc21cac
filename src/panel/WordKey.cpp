/*
 * A text button that can replace its label with a short message for a while. say stores the word
 * and starts the timer, whose callback clears it so that paint falls back to the label. The mouse
 * and enablement handlers only update state and repaint, apart from a release inside the key,
 * which runs onClick.
 */
#include "panel/WordKey.h"

#include "panel/Typography.h"

namespace zephyramp::face::panel
{
WordKey::WordKey (juce::String labelIn) : label (std::move (labelIn))
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

WordKey::~WordKey() { stopTimer(); }

void WordKey::say (const juce::String& word, int milliseconds)
{
    said = word;
    repaint();
    // A second call replaces the word and restarts the countdown. The minimum of 1 makes a zero or
    // negative duration still end in timerCallback.
    startTimer (juce::jmax (1, milliseconds));
}

void WordKey::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void WordKey::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    repaint();
}

void WordKey::mouseUp (const juce::MouseEvent& e)
{
    // Dragging off the key before letting go cancels the click.
    if (isEnabled() && getLocalBounds().contains (e.getPosition()) && onClick)
        onClick();
}

void WordKey::enablementChanged()
{
    setMouseCursor (isEnabled() ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void WordKey::timerCallback()
{
    // The timer repeats by itself; stopping it makes each message a single countdown.
    stopTimer();
    said.clear();
    repaint();
}

void WordKey::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    // The inset is half the 1.2 border stroke, which keeps the border inside the component.
    const auto r = juce::Rectangle<float> (bounds.getX() + 0.6f, bounds.getY() + 0.6f, juce::jmax (0.0f, bounds.getWidth() - 1.2f),
                                           juce::jmax (0.0f, bounds.getHeight() - 1.2f));
    const bool enabled = isEnabled();
    // hovered keeps tracking the pointer while the key is disabled, so enabling it under the
    // pointer lights it at once.
    const bool hover = enabled && hovered;

    if (hover)
    {
        g.setColour (violet.withAlpha (0.18f));
        g.fillRoundedRectangle (r, 5.0f);
    }
    if (accent)
        g.setColour (saffron.withAlpha (hover ? 1.0f : 0.85f));
    else
        g.setColour (violet.withAlpha (hover ? 0.9f : (enabled ? 0.55f : 0.22f)));
    g.drawRoundedRectangle (r, 5.0f, 1.2f);

    const juce::Colour words (0xffc9b8f5);
    // A message or the accent outranks both the hover and the disabled colour.
    if (said.isNotEmpty() || accent)
        g.setColour (saffron);
    else if (hover)
        g.setColour (juce::Colour (0xffece9f6));
    else if (! enabled)
        g.setColour (words.withAlpha (0.45f * 0.7f));
    else
        g.setColour (words.withAlpha (0.85f));
    g.setFont (faceFont (13.0f).withExtraKerningFactor (0.08f));
    g.drawText ((said.isNotEmpty() ? said : label).toUpperCase(), bounds, juce::Justification::centred, true);
}
} // namespace zephyramp::face::panel
