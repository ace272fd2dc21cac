/*
 * Draws a two-line caption of version and format name and opens the about panel, either in a
 * call-out box or as a dimmed cover that the badge owns. makePanel builds a fresh panel for both
 * routes. The update checker is a raw pointer that may be null, so each use tests it first. The
 * day's check and the closing of the cover are posted to the message thread with a weak reference,
 * because the badge may be gone by the time they run.
 */
#include "appkit/VersionBadge.h"

#include "appkit/AboutPanel.h"
#include "appkit/BrandMark.h"
#include "appkit/DailyCheck.h"
#include "appkit/TextTemplates.h"

namespace brightloom::appkit
{
namespace
{
const juce::Colour quietVersion { 0xff8a8a92u };
constexpr float firstLineShare = 0.56f;
} // namespace

juce::String withV (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isNotEmpty() && juce::CharacterFunctions::isDigit (trimmed[0]))
        return "v" + trimmed;
    return trimmed;
}

VersionBadge::Painter svgPainter (const juce::String& svgText)
{
    std::shared_ptr<juce::Drawable> drawable;
    if (auto xml = juce::parseXML (svgText))
        drawable = juce::Drawable::createFromSVG (*xml);
    // The lambda shares ownership of the drawable, so it stays valid after this function returns.
    // (x, y) is the centre: size 20 at (50, 30) fills the square from (40, 20) to (60, 40).
    return [drawable] (juce::Graphics& g, float x, float y, float size) {
        if (drawable != nullptr)
            drawable->drawWithin (g, { x - size / 2.0f, y - size / 2.0f, size, size }, juce::RectanglePlacement::centred, 1.0f);
    };
}

//==============================================================================
VersionBadge::VersionBadge (UpdateChecker* updateChecker, Config c, juce::String format)
    : checker (updateChecker), config (std::move (c)), formatName (std::move (format))
{
    if (config.productInfo.has_value() && config.product.isEmpty())
        config.product = chrome::curlApostrophes (zephyramp::toString (config.productInfo->displayName));

    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    const auto version = checker != nullptr ? checker->configuration().version : juce::String();
    setTooltip (fillPlaceholders (translate ("{product} {version} ({format}). Click for updates"),
                                  { { "product", config.product }, { "version", withV (version) }, { "format", formatName } }));
    markShown = checker != nullptr && checker->updateAvailable();

    // The console has opened: the day's automatic check, once this message is handled.
    juce::MessageManager::callAsync ([weak = juce::WeakReference<VersionBadge> (this)] {
        auto* self = weak.get();
        if (self == nullptr || self->checker == nullptr)
            return;
        startDailyCheck (
            *self->checker,
            [weak] (const UpdateChecker::Result&) {
                // The answer may come after the badge is gone, so the weak reference is tested
                // again here, not just when the posted message starts.
                if (auto* answered = weak.get())
                {
                    answered->refreshMark();
                    answered->repaint();
                }
            },
            juce::Time::currentTimeMillis());
    });
}

VersionBadge::~VersionBadge()
{
    // Panels are built with a reference to this badge, so the overlay and its panel go first,
    // while the badge's other members still exist.
    overlay.reset();
    typeface = nullptr;
}

std::unique_ptr<VersionBadge::Panel> VersionBadge::makePanel()
{
    return std::make_unique<Panel> (*this, config, formatName, typeface);
}

bool VersionBadge::refreshMark()
{
    // paint asks the checker itself; markShown merely remembers the last answer. When the answer
    // turns from false to true, one call returns true and the next returns false.
    const bool known = checker != nullptr && checker->updateAvailable();
    if (known == markShown)
        return false;
    markShown = known;
    repaint();
    return true;
}

void VersionBadge::mouseUp (const juce::MouseEvent& e)
{
    if (getLocalBounds().contains (e.getPosition()))
        showAbout();
}

void VersionBadge::paint (juce::Graphics& g)
{
    const bool update = checker != nullptr && checker->updateAvailable();
    const auto area = getLocalBounds().toFloat();
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const auto version = withV (checker != nullptr ? checker->configuration().version : juce::String());

    const juce::Font first (14.0f, juce::Font::bold);
    g.setFont (first);
    g.setColour (update ? config.highlightColour : quietVersion);
    g.drawText (version, juce::Rectangle<float> (x, y, w, firstLineShare * h), juce::Justification::centredLeft, false);

    g.setFont (juce::Font (10.0f, juce::Font::bold));
    g.setColour (config.accentColour.withAlpha (0.9f));
    g.drawText (formatName, juce::Rectangle<float> (x, y + firstLineShare * h, w, h - firstLineShare * h),
                juce::Justification::centredLeft, false);

    if (update)
    {
        g.setColour (config.actionColour);
        // The dot's centre lies 7 px past the version's measured width and at 0.28 h, the middle
        // of the first line (half of 0.56). With h = 40 that is y = 11.2, so the 6 px dot starts
        // at 8.2.
        g.fillEllipse (x + first.getStringWidthFloat (version) + 7.0f - 3.0f, y + 0.28f * h - 3.0f, 6.0f, 6.0f);
    }
}

