/*
 * Joins the names as UTF-8 bytes. No multi-byte character contains the ASCII apostrophe's byte, so
 * replacing byte by byte leaves other letters whole before the final decoding.
 */
#include "panel/Titles.h"

#include <string>

namespace zephyramp::face
{
juce::String curlApostrophes (const ProductInfo& info)
{
    std::string text;
    const auto append = [&text] (std::string_view part) {
        for (const char c : part)
        {
            if (c == '\'')
                text += "\xe2\x80\x99";
            else
                text += c;
        }
    };
    append (info.makerName);
    text += ' ';
    append (info.displayName);
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}
} // namespace zephyramp::face
