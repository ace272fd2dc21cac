/*
 * Checks the loading of the embedded typeface, the helpers that draw text and lines, and the
 * measuring of a picture's opaque area. Drawings are rendered into small images and judged by ink
 * bounds, pixel counts and colours. Where possible a test draws the same text twice with one
 * argument changed and compares the two, which keeps it independent of exact glyph shapes.
 * Tolerances of a pixel or so allow for antialiasing.
 */
#include "KitTestSupport.h"

#include "panel/Typography.h"

#include <FaceFontData.h>

#include <gtest/gtest.h>

#include <vector>

namespace face = zephyramp::face;

TEST (FaceTypography, TheEmbeddedTypefaceIsMichromaAndMeasuresWithItsOwnAdvances)
{
    auto typeface = face::faceTypeface();
    // Stops the test here, because the next line would dereference a null pointer.
    ASSERT_NE (typeface, nullptr);
    EXPECT_EQ (typeface->getName(), "Michroma");
    EXPECT_EQ (face::faceTypeface(), typeface); // made once

    // Advances from the font file (units per em 2048, ascender 2368, descender -544): "BASS" is
    // 8572 units wide, so 8572 / 2912 of the font height.
    const auto font = face::faceFont (100.0f);
    EXPECT_EQ (font.getTypefaceName(), "Michroma");
    // JUCE's font height spans ascender to descender, 2368 + 544 = 2912 units, not the em of 2048.
    // At height 100 the word is therefore about 294.37 pixels wide.
    EXPECT_NEAR (font.getStringWidthFloat ("BASS"), 100.0f * 8572.0f / 2912.0f, 0.05f);
    EXPECT_NEAR (face::textBounds (font, "BASS").getWidth(), font.getStringWidthFloat ("BASS"), 0.05f);
    EXPECT_TRUE (face::textBounds (font, "").isEmpty());
    // Latin Extended letters come from the font too (the two subsets were merged): their advances
    // are the file's (r with caron 986 units, L with stroke 1664).
    EXPECT_NEAR (font.getStringWidthFloat (juce::String::charToString (0x0159)), 100.0f * 986.0f / 2912.0f, 0.05f);
    EXPECT_NEAR (font.getStringWidthFloat (juce::String::charToString (0x0141)), 100.0f * 1664.0f / 2912.0f, 0.05f);

    const auto label = face::labelFont (typeface);
    EXPECT_FLOAT_EQ (label.getHeight(), 13.0f);
    EXPECT_EQ (label.getTypefaceName(), "Michroma");
}

TEST (FaceTypography, BytesThatAreNoFontGiveNoTypefaceAndTheFallbackIsBold)
{
    const char junk[] = "this is not a font file at all, only text";
    // Bad data is reported by a null result, which callers have to check. The null pointer with
    // size 0 below is handled the same way.
    EXPECT_EQ (face::loadTypeface (junk, sizeof (junk)), nullptr);
    EXPECT_EQ (face::loadTypeface (nullptr, 0), nullptr);

    // The real file cut short, or with its head table damaged, is refused before it reaches FreeType.
    const auto& font = *static_cast<const juce::uint8*> (static_cast<const void*> (FaceFontData::MichromaRegular_ttf));
    const auto size = static_cast<size_t> (FaceFontData::MichromaRegular_ttfSize);
    // Loading the whole file first shows that the refusals below come from the damage and not from
    // how the bytes are passed in.
    EXPECT_NE (face::loadTypeface (&font, size), nullptr);
    EXPECT_EQ (face::loadTypeface (&font, size / 2), nullptr);
    EXPECT_EQ (face::loadTypeface (&font, 40), nullptr);
    // A writable copy, since the embedded data is constant. Its length stays the same, so the
    // damage is found by content and not by size.
    std::vector<juce::uint8> damaged (&font, &font + size);
    // Searches for the fixed magic number of a TrueType head table and breaks its first byte.
    // Writing i + 4 on the left avoids the wrap-around that size() - 4 would give for a very short
    // unsigned size.
    for (size_t i = 0; i + 4 <= damaged.size(); ++i)
        if (damaged[i] == 0x5f && damaged[i + 1] == 0x0f && damaged[i + 2] == 0x3c && damaged[i + 3] == 0xf5)
            damaged[i] = 0;
    EXPECT_EQ (face::loadTypeface (damaged.data(), damaged.size()), nullptr);

    // With no typeface the label font still works: it turns bold and keeps the height of 13, so
    // layouts need not change.
    const auto fallback = face::labelFont (nullptr);
    EXPECT_TRUE (fallback.isBold());
    EXPECT_FLOAT_EQ (fallback.getHeight(), 13.0f);
}

