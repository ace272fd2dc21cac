#pragma once

// The product side of the about panel: the maker-wide Config and the product's own.

#include "appkit/VersionBadge.h"

namespace zephyramp
{
/** The maker's site and donation page (settings of the maker). */
inline constexpr const char* makerSite = "https://heronswake.com";
inline constexpr const char* donationPage = "https://heronswake.com/feed-the-heron";

/** The maker-wide about Config of a product: its id as the product name, the page and site links
    with the utm query, the facts of this build (commit, build time, state, platform and target),
    the credited libraries this build was made with, the maker's logo, the colours, the privacy
    texts, the trademark notice and the donation link. No product mark, no product information. */
brightloom::appkit::VersionBadge::Config aboutConfig (const juce::String& productId, const juce::String& pageUrl,
                                                      const juce::String& utmQuery);

/** The about Config of a product as its console hands it to the version badge: aboutConfig with
    the product's page for the application (standalone) or a plug-in host, the mark drawn from
    the SVG text (the fallback emblem when the text is empty), and the product information when
    the table knows the id. */
brightloom::appkit::VersionBadge::Config aboutTheProduct (const juce::String& productId, const juce::String& markSvg,
                                                          bool standalone);
} // namespace zephyramp
