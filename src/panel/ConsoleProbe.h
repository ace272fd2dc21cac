#pragma once

// What the tests read of a console's private parts. Not for product code.

#include "panel/Console.h"

namespace zephyramp::face
{
struct ConsoleProbe
{
    /** The console's latest web export; null before its first. */
    static WebExportRun* webRun (Console& console) { return console.webRun.get(); }
};
} // namespace zephyramp::face
