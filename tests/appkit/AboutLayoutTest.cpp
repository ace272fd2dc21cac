// The about panel's geometry: its size from its content, and at every size a layout in which no two
// visible children overlap, every child lies inside the panel and every text fits its box.
#include "AboutFixtures.h"

#include "appkit/TextTemplates.h"

using namespace abouttest;

namespace
{
const juce::Font baseFont() { return { juce::Font::getDefaultSansSerifFontName(), 13.0f, juce::Font::plain }; }

struct Content
{
    const char* what;
    std::function<void (VersionBadge::Config&)> change;
};

/** The visible children the layout places, with the font their text is drawn in (none for
    children without a text of their own). */
struct Placed
{
    juce::Component* child;
    juce::String text;
    std::optional<juce::Font> font;
    int textInset = 0;  // room the widget keeps beside its text (a toggle's tick)
};

std::vector<Placed> placedChildren (Panel& panel)
{
    std::vector<Placed> out;
    const auto label = [&] (juce::Label& l) {
        if (l.isVisible() && l.getParentComponent() == &panel)
            out.push_back ({ &l, l.getText(), l.getFont() });
    };
    const auto link = [&] (juce::HyperlinkButton& b, juce::Font font) {
        if (b.isVisible() && b.getParentComponent() == &panel)
            out.push_back ({ &b, b.getButtonText(), font });
    };
    for (int i = 0; i < panel.getRowCount(); ++i)
    {
        auto& row = panel.getRow (i);
        for (auto* l : { &row.name, &row.version, &row.kind, &row.commit, &row.time })
            label (*l);
        link (row.versionLink, baseFont());
        link (row.commitLink, baseFont());
    }
    for (auto* l : { &panel.getPlatformLabel(), &panel.getPrivacyLabel(), &panel.getStatusLabel(), &panel.getPromptLabel() })
        label (*l);
    link (panel.getPageLink(), baseFont());
    link (panel.getResultLink(), juce::Font (13.0f, juce::Font::underlined));
    link (panel.getDonationLink(), juce::Font (18.0f, juce::Font::bold));
    // The framework's look: a button's text at 0.6 of its height (16 at most) inside a few pixels
    // each side; a toggle's text at 15 after its tick (1.1 times the font) and a gap of 10.
    out.push_back ({ &panel.getCheckButton(), panel.getCheckButton().getButtonText(), juce::Font (juce::jmin (16.0f, 26.0f * 0.6f)), 12 });
    out.push_back ({ &panel.getAutoCheckToggle(), panel.getAutoCheckToggle().getButtonText(), juce::Font (15.0f), 17 + 10 });
    if (panel.getNoticeLabel().isVisible() && panel.getNoticeLabel().getParentComponent() == &panel)
        out.push_back ({ &panel.getNoticeLabel(), {}, std::nullopt });  // wrapped: checked on its own
    if (panel.getDonationHit().getParentComponent() != nullptr)
        out.push_back ({ &panel.getDonationHit(), {}, std::nullopt });
    if (panel.getCloseButton().isVisible())
        out.push_back ({ &panel.getCloseButton(), {}, std::nullopt });
    if (auto* brand = panel.getBrandMark())
        out.push_back ({ brand, {}, std::nullopt });
    else
    {
        // The byline's link runs to the header's right edge, under the close cross: its ink is
        // checked on its own.
        out.push_back ({ &panel.getTitleHit(), {}, std::nullopt });
    }
    return out;
}

struct Layout : ::testing::Test, Checked
{
    std::unique_ptr<UpdateChecker> checker;
    std::unique_ptr<VersionBadge> badge;

    void SetUp() override
    {
        noAutomaticCheck();
        settings.setValue ("updateLastSeenLatest", "12.345.678");  // the longest result text
        checker = std::make_unique<UpdateChecker> (checkerConfig());
    }
    void TearDown() override { mbtest::drainMessages (10); }

    std::unique_ptr<Panel> open (VersionBadge::Config config)
    {
        badge = std::make_unique<VersionBadge> (checker.get(), std::move (config), "Standalone");
        return badge->makePanel();
    }
};

std::vector<VersionBadge::ComponentRow> manyRows (int n, int nameLength)
{
    std::vector<VersionBadge::ComponentRow> rows;
    for (int i = 0; i < n; ++i)
        rows.push_back ({ juce::String::repeatedString ("w", nameLength) + juce::String (i), "v1.2.3-4-gabcdef12-dirty (local)",
                          "heronswake/lib" + juce::String (i), {}, {} });
    return rows;
}
} // namespace

