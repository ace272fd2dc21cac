#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace brightloom::appkit
{
/** One HTTP GET over juce::WebInputStream, carried out by a thread of its own that its owner can
    leave behind.

    The network stack cannot always be interrupted: a cancelled transfer whose host name is still
    being looked up stays inside the stream until the look-up gives up, seconds later. So the
    stream lives on a transfer thread that owns it together with this object; connect() and read()
    only wait for what that thread reports (each at most the time-out plus one second), and
    cancel() returns at once from any thread, cancelling the stream on a short-lived thread of its
    own. Once cancelled or destroyed, this object never waits for the stream again; the transfer
    thread ends, and the stream goes, whenever the network stack lets go of it.

    At most maximumBodyBytes of a reply with status 200 are fetched; other replies' bodies are not
    read. connect, read, statusCode and finished are for one thread (the owner's); cancel for any. */
class BackgroundGet
{
public:
    BackgroundGet (const juce::URL& address, const juce::String& headers, int timeoutMs, int maximumBodyBytes);
    /** Cancels an unfinished transfer; returns at once. */
    ~BackgroundGet();

    /** Starts the transfer and waits for its connection (false when it failed, was cancelled or
        took too long). After a cancel, nothing is ever contacted. */
    bool connect();
    /** The reply's HTTP status, 0 before a connection. */
    int statusCode() const;
    /** Waits for body bytes; 0 at the end of the body, after a cancel or when none came in time. */
    int read (void* buffer, int maximumBytes);
    /** True when the whole body was read: the stream ended without error and every byte of the
        length it announced (when it announced one, uncompressed) was read. */
    bool finished() const;
    /** Stops the transfer. Any thread; never blocks. */
    void cancel();

    /** Transfer and cancelling threads of the process that have not ended yet. */
    static int runningThreads() noexcept;

private:
    struct Transfer;

    std::shared_ptr<Transfer> transfer;
    int waitLimitMs;

    JUCE_DECLARE_NON_COPYABLE (BackgroundGet)
};
} // namespace brightloom::appkit
