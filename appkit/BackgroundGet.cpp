#include "appkit/BackgroundGet.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace brightloom::appkit
{
namespace
{
std::atomic<int> threadsRunning { 0 };

/** The framework loads libcurl itself and unloads it again from a static destructor at exit. A
    transfer thread left behind at exit may still be inside libcurl then; one extra handle that is
    never closed keeps the library mapped until the process has gone. */
void keepCurlLoaded()
{
    [[maybe_unused]] static const bool kept = [] {
        for (const auto* name : { "libcurl.so", "libcurl.so.4", "libcurl.so.3" })
            if (dlopen (name, RTLD_LAZY | RTLD_NODELETE) != nullptr)
                return true;
        return false;
    }();
}

/** Runs the function on a detached thread counted in threadsRunning until it has returned and
    let go of everything it captured. */
void launchDetached (std::function<void()> work)
{
    ++threadsRunning;
    std::thread ([work = std::move (work)]() mutable {
        work();
        work = nullptr;
        --threadsRunning;
    }).detach();
}
} // namespace

struct BackgroundGet::Transfer
{
    Transfer (const juce::URL& address, const juce::String& headers, int timeoutMs, int maximumBodyBytes)
        : stream (address, false), maximumBytes (juce::jmax (0, maximumBodyBytes))
    {
        stream.withExtraHeaders (headers).withConnectionTimeout (timeoutMs).withNumRedirectsToFollow (3);
    }

    /** The transfer thread's work: connect, then fetch the body of a 200 reply. */
    void run()
    {
        const bool opened = stream.connect (nullptr);
        const int code = stream.getStatusCode();
        // The stream also "connects" to a refused or failed address; only a status line is an answer.
        const bool answered = opened && code > 0;
        const auto encoding = stream.getResponseHeaders()["Content-Encoding"].trim();
        {
            const std::lock_guard<std::mutex> sl (lock);
            connectDone = true;
            connected = answered;
            status = code;
            totalLength = stream.getTotalLength();
            // A compressed body is counted after decoding, so its length cannot be compared.
            compressed = encoding.isNotEmpty() && ! encoding.equalsIgnoreCase ("identity");
        }
        changed.notify_all();

        if (answered && code == 200)
        {
            char piece[1024];
            for (int fetched = 0; fetched < maximumBytes;)
            {
                {
                    const std::lock_guard<std::mutex> sl (lock);
                    if (cancelled)
                        break;
                }
                const int got = stream.read (piece, std::min (static_cast<int> (sizeof (piece)), maximumBytes - fetched));
                if (got <= 0)
                    break;
                fetched += got;
                {
                    const std::lock_guard<std::mutex> sl (lock);
                    pending.append (piece, static_cast<std::size_t> (got));
                }
                changed.notify_all();
            }
        }

        const bool atEnd = stream.isExhausted(), broken = stream.isError();
        {
            const std::lock_guard<std::mutex> sl (lock);
            bodyDone = true;
            exhausted = atEnd;
            failed = broken;
        }
        changed.notify_all();
    }

    juce::WebInputStream stream;  // used by the transfer thread, and once by the cancelling thread
    const int maximumBytes;

    mutable std::mutex lock;
    std::condition_variable changed;
    // Guarded by lock.
    bool started = false, cancelled = false;
    bool connectDone = false, connected = false, bodyDone = false, exhausted = false, failed = false, compressed = false;
    int status = 0;
    juce::int64 totalLength = -1;
    std::string pending;  // fetched and not yet read, from `taken` on
    std::size_t taken = 0;
    juce::int64 handedOut = 0;
};

BackgroundGet::BackgroundGet (const juce::URL& address, const juce::String& headers, int timeoutMs, int maximumBodyBytes)
    : transfer (std::make_shared<Transfer> (address, headers, timeoutMs, maximumBodyBytes)),
      waitLimitMs (juce::jmax (0, timeoutMs) + 1000)
{
    keepCurlLoaded();
}

BackgroundGet::~BackgroundGet()
{
    bool over = false;
    {
        const std::lock_guard<std::mutex> sl (transfer->lock);
        over = ! transfer->started || transfer->bodyDone;
    }
    if (! over)
        cancel();
}

bool BackgroundGet::connect()
{
    std::unique_lock<std::mutex> sl (transfer->lock);
    if (transfer->cancelled)
        return false;
    if (! transfer->started)
    {
        transfer->started = true;
        launchDetached ([t = transfer] { t->run(); });
    }

    const auto settled = [this] { return transfer->connectDone || transfer->cancelled; };
    if (! transfer->changed.wait_for (sl, std::chrono::milliseconds (waitLimitMs), settled))
    {
        sl.unlock();
        cancel();
        return false;
    }
    return transfer->connected && ! transfer->cancelled;
}

int BackgroundGet::statusCode() const
{
    const std::lock_guard<std::mutex> sl (transfer->lock);
    return transfer->status;
}

int BackgroundGet::read (void* buffer, int maximumBytes)
{
    if (maximumBytes <= 0)
        return 0;

    std::unique_lock<std::mutex> sl (transfer->lock);
    auto& t = *transfer;
    if (! t.connected)
        return 0;

    const auto ready = [&t] { return t.cancelled || t.taken < t.pending.size() || t.bodyDone; };
    if (! t.changed.wait_for (sl, std::chrono::milliseconds (waitLimitMs), ready))
    {
        sl.unlock();
        cancel();
        return 0;
    }
    if (t.cancelled || t.taken >= t.pending.size())
        return 0;

    const auto n = std::min (static_cast<std::size_t> (maximumBytes), t.pending.size() - t.taken);
    std::memcpy (buffer, t.pending.data() + t.taken, n);
    t.taken += n;
    t.handedOut += static_cast<juce::int64> (n);
    if (t.taken == t.pending.size())
    {
        t.pending.clear();
        t.taken = 0;
    }
    return static_cast<int> (n);
}

bool BackgroundGet::finished() const
{
    const std::lock_guard<std::mutex> sl (transfer->lock);
    const auto& t = *transfer;
    if (t.cancelled || ! t.bodyDone || t.failed || ! t.exhausted || t.taken < t.pending.size())
        return false;
    return t.totalLength < 0 || t.compressed || t.handedOut >= t.totalLength;
}

void BackgroundGet::cancel()
{
    {
        const std::lock_guard<std::mutex> sl (transfer->lock);
        if (transfer->cancelled)
            return;
        transfer->cancelled = true;
        if (! transfer->started)
            return;  // never connected: there is no stream to stop
    }
    transfer->changed.notify_all();
    // The stream's cancel can wait inside the network stack; it gets a thread of its own.
    launchDetached ([t = transfer] { t->stream.cancel(); });
}

int BackgroundGet::runningThreads() noexcept { return threadsRunning.load(); }
} // namespace brightloom::appkit