TEST (FaceTypography, TrackedTextSpacesGlyphsByTrackingTimesHeight)
{
    const auto font = face::faceFont (20.0f);
    const juce::Rectangle<float> area (10, 0, 380, 40);
    auto draw = [&] (const juce::String& text, int flags, float tracking) {
        return kit::drawn (400, 40, [&] (juce::Graphics& g) {
            g.setColour (juce::Colours::white);
            face::drawTrackedText (g, text, font, flags, area, tracking);
        });
    };

    EXPECT_EQ (kit::inkCount (draw ("", 33, 0.5f)), 0);
    // A gap added after the last glyph would be 0.8 x 20 = 16 pixels and would shift the centred
    // letter by 8, so identical pixels rule it out.
    EXPECT_TRUE (kit::samePixels (draw ("W", 36, 0.0f), draw ("W", 36, 0.8f))); // one glyph: no tracking

    struct Case { int flags; const char* anchored; };
    // The flags are juce::Justification values: 32 centres vertically, and 1, 2 or 4 is added for
    // left, right or horizontal centre.
    for (const Case c : { Case { 33, "left" }, Case { 34, "right" }, Case { 36, "centre" } })
    {
        const auto plain = kit::inkBounds (draw ("AMP", c.flags, 0.0f));
        const auto tracked = kit::inkBounds (draw ("AMP", c.flags, 0.25f));
        // Three glyphs: two gaps of 0.25 x 20 pixels.
        EXPECT_NEAR (tracked.getWidth() - plain.getWidth(), 10, 1) << c.anchored;
        // Tracking must not move the anchored side. The extra 10 pixels go to the right of
        // left-aligned text, to the left of right-aligned text, and 5 to each side of centred
        // text.
        if (c.flags == 33)
        {
            EXPECT_NEAR (tracked.getX(), plain.getX(), 1);
        }
        else if (c.flags == 34)
        {
            EXPECT_NEAR (tracked.getRight(), plain.getRight(), 1);
        }
        else
        {
            EXPECT_NEAR (tracked.getCentreX(), plain.getCentreX(), 1);
        }
        // Vertically centred on the area whatever the justification.
        EXPECT_NEAR (plain.getCentreY(), 20, 3) << c.anchored;
    }
    // Left-aligned text starts at the area's left edge.
    EXPECT_NEAR (kit::inkBounds (draw ("AMP", 33, 0.0f)).getX(), 10, 2);
}

