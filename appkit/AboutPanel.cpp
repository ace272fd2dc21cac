/*
 * Builds the about panel once from its Config and keeps it live afterwards. The constructor splits
 * version texts into table cells, turns cells with a known repository into links, and derives both
 * the copy text and the column widths from the same cells. A check runs from runCheck through the
 * badge's checker to answered, which shows either the result link or the status line. Links and
 * hit areas report hovering to one handler that sets the footer's address. A timer ends the copy
 * notice and drives the donation pulse. Callbacks that arrive later hold weak references, since
 * panel or badge may be gone by then.
 */
#include "appkit/AboutPanel.h"

#include "appkit/DailyCheck.h"
#include "appkit/OpenLink.h"
#include "appkit/TextTemplates.h"

#include <algorithm>

namespace brightloom::appkit
{
namespace
{
const juce::Colour quietText { 0xff9a9aa4u };   // labels of the credited rows, the platform line
const juce::Colour faintText { 0xff6f6f79u };   // kinds, commits, times, the notice
const juce::Colour privacyInk { 0xff60606au };
const juce::Colour upToDate { 0xff7be29au };
const juce::Colour offline { 0xffb0b0b8u };
constexpr int copiedTicks = 27;  // 648 ms at 24 ms a tick

// The built-in privacy texts. A configured text gives way to the site form below when it equals
// the code-host one, so this literal has to stay identical to the one the product's Config sets.
// "{site}" is filled in with the checker's site host.
const char* const codeHostShort = "Asks GitHub for the latest release. Nothing is sent to us.";
const char* const siteShort = "Asks {site} for the latest release.";
const char* const siteLong = "The request goes to {site}, the maker's site, which sees your IP address and this product's "
                             "name and version. Nothing else is sent, and the versions are compared here on your machine.";
/** The long privacy text of the code-host form, as the language tables hold it. */
const char* codeHostLong() { return sourceTexts()[4]; }

juce::String codeHostAddress() { return juce::String ("https://") + UpdateChecker::codeHostWeb; }

// Decides whether a configured commit gets the "g" prefix in the table. Empty text and upper-case
// hex digits do not pass.
bool isHexCommit (const juce::String& text) { return text.isNotEmpty() && text.containsOnly ("0123456789abcdef"); }

/** "N.N.N" with 1 to 6 digits a part, after an optional "v" or "V". */
bool isPlainVersion (const juce::String& text)
{
    auto digits = text;
    if (digits.startsWithChar ('v') || digits.startsWithChar ('V'))
        digits = digits.substring (1);
    return UpdateChecker::isThreeParts (digits.toStdString());
}

juce::String padded (const juce::String& text, int width)
{
    // Text at or over the width comes back uncut, so a column must be at least as wide as its
    // longest cell to stay aligned.
    return text.length() >= width ? text : text + juce::String::repeatedString (" ", width - text.length());
}

// The longest cell of a column in characters: 0 is the name, 1 the version, 2 the kind, 3 the
// commit, 4 the time. The two vectors run in parallel, so names needs an entry for each of texts.
int longest (const std::vector<BuildText>& texts, const std::vector<juce::String>& names, int column)
{
    int most = 0;
    for (std::size_t i = 0; i < texts.size(); ++i)
    {
        const juce::String* cells[] = { &names[i], &texts[i].version, &texts[i].kind, &texts[i].commit, &texts[i].time };
        most = std::max (most, cells[column]->length());
    }
    return most;
}

// The Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool isLeapYear (int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
} // namespace

//==============================================================================
BuildText parseBuildText (const juce::String& text)
{
    BuildText out;
    const auto trimmed = text.trim();
    // Where the space or the dash is missing, these cuts return the whole text, so a plain
    // "v7.0.5" becomes the version and leaves the other parts empty.
    const auto word = trimmed.upToFirstOccurrenceOf (" ", false, false);
    out.version = word.upToFirstOccurrenceOf ("-", false, false);
    if (trimmed.contains ("(local)"))
        out.kind = "local";
    // Tested on the first word, because in the full text a " (local)" may follow the "-dirty".
    if (word.endsWith ("-dirty"))
        out.kind = out.kind == "local" ? "local+dirty" : "dirty";
    // The last "-g" starts the commit, and the next dash ends it: "v0.9.0-12-g3c07d21-dirty" gives
    // "g3c07d21", with the g kept. An index of -1 means there is none, and 0 would leave no
    // version in front.
    if (const int at = word.lastIndexOf ("-g"); at > 0)
        out.commit = word.substring (at + 1).upToFirstOccurrenceOf ("-", false, false);
    return out;
}

juce::String buildTimeText (std::int64_t stamp)
{
    const auto digits = juce::String (stamp);
    // Exactly fourteen digits are needed to cut out year to second. Anything else goes back as it
    // came, so a stamp of 0 reads "0".
    if (stamp < 10000000000000LL || stamp >= 100000000000000LL)
        return digits;

    // Division drops the digits to the right and the remainder those to the left: 20261201153500 /
    // 100000000 is 202612, and % 100 leaves the month 12.
    const int year = static_cast<int> (stamp / 10000000000LL), month = static_cast<int> (stamp / 100000000 % 100);
    const int day = static_cast<int> (stamp / 1000000 % 100), hour = static_cast<int> (stamp / 10000 % 100);
    const int minute = static_cast<int> (stamp / 100 % 100), second = static_cast<int> (stamp % 100);
    static constexpr int monthDays[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    // The month has to be checked before it is used as an index into monthDays.
    if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59)
        return digits;
    const int daysInMonth = monthDays[month - 1] + (month == 2 && isLeapYear (year) ? 1 : 0);
    if (day < 1 || day > daysInMonth)
        return digits;

    // juce::Time counts months from 0, and the last argument, false, reads the fields as UTC.
    const juce::Time instant (year, month - 1, day, hour, minute, second, 0, false);
    // The local clock fields are read back as if they were UTC, so the difference between the two
    // times is the zone's offset at that very instant, daylight saving included. 15:35 UTC that
    // shows as 16:35 on the local clock gives 3600000 ms.
    const juce::Time local (instant.getYear(), instant.getMonth(), instant.getDayOfMonth(), instant.getHours(),
                            instant.getMinutes(), instant.getSeconds(), 0, false);
    const auto offset = local.toMilliseconds() - instant.toMilliseconds();

    juce::String zone = "UTC";
    // An offset below one minute leaves the plain "UTC".
    if (std::abs (offset) >= 60000)
    {
        const auto minutes = std::abs (offset) / 60000;
        // 330 minutes read "UTC+5:30", while 60 minutes read "UTC+1" because whole hours drop the
        // minutes. The sign is written separately, so the division works on the absolute value.
        zone << (offset < 0 ? "-" : "+") << juce::String (minutes / 60);
        if (minutes % 60 != 0)
            zone << ":" << juce::String (minutes % 60).paddedLeft ('0', 2);
    }

    const auto two = [] (int v) { return juce::String (v).paddedLeft ('0', 2); };
    return juce::String (instant.getYear()) + "-" + two (instant.getMonth() + 1) + "-" + two (instant.getDayOfMonth()) + " "
         + two (instant.getHours()) + ":" + two (instant.getMinutes()) + " (" + zone + ")";
}

//==============================================================================
void VersionBadge::Panel::Link::clicked()
{
    // The base class would launch the address itself. It is deliberately not called here, so
    // opening is left to the handler, and a link without one does nothing.
    if (open)
        open (getURL());
}

void VersionBadge::Panel::Link::mouseEnter (const juce::MouseEvent& e)
{
    // The base handler has to run too, as it keeps the button's own hover state up to date.
    juce::HyperlinkButton::mouseEnter (e);
    if (onHover)
        onHover (true);
}

void VersionBadge::Panel::Link::mouseExit (const juce::MouseEvent& e)
{
    juce::HyperlinkButton::mouseExit (e);
    if (onHover)
        onHover (false);
}

void VersionBadge::Panel::BareButton::mouseEnter (const juce::MouseEvent& e)
{
    juce::Button::mouseEnter (e);
    if (onHover)
        onHover (true);
}

void VersionBadge::Panel::BareButton::mouseExit (const juce::MouseEvent& e)
{
    juce::Button::mouseExit (e);
    if (onHover)
        onHover (false);
}

VersionBadge::Panel::TitleHit::TitleHit() { setMouseCursor (juce::MouseCursor::PointingHandCursor); }

void VersionBadge::Panel::TitleHit::mouseEnter (const juce::MouseEvent&)
{
    // This area draws nothing itself, so it is the parent that has to be repainted when the hover
    // state changes.
    hover = true;
    if (auto* parent = getParentComponent())
        parent->repaint();
    if (onHover)
        onHover (true);
}

void VersionBadge::Panel::TitleHit::mouseExit (const juce::MouseEvent&)
{
    hover = false;
    if (auto* parent = getParentComponent())
        parent->repaint();
    if (onHover)
        onHover (false);
}

void VersionBadge::Panel::TitleHit::mouseUp (const juce::MouseEvent& e)
{
    // The component that took the press also gets the release, wherever the mouse is by then.
    // Letting go outside the area therefore counts as no click, and an empty address opens
    // nothing.
    if (getLocalBounds().contains (e.getPosition()) && url.toString (true).isNotEmpty() && open)
        open (url);
}

//==============================================================================
juce::String VersionBadge::Panel::privacyText (const juce::String& configured, const juce::String& codeHostText,
                                               const juce::String& siteText, const UpdateChecker* checker)
{
    // A text that differs from the built-in one was written for this product and is returned as
    // given, without translation.
    if (configured != codeHostText)
        return configured;
    // A product id in the checker's configuration marks the form that asks a site, so the text has
    // to name that site. Without a checker the code-host text applies.
    if (checker != nullptr && checker->configuration().productId.isNotEmpty())
        return fillPlaceholders (translate (siteText.toRawUTF8()), { { "site", checker->siteHost() } });
    return translate (codeHostText.toRawUTF8());
}

juce::URL VersionBadge::Panel::donationUrl (const juce::String& from, const juce::String& base, const juce::String& formatName)
{
    // The slug keeps a-z, 0-9 and single dashes between them. A dash is taken only after a letter
    // or digit, so at most one can be left at the end to cut off: "My--App 2-" becomes "my-app2".
    juce::String slug;
    for (const auto c : from.toLowerCase())
    {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            slug += juce::String::charToString (c);
        else if (c == '-' && slug.isNotEmpty() && ! slug.endsWithChar ('-'))
            slug += "-";
    }
    if (slug.endsWithChar ('-'))
        slug = slug.dropLastCharacters (1);

    // The format keeps letters and digits alone, so "Audio Unit" becomes "audiounit".
    juce::String format;
    for (const auto c : formatName.toLowerCase())
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            format += juce::String::charToString (c);

    // withParameter returns a changed copy, hence the reassignments. Parameters the base already
    // has stay in place, and an empty slug or format is left out altogether.
    auto url = juce::URL (base);
    if (slug.isNotEmpty())
        url = url.withParameter ("from", slug);
    url = url.withParameter ("platform", "linux");
    if (format.isNotEmpty())
        url = url.withParameter ("format", format);
    return url;
}

juce::Font VersionBadge::Panel::panelFont (float height) const { return chrome::brandFont (typeface, height); }

float VersionBadge::Panel::textWidth (const juce::Font& font, const juce::String& text) { return font.getStringWidthFloat (text); }

void VersionBadge::Panel::setupLabel (const juce::String& fontName, juce::Label& label, const juce::String& text, juce::Colour colour)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (juce::Font (fontName, 13.0f, juce::Font::plain));
    label.setJustificationType (juce::Justification::centredLeft);
    label.setColour (juce::Label::textColourId, colour);
    // A label has a border by default, which would take room from the measured column width and
    // push the text off the column's edge.
    label.setBorderSize ({});
    label.setInterceptsMouseClicks (false, false);  // clicks reach the panel
    addAndMakeVisible (label);
}

