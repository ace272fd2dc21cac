/*
 * Asks a web service for the latest release, compares it with the running version and hands a
 * Result to a callback. checkNow starts the thread; run calls check, which sends the request,
 * reads a bounded body and parses it as a flat site reply when a product id is set, or as a code
 * host reply otherwise. The result then crosses to the message thread, where handleAsyncUpdate
 * stores what was learned and calls back. requestLock guards the result and the request in flight;
 * callback and checkOpen are used without it, so checkNow belongs on the message thread too.
 */
#include "appkit/UpdateChecker.h"

#include "appkit/JsonValue.h"
#include "appkit/PropertiesFileCheck.h"
#include "formats/JsonNesting.h"
#include "formats/Utf8.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace brightloom::appkit
{
namespace
{
using formats::appendUtf8;
using formats::decodeUtf8;

constexpr std::string_view httpsScheme = "https://";
constexpr std::size_t maximumUrlBytes = 2048;
constexpr int maximumNoteCodePoints = 1000;
constexpr int maximumReplyMembers = 32;
// 2^53 - 1 is the largest limit below which every integer also has an exact double.
constexpr std::int64_t largestExactInteger = (std::int64_t (1) << 53) - 1;
// The framework's JSON parser recurses once per nesting level; a hostile reply of 1 MiB of
// brackets would overflow the checker thread's stack. A release listing nests about four deep.
constexpr int maximumJsonDepth = 64;

bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

// Takes off one letter at most: "v1.2.0" gives "1.2.0", while "vv1.2.0" keeps a "v" and fails the
// later checks. The result is a view into the caller's text.
std::string_view withoutLeadingV (std::string_view text) noexcept
{
    if (! text.empty() && (text.front() == 'v' || text.front() == 'V'))
        text.remove_prefix (1);
    return text;
}

// parseVersion gives all zeros for text it cannot read, so 0.0.0 has to count as no version.
bool isZero (const UpdateChecker::Version& v) noexcept { return v == UpdateChecker::Version {}; }

bool isGreater (const UpdateChecker::Version& a, const UpdateChecker::Version& b) noexcept
{
    // The arguments are swapped on purpose: b before a means a is greater. For 1.10.0 against
    // 1.9.3 the second parts decide, 9 < 10, so the result is true; equal versions give false.
    return std::lexicographical_compare (std::begin (b.parts), std::end (b.parts), std::begin (a.parts), std::end (a.parts));
}

// Covers control characters except the line feed, zero-width and byte order marks, line and
// paragraph separators, direction controls and tag characters. They are invisible or change how
// the text around them is laid out.
bool isSkippedNoteCharacter (std::uint32_t cp) noexcept
{
    return (cp < 0x20 && cp != '\n') || (cp >= 0x7F && cp <= 0x9F) || cp == 0x200B || cp == 0x200E
        || cp == 0x200F || cp == 0x061C || (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)
        || cp == 0xFEFF || (cp >= 0xE0000 && cp <= 0xE007F);
}

bool isUrlCharacter (char c) noexcept
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit (c))
        return true;
    // Spaces, quotes, backslashes, angle brackets and bytes outside ASCII are missing from the
    // list, so a URL holding one of them is refused as a whole.
    return std::string_view ("#%&+,-./:=?@_~").find (c) != std::string_view::npos;
}

char lowerAscii (char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char> (c - 'A' + 'a') : c; }

/** "https://" and a host name of lower-case letters, digits, "-" and "." only: no port, no
    path, no user part. */
bool plainHttpsHost (std::string_view site, std::string_view& host) noexcept
{
    if (! site.starts_with (httpsScheme))
        return false;

    const auto name = site.substr (httpsScheme.size());
    // 253 characters is the longest host name DNS allows in written form.
    if (name.empty() || name.size() > 253 || name.front() == '-' || name.front() == '.' || name.back() == '.')
        return false;

    for (const char c : name)
        if (! ((c >= 'a' && c <= 'z') || isDigit (c) || c == '-' || c == '.'))
            return false;

    // The host is a view into site, so the caller has to keep that string alive while using it. It
    // is set only on success.
    host = name;
    return true;
}

