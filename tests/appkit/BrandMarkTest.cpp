/*
 * Tests the brand strip by reading the fills of its recoloured vector logo, checking the numbers
 * its layout returns for a height, and sampling snapshots while simulated mouse events arrive. The
 * paint test joins layout and snapshot: it asks for the rectangles at one height, gives the
 * component that same height, then looks for ink inside them, so the two heights must agree. Logo
 * drawables are shared per tint and compared by pointer.
 */
#include "../panel/KitTestSupport.h"

#include "appkit/BrandMark.h"

#include <gtest/gtest.h>

#include <set>

namespace chrome = brightloom::appkit::chrome;

namespace
{
// Walks the tree depth first and adds to both outputs without clearing them, so a caller that
// wants fresh results resets them first.
void collectFills (const juce::Drawable& drawable, std::set<juce::uint32>& fills, int& shapes)
{
    if (const auto* shape = dynamic_cast<const juce::DrawableShape*> (&drawable))
    {
        ++shapes;
        EXPECT_TRUE (shape->getFill().isColour());
        fills.insert (shape->getFill().colour.getARGB());
        EXPECT_TRUE (shape->getStrokeFill().isInvisible() || shape->getStrokeType().getStrokeThickness() <= 0.0f);
    }
    for (const auto* child : drawable.getChildren())
        if (const auto* inner = dynamic_cast<const juce::Drawable*> (child))
            collectFills (*inner, fills, shapes);
}

/** The brightest fully opaque pixel of a region: the colour of a glyph's inside. */
juce::Colour solidInk (const juce::Image& image, juce::Rectangle<int> area)
{
    // Starts at brightness 0 and needs a strictly brighter pixel, so a region with no opaque ink,
    // or only black, gives transparent black. Asking for alpha 255 leaves out the blended edges of
    // glyphs.
    juce::Colour best = juce::Colours::transparentBlack;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (const auto c = image.getPixelAt (x, y); c.getAlpha() == 255 && c.getBrightness() > best.getBrightness())
                best = c;
    return best;
}
} // namespace

TEST (BrandMarkLogo, TheLogoIsFilledShapesInTheThreeTints)
{
    const auto* white = chrome::logoDrawable (juce::Colours::white);
    ASSERT_NE (white, nullptr);
    std::set<juce::uint32> fills;
    int shapes = 0;
    collectFills (*white, fills, shapes);
    EXPECT_GT (shapes, 10);
    // White keeps the fixed greys 99 and 44; the factors 0.8 and 0.45 used for the other tints
    // would give cc and 73 here.
    EXPECT_EQ (fills, (std::set<juce::uint32> { 0xffffffffu, 0xff999999u, 0xff444444u }));

    const juce::Colour tint (0xc0ac93ffu);
    const auto* violet = chrome::logoDrawable (tint);
    ASSERT_NE (violet, nullptr);
    EXPECT_NE (violet, white);
    EXPECT_EQ (chrome::logoDrawable (tint), violet);  // made once
    fills.clear();
    shapes = 0;
    collectFills (*violet, fills, shapes);
    const auto times = [&] (float f) {
        return juce::Colour ((juce::uint8) juce::roundToInt (tint.getRed() * f), (juce::uint8) juce::roundToInt (tint.getGreen() * f),
                             (juce::uint8) juce::roundToInt (tint.getBlue() * f), tint.getAlpha())
            .getARGB();
    };
    EXPECT_EQ (fills, (std::set<juce::uint32> { tint.getARGB(), times (0.8f), times (0.45f) }));

    // A grey that equals one of the logo's own fills still recolours each shape once.
    fills.clear();
    // Replacing colours one after another would turn white into 99 and then that 99 into 7a,
    // losing the full tint. From 153, 0.8 gives 122 (7a) and 0.45 gives 69 (45).
    collectFills (*chrome::logoDrawable (juce::Colour (0xff999999u)), fills, shapes);
    EXPECT_EQ (fills, (std::set<juce::uint32> { 0xff999999u, 0xff7a7a7au, 0xff454545u }));
}

