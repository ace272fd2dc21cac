/*
 * Turns the embedded font into one shared typeface and draws the panel's captions with it;
 * separately, it finds the solid part of a picture. Font bytes pass a structural check before the
 * framework sees them, and the result, null included, stays in a process-wide holder from which
 * faceFont builds its fonts. Captions run from drawPressedText through drawCaption to
 * drawOutlinedText, which paints in whatever colour is current, so the colour has to be set first.
 * The picture measurement shares nothing with the text code and keeps its result in the picture's
 * property set.
 */
#include "panel/Typography.h"

#include <FaceFontData.h>

#include <cstdint>
#include <iterator>

namespace zephyramp::face
{
namespace
{
/** Holds the face typeface until the framework shuts down, so that it is released while the font
    machinery it came from still exists. */
class TypefaceHolder final : public juce::DeletedAtShutdown
{
public:
    TypefaceHolder() : typeface (loadTypeface()) {}
    // Resets the singleton's static pointer, which would otherwise still point at the deleted
    // holder after shutdown.
    ~TypefaceHolder() override { clearSingletonInstance(); }

    // Null when loading failed. The holder is built once, so a failure is kept and not retried on
    // each faceFont call.
    juce::Typeface::Ptr typeface;

    JUCE_DECLARE_SINGLETON (TypefaceHolder, false)
};

JUCE_IMPLEMENT_SINGLETON (TypefaceHolder)

// The measured opaque bounds live in the picture's own property set under this name.
const juce::Identifier opaqueBoundsKey { "zephyramp.face.opaqueBounds" };

// Reads four bytes, most significant first, as font files store them: 00 01 00 00 gives
// 0x00010000. The caller makes sure that four bytes are there. Each byte is widened before the
// shift, since a byte of 0x80 or more shifted by 24 would not fit a signed int.
juce::uint32 bigEndian32 (const juce::uint8* p) noexcept
{
    return (juce::uint32 (p[0]) << 24) | (juce::uint32 (p[1]) << 16) | (juce::uint32 (p[2]) << 8) | juce::uint32 (p[3]);
}

/** True when the bytes hold a TrueType or OpenType font whose table directory lies inside them and
    names the tables a face needs. The framework's FreeType typeface dereferences a face that failed
    to open, so bytes that are no font must never reach it. */
bool looksLikeFont (const void* data, size_t size) noexcept
{
    const auto* bytes = static_cast<const juce::uint8*> (data);
    // The fixed header is 12 bytes long; the version and table count read below lie inside it.
    if (bytes == nullptr || size < 12)
        return false;
    const auto version = bigEndian32 (bytes);
    if (version != 0x00010000u && version != 0x74727565u /* true */ && version != 0x4f54544fu /* OTTO */)
        return false;
    // The count is a big-endian 16-bit value and each directory record takes 16 bytes, so 10
    // tables need at least 12 + 160 = 172 bytes.
    const size_t tables = (size_t (bytes[4]) << 8) | bytes[5];
    if (tables == 0 || size < 12 + 16 * tables)
        return false;

    constexpr juce::uint32 needed[] = { 0x636d6170u /* cmap */, 0x68656164u /* head */, 0x68686561u /* hhea */,
                                        0x686d7478u /* hmtx */, 0x6d617870u /* maxp */ };
    int found = 0;
    for (size_t i = 0; i < tables; ++i)
    {
        const auto* record = bytes + 12 + 16 * i;
        const auto tag = bigEndian32 (record);
        // Held in 64 bits so that the sum below cannot wrap: 0xfffffff0 + 0x20 would come out as
        // 0x10 in 32 bits and pass the size test.
        const std::uint64_t offset = bigEndian32 (record + 8), length = bigEndian32 (record + 12);
        // Has to come before the head check below, which reads four bytes at offset + 12: with the
        // table inside the data and at least 54 bytes long, that read stays in bounds.
        if (offset + length > size)
            return false;
        for (auto n : needed)
            found += tag == n ? 1 : 0;
        // The head table carries a fixed magic number.
        if (tag == 0x68656164u && (length < 54 || bigEndian32 (bytes + offset + 12) != 0x5f0f3cf5u))
            return false;
    }
    return found == static_cast<int> (std::size (needed));
}
} // namespace

juce::Typeface::Ptr loadTypeface (const void* data, size_t size)
{
    if (! looksLikeFont (data, size))
        return {};
    auto typeface = juce::Typeface::createSystemTypefaceFor (data, size);
    // The framework makes a typeface even from bytes that are no font; such a one has no name.
    if (typeface == nullptr || typeface->getName().isEmpty())
        return {};
    return typeface;
}

juce::Typeface::Ptr loadTypeface()
{
    return loadTypeface (FaceFontData::MichromaRegular_ttf, static_cast<size_t> (FaceFontData::MichromaRegular_ttfSize));
}

juce::Typeface::Ptr faceTypeface() { return TypefaceHolder::getInstance()->typeface; }

juce::Font faceFont (float height)
{
    if (auto typeface = faceTypeface())
        return juce::Font (typeface).withHeight (height);
    return juce::Font (height, juce::Font::bold);
}

juce::Font labelFont (juce::Typeface::Ptr typeface)
{
    if (typeface != nullptr)
        return juce::Font (typeface).withHeight (13.0f);
    return juce::Font (13.0f, juce::Font::bold);
}

juce::Rectangle<float> textBounds (const juce::Font& font, const juce::String& text)
{
    if (text.isEmpty())
        return {};
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    // The range 0, -1 takes in the whole line. Its baseline is at y = 0, so the box starts at a
    // negative y, above the baseline.
    return glyphs.getBoundingBox (0, -1, true);
}

void drawTrackedText (juce::Graphics& g, const juce::String& text, const juce::Font& font, int justificationFlags,
                      juce::Rectangle<float> area, float tracking)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    const int n = glyphs.getNumGlyphs();
    // Without glyphs there is no first or last one to measure from.
    if (n == 0)
        return;

