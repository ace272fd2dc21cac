#pragma once

#include "panel/ConsoleSeams.h"

namespace zephyramp::face
{
/** Makes consoles carry the app kit's version badge with its about panel, and start the daily
    update check when they open. Message thread. */
void installAboutBadge();
} // namespace zephyramp::face