TEST (BrandMarkLayout, SecondLineSizeFollowsTheWidthRatioWithinLimits)
{
    struct Case
    {
        const char* first;
        const char* second;
        int kind;
        float factor;  // second size over first size; 0: the width ratio itself
    };
    // Half the width gives a ratio near 2, held at 1.6 (kind 2); a line three times as long gives
    // about 0.33, raised to 0.9 (kind 1). Five letters over four give about 1.25, which lies
    // between the limits and is used as it is (kind 0).
    const Case cases[] = {
        { "HHHHHHHH", "HHHH", 2, 1.6f },
        { "HHHH", "HHHH", 0, 1.0f },
        { "HHHH", "HHHHHHHHHHHH", 1, 0.9f },
        { "HHHHH", "HHHH", 0, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.first) + " / " + c.second);
        chrome::BrandMark mark (c.first, c.second);
        const auto l = mark.layout (77.0f);
        ASSERT_TRUE (l.valid);
        EXPECT_EQ (l.clampKind, c.kind);
        EXPECT_NEAR (l.secondSize / l.firstSize, c.factor > 0 ? c.factor : l.widthRatio, 1e-4f);
        // Both lines fit the available height, and the second sits below the first.
        EXPECT_GT (l.secondBaseline, l.firstBaseline);
        // Baselines count from the logo's top edge, not the component's, so the limit is the
        // logo's side, 77 - 11 = 66.
        EXPECT_LE (l.secondBaseline, 77.0f - 11.0f + 1e-3f);
        EXPECT_EQ (l.logo, (juce::Rectangle<float> (47, 5, 66, 66)));
        EXPECT_FLOAT_EQ (l.textX, 66 + 47 + 18);
        EXPECT_FLOAT_EQ (l.mark.getX(), l.textX + juce::jmax (l.firstWidth, l.secondWidth) + 18);
        // The total has a square and a gap on each side of the longer line plus 2 spare pixels,
        // and leaves out the left inset of 47.
        EXPECT_FLOAT_EQ (mark.idealWidth (77.0f), std::ceil ((66.0f + 18.0f) * 2.0f + juce::jmax (l.firstWidth, l.secondWidth) + 2.0f));
    }

    chrome::BrandMark compact ("Heron's Wake", "Marigold Bass");
    compact.compact = 1;
    compact.inset = 0.0f;
    const auto l = compact.layout (40.0f);
    ASSERT_TRUE (l.valid);
    // Compact mode has no separate place for the mark, so its rectangle is the logo's, with side
    // 40 - 11 = 29 and a gap of 10 to the text.
    EXPECT_EQ (l.mark, l.logo);
    EXPECT_FLOAT_EQ (l.textX, 29.0f + 10.0f);
    EXPECT_EQ (compact.firstLine(), juce::String::fromUTF8 ("Heron\xe2\x80\x99s Wake"));
}

TEST (BrandMarkLayout, TooLowOrEmptyDrawsNothing)
{
    chrome::BrandMark mark ("Heron's Wake", "Marigold Bass");
    EXPECT_FALSE (mark.layout (11.0f).valid);
    // No square remains at height 11, leaving the two gaps of 18; at height 4 the side stops at 0
    // instead of going negative. Compact keeps one gap of 10.
    EXPECT_FLOAT_EQ (mark.idealWidth (11.0f), 36.0f);
    EXPECT_FLOAT_EQ (mark.idealWidth (4.0f), 36.0f);
    mark.compact = 1;
    EXPECT_FLOAT_EQ (mark.idealWidth (11.0f), 10.0f);
    mark.compact = 0;

    mark.setSize (300, 11);
    EXPECT_EQ (kit::inkCount (kit::snap (mark)), 0);

    for (const auto& [first, second] : { std::pair<const char*, const char*> { "", "Marigold Bass" }, { "Heron's Wake", "" } })
    {
        chrome::BrandMark empty (first, second);
        EXPECT_FALSE (empty.layout (60.0f).valid);
        empty.setSize (400, 60);
        EXPECT_EQ (kit::inkCount (kit::snap (empty)), 0);
    }
}

