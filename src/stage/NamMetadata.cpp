/*
 * Extracts the metadata of a capture as a map of strings without turning the whole text into JSON
 * values. Scanner walks the bytes once, checks the grammar and notes where the wanted value of the
 * root object begins and ends; readNamMetadata then parses that span alone and metaText turns each
 * member into text. The noted span points into the caller's buffer, so the buffer must stay
 * unchanged until the call returns. A text that fails anywhere, even after its metadata, gives an
 * empty map.
 */
#include "stage/NamMetadata.h"

#include "formats/Utf8.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zephyramp::device
{

namespace
{

// Bounds the stack of open brackets: the 128th nested bracket is accepted and the 129th fails the
// scan.
constexpr size_t maxNesting = 128;

/** A strict JSON validator over bytes (the grammar, string escapes, UTF-8 and number range that
    the JSON library enforces) that remembers where the root object's last "metadata" value is. */
class Scanner
{
public:
    Scanner (const char* text, size_t size)
        : p (reinterpret_cast<const unsigned char*> (text)), end (p + size) {}

    /** True when the whole text is one valid JSON object; metaBegin/metaEnd then hold the span
        of the last "metadata" member of the root, if any. */
    bool run()
    {
        // A leading EF can only be the start of the UTF-8 byte order mark here, since the root has
        // to open with a brace; a cut or different sequence fails.
        if (p < end && *p == 0xEF)
        {
            if (end - p < 3 || p[1] != 0xBB || p[2] != 0xBF)
                return false;
            p += 3;
        }

        skipSpace();
        if (p >= end || *p != '{')
            return false;

        // One character for each open bracket, so the size is the current depth and the top tells
        // which closing bracket fits. Keeping it here instead of recursing means that deep input
        // does not use up the call stack.
        std::vector<char> stack;
        // The loop has two states: a value must come next, or a value has just ended and a comma,
        // a closing bracket or the end of the text must follow.
        bool expectValue = true;
        bool pendingMeta = false;

        for (;;)
        {
            skipSpace();

            if (expectValue)
            {
                if (p >= end)
                    return false;

                const auto c = *p;

                if (c == '{' || c == '[')
                {
                    if (stack.size() >= maxNesting)
                        return false;
                    stack.push_back ((char) c);
                    ++p;
                    skipSpace();

                    // An empty container is closed at once, because the expectValue state has no
                    // case for a closing bracket. It then falls through to valueEnded like any
                    // other finished value.
                    if (p < end && *p == (c == '{' ? '}' : ']'))
                    {
                        ++p;
                        stack.pop_back();
                    }
                    else
                    {
                        // The first key and colon of an object are read here, so the next turn
                        // finds its value with expectValue still true. For an array the next turn
                        // reads the first element.
                        if (c == '{' && ! member (stack.size(), pendingMeta))
                            return false;
                        continue;
                    }
                }
                else if (c == '"')
                {
                    if (! string())
                        return false;
                }
                else if (c == '-' || (c >= '0' && c <= '9'))
                {
                    if (! number())
                        return false;
                }
                else if (! literal ("true") && ! literal ("false") && ! literal ("null"))
                {
                    return false;
                }

                expectValue = false;
                valueEnded (stack.size(), pendingMeta);
                continue;
            }

            // The root has closed, so nothing but the white space already skipped may follow it.
            if (stack.empty())
                return p == end;

            if (p >= end)
                return false;

            const auto c = *p;

            if (c == ',')
            {
                ++p;
                // A comma in an object must be followed by a key, which rejects a trailing comma.
                // In an array the next turn rejects it, since a closing bracket does not start a
                // value.
                if (stack.back() == '{' && ! member (stack.size(), pendingMeta))
                    return false;
                expectValue = true;
            }
            else if ((c == '}' && stack.back() == '{') || (c == ']' && stack.back() == '['))
            {
                ++p;
                stack.pop_back();
                valueEnded (stack.size(), pendingMeta);
            }
            else
            {
                return false;
            }
        }
    }

    // Both point into the scanned text. A later member of the same name overwrites them, and
    // metaEnd stays null until the value is complete.
    const unsigned char* metaBegin = nullptr;
    const unsigned char* metaEnd = nullptr;

private:
    const unsigned char* p;
    const unsigned char* const end;

    /** Skips white space. A zero byte between tokens ends the input, as it does for the JSON
        library (it reads C strings that way). */
    void skipSpace()
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
        if (p < end && *p == 0)
            p = end;
    }

    /** A member key and its colon; at depth 1 (the root object) notes a "metadata" key. */
    bool member (size_t depth, bool& pendingMeta)
    {
        skipSpace();
        if (p >= end || *p != '"')
            return false;

        const auto* keyStart = p;
        bool escaped = false;
        if (! string (&escaped))
            return false;

        bool isMeta = false;
        if (depth == 1)
        {
            if (! escaped)
            {
                // The token is ten bytes long: eight letters and two quotes.
                isMeta = p - keyStart == 10 && std::memcmp (keyStart + 1, "metadata", 8) == 0;
            }
            else
            {
                // An escaped key can spell the same name, for instance with 006d as the code for
                // m, so the library decodes it before the comparison.
                auto key = nlohmann::json::parse (keyStart, p, nullptr, false);
                isMeta = key.is_string() && key.get_ref<const std::string&>() == "metadata";
            }
        }

        skipSpace();
        if (p >= end || *p != ':')
            return false;
        ++p;
        skipSpace();

        if (isMeta)
        {
            pendingMeta = true;
            // White space is skipped by now, so the span starts on the first byte of the value.
            metaBegin = p;
            metaEnd = nullptr;
        }
        return true;
    }

    // Closes the span once the scan is back at the depth of the root's members. In
    // {"metadata":{"a":[1]}} the 1 ends at depth 3 and the array at depth 2, which are ignored;
    // the inner object ends at depth 1 and sets metaEnd.
    void valueEnded (size_t depth, bool& pendingMeta)
    {
        if (pendingMeta && depth == 1)
        {
            metaEnd = p;
            pendingMeta = false;
        }
    }

    bool literal (const char* word)
    {
        const auto n = std::strlen (word);
        // The remaining length is compared first, so memcmp does not read past the end of the
        // text.
        if ((size_t) (end - p) < n || std::memcmp (p, word, n) != 0)
            return false;
        p += n;
        return true;
    }

    static int hexValue (unsigned char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Reads four hex digits and moves p past them only on success; 00e9 gives 14 * 16 + 9 = 233.
    bool hex4 (int& value)
    {
        if (end - p < 4)
            return false;
        value = 0;
        for (int i = 0; i < 4; ++i)
        {
            const auto h = hexValue (p[i]);
            if (h < 0)
                return false;
            value = value * 16 + h;
        }
        p += 4;
        return true;
    }

    bool inRange (unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

    /** One UTF-8 sequence starting at a byte of 0x80 or above. */
    bool utf8()
    {
        const auto length = brightloom::formats::utf8SequenceLength (p, static_cast<size_t> (end - p));
        p += length;
        // A length of zero marks a sequence that is not accepted; p has not moved then and the
        // scan fails.
        return length != 0;
    }

    // Expects p on the opening quote and leaves it after the closing one. The flag is set but not
    // cleared here, so the caller must start it at false.
    bool string (bool* escaped = nullptr)
    {
        ++p;   // opening quote

        while (p < end)
        {
            const auto c = *p;

            if (c == '"')
            {
                ++p;
                return true;
            }

            if (c == '\\')
            {
                if (escaped != nullptr)
                    *escaped = true;
                if (++p >= end)
                    return false;

                const auto e = *p++;
                if (e == 'u')
                {
                    int cp;
                    if (! hex4 (cp))
                        return false;

                    // A high surrogate needs a low one in the escape right after it, and a low one
                    // on its own fails below. Half a pair has no UTF-8 form.
                    if (cp >= 0xD800 && cp <= 0xDBFF)
                    {
                        int low;
                        if (end - p < 2 || p[0] != '\\' || p[1] != 'u')
                            return false;
                        p += 2;
                        if (! hex4 (low) || low < 0xDC00 || low > 0xDFFF)
                            return false;
                    }
                    else if (cp >= 0xDC00 && cp <= 0xDFFF)
                    {
                        return false;
                    }
                }
                else if (std::strchr ("\"\\/bfnrt", e) == nullptr || e == 0)
                {
                    // strchr also finds the terminating zero of its list, hence the extra test for
                    // a zero byte in the condition above.
                    return false;
                }
            }
            else if (c < 0x20)
            {
                // Control characters, including a zero byte, must be written as escapes inside a
                // string.
                return false;
            }
            else if (c < 0x80)
            {
                ++p;
            }
            else if (! utf8())
            {
                return false;
            }
        }

        return false;   // never closed
    }

    static bool isDigit (unsigned char c) { return c >= '0' && c <= '9'; }

    bool number()
    {
        const auto* start = p;
        if (*p == '-')
            ++p;

        // Decimal magnitude of the leading digit, to find the few literals that could overflow.
        long magnitude = 0;

        if (p < end && *p == '0')
        {
            // Nothing may follow a leading zero within the integer part: in 012 the number ends
            // after the 0, and the main loop then rejects the 1.
            ++p;
            // The value is below 1, so its leading digit stands at a tenth at the highest.
            magnitude = -1;
        }
        else if (p < end && inRange (*p, '1', '9'))
        {
            while (p < end && isDigit (*p))
            {
                ++p;
                ++magnitude;
            }
            // The power of ten of the first digit is one less than the digit count: 123 gives 2.
            --magnitude;
        }
        else
        {
            return false;
        }

        if (p < end && *p == '.')
        {
            ++p;
            if (p >= end || ! isDigit (*p))
                return false;
            while (p < end && isDigit (*p))
                ++p;
        }

        long exponent = 0;
        if (p < end && (*p == 'e' || *p == 'E'))
        {
            ++p;
            bool negative = false;
            if (p < end && (*p == '+' || *p == '-'))
                negative = *p++ == '-';
            if (p >= end || ! isDigit (*p))
                return false;
            while (p < end && isDigit (*p))
            {
                // Stops growing at six digits, so an endless row of exponent digits cannot
                // overflow the long; the sum below is already decisive at that size.
                if (exponent < 100000)
                    exponent = exponent * 10 + (*p - '0');
                ++p;
            }
            if (negative)
                exponent = -exponent;
        }

        // Only a literal near or past the largest double needs the exact conversion.
        if (magnitude + exponent >= 307)
        {
            // 1e5 gives 0 + 5 and skips this. 1e308 is converted and found finite, while 1e309
            // becomes infinite and is rejected. The copy gives strtod the terminating zero that
            // the scanned text may lack.
            const std::string token (reinterpret_cast<const char*> (start), (size_t) (p - start));
            if (! std::isfinite (std::strtod (token.c_str(), nullptr)))
                return false;
        }

        return true;
    }
};

// A string is returned without quotes, whereas dump() would add them. A float goes through
// std::to_string, so 0.5 becomes 0.500000.
std::string metaText (const nlohmann::json& value)
{
    switch (value.type())
    {
        case nlohmann::json::value_t::string:          return value.get<std::string>();
        case nlohmann::json::value_t::boolean:         return value.get<bool>() ? "true" : "false";
        case nlohmann::json::value_t::number_integer:  return std::to_string (value.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned: return std::to_string (value.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float:    return std::to_string (value.get<double>());
        default:                                       return value.dump();
    }
}

} // namespace

std::map<std::string, std::string> readNamMetadata (const char* text, size_t size)
{
    std::map<std::string, std::string> meta;
    if (text == nullptr || size == 0)
        return meta;

    try
    {
        Scanner scanner (text, size);
        if (! scanner.run() || scanner.metaBegin == nullptr || scanner.metaEnd == nullptr)
            return meta;

        // Exceptions and comments are both switched off, so a parse failure yields a discarded
        // value, which the is_object test below turns into an empty map.
        auto value = nlohmann::json::parse (scanner.metaBegin, scanner.metaEnd, nullptr, false, false);
        if (! value.is_object())
            return meta;

        for (auto it = value.begin(); it != value.end(); ++it)
            meta[it.key()] = metaText (it.value());
    }
    catch (const std::bad_alloc&)
    {
        // Running out of memory is passed on, so the caller can tell it from a capture without
        // metadata.
        throw;
    }
    catch (...)
    {
        // Drops the members converted before the failure: the result is complete or empty.
        meta.clear();
    }

    return meta;
}

} // namespace zephyramp::device