TEST (FaceTypography, OutlinedTextIsPlainTextUntilItHasAWidth)
{
    const auto font = face::faceFont (24.0f);
    const juce::Rectangle<float> area (0, 0, 200, 40);
    auto outlined = [&] (float width) {
        return kit::drawn (200, 40, [&] (juce::Graphics& g) {
            g.setColour (juce::Colours::orange);
            face::drawOutlinedText (g, "DRIVE", font, area, width);
        });
    };
    // The reference is drawn with JUCE alone, so the match at width 0 does not depend on the
    // helper under test.
    const auto plain = kit::drawn (200, 40, [&] (juce::Graphics& g) {
        g.setColour (juce::Colours::orange);
        g.setFont (font);
        g.drawText ("DRIVE", area, juce::Justification::centred, false);
    });
    EXPECT_TRUE (kit::samePixels (outlined (0.0f), plain));

    const auto stroked = outlined (1.5f);
    // A threshold of 127 leaves out the faint antialiased rim, which would otherwise blur the
    // measured widths.
    const auto a = kit::inkBounds (plain, 127), b = kit::inkBounds (stroked, 127);
    EXPECT_GT (kit::inkCount (stroked, 127), kit::inkCount (plain, 127));
    EXPECT_NEAR (b.getWidth() - a.getWidth(), 1.5, 1.0); // 0.75 more on each side
    EXPECT_NEAR (b.getCentreX(), a.getCentreX(), 1.0);
    // The expected colour takes over the measured alpha, so this compares hue alone: fill and
    // outline must share one colour.
    EXPECT_TRUE (kit::near (kit::mean (stroked, b), juce::Colours::orange.withAlpha (kit::mean (stroked, b).getAlpha()), 2));

    // Outlined text that is too long for its area loses its last glyphs instead of spilling over.
    const auto cut = kit::drawn (200, 40, [&] (juce::Graphics& g) {
        g.setColour (juce::Colours::orange);
        face::drawOutlinedText (g, "DRIVE DRIVE DRIVE", font, { 50, 0, 100, 40 }, 1.0f);
    });
    const auto inked = kit::inkBounds (cut, 60);
    // The area spans x 50 to 150. The outline of width 1 adds half a pixel per side, which the
    // limits 49 and 151 allow for.
    EXPECT_GE (inked.getX(), 49);
    EXPECT_LE (inked.getRight(), 151);
    // Guards against the easy way to stay inside the area, namely drawing next to nothing.
    EXPECT_GT (inked.getWidth(), 40);
}

TEST (FaceTypography, PressedTextDrawsItsShadeAboveAndEdgeBelow)
{
    const juce::Rectangle<float> area (0, 0, 160, 40);
    auto pressed = [&] (face::Ink ink) {
        return kit::drawn (160, 40, [&] (juce::Graphics& g) {
            face::drawPressedText (ink, g, "GAIN", juce::Colours::white, area, 20.0f, 0.1f);
        });
    };
    const auto caption = kit::drawn (160, 40, [&] (juce::Graphics& g) {
        face::drawCaption (g, "GAIN", juce::Colours::white, area, 20.0f, 0.1f, 0.0f);
    });
    // Drawing the text again on top would raise the alpha of its soft edges, so equal pixels prove
    // a single pass.
    EXPECT_TRUE (kit::samePixels (pressed ({}), caption)); // transparent shade and edge: drawn once

    face::Ink ink;
    // Pure red and pure blue make it possible to tell from the colour channels which copy shows in
    // a row.
    ink.shade = juce::Colour (0xffff0000);
    ink.edge = juce::Colour (0xff0000ff);
    const auto both = pressed (ink);
    const auto glyphs = kit::inkBounds (caption, 200);
    const auto all = kit::inkBounds (both, 200);
    // The shade copy sits one pixel higher and the edge copy one lower, so the inked area grows by
    // a single row at the top and at the bottom. Those two rows are free of the white glyphs and
    // show the copies' own colours.
    EXPECT_EQ (all.getY(), glyphs.getY() - 1);
    EXPECT_EQ (all.getBottom(), glyphs.getBottom() + 1);
    const auto top = kit::mean (both, { 0, all.getY(), 160, 1 });
    const auto bottom = kit::mean (both, { 0, all.getBottom() - 1, 160, 1 });
    EXPECT_GT (top.getRed(), 200);
    EXPECT_LT (top.getBlue(), 60);
    EXPECT_GT (bottom.getBlue(), 200);
    EXPECT_LT (bottom.getRed(), 60);
}

