#pragma once

// The cabinet files of an IR product: importing dropped or chosen IR files, folders and zip
// archives into the user's "IRs" folder, within a size limit per file and for the whole import;
// replacing a file by a copy through a temporary file; and moving a file to the freedesktop
// trash with its .trashinfo. Plain file work: the import runs on any thread.

#include "processor/Channels.h"

#include <juce_core/juce_core.h>

namespace zephyramp::face
{
struct ImportLimits
{
    juce::int64 perFile = channels::maxIrFileBytes; // an IR above 8 MiB is refused
    juce::int64 total = 268435456;                  // one import copies at most 256 MiB
    int files = 1000;                               // and at most this many files
};

struct ImportReport
{
    juce::StringArray refused; // file names over the per-file limit
    int skipped = 0;           // files left out because the import reached its total
    int copied = 0;
};

/** Imports the paths into the IR folder: IR files (wav, aif, aiff) copied under a free name, folders
    recursively into a new sub-folder, zip archives into a new sub-folder named after their common
    folder or the archive. Paths inside the IR folder, dot files and anything else are passed over. */
ImportReport importCabinets (const juce::StringArray& paths, const juce::File& irFolder, const ImportLimits& limits = {});

/** The "Not added" text for an import's report; empty when nothing needs saying. */
juce::String notAddedMessage (const ImportReport& report, const ImportLimits& limits = {});

/** Whether a path is something the import takes (an IR file, a folder or a zip archive). */
bool isCabinetSource (const juce::File& file);

/** Copies the source over the target through a temporary file beside the target, so that a failed
    copy leaves the target as it was. True at once when both are the same file. */
bool replaceWithCopy (const juce::File& source, const juce::File& target);

/** Moves a file or folder into the trash under trashHome ("files" and "info", made when missing),
    with a .trashinfo naming its old path and the time. False (nothing moved) on any failure. */
bool moveToTrash (const juce::File& file, const juce::File& trashHome, juce::Time when = juce::Time::getCurrentTime());

/** The freedesktop form of a path in a .trashinfo: bytes outside the unreserved set and "/" as %XX. */
juce::String trashInfoPath (const juce::String& absolutePath);
} // namespace zephyramp::face
