/*
 * Decides whether a text is a single plain XML element and finds where its start tag ends, without
 * building a tree or copying the text. The scanner keeps one offset, pos, that moves forward:
 * run() checks size and bytes, steps over the prolog, hands the root to element(), then lets white
 * space and comments follow. element() tracks nesting with a stack of open names and calls
 * startTagRest() for each start tag, which reports attributes to the visitor. A parsing step that
 * returns false ends the scan, so pos has no meaning after a failure.
 */
#include "formats/XmlScan.h"

#include "formats/Utf8.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace brightloom::formats
{
namespace
{
bool isSpace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Plain ASCII ranges, so a byte of a multi-byte sequence is refused whether char is signed or not.
bool isNameStart (char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

bool isNameChar (char c) noexcept
{
    return isNameStart (c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

class Scanner
{
public:
    // The text and the limits are referred to, not copied, so both must outlive the scanner.
    Scanner (std::string_view t, const XmlScanLimits& l, XmlAttributeVisitor* v) : text (t), limits (l), visitor (v) {}

    /** The offset past the root's start tag, or 0 when refused. */
    std::size_t run()
    {
        // The size is tested first, so an oversized text costs no pass over its bytes. NUL needs
        // its own search because it is valid UTF-8. A maxDepth below 1 is refused here since
        // element() checks depth for children, not for the root.
        if (text.size() > limits.maxBytes || limits.maxDepth < 1 || ! isStrictUtf8 (text)
            || text.find ('\0') != std::string_view::npos)
            return 0;
        // The mark is stepped over rather than cut off, so offsets given to callers still count
        // its three bytes.
        if (text.substr (0, 3) == "\xEF\xBB\xBF")
            pos = 3;

        // Prolog.
        for (;;)
        {
            skipSpace();
            if (startsWith ("<?"))
            {
                // The closer is sought after the whole opener, so the "?" of "<?>" can't serve
                // both ends; the 4 for comments does the same for "<!-->".
                if (! skipPast ("?>", 2))
                    return 0;
            }
            else if (startsWith ("<!--"))
            {
                if (! skipPast ("-->", 4))
                    return 0;
            }
            else if (pos < text.size() && text[pos] == '<' && pos + 1 < text.size() && isNameStart (text[pos + 1]))
            {
                break;
            }
            else
            {
                // A document type, stray text and a text with no element at all end here.
                return 0;
            }
        }

        std::size_t rootStartEnd = 0;
        if (! element (rootStartEnd))
            return 0;

        // After the root: white space and comments.
        for (;;)
        {
            skipSpace();
            if (pos == text.size())
                return rootStartEnd;
            if (! startsWith ("<!--") || ! skipPast ("-->", 4))
                return 0;
        }
    }

private:
    std::string_view text;
    const XmlScanLimits& limits;
    XmlAttributeVisitor* visitor;
    std::size_t pos = 0;
    // Elements whose end tag is still to come, the root first; the names are views into the text.
    std::vector<std::string_view> open;
    std::vector<std::string_view> names; // of the start tag being read
    std::size_t elements = 0, attributes = 0;

    // pos must not exceed text.size(), or substr would throw out of a noexcept function; the steps
    // here move pos past characters they have already matched.
    bool startsWith (std::string_view s) const noexcept { return text.substr (pos, s.size()) == s; }

    void skipSpace() noexcept
    {
        while (pos < text.size() && isSpace (text[pos]))
            ++pos;
    }

    /** Skips an opener of `skip` bytes and everything up to and including the closer. */
    bool skipPast (std::string_view closer, std::size_t skip) noexcept
    {
        const auto end = text.find (closer, pos + skip);
        if (end == std::string_view::npos)
            return false;
        pos = end + closer.size();
        return true;
    }

    bool name (std::string_view& out) noexcept
    {
        if (pos >= text.size() || ! isNameStart (text[pos]))
            return false;
        const auto start = pos;
        while (pos < text.size() && isNameChar (text[pos]))
            ++pos;
        out = text.substr (start, pos - start);
        return true;
    }

    /** A reference, pos at its "&". */
    bool reference() noexcept
    {
        const auto end = text.find (';', pos);
        // The longest useful forms, "&#x10FFFF;" and "&#1114111;", have their ";" 9 bytes after
        // the "&".
        if (end == std::string_view::npos || end - pos > 10)
            return false;
        const auto body = text.substr (pos + 1, end - pos - 1);
        pos = end + 1;
        if (body == "amp" || body == "lt" || body == "gt" || body == "quot" || body == "apos")
            return true;
        // At least "#" and one more character, so body[1] below exists.
        if (body.size() < 2 || body[0] != '#')
            return false;

        std::uint32_t cp = 0;
        const bool hex = body[1] == 'x';
        const auto digits = body.substr (hex ? 2 : 1);
        // The digit limit also keeps cp from overflowing: six hex digits reach at most 0xFFFFFF
        // and seven decimal ones 9999999. Leading zeros count as digits, so "&#00000065;" is
        // refused. "&#x;" has none left and is refused too.
        if (digits.empty() || digits.size() > (hex ? 6u : 7u))
            return false;
        for (const char c : digits)
        {
            int v = -1;
            if (c >= '0' && c <= '9')
                v = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                v = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                v = c - 'A' + 10;
            if (v < 0)
                return false;
            cp = cp * (hex ? 16u : 10u) + std::uint32_t (v);
        }
        return cp != 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    }

    /** The attributes and the end of a start tag, pos just past the element's name. */
    bool startTagRest (bool& empty)
    {
        // The old count is this element's number, and the new one is the total held against the
        // limit.
        const auto element = elements++;
        if (elements > limits.maxElements)
            return false;
        // The vector is reused from tag to tag, keeping its memory.
        names.clear();
        for (;;)
        {
            const auto before = pos;
            skipSpace();
            if (startsWith ("/>") || startsWith (">"))
            {
                empty = text[pos] == '/';
                pos += empty ? 2 : 1;
                // Distinct names: the framework keeps every one, and its readers find the first.
                std::sort (names.begin(), names.end());
                return std::adjacent_find (names.begin(), names.end()) == names.end();
            }
            std::string_view attribute;
            // An unmoved pos means no white space before the attribute, which refuses a="1"b="2".
            if (pos == before || ! name (attribute))
                return false;
            // Tested before the name is stored: with a limit of 256 the 257th attribute is
            // refused.
            if (static_cast<int> (names.size()) >= limits.maxAttributes || ++attributes > limits.maxTotalAttributes)
                return false;
            names.push_back (attribute);
            skipSpace();
            if (! startsWith ("="))
                return false;
            ++pos;
            skipSpace();
            if (pos >= text.size() || (text[pos] != '"' && text[pos] != '\''))
                return false;
            const char quote = text[pos++];
            const auto valueStart = pos;
            // Each turn deals with one reference and leaves pos just past it; the turn that finds
            // no more "&" steps over the closing quote and ends the loop.
            for (;;)
            {
                // Up to the closing quote: no "<", references checked.
                const auto end = text.find (quote, pos);
                if (end == std::string_view::npos)
                    return false;
                const auto span = text.substr (pos, end - pos);
                if (span.find ('<') != std::string_view::npos)
                    return false;
                const auto amp = span.find ('&');
                if (amp == std::string_view::npos)
                {
                    pos = end + 1;
                    break;
                }
                pos += amp;
                if (! reference() || pos > end)
                    return false;
            }
            // pos is now past the closing quote, hence the 1 taken off: in x="ab" at offset 0 the
            // value starts at 3, pos is 6 and the length is 2. The visitor hears of attributes
            // before the tag's names are compared and before the rest of the text is scanned, so
            // whatever it gathered must be dropped if the scan refuses the text.
            if (visitor != nullptr
                && ! visitor->attribute (element, attribute, text.substr (valueStart, pos - 1 - valueStart), valueStart))
                return false;
        }
    }

    /** The root element and everything in it, pos at its "<". */
    bool element (std::size_t& rootStartEnd)
    {
        std::string_view tag;
        ++pos;
        if (! name (tag))
            return false;
        bool empty = false;
        if (! startTagRest (empty))
            return false;
        // Set for the root alone; the start tags of children don't touch it.
        rootStartEnd = pos;
        // An empty root is complete, so the stack and the loop are not needed.
        if (empty)
            return true;
        open.push_back (tag);

        // An explicit stack replaces recursion, so deep nesting doesn't use up the call stack. The
        // loop ends when the root's end tag empties it.
        while (! open.empty())
        {
            // The text ended with elements still open.
            if (pos >= text.size())
                return false;
            const char c = text[pos];
            if (c == '&')
            {
                if (! reference())
                    return false;
                continue;
            }
            if (c != '<')
            {
                // Text: on to the next markup or reference.
                const auto next = text.find ('<', pos);
                const auto amp = text.substr (pos, next == std::string_view::npos ? std::string_view::npos : next - pos).find ('&');
                // Stops at whichever comes first, "&" or "<"; with neither, pos goes to the end
                // and the next turn refuses the text.
                pos = amp != std::string_view::npos ? pos + amp : next == std::string_view::npos ? text.size() : next;
                continue;
            }
            if (startsWith ("</"))
            {
                pos += 2;
                std::string_view closing;
                // White space may follow the name, as in "</a >", but not come before it.
                if (! name (closing) || closing != open.back())
                    return false;
                skipSpace();
                if (! startsWith (">"))
                    return false;
                ++pos;
                open.pop_back();
            }
            else if (startsWith ("<!--"))
            {
                if (! skipPast ("-->", 4))
                    return false;
            }
            else if (startsWith ("<![CDATA["))
            {
                if (! skipPast ("]]>", 9))
                    return false;
            }
            else
            {
                // The framework's parser recurses for every child, empty ones too.
                if (static_cast<int> (open.size()) >= limits.maxDepth)
                    return false;
                ++pos;
                // Processing instructions and other "<!" markup are refused here, as "?" and "!"
                // can't start a name.
                if (! name (tag) || ! startTagRest (empty))
                    return false;
                if (! empty)
                    open.push_back (tag);
            }
        }
        return true;
    }
};
} // namespace

std::size_t safeXmlRootStartEnd (std::string_view text, const XmlScanLimits& limits) noexcept
{
    // The function is noexcept, so an exception that got out would end the program.
    try
    {
        return Scanner (text, limits, nullptr).run();
    }
    catch (...)
    {
        return 0; // the stack of open names could not grow
    }
}

bool isSafeXml (std::string_view text, const XmlScanLimits& limits) noexcept
{
    // 0 can't be mistaken for an accepted text, since the shortest start tag, "<a>", already ends
    // at 3.
    return safeXmlRootStartEnd (text, limits) != 0;
}

bool isSafeXml (std::string_view text, const XmlScanLimits& limits, XmlAttributeVisitor& visitor) noexcept
{
    try
    {
        return Scanner (text, limits, &visitor).run() != 0;
    }
    catch (...)
    {
        return false; // a stack, or the visitor, could not grow
    }
}
} // namespace brightloom::formats
