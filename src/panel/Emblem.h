#pragma once

#include "panel/Spring.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace zephyramp::face
{
/** The colours of an emblem's full glow; a transparent `centre` selects the simple glow. */
struct EmblemGlow
{
    juce::Colour centre { 0x00000000u }, corner { 0x00000000u }, outerGlow { 0x00000000u };
    float outerGlowRadius = 1.5f;
    juce::Colour innerGlow { 0x00000000u };
    float innerGlowRadius = 4.0f;
    juce::Colour plate { 0x00000000u };
};

/** The maker's emblem: the logo drawn as a mark that lights up while the mouse is over the face
    (a spring of stiffness 220 and damping 30 on a 60 Hz timer). Its face and mark area are in the
    parent's coordinates. With a transparent lamp it draws only the tinted logo; otherwise a glow
    rendered once per display scale. Message thread. */
class Emblem : public juce::Component,
               public juce::Timer
{
public:
    Emblem();
    ~Emblem() override;

    std::function<void()> onClick;
    juce::Path face;                   // hit area and plate of the full glow (parent coordinates)
    juce::Rectangle<float> markArea;   // where the logo is drawn (parent coordinates)

    /** Sets the lamp and glow colours; drops the cached rendering and repaints. */
    void setLook (juce::Colour lamp, const EmblemGlow& glow);
    juce::Colour getLamp() const noexcept { return lamp; }
    const EmblemGlow& getGlow() const noexcept { return glow; }
    float lightLevel() const noexcept { return light.level; }
    float stiffness() const noexcept { return light.stiffness; }
    float damping() const noexcept { return light.damping; }

    /** The process-wide logo mask for a pixel scale and a rectangle: a single-channel picture of
        the logo fitted into the rectangle, remade only when the scale moves by 0.001 or more or
        the rectangle changes; invalid when the logo cannot be drawn or the area is below a pixel. */
    static juce::Image logoImage (float scale, juce::Rectangle<float> area);

    /** The emblem's glow rendering at a pixel scale, cached between calls at the same scale;
        invalid with a transparent lamp or without a logo mask. */
    juce::Image litImage (float scale);

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

private:
    juce::Image renderGlow (float scale);

    Spring light { 220.0f, 30.0f };
    juce::Colour lamp { 0x00000000u };
    EmblemGlow glow;
    juce::Image glowImage;
    float glowScale = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Emblem)
};
} // namespace zephyramp::face