TEST_F (Layout, TheSizeFollowsTheContent)
{
    auto config = productConfig();
    config.components = manyRows (6, 3);
    config.coreVersion.clear();
    config.notice.clear();
    auto panel = open (config);
    EXPECT_EQ (panel->getRowCount(), 7);
    EXPECT_EQ (panel->getNoticeHeight(), 0);
    EXPECT_EQ (panel->getHeight(), 18 * 7 + 346);
    EXPECT_EQ (panel->getWidth(), 512 + 48);

    // The notice adds the height of its justified block, one line more and 18 pixels.
    config.notice = productConfig().notice;
    panel = open (config);
    juce::GlyphArrangement block;
    block.addJustifiedText (juce::Font (13.0f), config.notice, 0, 0, 512 + 20, juce::Justification::topLeft);
    const int notice = static_cast<int> (std::ceil (block.getBoundingBox (0, -1, true).getHeight() + 13.0f)) + 18;
    EXPECT_EQ (panel->getNoticeHeight(), notice);
    EXPECT_EQ (panel->getHeight(), 18 * 7 + 346 + notice);

    // Without a donation address, 72 pixels less; a table wider than 512 pixels widens the panel.
    config.donationUrl.clear();
    config.components = manyRows (6, 40);
    panel = open (config);
    EXPECT_GT (panel->getTableWidth(), 512);
    EXPECT_EQ (panel->getWidth(), panel->getTableWidth() + 48);
    EXPECT_EQ (panel->getHeight(), 18 * 7 + 346 + panel->getNoticeHeight() - 72);
}

