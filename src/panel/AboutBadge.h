#pragma once

#include "panel/ConsoleSeams.h"

namespace zephyramp::face
{
/** The console's badge slot over the app kit's version badge with its about panel; making it
    starts the daily update check when the user turned it on (appkit/DailyCheck.h). Message thread. */
std::unique_ptr<BadgeSlot> makeAboutBadge (const BadgeInfo& info);

/** Makes consoles carry that badge (makeAboutBadge). Message thread. */
void installAboutBadge();
} // namespace zephyramp::face
