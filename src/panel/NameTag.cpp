/*
 * Sizes a small text bubble to its caption, centres it on a given point and paints it. say() does
 * the measuring and placing, and paint() draws into whatever bounds it left, so text height and
 * the 0.06 spacing must agree in both.
 */
#include "panel/NameTag.h"

#include "panel/Typography.h"

#include <cmath>

namespace zephyramp::face
{
NameTag::NameTag() { setInterceptsMouseClicks (false, false); }

NameTag::~NameTag() = default;

void NameTag::say (const juce::String& newText, juce::Point<float> at)
{
    text = newText;
    setVisible (text.isNotEmpty());
    if (text.isEmpty())
        return;

    const float w = textBounds (faceFont (textHeight).withExtraKerningFactor (0.06f), text).getWidth() + 30.0f;
    const float left = at.x - w / 2.0f - 2.0f, top = at.y - 18.0f;
    // The box has 2 pixels around the bubble. A text 70 wide at (200, 100) gives w = 100 and a box
    // from 148 to 252 and 82 to 118.
    const float right = left + juce::jmax (w + 4.0f, 0.0f), bottom = top + 36.0f;
    auto bounds = juce::Rectangle<int>::leftTopRightBottom (static_cast<int> (std::floor (left)), static_cast<int> (std::floor (top)),
                                                           static_cast<int> (std::ceil (right)), static_cast<int> (std::ceil (bottom)));
    // Near an edge the tag is shifted inside the parent and is then no longer centred on the
    // point.
    if (auto* parent = getParentComponent())
        bounds = bounds.constrainedWithin (parent->getLocalBounds());
    setBounds (bounds);
    repaint();
}

void NameTag::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto inner = juce::Rectangle<float> (bounds.getX() + 2.0f, bounds.getY() + 2.0f, juce::jmax (0.0f, bounds.getWidth() - 4.0f),
                                               juce::jmax (0.0f, bounds.getHeight() - 4.0f));
    g.setColour (juce::Colour (0xe8050509));
    g.fillRoundedRectangle (inner, 6.0f);
    g.setColour (violet.withAlpha (0.7f));
    g.drawRoundedRectangle (inner, 6.0f, 1.2f);
    drawCaption (g, text, juce::Colour (0xffece9f6), inner, textHeight, 0.06f, 0.0f);
}
} // namespace zephyramp::face