void VersionBadge::Panel::setupLink (const juce::String& fontName, Link& link, const juce::String& text, const juce::String& address)
{
    link.setButtonText (text);
    link.setURL (juce::URL (address));
    // The false keeps the font's own height; otherwise the button would scale the text to its
    // bounds and the measured widths would no longer fit.
    link.setFont (juce::Font (fontName, 13.0f, juce::Font::plain), false, juce::Justification::centredLeft);
    link.setColour (juce::HyperlinkButton::textColourId, config.highlightColour);
    addAndMakeVisible (link);
}

//==============================================================================
VersionBadge::Panel::Panel (VersionBadge& owner, Config c, juce::String format, juce::Typeface::Ptr face)
    : badge (&owner), config (std::move (c)), formatName (std::move (format)), typeface (std::move (face))
{
    // Defaults of the replaceable hooks. The handlers below look a hook up when they are used, so
    // one that is set after construction still takes effect.
    launch = [] (const juce::URL& address) { return openInBrowser (address); };
    copyToClipboard = [] (const juce::String& text) { juce::SystemClipboard::copyTextToClipboard (text); };
    showMenu = [this] (juce::PopupMenu menu, std::function<void (int)> chosen) {
        menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withMousePosition(), std::move (chosen));
    };
    const auto open = [this] (const juce::URL& address) {
        if (launch)
            launch (address);
    };
    for (auto* link : { &titleLink, &resultLink, &donationLink, &pageLink })
        link->open = open;
    titleHit.open = open;
    showDonation = config.donationUrl.isNotEmpty();

    const auto* checker = owner.getChecker();
    // Stands in where there is no checker, so the code below can read checks without testing for
    // null. It has to outlive checks, which may refer to it.
    const UpdateChecker::Config none;
    const auto& checks = checker != nullptr ? checker->configuration() : none;
    const auto host = codeHostAddress();

    // Where the result link points when a reply names no address.
    if (checks.productId.isNotEmpty())
        releasesAddress = checks.pageUrl.isNotEmpty() ? checks.pageUrl : checks.site;
    else
        releasesAddress = host + "/" + checks.repository + (checks.tagPrefix.isNotEmpty() ? "/releases" : "/releases/latest");

    // The cells are measured with this font further down. setupLabel and setupLink use the same
    // name, height and style, and a change in one place alone would make the columns too narrow or
    // too wide.
    const juce::Font base (juce::Font::getDefaultSansSerifFontName(), 13.0f, juce::Font::plain);
    const auto fontName = base.getTypefaceName();

    // The rows: the product, the core, the credited components.
    std::vector<ComponentRow> table;
    // The product has to stay row 0, because the loop below gives that row the commit, state and
    // time of this build. With a product id the repository stays empty, so the row's version and
    // commit become plain labels.
    table.push_back ({ config.product, checks.version, checks.productId.isEmpty() ? checks.repository : juce::String(), {}, {} });
    if (config.coreVersion.isNotEmpty())
        table.push_back ({ config.coreLabel.trimEnd(), config.coreVersion, config.coreRepo, {}, {} });
    table.insert (table.end(), config.components.begin(), config.components.end());

    std::vector<BuildText> texts;
    std::vector<juce::String> names;
    for (std::size_t i = 0; i < table.size(); ++i)
    {
        auto text = parseBuildText (table[i].version);
        // A commit or kind given for a component wins over what was parsed from its version text.
        if (table[i].commit.isNotEmpty())
            text.commit = table[i].commit;
        if (table[i].kind.isNotEmpty())
            text.kind = table[i].kind;
        if (i == 0)
        {
            // The product's version is shown without its suffix if N.N.N remains: "v1.4.0-3-gab12"
            // shows as "v1.4.0". That differs from v, so plainRelease turns false and showLatest
            // speaks of the latest release instead of an update. If no N.N.N remains, v is shown
            // whole and plainRelease is true.
            const auto v = withV (checks.version);
            const auto s = v.upToFirstOccurrenceOf ("-", false, false).upToFirstOccurrenceOf ("+", false, false);
            text.version = isPlainVersion (s) ? s : v;
            plainRelease = text.version == v;
            // The Config's own facts replace the parsed ones. A bare hash gets a "g" to look like
            // the commits in describe-style texts; the commit link drops it again.
            if (config.dirty)
                text.kind = "dirty";
            if (config.commit.isNotEmpty())
                text.commit = isHexCommit (config.commit) ? "g" + config.commit : config.commit;
            text.time = buildTimeText (config.buildStamp);
        }
        texts.push_back (text);
        names.push_back (table[i].name);
    }

    for (std::size_t i = 0; i < table.size(); ++i)
    {
        // The rows are held by pointer because their labels and links become children of the
        // panel, so their addresses must not change while the vector grows.
        auto& row = *rows.emplace_back (std::make_unique<RowWidgets>());
        const auto& t = texts[i];
        const auto& repo = table[i].repo;
        setupLabel (fontName, row.name, names[i], i == 0 ? config.textColour : quietText);
        // A cell sets up either its link or its label, and the other one is not added to the
        // panel. The version text is used as the tag name, so without a repository or a version
        // there is nothing to link to.
        if (repo.isNotEmpty() && t.version.isNotEmpty())
        {
            setupLink (fontName, row.versionLink, t.version, host + "/" + repo + "/releases/tag/" + t.version);
            row.versionLink.open = open;
        }
        else
        {
            setupLabel (fontName, row.version, t.version, quietText);
        }
        setupLabel (fontName, row.kind, t.kind, faintText);
        if (repo.isNotEmpty() && t.commit.isNotEmpty())
        {
            // The address takes the bare hash, so "g3c07d21" is linked as "3c07d21".
            setupLink (fontName, row.commitLink, t.commit,
                       host + "/" + repo + "/commit/" + (t.commit.startsWithChar ('g') ? t.commit.substring (1) : t.commit));
            row.commitLink.setColour (juce::HyperlinkButton::textColourId, faintText.brighter (0.35f));
            row.commitLink.open = open;
        }
        else
        {
            setupLabel (fontName, row.commit, t.commit, faintText);
        }
        setupLabel (fontName, row.time, t.time, faintText);
    }

    // The copy text's lines, padded to columns.
    const int nameWidth = longest (texts, names, 0) + 2, versionWidth = longest (texts, names, 1) + 2;
    const int kindLongest = longest (texts, names, 2), commitLongest = longest (texts, names, 3);
    // A column with no text at all takes no width, not even its gap of 2. A longest kind of
    // "local+dirty", 11 characters, gives a column of 13.
    const int kindWidth = kindLongest > 0 ? kindLongest + 2 : 0, commitWidth = commitLongest > 0 ? commitLongest + 2 : 0;
    juce::StringArray lines;
    // The cells are padded to the common widths, and trimEnd removes the spaces left over in rows
    // without a time.
    for (std::size_t i = 0; i < texts.size(); ++i)
        lines.add ((padded (names[i], nameWidth) + padded (texts[i].version, versionWidth) + padded (texts[i].kind, kindWidth)
                    + padded (texts[i].commit, commitWidth) + texts[i].time)
                       .trimEnd());

    // Column widths in the base font.
    int x = 0;
    for (int column = 0; column < 5; ++column)
    {
        float widest = 0.0f;
        for (std::size_t i = 0; i < texts.size(); ++i)
        {
            const juce::String* cells[] = { &names[i], &texts[i].version, &texts[i].kind, &texts[i].commit, &texts[i].time };
            widest = std::max (widest, textWidth (base, *cells[column]));
        }
        columnX[column] = x;
        // The width is cut to whole pixels, and the 10 extra make up for that. An empty column has
        // no width and adds no gap: with widths of 40.6 and 0 the first column is 50 wide, and the
        // second and third both start at 64.
        columnWidth[column] = widest < 1.0f ? 0 : static_cast<int> (widest) + 10;
        x += columnWidth[column] + (columnWidth[column] > 0 ? 14 : 0);
    }
    // Takes the last gap off again, so x = 64 gives a table 50 wide. A filled column moves x by at
    // least 25, so a value below 15 means that the columns are all empty.
    tableWidth = x < 15 ? 0 : x - 14;

    if (config.pageUrl.isNotEmpty())
    {
        // The visible text drops the query and one closing slash, while the link still opens the
        // full address. The same short text goes into the copy text further down.
        auto shown = config.pageUrl.upToFirstOccurrenceOf ("?", false, false);
        if (shown.endsWithChar ('/'))
            shown = shown.dropLastCharacters (1);
        setupLink (fontName, pageLink, shown, config.pageUrl);
        pageLinkShown = true;
    }

    // The separator is not ASCII, so it has to go through fromUTF8; juce::String expects plain
    // literals to be ASCII.
    auto platform = formatName + juce::String::fromUTF8 (" \xc2\xb7 ") + config.platform + " " + config.architecture;
    if (config.buildNote.isNotEmpty())
        platform << juce::String::fromUTF8 (" \xc2\xb7 ") << config.buildNote;
    setupLabel (fontName, platformLine, platform, quietText);

    lines.add (platform);
    if (pageLinkShown)
        lines.add (pageLink.getButtonText());
    copyText = lines.joinIntoString ("\n");

    // The title: the brand mark for a product of the table, else the fallback title.
    if (config.productInfo.has_value())
    {
        const auto& info = *config.productInfo;
        brand = std::make_unique<chrome::BrandMark> (zephyramp::toString (info.makerName), zephyramp::toString (info.displayName),
                                                     typeface);
        brand->pageAddress = zephyramp::toString (info.pageAddress);
        // The painter holds its own copy of the mark and does not reach back into config. Without
        // a mark the fallback emblem fills the same square.
        brand->painter = [mark = config.productMark] (juce::Graphics& g, juce::Rectangle<float> square, bool) {
            if (mark)
                mark (g, square.getCentreX(), square.getCentreY(), square.getWidth());
            else
                fallbackEmblem (g, square.getCentreX(), square.getCentreY(), square.getWidth());
        };
        brand->firstColour = config.brandColour;
        brand->secondColour = config.nameColour;
        brand->firstHoverColour = config.brandColour;
        brand->secondHoverColour = config.nameHoverColour.value_or (juce::Colour (0xffff8a3du));
        brand->compact = 0;
        brand->openPage = open;
        addAndMakeVisible (*brand);
    }
    else
    {
        titleLink.setButtonText (config.byline);
        // The byline leads to the maker's site, or to the product page if no site is configured.
        // The hit area over the title leads to the product page in both cases.
        titleLink.setURL (juce::URL (config.siteUrl.isNotEmpty() ? config.siteUrl : config.pageUrl));
        titleLink.setFont (panelFont (19.0f), false, juce::Justification::centredLeft);
        titleLink.setColour (juce::HyperlinkButton::textColourId, config.highlightColour);
        addAndMakeVisible (titleLink);
        titleHit.url = juce::URL (config.pageUrl);
        addAndMakeVisible (titleHit);
    }

    // The update controls.
    checkButton.setButtonText (translate ("Check for updates"));
    checkButton.onClick = [this] { runCheck(); };
    addAndMakeVisible (checkButton);

    // The function may be unset and may also return null; in both cases the toggle starts switched
    // off.
    auto* settings = checks.settingsFile ? checks.settingsFile() : nullptr;
    toggle.setButtonText (translate ("Automatically, once a day"));
    toggle.setToggleState (settings != nullptr && automaticChecksChosen (*settings, checks), juce::dontSendNotification);
    toggle.setColour (juce::ToggleButton::textColourId, quietText);
    toggle.setColour (juce::ToggleButton::tickColourId, config.highlightColour);
    toggle.setColour (juce::ToggleButton::tickDisabledColourId, quietText.withAlpha (0.5f));
    // Checker and settings file are looked up again on a click, through the weak reference to the
    // badge, because pointers taken during construction may no longer be valid by then.
    toggle.onClick = [this] {
        auto* owner = badge.get();
        auto* checker = owner != nullptr ? owner->getChecker() : nullptr;
        auto* file = checker != nullptr && checker->configuration().settingsFile ? checker->configuration().settingsFile() : nullptr;
        if (file != nullptr)
        {
            file->setValue (checker->configuration().keyAutoCheck, toggle.getToggleState());
            // Writes the choice to disk at once instead of waiting for a later save.
            file->saveIfNeeded();
        }
    };
    addAndMakeVisible (toggle);

    status.setFont (juce::Font (13.0f));
    status.setJustificationType (juce::Justification::centredLeft);
    status.setColour (juce::Label::textColourId, quietText);
    status.setBorderSize ({});
    addAndMakeVisible (status);

    resultLink.setButtonText (translate ("Download"));
    resultLink.setFont (juce::Font (13.0f, juce::Font::underlined), false, juce::Justification::centredLeft);
    resultLink.setColour (juce::HyperlinkButton::textColourId, config.actionColour);
    // Added hidden; showLatest makes it visible in place of the status line.
    addChildComponent (resultLink);

    if (showDonation)
    {
        if (config.donationPrompt.isNotEmpty())
        {
            // The default prompt has an entry for translation, and a different one is shown as
            // configured. The literal must match the default in the product's Config.
            prompt.setText (config.donationPrompt == "Like the app?" ? translate ("Like the app?") : config.donationPrompt,
                            juce::dontSendNotification);
            prompt.setFont (juce::Font (18.0f));
            prompt.setJustificationType (juce::Justification::centredLeft);
            prompt.setColour (juce::Label::textColourId, quietText);
            prompt.setBorderSize ({});
            addAndMakeVisible (prompt);
        }
        // Kept as a member because the link, the emblem's hit area and the footer text all use it.
        // The agent name of the product information comes first, and the product name serves where
        // there is none.
        donationAddress = donationUrl (config.productInfo.has_value() ? zephyramp::toString (config.productInfo->agentName) : config.product,
                                       config.donationUrl, formatName);
        donationLink.setButtonText (config.donationText);
        donationLink.setURL (donationAddress);
        donationLink.setFont (juce::Font (18.0f, juce::Font::bold), false, juce::Justification::centredLeft);
        donationLink.setColour (juce::HyperlinkButton::textColourId, config.actionColour);
        addAndMakeVisible (donationLink);

        donationHit.setMouseCursor (juce::MouseCursor::PointingHandCursor);
        donationHit.onClick = [this] {
            if (launch)
                launch (donationAddress);
        };
        addAndMakeVisible (donationHit);
    }

    closeButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    closeButton.setTooltip (translate ("Close"));
    closeButton.onClick = [this] {
        if (closeAction)
            closeAction();
    };
    // Stays hidden until setOverlayMode turns it on.
    addChildComponent (closeButton);

    if (config.notice.isNotEmpty())
    {
        noticeLabel.setText (config.notice, juce::dontSendNotification);
        noticeLabel.setFont (juce::Font (13.0f));
        noticeLabel.setJustificationType (juce::Justification::topLeft);
        noticeLabel.setColour (juce::Label::textColourId, faintText);
        // A scale of 1 keeps the label from squeezing its letters together to fit the width.
        noticeLabel.setMinimumHorizontalScale (1.0f);
        noticeLabel.setBorderSize ({});
        addAndMakeVisible (noticeLabel);
    }

    // The short and the long text are compared separately, so a Config can replace one of them and
    // keep the built-in form of the other.
    privacy.setText (privacyText (config.privacyShort, codeHostShort, siteShort, checker), juce::dontSendNotification);
    const auto longPrivacy = privacyText (config.privacyLong, codeHostLong(), siteLong, checker);
    privacy.setTooltip (longPrivacy);
    toggle.setTooltip (longPrivacy);
    privacy.setFont (juce::Font (13.0f));
    privacy.setJustificationType (juce::Justification::centredLeft);
    privacy.setColour (juce::Label::textColourId, privacyInk);
    privacy.setBorderSize ({});
    addAndMakeVisible (privacy);

    // An update found by an earlier check is offered as soon as the panel opens, with the version
    // saved in the settings. No reply is at hand to name an address, so the link goes to
    // releasesAddress.
    if (checker != nullptr && checker->updateAvailable())
        showLatest (settings != nullptr ? settings->getValue (checks.keyLatest) : juce::String(), juce::URL (releasesAddress));

    // copiedTicks and the step of the pulse are counted in these ticks, so a new interval changes
    // how long both last.
    startTimer (24);
    sizeToContent();

    // Every link, the title and the donation emblem tell the footer their address.
    std::vector<Link*> told { &titleLink, &resultLink, &donationLink, &pageLink };
    // Both links of a row are taken, even if the cell shows its label instead; a link that was not
    // added gets no mouse events.
    for (auto& row : rows)
    {
        told.push_back (&row->versionLink);
        told.push_back (&row->commitLink);
    }
    for (auto* link : told)
    {
        // setURL also makes the address the link's tooltip. The footer shows it here, so the
        // tooltip is cleared, which has to happen after the address is set.
        link->setTooltip ({});
        link->onHover = [this, link] (bool entered) { hovered (*link, entered); };
    }
    if (brand != nullptr)
        brand->onHover = [this] (bool entered) { hovered (*brand, entered); };
    else
        titleHit.onHover = [this] (bool entered) { hovered (titleHit, entered); };
    if (showDonation)
        donationHit.onHover = [this] (bool entered) { hovered (donationHit, entered); };
}