void VersionBadge::showAbout()
{
    auto panel = makePanel();
    auto* top = getTopLevelComponent();
    if (top != nullptr && top != this)
    {
        // The box takes ownership of the panel. As a child of the top-level component it needs the
        // badge's area in that component's coordinates; the branch below has no parent and passes
        // screen coordinates.
        auto& box = juce::CallOutBox::launchAsynchronously (std::move (panel), top->getLocalArea (this, getLocalBounds()), top);
        box.setLookAndFeel (&getLookAndFeel());
    }
    else
    {
        auto& box = juce::CallOutBox::launchAsynchronously (std::move (panel), getScreenBounds(), nullptr);
        box.setLookAndFeel (&getLookAndFeel());
    }
}

void VersionBadge::showAbout (juce::Component* host)
{
    if (host == nullptr)
        host = getTopLevelComponent();
    if (host == nullptr || host == this)
    {
        showAbout();
        return;
    }

    overlay.reset();
    overlay = std::make_unique<AboutOverlay> (makePanel(), *host);

    // Deferred, so that the overlay is never deleted inside its own event handling.
    auto dismiss = [weak = juce::WeakReference<VersionBadge> (this)] {
        juce::MessageManager::callAsync ([weak] {
            if (auto* self = weak.get())
                self->overlay.reset();
        });
    };
    auto& panel = overlay->getPanel();
    panel.closeAction = dismiss;
    overlay->onDismiss = dismiss;
    panel.setOverlayMode (true);

    // The overlay becomes a child of the host, so without this it would take its look from there
    // and not from the badge.
    overlay->setLookAndFeel (&getLookAndFeel());
    host->addAndMakeVisible (*overlay);
    overlay->toFront (true);
    // Focus is taken last, once the overlay is on the host and visible, so that Escape reaches
    // keyPressed.
    overlay->grabKeyboardFocus();
}

//==============================================================================
VersionBadge::AboutOverlay::AboutOverlay (std::unique_ptr<Panel> p, juce::Component& hostComponent)
    : panel (std::move (p)), host (&hostComponent)
{
    addAndMakeVisible (*panel);
    setWantsKeyboardFocus (true);
    // Setting the size calls resized, which moves the panel, so the panel must already be held
    // here.
    setBounds (hostComponent.getLocalBounds());
    hostComponent.addComponentListener (this);
}

VersionBadge::AboutOverlay::~AboutOverlay()
{
    // The safe pointer turns null if the host was deleted first; there is then nothing to
    // unregister from.
    if (host != nullptr)
        host->removeComponentListener (this);
    setLookAndFeel (nullptr);
    panel.reset();
}

void VersionBadge::AboutOverlay::mouseDown (const juce::MouseEvent&)
{
    if (onDismiss)
        onDismiss();
}

void VersionBadge::AboutOverlay::paint (juce::Graphics& g) { g.fillAll (juce::Colours::black.withAlpha (0.22f)); }

bool VersionBadge::AboutOverlay::keyPressed (const juce::KeyPress& key)
{
    if (key.getKeyCode() != juce::KeyPress::escapeKey || key.getModifiers().isAnyModifierKeyDown())
        return false;
    if (onDismiss)
        onDismiss();
    return true;
}

void VersionBadge::AboutOverlay::centrePanel()
{
    // A 400 by 300 panel on a 900 by 600 cover lands at (250, 150). A panel larger than the cover
    // gets a negative position and sticks out on both sides.
    panel->setTopLeftPosition ((getWidth() - panel->getWidth()) / 2, (getHeight() - panel->getHeight()) / 2);
}

void VersionBadge::AboutOverlay::resized() { centrePanel(); }

// Moving the panel triggers this callback again, but the second pass computes the same position,
// so nothing moves and it ends.
void VersionBadge::AboutOverlay::childBoundsChanged (juce::Component*) { centrePanel(); }

void VersionBadge::AboutOverlay::componentMovedOrResized (juce::Component&, bool, bool)
{
    if (host != nullptr)
        setBounds (host->getLocalBounds());
}
} // namespace brightloom::appkit
