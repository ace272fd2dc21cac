/*
 * Turns a failure report into one stamped text line and appends it to the log of the product it
 * belongs to. writeGpuLog finds the product by its display name, flattens the texts with oneLine
 * and passes the finished line to appendLogLine, which checks the size, cuts the file and writes
 * under logMutex. gpuLogHook starts as null, and these functions work without it.
 */
#include "panel/GpuLog.h"

#include "appkit/FileWrite.h"
#include "appkit/ProductFolders.h"
#include "appkit/ProductInfo.h"

namespace zephyramp::face
{
std::atomic<GpuLogWriter> gpuLogHook { nullptr };

juce::String oneLine (const juce::String& text)
{
    // CR LF is replaced before a lone CR; in the other order each CR LF would become two line
    // feeds and add an empty item.
    auto t = text.trim().replace ("\r\n", "\n").replace ("\r", "\n").replace ("\t", " ");
    juce::StringArray lines;
    lines.addTokens (t, "\n", {});
    // addTokens drops nothing between separators, so empty lines stay as empty items.
    t = lines.joinIntoString (" / ").trim();
    if (t.length() > 3000)
        t = t.substring (0, 3000) + "...";
    return t;
}

std::mutex& logMutex()
{
    static std::mutex mutex;
    return mutex;
}

void appendLogLine (const juce::File& log, const juce::String& line)
{
    const std::lock_guard<std::mutex> hold (logMutex());
    const auto folder = log.getParentDirectory();
    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
        return;

    const auto utf8 = line.toStdString();
    const auto size = log.existsAsFile() ? log.getSize() : 0;
    if (size + static_cast<juce::int64> (utf8.size()) > gpuLogLimit)
    {
        juce::MemoryBlock bytes;
        if (log.loadFileAsData (bytes))
        {
            const auto n = static_cast<juce::int64> (bytes.getSize());
            if (n > gpuLogKeep)
            {
                const auto* data = static_cast<const char*> (bytes.getData());
                juce::int64 keepFrom = n; // nothing kept without a line feed in range
                // The search starts one byte before the kept range, so a line that begins exactly
                // there stays whole: with n = 262100 and a line feed at 131027, the last 131072
                // bytes remain.
                for (auto i = std::max<juce::int64> (0, n - (gpuLogKeep + 1)); i <= n - 3; ++i)
                    if (data[i] == '\n')
                    {
                        keepFrom = i + 1;
                        break;
                    }
                brightloom::appkit::replaceFileContents (log, data + keepFrom, static_cast<size_t> (n - keepFrom));
            }
        }
    }

    // Opening an existing file this way puts the write position at its end, so the line is
    // appended.
    juce::FileOutputStream out (log, 16384);
    if (out.openedOk())
        out.write (utf8.data(), utf8.size());
}

void writeGpuLog (const juce::String& name, const juce::String& context, const juce::String& message)
{
    try
    {
        juce::String productId;
        for (int i = 0; i < productCount && productId.isEmpty(); ++i)
        {
            const auto id = productIdAt (i);
            if (const auto* info = findProductInfo (id))
            {
                const auto display = toString (info->displayName);
                // The two spaces keep a product "Amp" from claiming a view named "Amp Two".
                if (name.startsWith (display + "  ") || name == display)
                    productId = toString (id);
            }
        }
        if (productId.isEmpty())
            return;

        const auto entry = oneLine (name) + "  |  GL: " + (context.isEmpty() ? juce::String ("no context") : oneLine (context))
                           + "  |  " + oneLine (message);
        const auto log = appDataFolder (productId).getChildFile ("gpu.log");
        const auto stamp = juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H:%M:%S");
        // Name, context and message were each limited on their own; this second pass limits the
        // whole entry.
        appendLogLine (log, stamp + "  " + oneLine (entry) + "\n");
    }
    catch (...)
    {
    }
}
} // namespace zephyramp::face