TEST_F (Layout, NoOverlapNothingOutsideAndEveryTextFits)
{
    const Content contents[] = {
        { "the product", [] (VersionBadge::Config&) {} },
        { "bare: no rows, notice or donation",
          [] (VersionBadge::Config& c) {
              c.components.clear();
              c.notice.clear();
              c.donationUrl.clear();
              c.pageUrl.clear();
          } },
        { "a wide table", [] (VersionBadge::Config& c) { c.components = manyRows (3, 60); } },
        { "a tall table with a core row",
          [] (VersionBadge::Config& c) {
              c.components = manyRows (14, 2);
              c.coreVersion = "v0.70.0";
              c.coreLabel = "core ";
          } },
        { "the fallback title", [] (VersionBadge::Config&) {} },
        { "a long notice and build note",
          [] (VersionBadge::Config& c) {
              c.notice = juce::String::repeatedString (c.notice + " ", 3).trim();
              c.buildNote = "Ada Lovelace";
          } },
    };
    const juce::Point<int> grow[] = { { 0, 0 }, { 1, 1 }, { 400, 300 }, { 1200, 700 } };

    for (std::size_t c = 0; c < std::size (contents); ++c)
        for (const auto& extra : grow)
        {
            const auto& content = contents[c];
            SCOPED_TRACE (juce::String (content.what) + " +" + extra.toString());
            auto config = juce::String (content.what) == "the fallback title" ? zephyramp::aboutTheProduct ("SomeOtherAmp", {}, true)
                                                                              : productConfig();
            content.change (config);
            auto panel = open (config);
            panel->setOverlayMode (true);
            panel->setSize (panel->getWidth() + extra.x, panel->getHeight() + extra.y);
            const auto bounds = panel->getLocalBounds();

            const auto placed = placedChildren (*panel);
            for (std::size_t i = 0; i < placed.size(); ++i)
            {
                const auto& p = placed[i];
                const auto r = p.child->getBounds();
                EXPECT_TRUE (bounds.contains (r)) << p.child->getName() << " " << p.text << " at " << r.toString();
                EXPECT_TRUE (p.text.isEmpty() || ! r.isEmpty()) << p.text;
                for (std::size_t j = i + 1; j < placed.size(); ++j)
                    EXPECT_FALSE (r.intersects (placed[j].child->getBounds()))
                        << "'" << p.text << "' " << r.toString() << " and '" << placed[j].text << "' "
                        << placed[j].child->getBounds().toString();
                if (p.font.has_value() && p.text.isNotEmpty())
                {
                    EXPECT_LE (p.font->getStringWidthFloat (p.text) + static_cast<float> (p.textInset), static_cast<float> (r.getWidth()))
                        << "'" << p.text << "' is clipped in " << r.toString();
                    EXPECT_LE (p.font->getHeight(), static_cast<float> (r.getHeight())) << p.text;
                }
            }

            // The rows inside the table box, the title in the header, the close box clear of the brand mark's ink.
            const auto box = panel->getTableBox();
            for (int i = 0; i < panel->getRowCount(); ++i)
            {
                auto& row = panel->getRow (i);
                EXPECT_TRUE (box.contains (row.name.getBounds())) << i;
                EXPECT_TRUE (box.contains (row.time.getBounds())) << i;
            }
            if (auto* brand = panel->getBrandMark())
            {
                // As wide as it needs at the height it got, above the table (77 is taller than the header).
                EXPECT_EQ (static_cast<float> (brand->getWidth() - 47), brand->idealWidth (static_cast<float> (brand->getHeight())));
                EXPECT_LE (brand->getBottom(), box.getY());
            }
            else
            {
                const auto& link = panel->getTitleLink();
                EXPECT_TRUE (panel->getHeader().contains (link.getBounds()));
                EXPECT_FALSE (panel->getMarkBox().intersects (link.getBounds()));
                EXPECT_FALSE (panel->getTitleHit().getBounds().intersects (link.getBounds()));
                const auto font = brightloom::appkit::chrome::brandFont (nullptr, panel->getTitleSize());
                const auto ink = juce::Rectangle<float> (font.getStringWidthFloat (link.getButtonText()), font.getHeight())
                                     .withPosition (static_cast<float> (link.getX()),
                                                    static_cast<float> (link.getBounds().getCentreY()) - font.getHeight() / 2.0f);
                EXPECT_LE (ink.getRight(), static_cast<float> (link.getRight())) << "the byline is clipped";
                EXPECT_FALSE (ink.intersects (panel->getCloseBox().toFloat())) << ink.toString();
            }

            // The notice's lines as the label wraps them fit its height.
            auto& notice = panel->getNoticeLabel();
            if (notice.isVisible() && notice.getParentComponent() != nullptr)
            {
                juce::GlyphArrangement lines;
                lines.addFittedText (notice.getFont(), notice.getText(), 0, 0, static_cast<float> (notice.getWidth()),
                                     static_cast<float> (notice.getHeight()), juce::Justification::topLeft,
                                     juce::jmax (1, static_cast<int> (static_cast<float> (notice.getHeight()) / notice.getFont().getHeight())),
                                     1.0f);
                EXPECT_LE (lines.getBoundingBox (0, -1, true).getBottom(), static_cast<float> (notice.getHeight()) + 0.5f);
                EXPECT_FALSE (notice.getBounds().intersects (panel->getDonationBand()));
                EXPECT_GE (notice.getY(), panel->getStatusLabel().getBottom());
            }
            EXPECT_TRUE (bounds.contains (panel->getFooter()));
        }
}

TEST_F (Layout, TheBrandMarkShrinksToFitANarrowHeader)
{
    auto panel = open (productConfig());
    auto* brand = panel->getBrandMark();
    ASSERT_NE (brand, nullptr);
    const int room = panel->getHeader().getWidth() - panel->getCloseBox().getWidth();
    ASSERT_GT (static_cast<float> (room), brand->idealWidth (77.0f));
    EXPECT_EQ (brand->getHeight(), 77);
    // Centred in the header.
    const int w = static_cast<int> (brand->idealWidth (77.0f));
    const auto header = panel->getHeader();
    ASSERT_LT (header.getWidth() / 2 + w / 2, header.getWidth() - panel->getCloseBox().getWidth());
    EXPECT_EQ (brand->getX() + 47, header.getX() + header.getWidth() / 2 - w / 2);

    // Narrower: one pixel of height at a time, down to 24.
    struct Case
    {
        float room;  // the header's room beside the close box, in ideal widths at a height
        int expected;
    };
    for (const auto& c : { Case { 60.0f, 60 }, Case { 30.0f, 30 }, Case { 25.0f, 25 }, Case { 10.0f, 24 } })
    {
        const int width = static_cast<int> (brand->idealWidth (c.room)) + panel->getCloseBox().getWidth();
        panel->setSize (width + 28, panel->getHeight());
        EXPECT_EQ (brand->getHeight(), c.expected) << c.room;
        EXPECT_GE (brand->getX() + 47, panel->getHeader().getX());
    }
}
