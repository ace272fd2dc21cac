/*
 * Finds and opens the standalone settings, decodes the plug-in state stored in them, and turns
 * SIGINT and SIGTERM into a flag. The handler and takeQuitSignal share that flag: the handler sets
 * it, and the application has to poll takeQuitSignal to notice a quit request.
 */
#include "standalone/StandaloneSettings.h"

#include "appkit/ProductFolders.h"
#include "appkit/PropertiesFileCheck.h"
#include "formats/BlockText.h"

#include <atomic>
#include <csignal>

namespace zephyramp::standalone
{
namespace
{
// This is the type C++ lets a signal handler write while normal code reads it.
volatile std::sig_atomic_t quitSignal = 0;

extern "C" void onQuitSignal (int)
{
    quitSignal = 1;
}
} // namespace

juce::File standaloneSettingsFile()
{
    return appDataFolder ("MarigoldBass").getChildFile ("standalone.settings");
}

juce::MemoryBlock savedPluginState (const juce::PropertySet& settings)
{
    const auto text = settings.getValue ("filterState");
    juce::MemoryBlock data;
    // The text is checked before it is decoded. A failed decode returns a new empty block, so
    // partly decoded bytes are dropped.
    if (! brightloom::formats::isFittingBlockText (text.toStdString()) || ! data.fromBase64Encoding (text))
        return {};
    return data;
}

juce::File malformedBackupOf (const juce::File& file)
{
    return file.getSiblingFile (file.getFileName() + ".bad");
}

std::unique_ptr<juce::PropertiesFile> openStandaloneSettings (const juce::File& file)
{
    // Must run first, because the PropertiesFile constructor already loads the file.
    brightloom::appkit::setAsideUnreadableSettings (file, malformedBackupOf (file));

    juce::PropertiesFile::Options options;
    options.applicationName = "Marigold Bass";
    options.filenameSuffix = ".settings";
    options.folderName = "";
    options.osxLibrarySubFolder = "Application Support";
    return std::make_unique<juce::PropertiesFile> (file, options);
}

void installQuitSignals()
{
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset (&action.sa_mask);
    // System calls interrupted by the signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction (SIGINT, &action, nullptr);
    sigaction (SIGTERM, &action, nullptr);
}

bool takeQuitSignal() noexcept
{
    if (quitSignal == 0)
        return false;
    // Clearing the flag makes several signals before one call count as a single request.
    quitSignal = 0;
    return true;
}
} // namespace zephyramp::standalone
