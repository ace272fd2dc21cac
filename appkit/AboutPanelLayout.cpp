// The about panel's size, the place of every child, and what the panel draws itself.
#include "appkit/AboutPanel.h"

#include "appkit/TextTemplates.h"

#include <cmath>

namespace brightloom::appkit
{
namespace
{
// Sizes and arranges the panel's child components and draws the parts that are not components.
// sizeToContent() measures the notice and sets the panel's size; resized() then cuts that area
// into bands from top and bottom, places the children and stores rectangles such as box, closeBox
// and emblemBox. paint() draws from those stored rectangles and does no layout itself, so a
// changed size or visibility has to pass through resized() before the drawing matches. The heights
// used by sizeToContent() and resized() are written separately and must be kept in step.
constexpr int rowHeight = 18;
constexpr int headerHeight = 72;
constexpr int donationHeight = 72;
constexpr int titleBox = 66;

juce::Point<float> designPoint (juce::Point<float> centre, float scale, float x, float y)
{
    return { centre.x + (x - 20.0f) * scale, centre.y + (y - 20.0f) * scale };
}

void fillRotatedEllipse (juce::Graphics& g, juce::Point<float> at, float width, float height, float radians)
{
    // The ellipse is built around the origin so that the rotation turns it about its own middle;
    // only then is it moved into place. Translating first would swing it around the panel's
    // corner.
    juce::Path p;
    p.addEllipse (-width / 2.0f, -height / 2.0f, width, height);
    g.fillPath (p, juce::AffineTransform::rotation (radians).translated (at.x, at.y));
}
} // namespace

void VersionBadge::Panel::sizeToContent()
{
    // The floor of 512 keeps the header and controls usable when the table's columns are narrow.
    const int w = juce::jmax (tableWidth, 512);
    noticeHeight = 0;
    if (config.notice.isNotEmpty())
    {
        const juce::Font font (13.0f);
        // Wrapped at w + 20 because that is the width the label gets: the panel is w + 48 wide and
        // resized() takes 14 off each side.
        juce::GlyphArrangement block;
        block.addJustifiedText (font, config.notice, 0.0f, 0.0f, static_cast<float> (w + 20), juce::Justification::topLeft);
        // One font height is added as spare room, and the final 18 is the gap that resized() cuts
        // off again above the label. Without a notice the height stays 0.
        noticeHeight = static_cast<int> (std::ceil (block.getBoundingBox (0, -1, true).getHeight() + font.getHeight())) + 18;
    }
    // 346 covers the fixed bands of resized(): 256 for margins, header, footer, lines and gaps, 72
    // for the donation band, and 18 left over. Five rows with the donation band and no notice give
    // 90 + 346 = 436. showDonation has to agree with the visibility of donationLink, which decides
    // in resized() whether the band is used.
    const int height = rowHeight * getRowCount() + 346 + noticeHeight - (showDonation ? 0 : donationHeight);
    setSize (w + 48, height);
}

// Each call that removes a slice shrinks the remaining area, so the order of statements is the
// order on screen. In a panel that is too small the later slices shrink to zero instead of going
// negative.
void VersionBadge::Panel::resized()
{
    const int W = getWidth(), H = getHeight();
    juce::Rectangle<int> a (14, 12, juce::jmax (0, W - 28), juce::jmax (0, H - 24));

    // Moved 6 pixels down into the bottom margin, away from the content above; the slice itself
    // still comes out of the area.
    footer = a.removeFromBottom (18).translated (0, 6);
    a.removeFromBottom (6);
    header = a.removeFromTop (headerHeight);
    closeBox = getLocalBounds().reduced (8).removeFromRight (26).removeFromTop (26);
    closeButton.setBounds (closeBox);

    // The fallback title: product mark and name in the left half, maker logo and byline in the right.
    const int hl = juce::jmax (0, header.getWidth() / 2), hr = juce::jmax (0, header.getWidth() - hl);
    // m is the width the mark may claim. The box keeps its full 66 pixels even in a narrower half
    // and is shifted left by half the shortage, so it stays centred on its slot.
    const int m = juce::jmin (hl, titleBox), top = header.getY() + (header.getHeight() - titleBox) / 2;
    markBox = { header.getX() - (titleBox - m) / 2, top, titleBox, titleBox };
    const int gl = juce::jmin (hl - m, 10);
    const int m2 = juce::jmin (hr, titleBox);
    logoBox = { header.getX() + hl - (titleBox - m2) / 2, top, titleBox, titleBox };
    const int gr = juce::jmin (hr - m2, 10);
    const auto big = panelFont (36.0f);
    const float nw = textWidth (big, config.product), bw = textWidth (big, config.byline);
    // Text width grows about linearly with font size, so measuring at 36 is enough to scale. With
    // a 266 pixel half, 266 - 66 - 10 - 10 leaves 180; a name measuring 240 then fits at 180 * 36
    // / 240 = 27. The inner limit of 11 keeps the available width at 1 or more, and the outer one
    // prevents division by zero.
    const float fitsName = static_cast<float> (juce::jmax (hl - m - gl, 11) - 10) * 36.0f / juce::jmax (nw, 1.0f);
    const float fitsByline = static_cast<float> (juce::jmax (hr - m2 - gr, 11) - 10) * 36.0f / juce::jmax (bw, 1.0f);
    // Name and byline share the smaller size so that they match. The lower limit wins over
    // fitting, so a very long text can still exceed its space.
    titleSize = juce::jlimit (15.84f, 44.64f, juce::jmin (fitsName, fitsByline));
    titleX = static_cast<float> (header.getX() + m + gl);
    const int titleLine = static_cast<int> (titleSize) + 10;
    titleLink.setFont (panelFont (titleSize), false, juce::Justification::centredLeft);
    titleLink.setBounds (header.getX() + hl + m2 + gr, header.getY() + (header.getHeight() - titleLine) / 2, hr - m2 - gr, titleLine);
    titleHit.setBounds (header.getX(), header.getY(), hl, header.getHeight());

    // The brand mark: as tall as fits beside the close box, centred unless that runs into it.
    if (brand != nullptr)
    {
        const int left = static_cast<int> (std::ceil (brand->inset.value_or (47.0f)));
        const float room = static_cast<float> (header.getWidth() - closeBox.getWidth());
        int n = 24;
        // Tries heights from the largest down and takes the first that fits; if none does, n keeps
        // its 24. At 77 the mark overhangs the 72 pixel header slightly at top and bottom.
        for (int tall = 77; tall >= 25; --tall)
            if (brand->idealWidth (static_cast<float> (tall)) <= room)
            {
                n = tall;
                break;
            }
        const int w = static_cast<int> (brand->idealWidth (static_cast<float> (n)));
        // The inner jmin stops the centred mark at the close box, and the outer jmax then keeps it
        // from starting left of the header, which wins if both cannot hold.
        const int x = juce::jmax (header.getX(), juce::jmin (header.getX() + header.getWidth() - closeBox.getWidth() - w,
                                                             header.getX() + header.getWidth() / 2 - w / 2));
        // The component starts `left` pixels before x and is widened by the same amount, so its
        // inset does not shift the centred part.
        brand->setBounds (x - left, header.getY() + header.getHeight() / 2 - n / 2, w + left, n);
    }

    // The table.
    a.removeFromTop (8);
    const int tableTop = a.getY();
    a.removeFromTop (5);
    // Kept for paint(), which places the lines between rows from it.
    firstRowY = a.getY();
    for (auto& row : rows)
    {
        const auto line = a.removeFromTop (rowHeight);
        const auto cell = [&] (juce::Component& c, int column) {
            c.setBounds (24 + columnX[column], line.getY(), juce::jmax (columnWidth[column], 0), line.getHeight());
        };
        cell (row->name, 0);
        // Either the link or the plain label is used in this column; the one placed is the link if
        // it has been added to a parent. The cast gives both branches one type.
        cell (row->versionLink.getParentComponent() != nullptr ? static_cast<juce::Component&> (row->versionLink) : row->version, 1);
        cell (row->kind, 2);
        cell (row->commitLink.getParentComponent() != nullptr ? static_cast<juce::Component&> (row->commitLink) : row->commit, 3);
        cell (row->time, 4);
    }
    a.removeFromTop (5);
    // The area's top has moved past the rows and both 5 pixel paddings, so the difference is the
    // table's height: five rows give 100.
    box = { 8, tableTop, W - 16, a.getY() - tableTop };

    a.removeFromTop (6);
    // Taken even without the page link, so the lines below keep their position.
    const auto strip = a.removeFromTop (18);
    if (pageLinkShown)
    {
        const juce::Font plain (juce::Font::getDefaultSansSerifFontName(), 13.0f, juce::Font::plain);
        const int width = juce::jmin (strip.getWidth(), static_cast<int> (textWidth (plain, pageLink.getButtonText())) + 10);
        pageLink.setBounds (strip.getRight() - width, strip.getY(), width, 18);
    }
    platformLine.setBounds (a.removeFromTop (18));

    a.removeFromTop (8);
    auto controls = a.removeFromTop (26);
    checkButton.setBounds (controls.removeFromLeft (juce::jmin (controls.getWidth(), 220)));
    controls.removeFromLeft (14);
    toggle.setBounds (controls);

    a.removeFromTop (2);
    privacy.setBounds (a.removeFromTop (18));
    // The result link and the status text share the next line, and only the one chosen by the
    // link's visibility is placed. Switching between them needs another layout.
    a.removeFromTop (2);
    (resultLink.isVisible() ? static_cast<juce::Component&> (resultLink) : status).setBounds (a.removeFromTop (20));

    if (noticeLabel.isVisible())
    {
        // Cut from the bottom before the donation band, which puts the notice beneath it.
        auto share = a.removeFromBottom (juce::jmin (a.getHeight(), noticeHeight));
        share.removeFromTop (18);
        noticeLabel.setBounds (share);
    }

    // Cleared first so that paint(), which tests emblemBox for emptiness, draws no paw when the
    // donation link is hidden.
    donationBand = {};
    emblemBox = {};
    if (donationLink.isVisible())
    {
        donationBand = a.removeFromBottom (juce::jmin (a.getHeight(), donationHeight));
        auto rest = donationBand;
        if (prompt.isVisible())
            prompt.setBounds (rest.removeFromLeft (
                juce::jmin (rest.getWidth(), static_cast<int> (textWidth (juce::Font (18.0f), prompt.getText())) + 16)));
        // The click area is 102 wide although the emblem is only 34, leaving room for the halo
        // around it.
        const auto hit = rest.removeFromLeft (juce::jmin (rest.getWidth(), 102));
        donationHit.setBounds (hit);
        emblemBox = juce::Rectangle<int> (34, 34).withCentre (hit.getCentre());
        const int linkWidth = juce::jmin (juce::jmax (rest.getWidth() - 16, 0),
                                          static_cast<int> (textWidth (juce::Font (18.0f, juce::Font::bold), donationLink.getButtonText())) + 10);
        donationLink.setBounds (hit.getRight() + 16, donationBand.getY(), linkWidth, donationBand.getHeight());
    }
}

//==============================================================================
void VersionBadge::Panel::fallbackEmblem (juce::Graphics& g, float cx, float cy, float size)
{
    const float k = size / 40.0f;
    const juce::Point<float> centre (cx, cy);
    const auto disc = [&] (float diameter) { return juce::Rectangle<float> (diameter * k, diameter * k).withCentre (centre); };

    g.setColour (juce::Colour (0xff0b0b11u));
    g.fillEllipse (disc (40.0f));
    g.setColour (juce::Colour (0xff9778ffu));
    g.drawEllipse (disc (37.0f), 2.0f * k);
    g.setColour (juce::Colour (0xffb9a6ffu));
    g.drawEllipse (disc (24.0f), 1.6f * k);

    // Each row holds three x, y pairs: arm, tip, arm. All four tips point towards the centre, as
    // in the first, whose arms lie at y = 6 and tip at y = 10.
    const float chevrons[4][6] = { { 16, 6, 20, 10, 24, 6 }, { 16, 34, 20, 30, 24, 34 }, { 6, 16, 10, 20, 6, 24 }, { 34, 16, 30, 20, 34, 24 } };
    g.setColour (juce::Colour (0xffb9a6ffu));
    for (const auto& c : chevrons)
    {
        juce::Path p;
        p.startNewSubPath (designPoint (centre, k, c[0], c[1]));
        p.lineTo (designPoint (centre, k, c[2], c[3]));
        p.lineTo (designPoint (centre, k, c[4], c[5]));
        g.strokePath (p, juce::PathStrokeType (2.0f * k, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    g.setColour (juce::Colour (0xffff8a3du));
    g.fillEllipse (disc (7.0f));
}

void VersionBadge::Panel::paint (juce::Graphics& g)
{
    if (overlayMode)
    {
        // The inset keeps the outline inside the bounds; limiting it to half the size stops a tiny
        // panel from producing a negative rectangle.
        const auto r = getLocalBounds().toFloat().reduced (juce::jmin (1.0f, getWidth() / 2.0f), juce::jmin (1.0f, getHeight() / 2.0f));
        g.setColour (config.backgroundColour);
        g.fillRoundedRectangle (r, 8.0f);
        g.setColour (config.accentColour.withAlpha (0.35f));
        g.drawRoundedRectangle (r, 8.0f, 1.0f);
    }

    if (brand == nullptr)
    {
        const float cx = static_cast<float> (markBox.getX() + markBox.getWidth() / 2);
        const float cy = static_cast<float> (markBox.getY() + markBox.getHeight() / 2);
        if (config.productMark)
            config.productMark (g, cx, cy, static_cast<float> (titleBox));
        else
            fallbackEmblem (g, cx, cy, static_cast<float> (titleBox));

        const auto font = panelFont (titleSize);
        g.setFont (font);
        g.setColour (titleHit.isHovered() ? config.textColour.brighter (0.35f) : config.textColour);
        // The y value is a baseline, so it is lowered to centre the text on cy. With ascent 20 and
        // descent 6 it lies 7 below, and the text reaches 13 both ways.
        g.drawSingleLineText (config.product, juce::roundToInt (titleX),
                              juce::roundToInt (cy + (font.getAscent() - font.getDescent()) / 2.0f));

        if (! logoBox.isEmpty())
        {
            const float lx = static_cast<float> (logoBox.getX() + logoBox.getWidth() / 2);
            if (config.makerLogo)
                config.makerLogo (g, lx, cy, static_cast<float> (titleBox));
            else if (const auto* logo = chrome::logoDrawable (juce::Colours::white))
                logo->drawWithin (g, juce::Rectangle<float> (0.94f * titleBox, 0.94f * titleBox).withCentre ({ lx, cy }),
                                  juce::RectanglePlacement::centred, 1.0f);
        }
    }

    if (closeButton.isVisible())
    {
        const auto b = closeBox.toFloat();
        // The cross is inset by 30 percent on each side: 7.8 of 26 pixels, leaving arms across a
        // 10.4 pixel square.
        const float c = 0.3f * b.getWidth();
        const juce::Rectangle<float> inner (b.getX() + c, b.getY() + c, juce::jmax (b.getWidth() - 2 * c, 0.0f),
                                            juce::jmax (b.getHeight() - 2 * c, 0.0f));
        g.setColour (config.textColour.withAlpha (closeButton.isOver() ? 1.0f : 0.55f));
        g.drawLine ({ inner.getTopLeft(), inner.getBottomRight() }, 1.6f);
        g.drawLine ({ inner.getBottomLeft(), inner.getTopRight() }, 1.6f);
    }

    const auto table = box.toFloat();
    g.setColour (juce::Colours::black.withAlpha (0.22f));
    g.fillRoundedRectangle (table, 5.0f);
    g.setColour (config.accentColour.withAlpha (0.16f));
    // Starts at 1 because each line marks the top of a row after the first, giving one line fewer
    // than there are rows.
    for (int i = 1; i < getRowCount(); ++i)
        g.fillRect (juce::Rectangle<float> (table.getX() + 6.0f, static_cast<float> (firstRowY + rowHeight * i),
                                            juce::jmax (0.0f, table.getWidth() - 12.0f), 1.0f));
    g.setColour (config.accentColour.withAlpha (0.28f));
    g.drawRoundedRectangle (table, 5.0f, 1.0f);

    if (! emblemBox.isEmpty())
    {
        // The sine is mapped to 0 to 1, and hovering lifts it by 0.45, capped at 1: a midway 0.5
        // becomes 0.95. This one value drives both halos and the paw's brightness.
        const float p = juce::jmin (1.0f, 0.5f + 0.5f * std::sin (phase) + (donationHit.isOver() ? 0.45f : 0.0f));
        const auto e = emblemBox.toFloat();
        const float h = e.getHeight();
        g.setColour (config.actionColour.withAlpha (0.06f + 0.1f * p));
        // The outer halo is 2.1 times the emblem: 71.4 pixels for 34, just within the 72 pixel
        // band. The smaller halo is painted over it, so the glow builds up towards the middle.
        g.fillEllipse (e.getX() - 0.55f * h, e.getY() - 0.55f * h, e.getWidth() + 1.1f * h, e.getHeight() + 1.1f * h);
        g.setColour (config.actionColour.withAlpha (0.1f + 0.14f * p));
        g.fillEllipse (e.getX() - 0.22f * h, e.getY() - 0.22f * h, e.getWidth() + 0.44f * h, e.getHeight() + 0.44f * h);

        // A paw: four toes over a pad, in a 40-unit design square.
        g.setColour (config.actionColour.withMultipliedBrightness (0.86f + 0.14f * p));
        const float scale = h / 40.0f;
        const auto centre = e.getCentre();
        fillRotatedEllipse (g, designPoint (centre, scale, 20.0f, 26.0f), 19.0f * scale, 14.0f * scale, 0.0f);
        fillRotatedEllipse (g, designPoint (centre, scale, 9.0f, 15.0f), 6.6f * scale, 9.4f * scale, -0.55f);
        fillRotatedEllipse (g, designPoint (centre, scale, 31.0f, 15.0f), 6.6f * scale, 9.4f * scale, 0.55f);
        fillRotatedEllipse (g, designPoint (centre, scale, 15.6f, 9.6f), 6.6f * scale, 9.4f * scale, -0.18f);
        fillRotatedEllipse (g, designPoint (centre, scale, 24.4f, 9.6f), 6.6f * scale, 9.4f * scale, 0.18f);
    }

    if (copied)
    {
        g.setColour (config.actionColour);
        g.setFont (juce::Font (13.0f));
        g.drawText (translate ("copied"),
                    juce::Rectangle<int> (box.getX() + 10, box.getY() + 4, juce::jmax (box.getWidth() - 20, 0),
                                          juce::jmax (box.getHeight() - 8, 0)),
                    juce::Justification::bottomRight, false);
    }

    if (hoverText.isNotEmpty())
    {
        g.setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), 13.0f, juce::Font::plain));
        g.setColour (config.textColour.withAlpha (0.62f));
        // Drawn in the strip reserved at the bottom, so text appearing on hover moves nothing;
        // text that is too long ends in an ellipsis.
        g.drawText (hoverText, footer, juce::Justification::centredLeft, true);
    }
}
} // namespace brightloom::appkit
