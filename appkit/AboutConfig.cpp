/*
 * Fills the configuration the about panel is built from: first what holds for the maker's products
 * in general, then what the product table knows about one of them. aboutTheProduct composes the
 * utm query, passes it to aboutConfig and changes the returned value, so aboutConfig needs no
 * knowledge of the table. The credited rows come from the facts of this build. Nothing is kept
 * between calls.
 */
#include "appkit/AboutConfig.h"

#include "appkit/BuildFacts.h"
#include "appkit/TextTemplates.h"

#include <BinaryData.h>

namespace zephyramp
{
namespace
{
using brightloom::appkit::VersionBadge;

/** Repositories on the code host of the credited libraries that keep their releases there. */
juce::String repositoryOf (const juce::String& library)
{
    if (library == "nlohmann-json")
        return "nlohmann/json";
    if (library == "libwebp")
        return "webmproject/libwebp";
    // A library without a repository still gets its row, but the panel shows its version as plain
    // text instead of a link.
    return {};
}

std::vector<VersionBadge::ComponentRow> creditedComponents()
{
    std::vector<VersionBadge::ComponentRow> rows;
    // The framework's own version text, "JUCE v7.0.5", names what was compiled in.
    rows.push_back ({ "JUCE", juce::SystemStats::getJUCEVersion().fromFirstOccurrenceOf (" ", false, false), "juce-framework/JUCE",
                      {}, "system" });
    const auto& facts = brightloom::appkit::buildFacts();
    for (std::size_t i = 0; i < facts.libraryCount; ++i)
    {
        const juce::String name (facts.libraries[i].name);
        // The version also becomes the tag in the panel's release link, so its form has to match
        // the repository's tag names.
        rows.push_back ({ name, brightloom::appkit::withV (facts.libraries[i].version), repositoryOf (name), {}, "system" });
    }
    return rows;
}
} // namespace

VersionBadge::Config aboutConfig (const juce::String& productId, const juce::String& pageUrl, const juce::String& utmQuery)
{
    const auto& facts = brightloom::appkit::buildFacts();
    VersionBadge::Config c;
    c.product = productId;
    c.byline = "by Heron's Wake";
    c.pageUrl = pageUrl;
    // The "?" is added here, so makerSite must carry no query and utmQuery must come without a
    // leading "?".
    c.siteUrl = juce::String (makerSite) + "?" + utmQuery;
    c.commit = facts.commit;
    c.buildStamp = facts.stamp;
    c.dirty = facts.dirty;
    c.platform = facts.platform;
    c.architecture = facts.architecture;
    c.components = creditedComponents();
    c.coreLabel = "core ";
    c.makerLogo = brightloom::appkit::svgPainter (juce::String::fromUTF8 (BinaryData::heronlogo_svg, BinaryData::heronlogo_svgSize));
    // The panel compares this text with its own built-in one. While the two are equal it can
    // translate the text or swap in the wording for a site check; a differing text is shown as it
    // stands.
    c.privacyShort = "Asks GitHub for the latest release. Nothing is sent to us.";
    c.privacyLong = brightloom::appkit::sourceTexts()[4];
    c.notice = juce::String::fromUTF8 (BinaryData::notice_txt, BinaryData::notice_txtSize).trim();
    c.donationPrompt = "Like the app?";
    c.donationText = "Feed the Heron";
    c.donationUrl = juce::String (donationPage) + "?" + utmQuery;
    return c;
}

VersionBadge::Config aboutTheProduct (const juce::String& productId, const juce::String& markSvg, bool standalone)
{
    const auto* info = findProductInfo (productId);
    // An id the table does not know leaves the source empty, as in "utm_source=&utm_medium=plugin"
    // for a plug-in host.
    const auto utm = "utm_source=" + (info != nullptr ? toString (info->agentName) : juce::String())
                   + "&utm_medium=" + (standalone ? "app" : "plugin");
    auto c = aboutConfig (productId, productPageLink (productId, standalone), utm);
    if (markSvg.isNotEmpty())
        c.productMark = brightloom::appkit::svgPainter (markSvg);
    if (info != nullptr)
    {
        c.productInfo = *info;
        c.product.clear();
    }
    return c;
}
} // namespace zephyramp
