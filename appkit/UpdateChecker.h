#pragma once

#include "appkit/BackgroundGet.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace brightloom::appkit
{
/** Asks, only when told to, whether a newer release of the product exists.

    One check at a time runs on the checker's own thread: one HTTPS GET to the maker's update
    service (the site form, chosen by a non-empty product id) or to the code host's releases API
    (the code-host form), a reply of at most 1 MiB read within twice the time-out, validated
    strictly, and the versions compared here. The outcome goes to a one-shot callback on the
    message thread, and the newest version seen and the time of the last answered check are kept
    in the settings file of the Config, so the version badge can show its mark without a request.

    Nothing starts a check but checkNow: the checker is built idle, and the automatic-check key
    and the interval are only carried for the about panel and the daily check (DailyCheck.h).

    Every public function is for the message thread. Destroying the checker cancels an open
    request, which frees the thread at once, and waits for the thread at most stopLimitMs, so
    quitting never waits for a stalled network; no result is delivered after that. */
class UpdateChecker : public juce::Thread, public juce::AsyncUpdater
{
public:
    /** A transport for one GET. connect, statusCode, read and finished are called on the
        checker's thread; cancel may come from any thread while one of them blocks, and must make
        it return at once (within stopLimitMs). */
    class Request
    {
    public:
        virtual ~Request() = default;
        virtual bool connect() = 0;
        virtual int statusCode() = 0;
        /** Bytes read into the buffer; 0 or less when nothing more comes. */
        virtual int read (void* buffer, int maximumBytes) = 0;
        /** True when the whole body was read. */
        virtual bool finished() = 0;
        virtual void cancel() = 0;
    };

    /** The built-in Request: a GET over juce::WebInputStream, on a transfer thread that a cancel
        leaves behind, so that a cancel always frees the checker's thread at once. */
    class WebRequest final : public Request
    {
    public:
        WebRequest (const juce::String& address, const juce::String& headers, int timeoutMs);

        bool connect() override;
        int statusCode() override;
        int read (void* buffer, int maximumBytes) override;
        bool finished() override;
        void cancel() override;

    private:
        BackgroundGet get;

        JUCE_DECLARE_NON_COPYABLE (WebRequest)
    };

    /** Makes the request of a check: the address, the header lines joined by CR LF, and the
        connection time-out in ms. A null request ends the check with an empty Result. */
    using RequestFactory
        = std::function<std::unique_ptr<Request> (const juce::String& address, const juce::String& headers, int timeoutMs)>;

    /** The maker's update service (the site form's default). */
    static constexpr const char* defaultSite = "https://heronswake.com";
    /** The code host's API base and web domain (code-host form). */
    static constexpr const char* codeHostApi = "https://api.github.com";
    static constexpr const char* codeHostWeb = "github.com";

    static constexpr int maximumBodyBytes = 1 << 20;
    static constexpr int readPieceBytes = 1024;
    static constexpr int minimumTimeoutMs = 1000;
    static constexpr int maximumTimeoutMs = 30000;
    /** Extra wait for a delivered check's thread to return, beyond the time-out. */
    static constexpr int stopGraceMs = 3000;
    /** The longest the destructor waits for the thread after cancelling its request. */
    static constexpr int stopLimitMs = 1000;

    struct Config
    {
        juce::String repository;  // code-host "owner/name"
        juce::String tagPrefix;   // when set, releases are listed and filtered by it
        juce::String agentName;   // user agent and thread name
        juce::String version;     // the running version, "major.minor.patch"
        std::function<juce::PropertiesFile*()> settingsFile;
        juce::String keyLatest { "updateLastSeenLatest" };
        juce::String keyLastCheck { "updateLastCheckEpoch" };
        juce::String keyAutoCheck { "updateAutoCheck" };  // written by the about panel only; off when unset
        std::int64_t intervalMs = 86400000;                // not read by the checker
        int timeoutMs = 5000;                              // clamped to 1000..30000
        juce::String productId;                            // non-empty selects the site form
        juce::String site { defaultSite };
        juce::String pageUrl;  // fallback link of a site-form result
        RequestFactory requestFactory;  // replaces WebRequest when set
    };

    struct Result
    {
        bool ok = false;     // a valid answer arrived
        bool newer = false;  // its version is newer than the running one
        juce::String latest;
        juce::String url;
        juce::String notes;
        bool reached = false;  // the service answered
    };

    using Callback = std::function<void (const Result&)>;

    /** Copies the Config and clamps its time-out; when the settings file is given, reloads it
        (after setting aside a file the framework cannot read safely, see PropertiesFileCheck.h)
        and removes a stored latest version that is not newer than the running one. Does not
        start the thread. */
    explicit UpdateChecker (Config config);
    ~UpdateChecker() override;

    /** Starts a check unless one is running, and makes this the callback that gets its result
        (an earlier callback is dropped unanswered). When the thread cannot start, the callback
        is called at once with an empty Result. */
    void checkNow (Callback onResult);

    /** Whether the stored latest version is newer than the running one. No request. */
    bool updateAvailable() const;

    /** The Config as the checker works with it (its time-out clamped). */
    const Config& configuration() const noexcept { return config; }

    /** True from the start of a check until its result has been delivered. */
    bool isChecking() const noexcept { return checkOpen; }

    /** The host the check asks: the site's host in the site form (empty when the site is not a
        plain "https://host"), the code host's web domain otherwise. */
    juce::String siteHost() const;

    //==============================================================================
    // Version texts. A leading "v"/"V" is allowed where noted.

    /** Major, minor and patch. */
    struct Version
    {
        std::uint32_t parts[3] {};
        bool operator== (const Version&) const = default;
    };

    /** Optional "v"/"V", then up to three dotted decimal parts, reading up to the first other
        character; missing parts are 0, and a part of more than 6 digits makes 0.0.0. */
    static Version parseVersion (std::string_view text);

    /** Three parts of 1 to 6 digits and nothing else (no "v"). */
    static bool isThreeParts (std::string_view text);

    /** Three parts of 1 to 6 digits starting with a digit, no leading zeros, not 0.0.0. */
    static bool isStrictVersion (std::string_view text);

    /** True when latest (optional "v"/"V") is a well-formed, non-zero version above current. An
        empty or malformed current counts as older. */
    static bool isNewer (const juce::String& current, const juce::String& latest);

    /** The check's work, without the thread: what run() stores. Exposed for tests. */
    Result check();

private:
    /** One scalar of the site form's flat reply. */
    struct Scalar
    {
        enum class Kind
        {
            string,
            integer,
            real,
            boolean,
            null
        };

        Kind kind = Kind::null;
        std::string text;       // string
        std::int64_t number = 0;  // integer
        bool flag = false;        // boolean
    };

    static bool readHex4 (std::string_view body, std::size_t& pos, std::uint32_t& value);
    static bool readJsonString (std::string_view body, std::size_t& pos, std::string& out);
    static bool readJsonValue (std::string_view body, std::size_t& pos, Scalar& out);
    static bool readFlatReply (std::string_view body, Result& result, const Config& config);
    static bool readCodeHostReply (std::string_view body, Result& result, const Config& config);

    void run() override;
    void handleAsyncUpdate() override;

    Config config;
    Callback callback;
    Result result;  // written by the thread under requestLock, read by the message thread
    juce::CriticalSection requestLock;
    Request* inFlight = nullptr;  // guarded by requestLock
    bool checkOpen = false;       // message thread: started and not yet delivered

    JUCE_DECLARE_NON_COPYABLE (UpdateChecker)
};

/** Cleans a release-notes text: decodes UTF-8 up to the first malformed sequence, drops control,
    invisible and direction-changing characters, turns tab and CR into spaces, keeps at most 1000
    code points and trims spaces and line feeds at both ends. */
juce::String cleanReleaseNotes (std::string_view utf8);

/** The link rule of a site-form reply: at most 2048 bytes, "https://", only URL-safe ASCII,
    starting with the site (ASCII case ignored) followed by nothing, "/", "?" or "#". */
bool isAcceptedResultUrl (std::string_view url, std::string_view site);
} // namespace brightloom::appkit
