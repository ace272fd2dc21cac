#pragma once

// Synthetic mouse, wheel and key input for the face widgets, and pixel reading of their snapshots.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace kit
{
/** One mouse button's press, drags and release on a component, as the framework delivers them.
    Positions are the component's local coordinates. */
class Mouse
{
public:
    explicit Mouse (juce::Component& target) : c (target) {}

    juce::MouseEvent event (juce::Point<float> at, juce::ModifierKeys mods, int clicks = 1, bool dragged = false) const
    {
        return { juce::Desktop::getInstance().getMainMouseSource(), at, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
                 juce::Time::getCurrentTime(), downAt, juce::Time::getCurrentTime(), clicks, dragged };
    }

    void enter() { c.mouseEnter (event ({ 1.0f, 1.0f }, {})); }
    void exit() { c.mouseExit (event ({ -50.0f, -50.0f }, {})); }

    void down (float x, float y, juce::ModifierKeys extra = {}, bool right = false)
    {
        downAt = { x, y };
        buttons = juce::ModifierKeys (extra.getRawFlags()
                                      | (right ? juce::ModifierKeys::rightButtonModifier : juce::ModifierKeys::leftButtonModifier));
        c.mouseDown (event (downAt, buttons));
    }
    void dragTo (float x, float y) { c.mouseDrag (event ({ x, y }, buttons, 1, true)); }
    void up (float x, float y)
    {
        const bool moved = juce::Point<float> (x, y) != downAt;
        c.mouseUp (event ({ x, y }, juce::ModifierKeys (buttons.getRawFlags() & ~juce::ModifierKeys::allMouseButtonModifiers), 1, moved));
    }
    void click (float x, float y, juce::ModifierKeys extra = {})
    {
        down (x, y, extra);
        up (x, y);
    }
    void doubleClick (float x, float y)
    {
        click (x, y);
        down (x, y);
        c.mouseDoubleClick (event ({ x, y }, buttons, 2));
        up (x, y);
    }
    void wheel (float deltaY, bool reversed = false)
    {
        juce::MouseWheelDetails details {};
        details.deltaY = deltaY;
        details.isReversed = reversed;
        c.mouseWheelMove (event ({ 2.0f, 2.0f }, {}), details);
    }

private:
    juce::Component& c;
    juce::Point<float> downAt;
    juce::ModifierKeys buttons;
};

inline const juce::ModifierKeys shift { juce::ModifierKeys::shiftModifier };
inline const juce::ModifierKeys ctrl { juce::ModifierKeys::ctrlModifier };

/** The component drawn alone at scale 1 onto a transparent picture. */
inline juce::Image snap (juce::Component& c) { return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f); }

/** The unpremultiplied colour of a pixel. */
inline juce::Colour at (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y); }

/** The mean of the premultiplied channels over a region, as a colour (transparent pixels count). */
inline juce::Colour mean (const juce::Image& image, juce::Rectangle<int> area)
{
    double a = 0, r = 0, g = 0, b = 0;
    int n = 0;
    area = area.getIntersection (image.getBounds());
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = juce::Colour (pixels.getPixelColour (x, y));
            const double alpha = p.getFloatAlpha();
            a += alpha;
            r += p.getFloatRed() * alpha;
            g += p.getFloatGreen() * alpha;
            b += p.getFloatBlue() * alpha;
            ++n;
        }
    if (n == 0 || a <= 0.0)
        return juce::Colours::transparentBlack;
    return juce::Colour::fromFloatRGBA (static_cast<float> (r / a), static_cast<float> (g / a), static_cast<float> (b / a),
                                        static_cast<float> (a / n));
}

/** The bounds of every pixel whose alpha is above the threshold; empty when there is none. */
inline juce::Rectangle<int> inkBounds (const juce::Image& image, int alphaAbove = 0)
{
    int left = image.getWidth(), top = image.getHeight(), right = -1, bottom = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > alphaAbove)
            {
                left = std::min (left, x);
                right = std::max (right, x);
                top = std::min (top, y);
                bottom = std::max (bottom, y);
            }
    return right < 0 ? juce::Rectangle<int>() : juce::Rectangle<int> (left, top, right - left + 1, bottom - top + 1);
}

/** Number of pixels whose alpha is above the threshold. */
inline int inkCount (const juce::Image& image, int alphaAbove = 0)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            n += image.getPixelAt (x, y).getAlpha() > alphaAbove ? 1 : 0;
    return n;
}

/** True when two pictures hold the same pixels. */
inline bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

/** Draws into a fresh transparent ARGB picture. */
template <typename Draw>
juce::Image drawn (int w, int h, Draw&& draw)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    draw (g);
    return image;
}

/** Colours equal within a tolerance per channel (alpha included). */
inline bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs (a.getAlpha() - b.getAlpha()) <= tolerance && std::abs (a.getRed() - b.getRed()) <= tolerance
           && std::abs (a.getGreen() - b.getGreen()) <= tolerance && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

/** A picture of a filled disc (for knob and lamp art), with a transparent margin. */
inline juce::Image discPicture (int size, int margin, juce::Colour colour)
{
    return drawn (size, size, [&] (juce::Graphics& g) {
        g.setColour (colour);
        g.fillEllipse (juce::Rectangle<float> (0, 0, (float) size, (float) size).reduced ((float) margin));
    });
}
} // namespace kit
