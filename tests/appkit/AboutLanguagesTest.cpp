// The badge's and the panel's texts in the language of the process. The language is chosen once per
// process, so ctest runs this suite again with LANGUAGE set to de and to uk (test_appkit_de,
// test_appkit_uk); in the plain run it checks whichever of the three the environment gives.
#include "AboutFixtures.h"

#include "appkit/TextTemplates.h"

using namespace abouttest;

namespace
{
struct Expected
{
    const char* language;
    const char* check;
    const char* upToDate;
    const char* available;  // with v1.2.0 filled in
};

const Expected expected[] = {
    { "en", "Check for updates", "Up to date", "Update available: v1.2.0, download" },
    { "de", "Nach Updates suchen", "Aktuell", "Update verfügbar: v1.2.0, herunterladen" },
    { "uk", "Перевірити оновлення", "Остання версія", "Є оновлення: v1.2.0, завантажити" },
};

struct Languages : ::testing::Test, Checked
{
    void SetUp() override { noAutomaticCheck(); }
    void TearDown() override { mbtest::drainMessages (10); }
};
} // namespace

TEST_F (Languages, TheTemplatesAreTranslatedThenFilled)
{
    const auto language = brightloom::appkit::currentLanguage();
    const Expected* texts = nullptr;
    for (const auto& e : expected)
        if (language == e.language)
            texts = &e;
    if (texts == nullptr)
        GTEST_SKIP() << "the process runs in " << language << ", not en, de or uk";

    UpdateChecker checker (checkerConfig());
    VersionBadge badge (&checker, productConfig(), "Standalone");
    const auto tooltip = badge.getTooltip();
    for (const auto* part : { "Marigold Bass", "v1.0.0", "(Standalone)" })
        EXPECT_TRUE (tooltip.contains (part)) << tooltip;
    EXPECT_FALSE (tooltip.containsChar ('{')) << tooltip;
    if (language == "en")
    {
        EXPECT_EQ (tooltip, "Marigold Bass v1.0.0 (Standalone). Click for updates");
    }
    else
    {
        EXPECT_FALSE (tooltip.contains ("Click for updates")) << tooltip;
    }

    auto panel = badge.makePanel();
    EXPECT_EQ (shown (panel->getCheckButton()), juce::String::fromUTF8 (texts->check));
    EXPECT_EQ (shown (panel->getPrivacyLabel()),
               brightloom::appkit::fillPlaceholders (brightloom::appkit::translate ("Asks {site} for the latest release."),
                                                     { { "site", "heronswake.com" } }));
    EXPECT_TRUE (shown (panel->getPrivacyLabel()).contains ("heronswake.com"));

    script->body = siteReply ("1.2.0");
    kit::Mouse (panel->getCheckButton()).click (10, 10);
    ASSERT_TRUE (mbtest::drainUntil ([&] { return panel->getCheckButton().isEnabled(); }));
    EXPECT_EQ (shown (panel->getResultLink()), juce::String::fromUTF8 (texts->available));

    script->body = siteReply ("1.0.0");
    kit::Mouse (panel->getCheckButton()).click (10, 10);
    ASSERT_TRUE (mbtest::drainUntil ([&] { return panel->getCheckButton().isEnabled(); }));
    EXPECT_EQ (shown (panel->getStatusLabel()), juce::String::fromUTF8 (texts->upToDate));
}
