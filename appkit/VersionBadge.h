#pragma once

#include "appkit/ProductInfo.h"
#include "appkit/UpdateChecker.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace brightloom::appkit
{
/** The console's version caption: "v" and the running version over the plug-in format's name, a
    dot after the version when a newer release is known, and the about panel it opens, in a
    call-out box beside the badge (a click on the badge) or over a host component, dimmed, in the
    about overlay (showAbout with the host).

    How the console hosts it: it makes one badge from the processor's update checker, the
    product's Config (zephyramp::aboutTheProduct) and the format's name, hands it the face
    typeface (setTypeface), adds it as a child (hidden, when its own version caption stands in for
    it), calls showAbout (this) when that caption is clicked, and refreshMark() from its 4 Hz
    timer, which repaints the badge when the update mark changed.

    When the console opens (the badge is made), a check starts by itself only if the user turned
    automatic checks on and the last answered check is a day old (startDailyCheck); nothing else
    starts one.

    Message thread only. */
class VersionBadge : public juce::Component,
                     public juce::SettableTooltipClient
{
public:
    /** One credited component of the about panel's table. */
    struct ComponentRow
    {
        juce::String name;
        juce::String version;  // a version or a describe-style text
        juce::String repo;     // "owner/name" on the code host; may be empty
        juce::String commit;   // shown in place of the parsed commit; may be empty
        juce::String kind;     // shown in place of the parsed kind; may be empty
    };

    /** Paints a picture centred at (x, y) in a square of the given side. */
    using Painter = std::function<void (juce::Graphics&, float x, float y, float size)>;

    /** Everything the about panel shows. The defaults are this product's colours. */
    struct Config
    {
        juce::String product;  // filled from productInfo when empty
        juce::String byline;
        juce::String pageUrl;
        juce::String siteUrl;
        juce::String commit;  // hexadecimal digits without a leading "g"
        std::int64_t buildStamp = 0;  // YYYYMMDDhhmmss in UTC
        bool dirty = false;
        juce::String platform;
        juce::String architecture;
        juce::String buildNote;
        std::vector<ComponentRow> components;
        juce::String coreLabel;
        juce::String coreVersion;  // empty: no core row
        juce::String coreRepo;
        Painter productMark;
        Painter makerLogo;
        std::optional<zephyramp::ProductInfo> productInfo;
        juce::Colour brandColour { 0xffac93ffu };
        juce::Colour nameColour { 0xffffffffu };
        std::optional<juce::Colour> nameHoverColour;  // unset: saffron
        juce::Colour accentColour { 0xff9778ffu };
        juce::Colour highlightColour { 0xffb9a6ffu };
        juce::Colour actionColour { 0xffff8a3du };
        juce::Colour textColour { 0xffece9f6u };
        juce::Colour backgroundColour { 0xff111119u };
        juce::String privacyShort;
        juce::String privacyLong;
        juce::String notice;
        juce::String donationPrompt;
        juce::String donationText;
        juce::String donationUrl;  // empty: no donation section
    };

    class Panel;
    class AboutOverlay;

    /** The checker may be null (no version, no checks). */
    VersionBadge (UpdateChecker* checker, Config config, juce::String formatName);
    ~VersionBadge() override;

    /** The typeface of the panel's titles; the console hands over the face typeface. */
    void setTypeface (juce::Typeface::Ptr face) { typeface = std::move (face); }
    juce::Typeface::Ptr getTypeface() const { return typeface; }

    /** Opens the about panel in a call-out box beside the badge. */
    void showAbout();
    /** Opens the about panel over the host, in the about overlay; a null host means the badge's
        top-level component, and without one (or when that is the badge) the call-out box. */
    void showAbout (juce::Component* host);

    /** A new panel over copies of the badge's Config, format name and typeface. */
    std::unique_ptr<Panel> makePanel();

    /** Asks the checker whether a newer release is known and repaints when the answer changed
        since the last call; true when it did. No network. */
    bool refreshMark();

    UpdateChecker* getChecker() const noexcept { return checker; }
    const Config& getConfig() const noexcept { return config; }
    const juce::String& getFormatName() const noexcept { return formatName; }
    AboutOverlay* getOverlay() const noexcept { return overlay.get(); }

    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    UpdateChecker* checker;
    Config config;
    juce::String formatName;
    juce::Typeface::Ptr typeface;
    std::unique_ptr<AboutOverlay> overlay;
    bool markShown = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (VersionBadge)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VersionBadge)
};

/** The panel over a host component: a dimmed cover of the host's whole area with the panel
    centred at its own size. Escape (without modifiers) and a press beside the panel call
    onDismiss; every other key goes on to the host. */
class VersionBadge::AboutOverlay : public juce::Component,
                                   public juce::ComponentListener
{
public:
    AboutOverlay (std::unique_ptr<Panel> panel, juce::Component& host);
    ~AboutOverlay() override;

    std::function<void()> onDismiss;
    Panel& getPanel() const noexcept { return *panel; }

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    void childBoundsChanged (juce::Component*) override;
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

private:
    void centrePanel();

    std::unique_ptr<Panel> panel;
    juce::Component::SafePointer<juce::Component> host;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutOverlay)
};

/** A painter of the drawable made once from SVG text, shared by every copy of the painter and
    drawn centred in its square, keeping its proportions; it draws nothing when the text is no SVG. */
VersionBadge::Painter svgPainter (const juce::String& svgText);

/** "v" before a text that starts with a digit; the trimmed text otherwise (empty stays empty). */
juce::String withV (const juce::String& text);
} // namespace brightloom::appkit
