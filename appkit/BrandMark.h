#pragma once

// The lock-up at the top of the about panel: the maker's logo, the maker's name over the
// product's name in the face typeface, and the product's mark. Message thread.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

namespace brightloom::appkit::chrome
{
/** The typeface at a height; without one the framework's default font in bold, as the face's own
    fonts fall back. */
juce::Font brandFont (const juce::Typeface::Ptr& typeface, float height);

/** The bounds of the ink of the text laid out as one line at the origin: y is negative above the
    baseline. Empty for a text without ink. */
juce::Rectangle<float> inkBounds (const juce::Font& font, const juce::String& text);

/** Fills the glyphs of the text in brandFont of the size, the left edge of their ink at x and their
    baseline at the given y. */
void drawInkText (juce::Graphics& g, const juce::Typeface::Ptr& typeface, const juce::String& text, juce::Colour colour,
                  float size, float x, float baseline);

/** The built-in logo in a tint. White gives the logo as drawn; any other tint replaces its three
    fills: white by the tint, 0xff999999 by the tint's red, green and blue times 0.8 and 0xff444444
    by them times 0.45, each with the tint's alpha. Each tint is made once and kept until the
    framework shuts down; null when the logo does not parse. */
const juce::Drawable* logoDrawable (juce::Colour tint);

/** A clickable mark of the panel's header: what the panel places and asks for its width. */
class BlisterMark : public juce::Component
{
public:
    ~BlisterMark() override = default;

    /** The width the content wants at a height, the inset not included. */
    virtual float idealWidth (float height) const = 0;

    /** Left offset of the content inside the component; 47 when unset. */
    std::optional<float> inset;
    juce::Colour firstColour { juce::Colours::white }, secondColour { juce::Colours::white };
    /** Opens the page on a click; by default in the browser. */
    std::function<void (const juce::URL&)> openPage;
    /** Told when the mouse enters (true) or leaves (false). */
    std::function<void (bool)> onHover;

protected:
    BlisterMark();
};

class BrandMark final : public BlisterMark
{
public:
    /** Paints the product's mark in its square; the flag says whether the mouse is over the mark. */
    using Painter = std::function<void (juce::Graphics&, juce::Rectangle<float> square, bool hover)>;

    /** Where everything goes at one height. */
    struct Layout
    {
        juce::Rectangle<float> logo, mark;
        float textX = 0, textTop = 5, firstSize = 0, secondSize = 0, widthRatio = 0, factor = 0;
        int clampKind = 0;  // 0 within limits, 1 raised to 0.9, 2 lowered to spread
        float firstWidth = 0, secondWidth = 0, firstBaseline = 0, secondBaseline = 0;
        bool valid = false;
    };

    /** The two lines (every "'" shown as "’"), measured once here at height 100 in brandFont of
        the typeface. */
    BrandMark (const juce::String& firstLine, const juce::String& secondLine, juce::Typeface::Ptr typeface = nullptr);

    Layout layout (float height) const;
    float idealWidth (float height) const override;

    const juce::String& firstLine() const noexcept { return first; }
    const juce::String& secondLine() const noexcept { return second; }
    bool isHovered() const noexcept { return hover; }

    std::optional<juce::Colour> firstHoverColour, secondHoverColour;
    juce::Colour logoColour { juce::Colours::white };
    juce::String pageAddress;
    Painter painter;
    /** Logo and text only, closer together, without the product's mark. */
    int compact = 0;
    /** Upper bound of the second line's size relative to the first. */
    float spread = 1.6f;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    /** A line's ink at height 100: width, ascent above and descent below the baseline. */
    struct Ink
    {
        float width = 0, ascent = 0, descent = 0;
    };
    static Ink measure (const juce::Font& font, const juce::String& text);

    juce::Typeface::Ptr typeface;
    juce::String first, second;
    Ink firstInk, secondInk;
    float capRatio = 0, descentRatio = 0;
    bool hover = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrandMark)
};

/** The text with every "'" replaced by the typographic "’". */
juce::String curlApostrophes (const juce::String& text);
} // namespace brightloom::appkit::chrome
