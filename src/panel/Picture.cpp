/*
 * Paints a picture in two layers: art kept in an image at physical pixel size, and live drawing
 * added over it on each paint. The image is rebuilt when the pixel scale or artKey() changes, or
 * after setKeys() clears it.
 */
#include "panel/Picture.h"

#include <cmath>

namespace zephyramp::face
{
Picture::Picture() { setInterceptsMouseClicks (false, false); }

Picture::~Picture() = default;

juce::Colour Picture::accent() const { return juce::Colour (0xffc9b8f5); }
void Picture::drawOverArt (juce::Graphics&, float) {}
void Picture::drawLive (juce::Graphics&) {}
juce::Rectangle<int> Picture::historyArea() const { return getLocalBounds(); }
int Picture::artKey() const { return 0; }

void Picture::setHistory (bool canUndo, bool canRedo, int active)
{
    if (canUndo == undoable && canRedo == redoable && active == activeRegister)
        return;
    undoable = canUndo;
    redoable = canRedo;
    activeRegister = active;
    // The cached art is kept, so whatever shows these values has to be drawn in drawLive().
    repaint (historyArea());
}

void Picture::setKeys (const KeyLayout& layout)
{
    if (layout == keys)
        return;
    keys = layout;
    cache = {};
    repaint();
}

void Picture::paint (juce::Graphics& g)
{
    const float s = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int k = artKey();
    if (cache.isNull() || std::abs (s - cacheScale) > 0.001f || k != cacheKey)
    {
        cacheScale = s;
        cacheKey = k;
        // Single-precision products to the nearest integer, ties to even.
        const int w = static_cast<int> (std::nearbyint (static_cast<float> (stageWidth) * s));
        // At scale 1.5 a side of 335 gives 502.5 and so 502 pixels, while 333 gives 499.5 and so
        // 500.
        const int h = static_cast<int> (std::nearbyint (static_cast<float> (stageHeight) * s));
        juce::Image next;
        if (w > 0 && h > 0)
        {
            next = juce::Image (juce::Image::ARGB, w, h, true);
            juce::Graphics art (next);
            // Lets the art be drawn in stage units whatever the pixel scale.
            art.addTransform (juce::AffineTransform::scale (s));
            art.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            drawingCache = true;
            drawArt (art, s);
            drawingCache = false;
            // This lands in the cached image too, but with drawingCache already false.
            drawOverArt (art, s);
        }
        cache = next;
    }
    if (cache.isValid())
        g.drawImage (cache, juce::Rectangle<float> (0.0f, 0.0f, static_cast<float> (stageWidth), static_cast<float> (stageHeight)));
    drawLive (g);
}
} // namespace zephyramp::face
