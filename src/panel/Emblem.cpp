/*
 * Turns an SVG logo into a brightness mask and paints it, tinted or glowing, at a strength that
 * follows the mouse. Mouse enter and exit set the spring's target and start a timer, whose ticks
 * move the level and ask for repaints until the spring's step ends it. Paint then uses the tinted
 * mask or a cached glow picture, made on first need from that mask. The mask cache has one slot
 * for the whole process, while an emblem holds its own glow picture.
 */
#include "panel/Emblem.h"

#include <BinaryData.h>

namespace zephyramp::face
{
namespace
{
/** The parsed logo and the last mask made from it, kept until the framework shuts down (the
    drawable is a component, which must go while the framework still runs). */
class Logo final : public juce::DeletedAtShutdown
{
public:
    Logo()
    {
        if (auto xml = juce::parseXML (juce::String::fromUTF8 (BinaryData::heronlogo_svg, BinaryData::heronlogo_svgSize)))
            drawable = juce::Drawable::createFromSVG (*xml);
    }
    // Clears the singleton's pointer, which would otherwise go on pointing at the deleted object.
    ~Logo() override { clearSingletonInstance(); }

    std::unique_ptr<juce::Drawable> drawable;
    juce::Image mask;
    float maskScale = -1.0f;
    juce::Rectangle<float> maskArea;
    bool made = false;

