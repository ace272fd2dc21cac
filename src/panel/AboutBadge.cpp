/*
 * Supplies the console's badge slot with a component that wraps the app kit's version badge.
 * installAboutBadge registers makeAboutBadge as the maker, so it has to run before a console asks
 * for its badge; each badge made then fills its slot and forwards the request for the about panel.
 */
#include "panel/AboutBadge.h"

#include "appkit/AboutConfig.h"
#include "appkit/DailyCheck.h"
#include "appkit/VersionBadge.h"

namespace zephyramp::face
{
namespace
{
/** The console's badge slot over the app kit's badge: it draws the badge's lines and mark and
    opens the about panel. */
class AboutBadge final : public BadgeSlot
{
public:
    explicit AboutBadge (const BadgeInfo& info)
        : badge (info.checker,
                 aboutTheProduct (info.productId, info.markSvg, juce::JUCEApplicationBase::isStandaloneApp()),
                 info.format)
    {
        badge.setTypeface (info.typeface);
        setTooltip (badge.getTooltip());
        addAndMakeVisible (badge);

        if (info.checker != nullptr)
        {
            // The callback may run after this component is deleted; the safe pointer then reads as
            // null and the badge is left alone.
            juce::Component::SafePointer<AboutBadge> self (this);
            brightloom::appkit::startDailyCheck (*info.checker, [self] (const auto&) {
                if (self != nullptr)
                    self->badge.refreshMark();
            }, juce::Time::currentTimeMillis());
        }
    }

    void resized() override { badge.setBounds (getLocalBounds()); }
    void showAbout (juce::Component& host) override { badge.showAbout (&host); }

private:
    brightloom::appkit::VersionBadge badge;
};
} // namespace

std::unique_ptr<BadgeSlot> makeAboutBadge (const BadgeInfo& info)
{
    return std::make_unique<AboutBadge> (info);
}

void installAboutBadge()
{
    setBadgeMaker (&makeAboutBadge);
}
} // namespace zephyramp::face