// The id goes into the query of the address without escaping, so only characters that need none
// are let through.
bool isValidProductId (std::string_view id) noexcept
{
    if (id.empty() || id.size() > 64 || id.front() == '-')
        return false;

    for (const char c : id)
        if (! ((c >= 'a' && c <= 'z') || isDigit (c) || c == '-'))
            return false;

    return true;
}

void skipWhitespace (std::string_view body, std::size_t& pos) noexcept
{
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t' || body[pos] == '\n' || body[pos] == '\r'))
        ++pos;
}

bool readWord (std::string_view body, std::size_t& pos, std::string_view word) noexcept
{
    // substr throws when pos is past the end, so callers check the position first. What follows
    // the word is not looked at: for "trueX" the word is read, and readFlatReply then refuses the
    // X because it expects a comma or a brace.
    if (body.substr (pos, word.size()) != word)
        return false;
    pos += word.size();
    return true;
}

juce::String fromUtf8 (std::string_view text)
{
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}

// Accepts a real JSON boolean only; a missing member, the number 1 and the text "true" all count
// as false.
bool isTrue (const juce::var& value) { return value.isBool() && static_cast<bool> (value); }
} // namespace

//==============================================================================
juce::String cleanReleaseNotes (std::string_view utf8)
{
    std::string out;
    int kept = 0;
    // The limit counts the characters kept, so skipped ones use up none of it. Trimming comes
    // afterwards, which means that leading spaces do count.
    for (std::size_t pos = 0; pos < utf8.size() && kept < maximumNoteCodePoints;)
    {
        std::uint32_t cp = 0;
        // Malformed UTF-8 ends the notes, and what was decoded before it is kept.
        if (! decodeUtf8 (utf8, pos, cp))
            break;

        // Has to come before the skip test, which would otherwise drop both as control characters
        // and join the words around a tab.
        if (cp == '\t' || cp == '\r')
            cp = ' ';
        else if (isSkippedNoteCharacter (cp))
            continue;

        appendUtf8 (out, cp);
        ++kept;
    }

    // Only spaces and line feeds can be left at the edges. "\r\n- fixed\t" has become " \n- fixed
    // " by now and ends as "- fixed".
    const auto first = out.find_first_not_of (" \n");
    if (first == std::string::npos)
        return {};
    const auto last = out.find_last_not_of (" \n");
    return fromUtf8 (std::string_view (out).substr (first, last - first + 1));
}

bool isAcceptedResultUrl (std::string_view url, std::string_view site)
{
    // The last condition also keeps url[i] within bounds in the comparison below.
    if (url.size() > maximumUrlBytes || ! url.starts_with (httpsScheme) || url.size() < site.size())
        return false;

    if (! std::all_of (url.begin(), url.end(), isUrlCharacter))
        return false;

    for (std::size_t i = 0; i < site.size(); ++i)
        if (lowerAscii (url[i]) != lowerAscii (site[i]))
            return false;

    if (url.size() == site.size())
        return true;

    // The match has to end where the site ends. A longer host name, a port or a user part would
    // put ".", ":" or "@" here, and the URL is then refused.
    const char next = url[site.size()];
    return next == '/' || next == '?' || next == '#';
}

//==============================================================================
UpdateChecker::WebRequest::WebRequest (const juce::String& address, const juce::String& headers, int timeoutMs)
    : stream (juce::URL (address), false)
{
    // Only prepares the stream; the exchange with the server starts in connect. The headers, the
    // timeout and the limit of three redirects have to be set before that.
    stream.withExtraHeaders (headers).withConnectionTimeout (timeoutMs).withNumRedirectsToFollow (3);
}

bool UpdateChecker::WebRequest::connect()
{
    if (cancelled.load())
        return false;
    return stream.connect (nullptr);
}

int UpdateChecker::WebRequest::statusCode() { return stream.getStatusCode(); }

int UpdateChecker::WebRequest::read (void* buffer, int maximumBytes)
{
    // A cancelled request looks like the end of the data. The reader then asks finished(), which
    // answers false, so a part of a body is not taken for the whole.
    if (cancelled.load())
        return 0;

    const int got = stream.read (buffer, maximumBytes);
    // Only real data is counted, because finished() compares this sum with the announced length.
    if (got > 0)
        bytesRead += got;
    return got;
}