    const float left = glyphs.getGlyph (0).getLeft();
    const float natural = glyphs.getGlyph (n - 1).getRight() - left;
    const float spacing = tracking * font.getHeight();
    // Only the n - 1 gaps between glyphs are widened: 4 glyphs at height 20 and tracking 0.1 add 3
    // x 2 = 6 pixels. A gap after the last glyph would push centred and right-aligned text to the
    // left.
    const float total = natural + static_cast<float> (n - 1) * spacing;

    float x = area.getX();
    // For an area at x 10 and 100 wide, a total of 60 starts at 30 when centred and at 50 when
    // right-aligned. Text wider than the area is not cut off; it then starts left of the area.
    if ((justificationFlags & juce::Justification::horizontallyCentred) != 0)
        x = area.getX() + (area.getWidth() - total) / 2.0f;
    else if ((justificationFlags & juce::Justification::right) != 0)
        x = area.getX() + area.getWidth() - total;
    // Centres the ascent-to-descent span, not the baseline: in an area 40 high at y 0, ascent 15
    // and descent 5 put the baseline at 25, so the span runs from 10 to 30.
    const float baseline = area.getY() + area.getHeight() / 2.0f + (font.getAscent() - font.getDescent()) / 2.0f;

    for (int i = 0; i < n; ++i)
        glyphs.getGlyph (i).draw (g, juce::AffineTransform::translation (x - left + static_cast<float> (i) * spacing, baseline));
}