VersionBadge::Panel::~Panel() { stopTimer(); }

void VersionBadge::Panel::setOverlayMode (bool on)
{
    overlayMode = on;
    closeButton.setVisible (on);
    repaint();
}

//==============================================================================
void VersionBadge::Panel::runCheck()
{
    auto* owner = badge.get();
    auto* checker = owner != nullptr ? owner->getChecker() : nullptr;
    // The button stays disabled until answered enables it again, so clicks cannot start a second
    // check in the meantime.
    checkButton.setEnabled (false);
    if (checker == nullptr)
        return;

    status.setColour (juce::Label::textColourId, quietText);
    status.setText (translate ("Checking for updates"), juce::dontSendNotification);
    // The status line and the result link take turns, and resized follows the switch to lay out
    // whichever is visible.
    resultLink.setVisible (false);
    status.setVisible (true);
    resized();

    // The reply can arrive after the panel has closed. The weak reference is then empty and the
    // result is dropped.
    checker->checkNow ([weak = juce::WeakReference<Panel> (this)] (const UpdateChecker::Result& result) {
        if (auto* panel = weak.get())
            panel->answered (result);
    });
}

void VersionBadge::Panel::answered (const UpdateChecker::Result& result)
{
    checkButton.setEnabled (true);
    // The badge is refreshed on a failed reply as well as a good one, provided it still exists.
    if (auto* owner = badge.get())
    {
        owner->refreshMark();
        owner->repaint();
    }

    if (result.ok && result.newer)
    {
        // A reply that names no address falls back to the one worked out in the constructor.
        showLatest (result.latest, juce::URL (result.url.isNotEmpty() ? result.url : releasesAddress));
        return;
    }
    if (result.ok)
    {
        // Forgets the earlier find. Otherwise a later failed check would bring back the link to a
        // release that no longer counts as newer.
        latestVersion.clear();
        resultLink.setVisible (false);
        status.setColour (juce::Label::textColourId, upToDate);
        status.setText (translate ("Up to date"), juce::dontSendNotification);
    }
    else if (latestVersion.isNotEmpty())
    {
        // A failed check does not take away an update found before: runCheck has hidden the link,
        // and this brings it back with the last version and address.
        showLatest (latestVersion, latestAddress);
        return;
    }
    else
    {
        status.setColour (juce::Label::textColourId, offline);
        status.setText (translate ("Could not check (offline?)"), juce::dontSendNotification);
    }
    status.setVisible (true);
    resized();
}

