/*
 * Checks which addresses may go to the browser and what the launched program then receives. The
 * first test asks isOpenableAddress() directly; the fixture's tests go through openInBrowser() and
 * judge it by the log that the replaced xdg-open writes, or by that log's absence.
 */
#include "appkit/OpenLink.h"

#include <testkit/FakeBrowser.h>
#include <testkit/JuceTest.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

using brightloom::appkit::isOpenableAddress;
using brightloom::appkit::openInBrowser;

TEST (OpenLink, OnlyPlainWebAddressesAreOpenable)
{
    const std::pair<const char*, bool> cases[] = {
        { "https://heronswake.com", true },
        { "https://heronswake.com/amps/marigold-bass?utm_source=marigold-bass&utm_medium=app", true },
        { "https://github.com/juce-framework/JUCE/releases/tag/v7.0.5", true },
        { "https://heronswake.com/feed?from=marigold-bass&platform=linux#top", true },
        { "https://Heronswake.COM/x", true },
        { "http://heronswake.com", false },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "https://", false },
        { "https:///path", false },
        { "https://-rf/", false },
        { "https://.heronswake.com", false },
        { "https://user@heronswake.com/", false },
        { "https://heronswake.com:8080/", false },
        { "https://heronswake.com/a b", false },
        { "https://heronswake.com/\"$(touch x)\"", false },
        { "https://heronswake.com/`id`", false },
        { "https://heronswake.com/;rm", false },
        { "https://heronswake.com/a\nb", false },
        { " https://heronswake.com", false },
        { "https://heronswake.com/\xc3\xa9", false },
    };
    // fromUTF8 is needed for the last case, whose bytes are not ASCII.
    for (const auto& [address, openable] : cases)
        EXPECT_EQ (isOpenableAddress (juce::String::fromUTF8 (address)), openable) << address;

    // The prefix is 23 characters long, so this address has exactly 2048 and is still accepted;
    // the next one has 2049 and is refused.
    EXPECT_TRUE (isOpenableAddress ("https://heronswake.com/" + juce::String::repeatedString ("a", 2048 - 23)));
    EXPECT_FALSE (isOpenableAddress ("https://heronswake.com/" + juce::String::repeatedString ("a", 2048 - 22)));
}

// xdg-open is replaced on PATH by a script that records the arguments it was given.
struct OpenLinkLaunch : ::testing::Test
{
    mbtest::FakeBrowser browser;
    // Bound to a member of browser, which therefore has to be declared first.
    const std::filesystem::path& log = browser.log;

    std::optional<std::string> recorded() { return browser.recorded(); }
};

TEST_F (OpenLinkLaunch, AnAddressIsTheOneArgumentOfXdgOpen)
{
    const juce::String address ("https://heronswake.com/feed?from=marigold-bass&platform=linux&format=standalone");
    ASSERT_TRUE (openInBrowser (address));
    // The record is the argument count, then the argument. An address cut at its "&" or split in
    // two would not match.
    EXPECT_EQ (recorded(), "1\n" + address.toStdString() + "\n");
}

TEST_F (OpenLinkLaunch, RefusedAddressesStartNothing)
{
    // The address carries a command that would create the log file itself, so a shell running it
    // would be caught by the same check as a launched browser.
    EXPECT_FALSE (openInBrowser (juce::String ("https://heronswake.com/\";touch ") + log.string().c_str() + ";\""));
    EXPECT_FALSE (openInBrowser (juce::String ("file://") + log.string().c_str()));
    // A launch may show up late, so the log's absence means something only after a pause.
    mbtest::drainMessages (200);
    EXPECT_FALSE (std::filesystem::exists (log));
}

TEST_F (OpenLinkLaunch, UrlsOpenWithTheirParameters)
{
    // The juce::URL overload has to pass the query on too, not just the address before it.
    const auto url = juce::URL ("https://heronswake.com/amps/marigold-bass").withParameter ("utm_source", "marigold-bass");
    ASSERT_TRUE (openInBrowser (url));
    EXPECT_EQ (recorded(), "1\nhttps://heronswake.com/amps/marigold-bass?utm_source=marigold-bass\n");
}
