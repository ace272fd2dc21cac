#pragma once

// The OpenGL diagnostics log: one stamped line per failure of a scene view in "gpu.log" in the
// product's user folder, cut back to its newest part before it passes 256 KiB. The scene view
// reaches the writer only through the process-wide hook, which the console installs.

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>

namespace zephyramp::face
{
/** A writer of one log entry: the view's name, its GL context description and the message. */
using GpuLogWriter = void (*) (const juce::String& name, const juce::String& context, const juce::String& message);

/** The process-wide writer the scene view calls; null until a console is built. Any thread. */
extern std::atomic<GpuLogWriter> gpuLogHook;

/** The longest the log grows before it is cut, and what a cut keeps at most. */
inline constexpr juce::int64 gpuLogLimit = 262144;
inline constexpr juce::int64 gpuLogKeep = 131072;

/** One line: trimmed, CR LF and CR made LF, tabs made spaces, lines joined by " / " (empty lines
    stay), trimmed again, and cut to 3000 characters followed by "..." when longer. */
juce::String oneLine (const juce::String& text);

/** The process-wide mutex every append holds. */
std::mutex& logMutex();

/** Appends one entry to "gpu.log" of the product whose display name the view's name starts with
    (followed by two spaces) or equals; nothing for a name of no product. Never throws; failures
    lose the line silently. Any thread. */
void writeGpuLog (const juce::String& name, const juce::String& context, const juce::String& message);

/** The append itself, under logMutex: creates the folder, cuts the file to the part after the
    first line feed at or after byte n - 131073 (nothing when there is none up to n - 3) when the
    line would take it past 262144 bytes, then appends the line. A failed cut leaves the file as
    it was; the line is still appended. */
void appendLogLine (const juce::File& log, const juce::String& line);
} // namespace zephyramp::face