    JUCE_DECLARE_SINGLETON_SINGLETHREADED (Logo, false)
};

JUCE_IMPLEMENT_SINGLETON (Logo)

/** A white picture of the mask's shape on a clear picture of the given size. */
juce::Image whiteShape (const juce::Image& mask, int width, int height, juce::Point<int> at)
{
    juce::Image shape (juce::Image::ARGB, width, height, true);
    juce::Graphics g (shape);
    g.setColour (juce::Colours::white);
    g.drawImageAt (mask, at.x, at.y, true);
    return shape;
}
} // namespace

Emblem::Emblem() = default;

Emblem::~Emblem() { stopTimer(); }

void Emblem::setLook (juce::Colour lampIn, const EmblemGlow& glowIn)
{
    lamp = lampIn;
    glow = glowIn;
    glowImage = {};
    glowScale = 0.0f;
    repaint();
}

juce::Image Emblem::logoImage (float scale, juce::Rectangle<float> area)
{
    auto& logo = *Logo::getInstance();
    // Failures are kept too: made is set before the attempt, so a missing logo is not tried again
    // for the same key. Two emblems of different sizes displace each other's mask in this one
    // slot.
    if (logo.made && std::abs (logo.maskScale - scale) < 0.001f && logo.maskArea == area)
        return logo.mask;
    logo.made = true;
    logo.maskScale = scale;
    logo.maskArea = area;
    logo.mask = {};

    const int w = juce::roundToInt (scale * area.getWidth()), h = juce::roundToInt (scale * area.getHeight());
    if (logo.drawable == nullptr || w < 1 || h < 1)
        return {};

    // An uncleared RGB picture will do because it is filled with black at once. On black,
    // brightness stands for coverage: a white pixel gives 255, an untouched one 0, and a half
    // covered white edge about 128.
    juce::Image colour (juce::Image::RGB, w, h, false);
    {
        juce::Graphics g (colour);
        g.fillAll (juce::Colours::black);
        g.addTransform (juce::AffineTransform::scale (scale));
        logo.drawable->drawWithin (g, { 0.0f, 0.0f, area.getWidth(), area.getHeight() }, juce::RectanglePlacement::centred, 1.0f);
    }
    juce::Image mask (juce::Image::SingleChannel, w, h, false);
    {
        const juce::Image::BitmapData from (colour, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData to (mask, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const auto c = from.getPixelColour (x, y);
                *to.getPixelPointer (x, y) = juce::jmax (c.getRed(), c.getGreen(), c.getBlue());
            }
    }
    logo.mask = mask;
    return mask;
}

juce::Image Emblem::renderGlow (float scale)
{
    const auto mask = logoImage (scale, markArea);
    if (! mask.isValid())
        return {};

    // Simple glow: a margin of 5 units holds a blur of 4. At scale 2 that is d = 10, so an 80
    // pixel mask makes a 100 pixel picture, which paint lays over markArea expanded by the same 5.
    if (glow.centre.isTransparent())
    {
        const int d = juce::roundToInt (5.0f * scale);
        const int w = mask.getWidth() + 2 * d, h = mask.getHeight() + 2 * d;
        juce::Image picture (juce::Image::ARGB, w, h, true);
        juce::Graphics g (picture);
        juce::DropShadow (lamp.withAlpha (0.55f), juce::jmax (1, juce::roundToInt (4.0f * scale)), {})
            .drawForImage (g, whiteShape (mask, w, h, { d, d }));
        const juce::Point<float> centre (static_cast<float> (d) + static_cast<float> (mask.getWidth()) / 2.0f,
                                         static_cast<float> (d) + static_cast<float> (mask.getHeight()) / 2.0f);
        g.setGradientFill (juce::ColourGradient (lamp.interpolatedWith (juce::Colours::white, 0.45f).withAlpha (0.92f), centre,
                                                 lamp.withAlpha (0.55f),
                                                 centre - juce::Point<float> (0.0f, 0.6f * static_cast<float> (mask.getHeight())),
                                                 true));
        g.drawImageAt (mask, d, d, true);
        return picture;
    }

    // Paint works out this same rectangle for its target; if the two differ, the picture is
    // stretched out of place.
    auto area = markArea.expanded (5.0f);
    const bool withPlate = ! glow.plate.isTransparent();
    if (withPlate)
        area = area.getUnion (face.getBounds());
    const int w = juce::jmax (1, juce::roundToInt (scale * area.getWidth()));
    const int h = juce::jmax (1, juce::roundToInt (scale * area.getHeight()));
    juce::Image picture (juce::Image::ARGB, w, h, true);
    juce::Graphics g (picture);
    // Moves the area's corner to the origin, then scales: with the area at 15 and the mark at 20,
    // scale 2 puts the mark at pixel 10.
    const auto toPicture = juce::AffineTransform::translation (-area.getX(), -area.getY()).scaled (scale);

    if (withPlate)
    {
        auto plate = face;
        plate.applyTransform (toPicture);
        const auto centre = markArea.getCentre().transformedBy (toPicture);
        const auto corners = plate.getBounds();
        // The distance to the farthest corner of the plate's bounds sets the gradient's end, so
        // the colour fades across the whole plate and falls to a third of its alpha at that
        // distance.
        float reach = 0.0f;
        for (auto corner : { corners.getTopLeft(), corners.getTopRight(), corners.getBottomLeft(), corners.getBottomRight() })
            reach = juce::jmax (reach, corner.getDistanceFrom (centre));
        g.setGradientFill (juce::ColourGradient (glow.plate, centre, glow.plate.withMultipliedAlpha (1.0f / 3.0f),
                                                 centre + juce::Point<float> (reach, 0.0f), true));
        g.fillPath (plate);
    }

    const auto at = markArea.getTopLeft().transformedBy (toPicture).roundToInt();
    const auto shape = whiteShape (mask, w, h, at);
    // The shadows have no offset, so they spread evenly as glows. The radius is held to at least 1
    // pixel at small scales.
    if (! glow.innerGlow.isTransparent())
        juce::DropShadow (glow.innerGlow, juce::jmax (1, juce::roundToInt (glow.innerGlowRadius * scale)), {}).drawForImage (g, shape);
    if (! glow.outerGlow.isTransparent())
        juce::DropShadow (glow.outerGlow, juce::jmax (1, juce::roundToInt (glow.outerGlowRadius * scale)), {}).drawForImage (g, shape);
    const juce::Point<float> maskCentre (static_cast<float> (at.x) + static_cast<float> (mask.getWidth()) / 2.0f,
                                         static_cast<float> (at.y) + static_cast<float> (mask.getHeight()) / 2.0f);
    g.setGradientFill (juce::ColourGradient (glow.centre, maskCentre, glow.corner, at.toFloat(), true));
    g.drawImageAt (mask, at.x, at.y, true);
    return picture;
}

juce::Image Emblem::litImage (float scale)
{
    if (lamp.isTransparent())
        return {};
    // The scale is the sole key, so after a change of face or markArea the old picture stays until
    // setLook or a new scale replaces it.
    if (glowImage.isValid() && std::abs (glowScale - scale) < 0.001f)
        return glowImage;
    glowImage = renderGlow (scale);
    glowScale = scale;
    return glowImage;
}

void Emblem::mouseEnter (const juce::MouseEvent&)
{
    light.target = 1.0f;
    startTimerHz (60);
}

void Emblem::mouseExit (const juce::MouseEvent&)
{
    light.target = 0.0f;
    startTimerHz (60);
}

void Emblem::mouseUp (const juce::MouseEvent& e)
{
    // The event is relative to this component and face to the parent, so the position is added. A
    // press released outside the face does not click.
    const auto inParent = e.position + getPosition().toFloat();
    if (onClick && face.contains (inParent, 1.0f))
        onClick();
}

bool Emblem::hitTest (int x, int y)
{
    return face.contains (static_cast<float> (x + getX()), static_cast<float> (y + getY()), 1.0f);
}

void Emblem::timerCallback()
{
    if (light.step (1.0f / 60.0f))
        stopTimer();
    repaint();
}

void Emblem::paint (juce::Graphics& g)
{
    const float lit = clampUnit (light.level);
    // Below about one step in 255 nothing would show; leaving early also means that paint makes no
    // mask or glow before the first hover.
    if (lit < 0.004f)
        return;
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto toLocal = -getPosition().toFloat();

    if (lamp.isTransparent())
    {
        const auto mask = logoImage (scale, markArea);
        if (! mask.isValid())
            return;
        g.setColour (juce::Colour (0xff4a36a2).withMultipliedAlpha (0.5f * lit));
        g.drawImage (mask, markArea.translated (toLocal.x, toLocal.y), juce::RectanglePlacement::stretchToFit, true);
        return;
    }

    const auto rendering = litImage (scale);
    if (! rendering.isValid())
        return;
    auto target = markArea.expanded (5.0f);
    if (! glow.centre.isTransparent() && ! glow.plate.isTransparent())
        target = target.getUnion (face.getBounds());
    // The fade is applied to the finished picture, so a frame needs one image draw and no new
    // blur.
    g.setOpacity (lit);
    g.drawImage (rendering, target.translated (toLocal.x, toLocal.y), juce::RectanglePlacement::stretchToFit, false);
}
} // namespace zephyramp::face
