#pragma once

#include "appkit/BrandMark.h"
#include "appkit/VersionBadge.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace brightloom::appkit
{
/** The parts of a version text as the about panel's table shows them. */
struct BuildText
{
    juce::String version, kind, commit, time;
};

/** A describe-style text such as "v0.9.0-12-g3c07d21-dirty (local)": version "v0.9.0", kind
    "local", "dirty" or "local+dirty", commit "g3c07d21"; time stays empty. */
BuildText parseBuildText (const juce::String& text);

/** A build stamp (YYYYMMDDhhmmss, UTC) as local time with its zone, "2026-12-01 16:35 (UTC+1)";
    an invalid stamp as its digits. */
juce::String buildTimeText (std::int64_t stamp);

/** The about panel: exactly what is running (the product, the credited components, the platform
    and the build), the update check, the trademark notice and the donation link, and a click in
    the table copies the build facts. Built by the badge; shown in a call-out box or, in overlay
    mode with its own background and close button, in the about overlay. Message thread. */
class VersionBadge::Panel : public juce::Component,
                            public juce::Timer
{
public:
    Panel (VersionBadge& badge, Config config, juce::String formatName, juce::Typeface::Ptr typeface);
    ~Panel() override;

    /** A link that opens its address through the panel (checked, never through a shell). */
    class Link : public juce::HyperlinkButton
    {
    public:
        std::function<void (const juce::URL&)> open;
        /** Told when the mouse enters (true) or leaves (false). */
        std::function<void (bool)> onHover;
        void clicked() override;
        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
    };

    /** The invisible hit area over the fallback title. */
    class TitleHit : public juce::Component,
                     public juce::SettableTooltipClient
    {
    public:
        TitleHit();
        juce::URL url;
        std::function<void (const juce::URL&)> open;
        std::function<void (bool)> onHover;
        bool isHovered() const noexcept { return hover; }
        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;

    private:
        bool hover = false;
    };

    /** A button that draws nothing: the donation emblem's and the close cross's hit areas. */
    class BareButton : public juce::Button
    {
    public:
        BareButton() : juce::Button ({}) {}
        std::function<void (bool)> onHover;
        void paintButton (juce::Graphics&, bool, bool) override {}
        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
    };

    struct RowWidgets
    {
        juce::Label name, version, kind, commit, time;
        Link versionLink, commitLink;
    };

    /** The check button's action. */
    void runCheck();
    /** Shows the result link to a release. */
    void showLatest (const juce::String& version, const juce::URL& address);

    /** The configured privacy text, or the built-in one for the checker's form. */
    static juce::String privacyText (const juce::String& configured, const juce::String& codeHostText,
                                     const juce::String& siteText, const UpdateChecker* checker);
    /** The donation address: the base with "from" (a slug of the text), "platform" and "format". */
    static juce::URL donationUrl (const juce::String& from, const juce::String& base, const juce::String& formatName);
    /** The emblem drawn where a product has no mark of its own. */
    static void fallbackEmblem (juce::Graphics& g, float centreX, float centreY, float size);

    /** Paints its own background and border and shows the close button (the overlay form). */
    void setOverlayMode (bool on);
    bool isOverlayMode() const noexcept { return overlayMode; }

    /** Called by the close button; set by the overlay form. */
    std::function<void()> closeAction;
    /** Opens an address; by default checked and handed to the browser. */
    std::function<bool (const juce::URL&)> launch;
    /** Puts the build facts on the clipboard; by default the system clipboard. */
    std::function<void (const juce::String&)> copyToClipboard;
    /** Shows a menu at the mouse and calls back with the chosen item id (0 for none); by default
        the framework's asynchronous popup menu. */
    std::function<void (juce::PopupMenu, std::function<void (int)>)> showMenu;

    // What the panel shows, for its hosts and tests.
    const juce::String& getCopyText() const noexcept { return copyText; }
    const juce::String& getHoverText() const noexcept { return hoverText; }
    const juce::String& getLatestVersion() const noexcept { return latestVersion; }
    const juce::URL& getLatestAddress() const noexcept { return latestAddress; }
    const juce::URL& getDonationAddress() const noexcept { return donationAddress; }
    const juce::String& getReleasesAddress() const noexcept { return releasesAddress; }
    bool isCopied() const noexcept { return copied; }
    bool isPlainRelease() const noexcept { return plainRelease; }
    float getPhase() const noexcept { return phase; }
    int getRowCount() const noexcept { return static_cast<int> (rows.size()); }
    RowWidgets& getRow (int i) const { return *rows[static_cast<std::size_t> (i)]; }
    chrome::BrandMark* getBrandMark() const noexcept { return brand.get(); }
    TitleHit& getTitleHit() noexcept { return titleHit; }
    juce::TextButton& getCheckButton() noexcept { return checkButton; }
    juce::ToggleButton& getAutoCheckToggle() noexcept { return toggle; }
    juce::Label& getStatusLabel() noexcept { return status; }
    juce::Label& getPrivacyLabel() noexcept { return privacy; }
    juce::Label& getPlatformLabel() noexcept { return platformLine; }
    juce::Label& getPromptLabel() noexcept { return prompt; }
    juce::Label& getNoticeLabel() noexcept { return noticeLabel; }
    Link& getTitleLink() noexcept { return titleLink; }
    Link& getResultLink() noexcept { return resultLink; }
    Link& getDonationLink() noexcept { return donationLink; }
    Link& getPageLink() noexcept { return pageLink; }
    BareButton& getDonationHit() noexcept { return donationHit; }
    BareButton& getCloseButton() noexcept { return closeButton; }
    bool hasPageLink() const noexcept { return pageLinkShown; }
    bool hasDonation() const noexcept { return showDonation; }

    // The geometry of the last layout.
    juce::Rectangle<int> getHeader() const noexcept { return header; }
    juce::Rectangle<int> getFooter() const noexcept { return footer; }
    juce::Rectangle<int> getTableBox() const noexcept { return box; }
    juce::Rectangle<int> getCloseBox() const noexcept { return closeBox; }
    juce::Rectangle<int> getDonationBand() const noexcept { return donationBand; }
    juce::Rectangle<int> getEmblemBox() const noexcept { return emblemBox; }
    juce::Rectangle<int> getMarkBox() const noexcept { return markBox; }
    juce::Rectangle<int> getLogoBox() const noexcept { return logoBox; }
    int getFirstRowY() const noexcept { return firstRowY; }
    float getTitleSize() const noexcept { return titleSize; }
    int getTableWidth() const noexcept { return tableWidth; }
    int getNoticeHeight() const noexcept { return noticeHeight; }

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

private:
    /** A link, the title or the donation emblem was entered or left: the footer shows its address. */
    void hovered (juce::Component& child, bool entered);
    void setupLabel (const juce::String& fontName, juce::Label& label, const juce::String& text, juce::Colour colour);
    void setupLink (const juce::String& fontName, Link& link, const juce::String& text, const juce::String& address);
    void answered (const UpdateChecker::Result& result);
    void copyBuildFacts();
    juce::Font panelFont (float height) const;
    static float textWidth (const juce::Font& font, const juce::String& text);
    void sizeToContent();
    juce::String addressOf (const juce::Component* child) const;

    juce::WeakReference<VersionBadge> badge;
    Config config;
    juce::String formatName;
    juce::String releasesAddress;
    juce::String latestVersion;
    juce::URL latestAddress;
    juce::Typeface::Ptr typeface;
    juce::String copyText;
    bool copied = false;
    int countdown = 0;
    float phase = 0.0f;
    std::vector<std::unique_ptr<RowWidgets>> rows;
    TitleHit titleHit;
    std::unique_ptr<chrome::BrandMark> brand;
    juce::Label status, privacy, platformLine, prompt, noticeLabel;
    Link titleLink, resultLink, donationLink, pageLink;
    BareButton donationHit, closeButton;
    bool overlayMode = false;
    bool plainRelease = true;
    juce::URL donationAddress;
    juce::String hoverText;
    juce::Component* hoverSource = nullptr;
    juce::ToggleButton toggle;
    juce::TextButton checkButton;
    bool showDonation = false;
    bool pageLinkShown = false;

    // Measured at construction: the table's columns and the notice's height.
    int columnX[5] {}, columnWidth[5] {};
    int tableWidth = 0;
    int noticeHeight = 0;

    // The last layout.
    juce::Rectangle<int> footer, header, closeBox, markBox, logoBox, box, donationBand, emblemBox;
    float titleX = 0.0f, titleSize = 34.0f;
    int firstRowY = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (Panel)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Panel)
};
} // namespace brightloom::appkit
