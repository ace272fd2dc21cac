/*
 * Scans the text once, tracking bracket depth outside strings, and stops at the first opener
 * beyond the limit.
 */
#include "formats/JsonNesting.h"

namespace brightloom::formats
{
bool nestsAtMost (std::string_view text, int limit, StrayClosers strayClosers) noexcept
{
    int depth = 0;
    bool inString = false, escaped = false;
    for (const char c : text)
    {
        if (inString)
        {
            // The character after a backslash is passed over, so an escaped quote does not end the
            // string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
        {
            inString = true;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > limit)
                return false;
        }
        else if ((c == ']' || c == '}') && (depth > 0 || strayClosers == StrayClosers::count))
        {
            --depth;
        }
    }
    return true;
}
} // namespace brightloom::formats