bool UpdateChecker::WebRequest::finished()
{
    if (cancelled.load() || stream.isError() || ! stream.isExhausted())
        return false;

    const auto total = stream.getTotalLength();
    // A negative total means that the server announced no length, so a clean end of the stream is
    // all there is to go by.
    if (total < 0)
        return true;

    // A compressed body is counted after decoding, so its length cannot be compared.
    const auto encoding = stream.getResponseHeaders()["Content-Encoding"].trim();
    if (encoding.isNotEmpty() && ! encoding.equalsIgnoreCase ("identity"))
        return true;

    return bytesRead >= total;
}

void UpdateChecker::WebRequest::cancel()
{
    // The flag is set before the stream is cancelled, so a read that wakes up because of the
    // cancel already finds it on its next call.
    cancelled.exchange (true);
    stream.cancel();
}

//==============================================================================
UpdateChecker::Version UpdateChecker::parseVersion (std::string_view text)
{
    text = withoutLeadingV (text);

    Version v;
    int part = 0, digits = 0;
    for (const char c : text)
    {
        if (c == '.')
        {
            // The third dot ends the reading before a fourth part could be written past the array.
            if (++part == 3)
                break;
            digits = 0;
            continue;
        }
        if (! isDigit (c))
            break;
        // Six digits keep a part at 999999 or below, well inside 32 bits. A seventh discards the
        // whole version and not just this part.
        if (++digits > 6)
            return {};
        v.parts[part] = v.parts[part] * 10 + static_cast<std::uint32_t> (c - '0');
    }
    return v;
}

bool UpdateChecker::isThreeParts (std::string_view text)
{
    int dots = 0, digits = 0;
    for (const char c : text)
    {
        if (c == '.')
        {
            if (digits == 0 || ++dots > 2)
                return false;
            digits = 0;
        }
        else if (! isDigit (c) || ++digits > 6)
        {
            return false;
        }
    }
    return dots == 2 && digits > 0;
}

bool UpdateChecker::isStrictVersion (std::string_view text)
{
    if (! isThreeParts (text))
        return false;

    for (std::size_t i = 0; i < text.size(); ++i)
    {
        // A zero may stand alone but not lead a longer part: "1.0.2" passes and "1.02.0" does not,
        // so a version has one spelling only.
        const bool partStart = i == 0 || text[i - 1] == '.';
        const bool partLongerThanOne = i + 1 < text.size() && text[i + 1] != '.';
        if (partStart && text[i] == '0' && partLongerThanOne)
            return false;
    }

    return ! isZero (parseVersion (text));
}

bool UpdateChecker::isNewer (const juce::String& current, const juce::String& latest)
{
    // The text is kept in a named variable because latestDigits is a view into it.
    const auto latestText = latest.toStdString();
    const auto latestDigits = withoutLeadingV (latestText);
    // An unreadable latest version is not newer. updateAvailable relies on this when nothing is
    // stored and the text is empty.
    if (! isThreeParts (latestDigits))
        return false;

    const auto latestVersion = parseVersion (latestDigits);
    if (isZero (latestVersion))
        return false;

    const auto currentText = current.toStdString();
    const auto currentDigits = withoutLeadingV (currentText);
    // When the running version cannot be read, any valid release counts as newer.
    if (! isThreeParts (currentDigits))
        return true;

    return isGreater (latestVersion, parseVersion (currentDigits));
}

//==============================================================================
UpdateChecker::UpdateChecker (Config c) : juce::Thread (c.agentName + " UpdateChecker"), config (std::move (c))
{
    config.timeoutMs = juce::jlimit (minimumTimeoutMs, maximumTimeoutMs, config.timeoutMs);

    if (auto* file = config.settingsFile ? config.settingsFile() : nullptr)
    {
        // Another process may have written the file since it was opened: it is checked again.
        const auto path = file->getFile();
        setAsideUnreadableSettings (path, path.getSiblingFile (path.getFileName() + ".bad"));
        file->reload();
        const auto stored = file->getValue (config.keyLatest);
        // Clears an announcement that no longer holds, for example a stored "1.3.0" once the
        // running version is 1.3.0 itself.
        if (stored.isNotEmpty() && ! isNewer (config.version, stored))
        {
            file->removeValue (config.keyLatest);
            file->saveIfNeeded();
        }
    }
}