void drawOutlinedText (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Rectangle<float> area,
                       float outlineWidth)
{
    if (outlineWidth <= 0.0f)
    {
        g.setFont (font);
        g.drawText (text, area, juce::Justification::centred, false);
        return;
    }

    juce::GlyphArrangement glyphs;
    // Cuts the line at the area's width without an ellipsis, as the plain branch does with its
    // false argument.
    glyphs.addCurtailedLineOfText (font, text, 0.0f, 0.0f, area.getWidth(), false);
    glyphs.justifyGlyphs (0, glyphs.getNumGlyphs(), area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                          juce::Justification::centred);
    juce::Path outline;
    glyphs.createPath (outline);
    g.fillPath (outline);
    // The stroke is centred on the glyph edge, so the letters grow by half the outline width on
    // each side.
    g.strokePath (outline, juce::PathStrokeType (outlineWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void drawCaption (juce::Graphics& g, const juce::String& text, juce::Colour colour, juce::Rectangle<float> area,
                  float height, float tracking, float outlineWidth)
{
    g.setColour (colour);
    drawOutlinedText (g, text, faceFont (height).withExtraKerningFactor (tracking), area, outlineWidth);
}

void drawPressedText (const Ink& ink, juce::Graphics& g, const juce::String& text, juce::Colour colour,
                      juce::Rectangle<float> area, float height, float tracking)
{
    // Both copies go down before the caption, so they show only where they stick out from under
    // it. Their alpha is scaled by the caption's, so they fade with it: a shade at 0.5 under a
    // caption at 0.4 is drawn at 0.2.
    if (! ink.shade.isTransparent())
        drawCaption (g, text, ink.shade.withMultipliedAlpha (colour.getFloatAlpha()), area.translated (0.0f, -1.0f),
                     height, tracking, ink.weight);
    if (! ink.edge.isTransparent())
        drawCaption (g, text, ink.edge.withMultipliedAlpha (colour.getFloatAlpha()), area.translated (0.0f, 1.0f),
                     height, tracking, ink.weight);
    drawCaption (g, text, colour, area, height, tracking, ink.weight);
}

void glowStroke (juce::Graphics& g, const juce::Path& path, juce::Colour colour)
{
    juce::Path stroke;
    // The line becomes a closed shape first, so that the shadow and the fill share the same
    // outline.
    juce::PathStrokeType (1.6f).createStrokedPath (stroke, path);
    juce::DropShadow (colour, 6, {}).drawForPath (g, stroke);
    g.setColour (colour.withMultipliedAlpha (0.75f));
    g.fillPath (stroke);
}

juce::Rectangle<float> measureOpaqueBounds (const juce::Image& picture)
{
    if (! picture.isValid())
        return {};
    // The limits start inverted, so the first solid pixel sets all four; right stays -1 when there
    // is none.
    int left = picture.getWidth(), top = picture.getHeight(), right = -1, bottom = -1;
    const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::readOnly);
    const bool argb = picture.getFormat() == juce::Image::ARGB;
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            // An ARGB pixel of at least 0x81000000 has an alpha above 128.
            if (argb ? *reinterpret_cast<const juce::uint32*> (pixels.getPixelPointer (x, y)) >= 0x81000000u
                     : pixels.getPixelColour (x, y).getAlpha() > 128)
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x);
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y);
            }
    if (right < 0)
        return {};
    // Right and bottom are the last solid pixels themselves, hence the + 1: columns 2 to 5 are 4
    // wide.
    return juce::Rectangle<int> (left, top, right - left + 1, bottom - top + 1).toFloat();
}

juce::Rectangle<float> opaqueBounds (const juce::Image& picture)
{
    auto* properties = picture.getProperties();
    if (properties == nullptr)
        return {};
    // Anything but a four-element array counts as not yet measured.
    if (const auto* stored = properties->getVarPointer (opaqueBoundsKey); stored != nullptr && stored->size() == 4)
        return { static_cast<float> ((*stored)[0]), static_cast<float> ((*stored)[1]), static_cast<float> ((*stored)[2]),
                 static_cast<float> ((*stored)[3]) };
    const auto bounds = measureOpaqueBounds (picture);
    // An empty result is stored too, as four zeros, so a transparent picture is not scanned again.
    properties->set (opaqueBoundsKey, juce::Array<juce::var> { bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight() });
    return bounds;
}
} // namespace zephyramp::face
