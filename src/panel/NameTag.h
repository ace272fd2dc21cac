#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zephyramp::face
{
/** The callout bubble that names a control for a moment: the text in the face font centred above
    a point, kept inside the parent. Message thread. */
class NameTag : public juce::Component
{
public:
    NameTag();
    ~NameTag() override;

    /** Shows the text centred on the point (parent coordinates) and 18 units above it to 18 below;
        an empty text hides the tag and keeps its bounds. */
    void say (const juce::String& text, juce::Point<float> at);
    const juce::String& getText() const noexcept { return text; }

    void paint (juce::Graphics& g) override;

    static constexpr float textHeight = 21.2265625f;

private:
    juce::String text;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NameTag)
};
} // namespace zephyramp::face