void VersionBadge::Panel::showLatest (const juce::String& version, const juce::URL& address)
{
    status.setVisible (false);
    // The text adds the "v" itself, so version must come without one.
    const auto text = fillPlaceholders (translate (plainRelease ? "Update available: v{version}, download"
                                                                : "Latest release: v{version}, download"),
                                        { { "version", version } });
    // Remembered for answered, which shows the same release again when a later check fails.
    latestVersion = version;
    latestAddress = address;
    resultLink.setButtonText (text);
    resultLink.setURL (address);
    // Clears the tooltip that setURL has just set, so it has to come after that call.
    resultLink.setTooltip ({});
    resultLink.setVisible (true);
    resized();
}

void VersionBadge::Panel::copyBuildFacts()
{
    if (copyToClipboard)
        copyToClipboard (copyText);
    copied = true;
    // Copying again while the notice is up starts the full time over.
    countdown = copiedTicks;
    repaint();
}

//==============================================================================
void VersionBadge::Panel::mouseDown (const juce::MouseEvent& e)
{
    // A click outside the table copies nothing. The labels let clicks through to the panel, while
    // links inside the table handle their own.
    if (! box.contains (e.getPosition()))
        return;

    // A click with Ctrl held counts as a right click and opens the menu.
    if (e.mods.isRightButtonDown() || e.mods.isCtrlDown())
    {
        juce::PopupMenu menu;
        menu.addItem (1, translate ("Copy build stamp"));
        // The menu reports back later, when the panel may already be gone, hence the weak
        // reference. An id of 0 means it was closed without a choice.
        if (showMenu)
            showMenu (menu, [weak = juce::WeakReference<Panel> (this)] (int chosen) {
                if (auto* panel = weak.get(); panel != nullptr && chosen == 1)
                    panel->copyBuildFacts();
            });
        return;
    }
    copyBuildFacts();
}