UpdateChecker::~UpdateChecker()
{
    // The flag goes up before the lock is taken. check() looks at it under the same lock before it
    // publishes its request, so it either gives up there or has a request here to cancel; the
    // thread cannot slip in between and connect unnoticed.
    signalThreadShouldExit();
    {
        const juce::ScopedLock sl (requestLock);
        if (inFlight != nullptr)
            inFlight->cancel();
    }
    stopThread (config.timeoutMs + stopGraceMs);
    // Comes after the thread has been stopped, because the thread could still trigger an update
    // before that. A result on its way is dropped, and its callback is not called.
    cancelPendingUpdate();
}

void UpdateChecker::checkNow (Callback onResult)
{
    // A callback from an earlier call that has not been answered yet is replaced here and will not
    // be called.
    callback = std::move (onResult);
    if (checkOpen)
        return;  // the running check answers the newest callback

    // A delivered check's thread may still be returning from run(); it has nothing left to do.
    if (isThreadRunning())
        waitForThreadToExit (config.timeoutMs + stopGraceMs);

    // Stays true until handleAsyncUpdate, and so for longer than the thread runs. If the thread
    // cannot start, the callback gets an empty Result at once, inside this call.
    checkOpen = startThread();
    if (! checkOpen)
        if (auto taken = std::exchange (callback, nullptr))
            taken (Result {});
}

// Does no network access: it compares the stored version with the running one. Without a settings
// file the stored text is empty and the answer is false.
bool UpdateChecker::updateAvailable() const
{
    auto* file = config.settingsFile ? config.settingsFile() : nullptr;
    return isNewer (config.version, file != nullptr ? file->getValue (config.keyLatest) : juce::String());
}

juce::String UpdateChecker::siteHost() const
{
    // An empty product id selects the code host form. In the site form, a site that is not a plain
    // https host gives an empty string.
    if (config.productId.isEmpty())
        return codeHostWeb;

    const auto site = config.site.toStdString();
    std::string_view host;
    return plainHttpsHost (site, host) ? fromUtf8 (host) : juce::String();
}

void UpdateChecker::run()
{
    auto outcome = check();
    // On exit the destructor is waiting for this thread, so nothing is stored or triggered any
    // more.
    if (threadShouldExit())
        return;

    {
        const juce::ScopedLock sl (requestLock);
        result = std::move (outcome);
    }
    triggerAsyncUpdate();
}

void UpdateChecker::handleAsyncUpdate()
{
    Result delivered;
    {
        const juce::ScopedLock sl (requestLock);
        delivered = result;
    }
    // Reset before the callback runs, so that the callback may start the next check itself.
    checkOpen = false;

    if (auto* file = config.settingsFile ? config.settingsFile() : nullptr)
    {
        const juce::String now (juce::Time::currentTimeMillis());
        if (delivered.ok)
        {
            if (delivered.newer && delivered.latest.isNotEmpty())
            {
                file->setValue (config.keyLatest, delivered.latest);
                file->setValue (config.keyLastCheck, now);
            }
            else
            {
                // A successful check that finds nothing newer also withdraws an older
                // announcement.
                file->removeValue (config.keyLatest);
            }
            file->saveIfNeeded();
        }

        // In the site form a server that was reached but gave no usable answer still counts as a
        // check, which moves the time of the last check on. In the code host form only a valid
        // answer does.
        if (delivered.ok || (config.productId.isNotEmpty() && delivered.reached))
        {
            file->setValue (config.keyLastCheck, now);
            file->saveIfNeeded();
        }
    }

    // The settings are already saved here, so updateAvailable agrees with the result inside the
    // callback. Taking the callback out first keeps a new one, set through checkNow during the
    // call, from being lost.
    if (auto taken = std::exchange (callback, nullptr))
        taken (delivered);
}

