#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace zephyramp::face
{
/** A light that follows a level 0..1 with peak hold and a linear fade: on a 30 Hz timer it holds
    the highest level seen for holdMs, fades it to nothing over fadeMs and never shows less than
    the level now. Drawn from its picture, or as a glowing dot of `size`. Takes no clicks. The
    console's clip lamps hold 1000 and fade 500 ms, the gate lamp 150 and 350, the limiter's 300
    and 400. Message thread. */
class Lamp : public juce::Component,
             public juce::Timer
{
public:
    /** The picture is not owned and may be null; the fade is at least 1 ms. */
    Lamp (const juce::Image* picture, std::function<float()> level, double holdMs, double fadeMs);
    ~Lamp() override;

    float size = 0.0f; // the dot's diameter without a picture
    juce::Colour colour { 0x00000000u };
    std::function<float()> level;

    float getBrightness() const noexcept { return brightness; }

    void paint (juce::Graphics&) override;
    void timerCallback() override;

private:
    const juce::Image* picture;
    double holdMs, fadeMs;
    float peak = 0.0f;
    float brightness = 0.0f;
    double peakTime = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Lamp)
};
} // namespace zephyramp::face
