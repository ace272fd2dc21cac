/*
 * Checks the built-in product table, the page links made from it and the platform's base folders.
 * The first test walks the table by index and then by id, with its own list of rows as the
 * reference. The other two compare links and folders with values taken from the table entry and
 * from a temporary home.
 */
#include "appkit/PlatformFolders.h"
#include "appkit/ProductInfo.h"

#include "testkit/TempDir.h"

#include <gtest/gtest.h>

namespace
{
using namespace zephyramp;

TEST (ProductInfo, FindsEveryListedIdExactly)
{
    struct Case
    {
        const char* id;
        const char* display;
        const char* slug;
    };
    const Case known[] = {
        { "ZephyrAmp", "Guitar Amp", "guitar-amp" },     { "ZephyrBass", "Bass Amp", "bass-amp" },
        { "FennelAmp", "Fennel Amp", "fennel-amp" },     { "BrambleAmp", "Bramble Amp", "bramble-amp" },
        { "NimbusAmp", "Nimbus Amp", "nimbus-amp" },     { "JuniperAmp", "Juniper Amp", "juniper-amp" },
        { "SorrelAmp", "Sorrel Amp", "sorrel-amp" },     { "TamarindAmp", "Tamarind Amp", "tamarind-amp" },
        { "QuinceAmp", "Quince Amp", "quince-amp" },     { "HarrowBass", "Harrow Bass", "harrow-bass" },
        { "MarigoldBass", "Marigold Bass", "marigold-bass" }, { "QuartzBass", "Quartz Bass", "quartz-bass" },
    };
    // Has to stop the test on a mismatch, because the loop below indexes this list up to
    // productCount. A product added to the table needs a row here, at the same position.
    ASSERT_EQ (std::size (known), static_cast<size_t> (productCount));
    for (int i = 0; i < productCount; ++i)
        EXPECT_EQ (productIdAt (i), known[i].id); // the table's order
    // One past the end and -1 both give an empty id rather than reading outside the table.
    EXPECT_TRUE (productIdAt (productCount).empty());
    EXPECT_TRUE (productIdAt (-1).empty());

    for (const auto& c : known)
    {
        const auto* info = findProductInfo (c.id);
        ASSERT_NE (info, nullptr) << c.id;
        EXPECT_EQ (info->displayName, c.display);
        EXPECT_EQ (info->slug, c.slug);
        EXPECT_EQ (info->agentName, c.slug);
        EXPECT_EQ (info->updateId, std::string ("heronswake-") + c.slug);
        EXPECT_EQ (info->makerName, "Heron's Wake");
        EXPECT_TRUE (info->extra.empty());
        EXPECT_TRUE (info->pageAddress.starts_with ("https://"));
        EXPECT_EQ (info->accentArgb, 0xff9778ffu);
        // The same pointer, not just equal contents: both overloads have to reach the one table
        // entry.
        EXPECT_EQ (findProductInfo (juce::String (c.id)), info);
    }

    // Wrong case, a trailing blank, a shortened id, a longer one and the display name all have to
    // miss.
    for (const char* unknown : { "", "marigoldbass", "MarigoldBass ", "Marigold", "MarigoldBassX", "Marigold Bass" })
        EXPECT_EQ (findProductInfo (unknown), nullptr) << '"' << unknown << '"';
    // The view covers 12 characters and is followed by "X", not by a terminator, so the lookup has
    // to respect the view's length.
    EXPECT_EQ (findProductInfo (std::string_view ("MarigoldBassX").substr (0, 12)), findProductInfo ("MarigoldBass"));
}

TEST (ProductInfo, PageLinkCarriesTheCampaign)
{
    const auto* info = findProductInfo ("MarigoldBass");
    ASSERT_NE (info, nullptr);
    const auto page = toString (info->pageAddress);

    // The source is the product's slug and the flag picks the medium, "app" or "plugin". The page
    // address comes from the table, so only the query is fixed here.
    EXPECT_EQ (productPageLink ("MarigoldBass", true), page + "?utm_source=marigold-bass&utm_medium=app");
    EXPECT_EQ (productPageLink ("MarigoldBass", false), page + "?utm_source=marigold-bass&utm_medium=plugin");
    EXPECT_TRUE (productPageLink ("NoSuchAmp", true).isEmpty());
}

TEST (PlatformFolders, FollowTheXdgVariables)
{
    mbtest::ScopedHome home;
    EXPECT_EQ (brightloom::appkit::userConfigFolder().getFullPathName(), juce::String (home.configHome().string()));

    const auto data = brightloom::appkit::dataFolders();
    ASSERT_EQ (data.size(), 3);
    EXPECT_EQ (data[0].getFullPathName(), juce::String (home.dataHome().string()));
    EXPECT_EQ (data[1].getFullPathName(), juce::String (home.dataDir().string()));
    // The last folder is a fixed path that the temporary home does not move.
    EXPECT_EQ (data[2].getFullPathName(), "/opt");
}
} // namespace
