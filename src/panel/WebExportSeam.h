#pragma once

// The console's way to the developer web export, which is a target of its own: linked in, the
// export installs a maker here, and only then does the console read ZEPHYRAMP_WEB_EXPORT or run
// an export. A shipping build never links it, so it never reads the variable. Message thread.

#include <juce_core/juce_core.h>

#include <memory>

namespace zephyramp::face
{
class Console;

/** One export of a console's face; the console keeps the latest and ends it with itself. */
class WebExportRun
{
public:
    virtual ~WebExportRun() = default;
    virtual void exportForWeb (const juce::File& folder) = 0;
};

using WebExportMaker = std::shared_ptr<WebExportRun> (*) (Console& console);

/** Installs the export's maker (null takes it away again). */
void installWebExport (WebExportMaker maker) noexcept;
/** The installed maker; null when the build has no web export. */
WebExportMaker installedWebExport() noexcept;
} // namespace zephyramp::face
