#pragma once

// Whole-file writes that replace a file only when every byte reached the disk. The framework's
// File::replaceWithData, replaceWithText and copyFileTo keep a file whose write failed (a full
// disk, a size limit: the last buffer's failure and a short write go unnoticed), and the replace
// forms move it over the old file and report success.

#include <juce_core/juce_core.h>

#include <functional>

namespace brightloom::appkit
{
/** Calls `write` with a stream into a hidden file beside `target`, flushes it to the disk, checks
    that everything written is there, then moves it over `target` and flushes the folder, so that
    the new name survives a power cut. When `write` returns false or any step fails, the target
    keeps its old contents, the temporary file is removed and the result is false. Any thread;
    blocks on the disk. */
bool replaceFileWith (const juce::File& target, const std::function<bool (juce::OutputStream&)>& write);

bool replaceFileContents (const juce::File& target, const void* data, size_t size);
bool replaceFileContents (const juce::File& target, const juce::MemoryBlock& data);

/** The text as 8-bit UTF-8 without a byte-order mark, each line break written as `lineFeed`
    ("\n", "\r\n", or nullptr for the text's own), as File::replaceWithText writes it. */
bool replaceFileText (const juce::File& target, const juce::String& text, const char* lineFeed = "\r\n");

/** A copy of the whole of `source` in place of `target` (true at once when they are one file). */
bool replaceFileWithCopy (const juce::File& source, const juce::File& target);

/** Whether a file name is that of one of replaceFileWith's temporary files: "." + the target's
    name without its extension + "_temp" + hex digits (a number after them when the first pick was
    taken) + the target's extension. */
bool isTemporaryFileName (const juce::String& fileName);

/** Removes the temporary files a write cut short by a crash or a power cut left in `folder` (and,
    when `recursive`, its sub-folders), once they were last written longer than `age` ago, so that
    a write still running in another process keeps its file. Returns how many were removed. Any
    thread; blocks on the disk. */
int removeStaleTemporaryFiles (const juce::File& folder, bool recursive, juce::RelativeTime age = juce::RelativeTime::hours (1.0));
} // namespace brightloom::appkit