//==============================================================================
UpdateChecker::Result UpdateChecker::check()
{
    Result outcome;
    const bool siteForm = config.productId.isNotEmpty();
    // Spaces are removed so that the agent name forms a single product token in the header.
    const auto userAgent = "User-Agent: " + config.agentName.removeCharacters (" ") + "-UpdateChecker\r\n";

    juce::String address, headers;
    if (siteForm)
    {
        const auto site = config.site.toStdString();
        std::string_view host;
        // A bad product id or site ends the check before any request is made; reached then keeps
        // its default.
        if (! isValidProductId (config.productId.toStdString()) || ! plainHttpsHost (site, host))
            return outcome;

        // Only the three numbers are sent, whatever else the version text holds: "v1.4-beta" goes
        // out as 1.4.0.
        const auto v = parseVersion (config.version.toStdString());
        address = config.site + "/api/latest?product=" + config.productId + "&v=" + juce::String (v.parts[0]) + "."
                + juce::String (v.parts[1]) + "." + juce::String (v.parts[2]);
        headers = userAgent + "Accept: application/json";
    }
    else
    {
        // With a tag prefix, one repository holds the releases of several series, so a list is
        // fetched and searched. Without one, the host's own latest release is enough.
        address = juce::String (codeHostApi) + "/repos/" + config.repository
                + (config.tagPrefix.isNotEmpty() ? "/releases?per_page=20" : "/releases/latest");
        headers = userAgent + "Accept: application/vnd.github+json\r\nX-GitHub-Api-Version: 2022-11-28";
    }

    std::unique_ptr<Request> request = config.requestFactory
                                         ? config.requestFactory (address, headers, config.timeoutMs)
                                         : std::make_unique<WebRequest> (address, headers, config.timeoutMs);
    if (request == nullptr)
        return outcome;

    {
        const juce::ScopedLock sl (requestLock);
        if (threadShouldExit())
            return outcome;
        // The pointer is only lent to the destructor for cancelling. connect and read run outside
        // the lock, because the destructor could not get in to cancel them otherwise.
        inFlight = request.get();
    }

    std::string body;
    bool complete = false;
    outcome.reached = request->connect();
    if (outcome.reached && request->statusCode() == 200)
    {
        // The timeout given to the request is for its connection, so the body has a limit of its
        // own, twice that long: 5000 ms would allow 10 s. It is checked between reads.
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 2.0 * config.timeoutMs;
        char piece[readPieceBytes];
        while (body.size() < static_cast<std::size_t> (maximumBodyBytes) && ! threadShouldExit()
               && juce::Time::getMillisecondCounterHiRes() < deadline)
        {
            // The last piece is cut to what still fits. A body that reaches maximumBodyBytes ends
            // the loop with complete still false, because only a read without data can set it.
            const int wanted = std::min (readPieceBytes, maximumBodyBytes - static_cast<int> (body.size()));
            const int got = request->read (piece, wanted);
            if (got <= 0)
            {
                complete = request->finished() && juce::Time::getMillisecondCounterHiRes() < deadline;
                break;
            }
            // A request from the factory might report more than was asked for; the smaller number
            // keeps the copy inside the buffer.
            body.append (piece, static_cast<std::size_t> (std::min (got, wanted)));
        }
    }

    {
        const juce::ScopedLock sl (requestLock);
        // Cleared under the lock before the request is destroyed, so the destructor cannot cancel
        // an object that is gone.
        inFlight = nullptr;
    }
    request.reset();

    if (threadShouldExit() || body.empty())
        return outcome;

    if (siteForm)
    {
        outcome.reached = true;
        if (complete && body.find ('\0') == std::string::npos)
        {
            // The parser fills a copy, so a refused reply leaves ok and the texts at their
            // defaults while reached stays true for handleAsyncUpdate.
            Result reply = outcome;
            if (readFlatReply (body, reply, config))
                outcome = std::move (reply);
        }
        return outcome;
    }

    // A cut-off listing is not an answer, even when what arrived happens to parse.
    if (! complete)
        return outcome;

    Result reply = outcome;
    if (readCodeHostReply (body, reply, config))
        return reply;

    outcome.reached = reply.reached;
    return outcome;
}

