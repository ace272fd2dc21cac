/*
 * Draws a clickable mark: a logo, two lines of text and, unless compact, a painted square on the
 * right. The constructor measures both lines once at font size 100; layout() scales those measures
 * to a height, and paint() and idealWidth() both go through it, so the width asked for follows
 * what is drawn. Text is filled as glyph outlines and placed by its ink, not by font metrics.
 * Tinted logos come from one cache without a lock.
 */
#include "appkit/BrandMark.h"

#include "appkit/OpenLink.h"

#include <BinaryData.h>

#include <cmath>
#include <map>

namespace brightloom::appkit::chrome
{
namespace
{
/** The parsed logo and its tinted copies. Drawables are components, which must go while the
    framework still runs, so the cache is deleted at its shutdown. */
class LogoCache final : public juce::DeletedAtShutdown
{
public:
    LogoCache()
    {
        // When the SVG does not parse, base stays null and paint() leaves the logo out.
        if (auto xml = juce::parseXML (juce::String::fromUTF8 (BinaryData::heronlogo_svg, BinaryData::heronlogo_svgSize)))
            base = juce::Drawable::createFromSVG (*xml);
    }
    ~LogoCache() override { clearSingletonInstance(); }

    std::unique_ptr<juce::Drawable> base;
    // Keyed by the tint's ARGB value. Each copy has its own heap block, so pointers given out by
    // logoDrawable() survive later insertions.
    std::map<juce::uint32, std::unique_ptr<juce::Drawable>> tinted;