TEST (FaceTypography, GlowStrokeIsALineWithAHalo)
{
    juce::Path line;
    line.startNewSubPath (10, 20.5f); // centred on pixel row 20
    line.lineTo (90, 20.5f);
    const auto image = kit::drawn (100, 40, [&] (juce::Graphics& g) { face::glowStroke (g, line, face::saffron); });
    const auto onLine = kit::at (image, 50, 20);
    EXPECT_GT (onLine.getAlpha(), 190);
    EXPECT_TRUE (kit::near (onLine.withAlpha ((juce::uint8) 255), face::saffron, 8));
    // Row 24 is four pixels below the line, where the halo must be visible but weaker than half
    // the line. By row 32 it has to be gone, which limits how far a stroke spreads.
    const int halo = kit::at (image, 50, 24).getAlpha();
    EXPECT_GT (halo, 0);
    EXPECT_LT (halo, onLine.getAlpha() / 2);
    EXPECT_EQ (kit::at (image, 50, 32).getAlpha(), 0);
}

TEST (FaceTypography, OpaqueBoundsCountOnlyAlphaAbove128)
{
    struct Case { int x, y; juce::uint8 alpha; juce::Rectangle<float> expected; };
    const Case cases[] = {
        { -1, -1, 0, {} },           // fully transparent
        { 3, 5, 255, { 3, 5, 1, 1 } },
        { 3, 5, 128, {} },           // exactly 128 does not count
        { 7, 2, 129, { 7, 2, 1, 1 } },
    };
    for (const auto& c : cases)
    {
        juce::Image image (juce::Image::ARGB, 12, 9, true);
        if (c.x >= 0)
            image.setPixelAt (c.x, c.y, juce::Colours::white.withAlpha (c.alpha));
        EXPECT_EQ (face::measureOpaqueBounds (image), c.expected) << c.x << "," << c.y << " alpha " << (int) c.alpha;
        EXPECT_EQ (face::opaqueBounds (image), c.expected);
    }
    // A null image has no pixels to read and must give an empty rectangle.
    EXPECT_EQ (face::opaqueBounds (juce::Image()), juce::Rectangle<float>());

    juce::Image spread (juce::Image::ARGB, 20, 20, true);
    spread.setPixelAt (2, 15, juce::Colours::red);
    spread.setPixelAt (17, 4, juce::Colours::red);
    // The two pixels are opposite corners, and (2, 4) itself is transparent, so the extremes of x
    // and y are found separately. Both ends count: 17 - 2 + 1 = 16 wide and 15 - 4 + 1 = 12 high.
    EXPECT_EQ (face::measureOpaqueBounds (spread), juce::Rectangle<float> (2, 4, 16, 12));
}

TEST (FaceTypography, OpaqueBoundsAreMeasuredOnceAndHoldNoReferenceToThePicture)
{
    juce::Image image (juce::Image::ARGB, 16, 16, true);
    image.setPixelAt (4, 4, juce::Colours::white);
    // Taken before the first measurement, so that a reference kept with the stored result would
    // show up as a higher count.
    const int references = image.getReferenceCount();
    EXPECT_EQ (face::opaqueBounds (image), juce::Rectangle<float> (4, 4, 1, 1));
    EXPECT_EQ (image.getReferenceCount(), references); // the measurement keeps the picture alive no longer

    // The second look is the stored result: a pixel painted since is not seen, except by a new measurement.
    image.setPixelAt (10, 12, juce::Colours::white);
    // Code that paints into a picture after its first look gets the old bounds here and needs
    // measureOpaqueBounds for current ones.
    EXPECT_EQ (face::opaqueBounds (image), juce::Rectangle<float> (4, 4, 1, 1));
    // Copying a juce::Image shares its pixel data, so the stored result is found through the data
    // and not through the Image object.
    const juce::Image sameData = image;
    EXPECT_EQ (face::opaqueBounds (sameData), juce::Rectangle<float> (4, 4, 1, 1));
    EXPECT_EQ (face::measureOpaqueBounds (image), juce::Rectangle<float> (4, 4, 7, 9));

    // A picture of the same size and content but other pixel data is measured on its own.
    auto copy = image.createCopy();
    // createCopy makes new pixel data, so this first look sees both pixels: x from 4 to 10 and y
    // from 4 to 12.
    EXPECT_EQ (face::opaqueBounds (copy), juce::Rectangle<float> (4, 4, 7, 9));
}