TEST (BrandMarkPaint, LogoTextAndMarkWhereTheLayoutPutsThem)
{
    chrome::BrandMark mark ("HERON'S WAKE", "MARIGOLD BASS");
    mark.firstColour = juce::Colour (0xff806040u);
    mark.secondColour = juce::Colour (0xff406080u);
    juce::Rectangle<float> painted;
    bool paintedHover = true;
    mark.painter = [&] (juce::Graphics& g, juce::Rectangle<float> square, bool hover) {
        painted = square;
        paintedHover = hover;
        g.setColour (juce::Colours::red);
        g.fillRect (square);
    };
    const auto l = mark.layout (77.0f);
    // idealWidth excludes the inset, so it is added here; otherwise the mark would be cut off at
    // the right.
    mark.setSize (juce::roundToInt (47 + mark.idealWidth (77.0f)), 77);
    const auto picture = kit::snap (mark);

    EXPECT_EQ (painted, l.mark);
    EXPECT_FALSE (paintedHover);
    EXPECT_GT (kit::inkCount (picture.getClippedImage (l.logo.toNearestInt())), 300);  // the logo
    const auto firstArea = juce::Rectangle<float> (l.textX, 5, l.firstWidth, l.firstBaseline).toNearestInt();
    const auto secondArea = juce::Rectangle<float> (l.textX, 5 + l.firstBaseline + 2, l.secondWidth, l.secondBaseline - l.firstBaseline - 2)
                                .toNearestInt();
    EXPECT_EQ (solidInk (picture, firstArea), mark.firstColour);
    EXPECT_EQ (solidInk (picture, secondArea), mark.secondColour);
    // Nothing of the text left of its x or right of the mark.
    EXPECT_EQ (kit::inkCount (picture.getClippedImage ({ juce::roundToInt (l.logo.getRight()) + 2, 0, 14, 77 })), 0);
    EXPECT_LE (kit::inkBounds (picture).getRight(), juce::roundToInt (l.mark.getRight()) + 1);

    // Hover brightens both lines, or uses a hover colour where one is set.
    kit::Mouse (mark).enter();
    EXPECT_TRUE (mark.isHovered());
    auto hovered = kit::snap (mark);
    EXPECT_TRUE (paintedHover);
    EXPECT_TRUE (kit::near (solidInk (hovered, firstArea), mark.firstColour.brighter (0.3f), 1));
    EXPECT_TRUE (kit::near (solidInk (hovered, secondArea), mark.secondColour.brighter (0.3f), 1));
    mark.secondHoverColour = juce::Colour (0xffff8a3du);
    hovered = kit::snap (mark);
    EXPECT_EQ (solidInk (hovered, secondArea), juce::Colour (0xffff8a3du));
    kit::Mouse (mark).exit();
    EXPECT_FALSE (mark.isHovered());

    // Compact: no product mark.
    painted = {};
    // Without the reset above, the square from the earlier snapshots would still be there.
    mark.compact = 1;
    kit::snap (mark);
    EXPECT_TRUE (painted.isEmpty());
}

TEST (BrandMarkClick, AReleaseInsideOpensThePage)
{
    chrome::BrandMark mark ("Heron's Wake", "Marigold Bass");
    mark.setSize (400, 60);
    mark.pageAddress = "https://heronswake.com/amps/marigold-bass";
    std::vector<juce::String> opened;
    mark.openPage = [&] (const juce::URL& url) { opened.push_back (url.toString (true)); };
    kit::Mouse mouse (mark);
    mouse.click (100, 30);
    // The press starts inside but ends at x 420, beyond the width of 400, so it must not count as
    // a click.
    mouse.down (100, 30);
    mouse.up (420, 30);  // dragged off before the release
    ASSERT_EQ (opened.size(), 1u);
    EXPECT_EQ (opened[0], "https://heronswake.com/amps/marigold-bass");
    mark.openPage = nullptr;
    mouse.click (100, 30);
    EXPECT_EQ (opened.size(), 1u);
    EXPECT_EQ (mark.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
}