//==============================================================================
bool UpdateChecker::readHex4 (std::string_view body, std::size_t& pos, std::uint32_t& value)
{
    if (body.size() - pos < 4)
        return false;

    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
    {
        const char c = body[pos + i];
        std::uint32_t digit = 0;
        if (isDigit (c))
            digit = static_cast<std::uint32_t> (c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<std::uint32_t> (c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<std::uint32_t> (c - 'A' + 10);
        else
            return false;
        // Each digit moves the earlier ones up by four bits: "00e9" runs through 0, 0, 14 and 233,
        // which is 0xE9.
        v = (v << 4) | digit;
    }

    value = v;
    pos += 4;
    return true;
}

// On success pos stands after the closing quote and out holds the decoded UTF-8. On failure both
// may be half advanced, so the caller has to give up the whole reply.
bool UpdateChecker::readJsonString (std::string_view body, std::size_t& pos, std::string& out)
{
    if (pos >= body.size() || body[pos] != '"')
        return false;
    ++pos;

    out.clear();
    while (pos < body.size())
    {
        const auto c = static_cast<unsigned char> (body[pos]);
        if (c == '"')
        {
            ++pos;
            return true;
        }

        if (c == '\\')
        {
            if (++pos >= body.size())
                return false;

            switch (body[pos++])
            {
                case '"': out.push_back ('"'); break;
                case '\\': out.push_back ('\\'); break;
                case '/': out.push_back ('/'); break;
                case 'b': out.push_back ('\b'); break;
                case 'f': out.push_back ('\f'); break;
                case 'n': out.push_back ('\n'); break;
                case 'r': out.push_back ('\r'); break;
                case 't': out.push_back ('\t'); break;
                case 'u':
                {
                    std::uint32_t cp = 0;
                    // Refuses the escape for the null character and a low surrogate that has no
                    // high one before it.
                    if (! readHex4 (body, pos, cp) || cp == 0 || (cp >= 0xDC00 && cp <= 0xDFFF))
                        return false;

                    if (cp >= 0xD800 && cp <= 0xDBFF)
                    {
                        std::uint32_t low = 0;
                        if (body.substr (pos, 2) != "\\u")
                            return false;
                        pos += 2;
                        if (! readHex4 (body, pos, low) || low < 0xDC00 || low > 0xDFFF)
                            return false;
                        // Joins the two halves: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200,
                        // which is 0x1F600.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    appendUtf8 (out, cp);
                    break;
                }
                default: return false;
            }
            continue;
        }

        // JSON allows control characters inside a string only as escapes.
        if (c < 0x20)
            return false;

        // The decoded value serves only to check the character; its original bytes are copied.
        const auto start = pos;
        std::uint32_t cp = 0;
        if (! decodeUtf8 (body, pos, cp))
            return false;
        out.append (body.substr (start, pos - start));
    }

    return false;  // unterminated
}

bool UpdateChecker::readJsonValue (std::string_view body, std::size_t& pos, Scalar& out)
{
    if (pos >= body.size())
        return false;

    const char first = body[pos];
    if (first == '"')
    {
        out.kind = Scalar::Kind::string;
        return readJsonString (body, pos, out.text);
    }
    if (first == 't' || first == 'f')
    {
        out.kind = Scalar::Kind::boolean;
        out.flag = first == 't';
        return readWord (body, pos, out.flag ? "true" : "false");
    }
    if (first == 'n')
    {
        out.kind = Scalar::Kind::null;
        return readWord (body, pos, "null");
    }
    if (first != '-' && ! isDigit (first))
        return false;  // objects and arrays included

    // Numbers are read with a copy of the position, so pos moves only when the whole number is
    // valid.
    std::size_t p = pos;
    const bool negative = body[p] == '-';
    if (negative)
        ++p;
    if (p >= body.size() || ! isDigit (body[p]))
        return false;

    std::int64_t magnitude = 0;
    bool tooLarge = false;
    if (body[p] == '0')
    {
        // A leading zero ends the integer part. In "012" the value 0 is read, and the caller then
        // fails on the "1", where it expects a comma or a brace.
        ++p;
    }
    else
    {
        for (; p < body.size() && isDigit (body[p]); ++p)
        {
            // Adding stops once the limit is passed, so the value cannot overflow: one more digit
            // on a number within the limit stays far below the 64-bit range. The remaining digits
            // are still consumed.
            if (! tooLarge)
                magnitude = magnitude * 10 + (body[p] - '0');
            tooLarge = tooLarge || magnitude > largestExactInteger;
        }
    }

    // One or more digits from p on; false when there is none.
    const auto skipDigits = [&] {
        if (p >= body.size() || ! isDigit (body[p]))
            return false;
        while (p < body.size() && isDigit (body[p]))
            ++p;
        return true;
    };
    bool real = false;
    if (p < body.size() && body[p] == '.')
    {
        ++p;
        if (! skipDigits())
            return false;
        real = true;
    }
    if (p < body.size() && (body[p] == 'e' || body[p] == 'E'))
    {
        ++p;
        if (p < body.size() && (body[p] == '+' || body[p] == '-'))
            ++p;
        if (! skipDigits())
            return false;
        real = true;
    }

    // The size limit applies to integers only. A number with a fraction or an exponent is accepted
    // by its form, and its value is stored as 0.
    if (! real && tooLarge)
        return false;

    out.kind = real ? Scalar::Kind::real : Scalar::Kind::integer;
    out.number = real ? 0 : (negative ? -magnitude : magnitude);
    pos = p;
    return true;
}

// Reads one JSON object whose members are all scalars. Unknown members are allowed but still have
// to be well formed. The result is written only after every check has passed, so false leaves it
// as it was.
bool UpdateChecker::readFlatReply (std::string_view body, Result& result, const Config& config)
{
    std::size_t pos = 0;
    skipWhitespace (body, pos);
    if (pos >= body.size() || body[pos] != '{')
        return false;
    ++pos;
    skipWhitespace (body, pos);

    std::vector<std::string> keys;
    bool schemaOk = false, outdatedSeen = false;
    std::string latest, url, notes;
    bool haveLatest = false, haveUrl = false;

    if (pos < body.size() && body[pos] == '}')
    {
        ++pos;
    }
    else
    {
        for (;;)
        {
            std::string key;
            // Runs after each comma too, so a trailing comma before the closing brace is refused.
            if (! readJsonString (body, pos, key))
                return false;
            skipWhitespace (body, pos);
            if (pos >= body.size() || body[pos] != ':')
                return false;
            ++pos;
            skipWhitespace (body, pos);

            Scalar value;
            if (! readJsonValue (body, pos, value))
                return false;

            // Keys are compared after decoding, so an escaped spelling of a name counts as a
            // duplicate. The limit is met before the new key is added: 32 members pass and a 33rd
            // is refused.
            if (static_cast<int> (keys.size()) == maximumReplyMembers
                || std::find (keys.begin(), keys.end(), key) != keys.end())
                return false;
            keys.push_back (key);

            using Kind = Scalar::Kind;
            if (key == "schema")
            {
                // Only the integer 1 will do; "1.0" is read as a real number and the text "1" as a
                // string.
                schemaOk = value.kind == Kind::integer && value.number == 1;
            }
            else if (key == "latest")
            {
                haveLatest = value.kind == Kind::string && isStrictVersion (value.text);
                latest = value.text;
            }
            else if (key == "outdated")
            {
                // The member must be present as a boolean, but its value is not used: newer is
                // worked out below from the two versions.
                outdatedSeen = value.kind == Kind::boolean;
            }
            else if (key == "url")
            {
                // A wrong type here does not refuse the reply; it leads to the configured page
                // instead.
                haveUrl = value.kind == Kind::string;
                url = value.text;
            }
            else if (key == "notes")
            {
                if (value.kind == Kind::string)
                    notes = value.text;
                else if (value.kind != Kind::null)
                    return false;
            }

            skipWhitespace (body, pos);
            if (pos >= body.size())
                return false;
            if (body[pos] == '}')
            {
                ++pos;
                break;
            }
            if (body[pos] != ',')
                return false;
            ++pos;
            skipWhitespace (body, pos);
        }
    }

    skipWhitespace (body, pos);
    // Catches text after the object and missing required members, and so the empty object as well.
    if (pos != body.size() || ! schemaOk || ! haveLatest || ! outdatedSeen)
        return false;

    const auto site = config.site.toStdString();
    result.ok = true;
    result.latest = fromUtf8 (latest);
    result.newer = isNewer (config.version, result.latest);
    result.notes = cleanReleaseNotes (notes);
    // The reply may name a page only on the configured site. Otherwise pageUrl is used, or the
    // site itself when that is empty.
    if (haveUrl && isAcceptedResultUrl (url, site))
        result.url = fromUtf8 (url);
    else
        result.url = config.pageUrl.isNotEmpty() ? config.pageUrl : config.site;
    return true;
}

bool UpdateChecker::readCodeHostReply (std::string_view body, Result& result, const Config& config)
{
    // Only the part before the first null byte is parsed; without one the view covers the whole
    // body.
    const auto text = body.substr (0, body.find ('\0'));
    if (! formats::isStrictUtf8 (text))
        return false;

    result.reached = true;
    juce::var parsed;
    if (! parseJsonValue (text, maximumJsonDepth, parsed))
        return false;

    const bool listed = config.tagPrefix.isNotEmpty();
    juce::var release;
    juce::String versionText;
    if (listed)
    {
        const auto* releases = parsed.getArray();
        if (releases == nullptr)
            return false;

        for (const auto& candidate : *releases)
        {
            // An entry that is not an object gives void for each member, so it passes this test
            // and is skipped by the tag check below.
            if (isTrue (candidate["draft"]) || isTrue (candidate["prerelease"]))
                continue;

            const auto& tag = candidate["tag_name"];
            if (! tag.isString())
                continue;

            const auto name = tag.toString();
            // Something has to follow the prefix. With the prefix "app-", the tag "app-v1.2.0"
            // leaves "v1.2.0" and the tag "app-" is skipped.
            if (name.length() <= config.tagPrefix.length() || ! name.startsWith (config.tagPrefix))
                continue;

            const auto rest = name.substring (config.tagPrefix.length());
            const auto restText = rest.toStdString();
            const auto digits = withoutLeadingV (restText);
            if (! isThreeParts (digits) || isZero (parseVersion (digits)))
                continue;

            // Takes the highest version and not the first in the list: after 1.9.0, a later 1.10.0
            // replaces it. Of equal versions the first one stays.
            if (release.isVoid() || isNewer (versionText, rest))
            {
                release = candidate;
                versionText = rest;
            }
        }

        if (release.isVoid())
            return false;
    }
    else
    {
        if (! parsed.isObject())
            return false;
        release = parsed;
        // Without a text here, versionText stays empty and the check further down refuses the
        // reply.
        if (parsed["tag_name"].isString())
            versionText = parsed["tag_name"].toString();
    }

    versionText = versionText.trim();
    // The letter goes only when a complete version follows it, so the stored and displayed text is
    // "1.2.0" for the tag "v1.2.0".
    if ((versionText.startsWithChar ('v') || versionText.startsWithChar ('V'))
        && isThreeParts (versionText.substring (1).toStdString()))
        versionText = versionText.substring (1);

    if (versionText.isEmpty() || ! isThreeParts (versionText.toStdString()))
        return false;

    result.ok = true;
    result.latest = versionText;
    result.newer = isNewer (config.version, versionText);

    // The link may be opened in a browser: only a plain address on the code host's own site.
    const auto& link = release["html_url"];
    const auto webSite = std::string (httpsScheme) + codeHostWeb;
    if (link.isString() && isAcceptedResultUrl (link.toString().toStdString(), webSite))
        result.url = link.toString();
    else
        result.url = fromUtf8 (webSite) + "/" + config.repository + (listed ? "/releases" : "/releases/latest");

    // The notes come from the release's name; its longer description is not read.
    if (release["name"].isString())
        result.notes = cleanReleaseNotes (release["name"].toString().toStdString());
    return true;
}
} // namespace brightloom::appkit