    JUCE_DECLARE_SINGLETON_SINGLETHREADED (LogoCache, false)
};

JUCE_IMPLEMENT_SINGLETON (LogoCache)

juce::uint8 scaled (juce::uint8 channel, float factor) { return static_cast<juce::uint8> (juce::roundToInt (channel * factor)); }

juce::Colour tinted (juce::Colour tint, float factor)
{
    return juce::Colour (scaled (tint.getRed(), factor), scaled (tint.getGreen(), factor), scaled (tint.getBlue(), factor),
                         tint.getAlpha());
}

/** Replaces the logo's three fills in every shape of the drawable, each shape once. */
void recolour (juce::Drawable& drawable, juce::Colour tint)
{
    // Matches exact ARGB values only. Must run once per copy: with the tint 0xff999999, white
    // becomes 0xff999999, which a second pass would darken again.
    const auto map = [tint] (juce::Colour c) {
        switch (c.getARGB())
        {
            case 0xffffffffu: return tint;
            case 0xff999999u: return tinted (tint, 0.8f);
            case 0xff444444u: return tinted (tint, 0.45f);
            default: return c;
        }
    };
    if (auto* shape = dynamic_cast<juce::DrawableShape*> (&drawable))
    {
        if (const auto fill = shape->getFill(); fill.isColour())
            shape->setFill (map (fill.colour));
        if (const auto stroke = shape->getStrokeFill(); stroke.isColour())
            shape->setStrokeFill (map (stroke.colour));
    }
    for (auto* child : drawable.getChildren())
        if (auto* inner = dynamic_cast<juce::Drawable*> (child))
            recolour (*inner, tint);
}

juce::Path glyphPath (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    juce::Path path;
    glyphs.createPath (path);
    return path;
}
} // namespace

juce::String curlApostrophes (const juce::String& text) { return text.replace ("'", juce::String::fromUTF8 ("\xe2\x80\x99")); }

juce::Font brandFont (const juce::Typeface::Ptr& typeface, float height)
{
    if (typeface != nullptr)
        return juce::Font (typeface).withHeight (height);
    return juce::Font (height, juce::Font::bold);
}

juce::Rectangle<float> inkBounds (const juce::Font& font, const juce::String& text) { return glyphPath (font, text).getBounds(); }

void drawInkText (juce::Graphics& g, const juce::Typeface::Ptr& typeface, const juce::String& text, juce::Colour colour,
                  float size, float x, float baseline)
{
    const auto path = glyphPath (brandFont (typeface, size), text);
    g.setColour (colour);
    // Subtracting the path's left edge removes the first glyph's side bearing: ink that starts at
    // 3 moves by 97 to reach an x of 100.
    g.fillPath (path, juce::AffineTransform::translation (x - path.getBounds().getX(), baseline));
}

const juce::Drawable* logoDrawable (juce::Colour tint)
{
    auto& cache = *LogoCache::getInstance();
    if (cache.base == nullptr || tint == juce::Colours::white)
        return cache.base.get();

    auto& copy = cache.tinted[tint.getARGB()];
    if (copy == nullptr)
    {
        copy = cache.base->createCopy();
        recolour (*copy, tint);
    }
    return copy.get();
}

//==============================================================================
BlisterMark::BlisterMark() : openPage ([] (const juce::URL& page) { openInBrowser (page); })
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

BrandMark::Ink BrandMark::measure (const juce::Font& font, const juce::String& text)
{
    // y grows downwards, so ink from -72 to 20 gives ascent 72 and descent 20. Ink that ends above
    // the baseline gets descent 0.
    const auto ink = inkBounds (font, text);
    return { ink.getWidth(), -ink.getY(), juce::jmax (0.0f, ink.getBottom()) };
}

BrandMark::BrandMark (const juce::String& firstLine, const juce::String& secondLine, juce::Typeface::Ptr face)
    : typeface (std::move (face)), first (curlApostrophes (firstLine)), second (curlApostrophes (secondLine))
{
    const auto font = brandFont (typeface, 100.0f);
    firstInk = measure (font, first);
    secondInk = measure (font, second);
    // Tallest and deepest ink of sample letters as fractions of the font size. They set the first
    // line's size in layout(), whatever the two texts say.
    capRatio = -inkBounds (font, juce::String::fromUTF8 ("Hbdfhklt\xe2\x80\x99")).getY() / 100.0f;
    descentRatio = inkBounds (font, "gjpqy").getBottom() / 100.0f;
}

// Each early return leaves valid false, though the factor fields may already be filled, so callers
// must test valid first.
BrandMark::Layout BrandMark::layout (float height) const
{
    Layout out;
    const float left = inset.value_or (47.0f);

    const auto finite = [] (float v) { return std::isfinite (v) && std::abs (v) < 1e30f; };
    for (const float v : { capRatio, descentRatio, spread, firstInk.width, firstInk.ascent, firstInk.descent, secondInk.width,
                           secondInk.ascent, secondInk.descent })
        if (! finite (v))
            return out;
    if (! (capRatio > 0 && descentRatio >= 0 && spread >= 0.9f && firstInk.width > 0 && secondInk.width > 0
           && firstInk.ascent > 0 && secondInk.ascent > 0 && secondInk.descent >= 0))
        return out;

    const float avail = height - 11.0f;
    // Written as a negation so that a NaN height is refused too.
    if (! (avail > 0))
        return out;

    // Height needed per unit of the first line's size when the second line is at its upper bound,
    // with a gap of 0.3. For capRatio 0.75, descentRatio 0.25 and spread 1.6 it is 1.6 + 0.75 +
    // 0.3 = 2.65; a height of 64 leaves 53, so s1 is 20.
    const float unit = (capRatio + descentRatio) * spread + capRatio + 0.3f;
    const float s1 = avail / unit;
    if (! (s1 > 0 && std::isfinite (s1)))
        return out;

    // This ratio makes both lines equally wide: ink widths 300 and 250 give 1.2, and sizes 20 and
    // 24 both come to 60. Outside 0.9 to spread it is clamped and the widths differ.
    out.widthRatio = firstInk.width / secondInk.width;
    out.factor = out.widthRatio;
    if (out.factor > spread)
    {
        out.factor = spread;
        out.clampKind = 2;
    }
    else if (out.factor < 0.9f)
    {
        out.factor = 0.9f;
        out.clampKind = 1;
    }
    const float s2 = s1 * out.factor;

    const float used = (0.3f + firstInk.ascent / 100.0f) * s1 + (secondInk.ascent / 100.0f + secondInk.descent / 100.0f) * s2;
    // Ink taller than the sample letters, such as an accented capital, can overrun the space. The
    // small tolerance absorbs float rounding when the lines fill it exactly.
    if (used > 1.00001f * avail || unit * s1 > 1.00001f * avail)
        return out;

    out.firstSize = s1;
    out.secondSize = s2;
    out.firstWidth = firstInk.width * s1 / 100.0f;
    out.secondWidth = secondInk.width * s2 / 100.0f;
    // Centres the ink in avail. With ascents of 75 and a second descent of 25, the example uses 45
    // of 53, so the baselines are 19 and 43, counted from textTop.
    out.firstBaseline = (avail - used) / 2.0f + firstInk.ascent / 100.0f * s1;
    out.secondBaseline = out.firstBaseline + 0.3f * s1 + secondInk.ascent / 100.0f * s2;
    out.logo = { left, 5.0f, avail, avail };
    out.textX = avail + left + (compact != 0 ? 10.0f : 18.0f);
    out.mark = compact != 0 ? out.logo
                            : juce::Rectangle<float> (out.textX + juce::jmax (out.firstWidth, out.secondWidth) + 18.0f, 5.0f, avail, avail);
    out.valid = true;
    return out;
}

float BrandMark::idealWidth (float height) const
{
    const auto l = layout (height);
    const float text = l.valid ? juce::jmax (l.firstWidth, l.secondWidth) + 2.0f : 0.0f;
    const float a = juce::jmax (height - 11.0f, 0.0f);
    // Adds up the same gaps as layout(): at height 64 with text 60 wide, 71 * 2 + 62 = 204, or 125
    // when compact.
    return compact != 0 ? std::ceil (a + 10.0f + text) : std::ceil ((a + 18.0f) * 2.0f + text);
}

void BrandMark::mouseEnter (const juce::MouseEvent&)
{
    if (! hover)
    {
        hover = true;
        repaint();
        if (onHover)
            onHover (true);
    }
}

void BrandMark::mouseExit (const juce::MouseEvent&)
{
    if (hover)
    {
        hover = false;
        repaint();
        if (onHover)
            onHover (false);
    }
}

void BrandMark::mouseUp (const juce::MouseEvent& e)
{
    // The release goes to the component that was pressed, wherever the mouse is by then, so
    // dragging off before letting go cancels the click.
    if (getLocalBounds().contains (e.getPosition()) && openPage)
        openPage (juce::URL (pageAddress));
}

void BrandMark::paint (juce::Graphics& g)
{
    const auto l = layout (static_cast<float> (getHeight()));
    if (! l.valid)
        return;

    if (const auto* logo = logoDrawable (logoColour))
        logo->drawWithin (g, l.logo, juce::RectanglePlacement::centred, 1.0f);
    if (painter && compact == 0)
        painter (g, l.mark, hover);

    const auto firstInkColour = hover ? firstHoverColour.value_or (firstColour.brighter (0.3f)) : firstColour;
    const auto secondInkColour = hover ? secondHoverColour.value_or (secondColour.brighter (0.3f)) : secondColour;
    drawInkText (g, typeface, first, firstInkColour, l.firstSize, l.textX, l.firstBaseline + l.textTop);
    drawInkText (g, typeface, second, secondInkColour, l.secondSize, l.textX, l.secondBaseline + l.textTop);
}
} // namespace brightloom::appkit::chrome