juce::String VersionBadge::Panel::addressOf (const juce::Component* child) const
{
    // The cast covers the panel's links, which derive from HyperlinkButton. The hit areas and the
    // brand mark do not, so they are compared one by one.
    if (const auto* link = dynamic_cast<const juce::HyperlinkButton*> (child))
        return link->getURL().toString (true);
    if (child == &titleHit)
        return titleHit.url.toString (true);
    // Null is ruled out first, because brand is null with the fallback title and a null child
    // would then match it.
    if (child != nullptr && child == brand.get())
        return brand->pageAddress;
    if (child == &donationHit)
        return donationAddress.toString (true);
    return {};
}

void VersionBadge::Panel::hovered (juce::Component& child, bool entered)
{
    // When the mouse moves from one child to the next, the exit may arrive after the new entry. An
    // exit from a child that is no longer the source must not clear the new address.
    if (! entered && &child != hoverSource)
        return;
    hoverSource = entered ? &child : nullptr;
    const auto text = entered ? addressOf (&child) : juce::String();
    // An unchanged text needs no redraw, and a changed one redraws the footer alone.
    if (text != hoverText)
    {
        hoverText = text;
        repaint (footer);
    }
}

void VersionBadge::Panel::timerCallback()
{
    // Counts down only while above 0, so copied is reset once, on the 27th tick after a copy.
    if (countdown > 0 && --countdown == 0)
    {
        copied = false;
        repaint();
    }

    // A full turn of 6.28 takes about 45 ticks, or roughly 1.1 seconds. Subtracting the turn
    // instead of starting at 0 keeps the remainder, so the pulse does not jump.
    phase += 0.14f;
    if (phase > juce::MathConstants<float>::twoPi)
        phase -= juce::MathConstants<float>::twoPi;

    if (donationLink.isVisible())
    {
        // Maps the sine from -1..1 to 0..1, which moves the brightness between 0.86 and 1.0; at
        // phase 0 it is 0.93.
        const float pulse = 0.5f + 0.5f * std::sin (phase);
        donationLink.setColour (juce::HyperlinkButton::textColourId,
                                config.actionColour.withMultipliedBrightness (0.86f + 0.14f * pulse));
        repaint (donationBand);
    }
}
} // namespace brightloom::appkit
