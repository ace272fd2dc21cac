#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string_view>

namespace zephyramp
{
/** One row of the family's constant product information table. Every text is a view of
    constant UTF-8 text that lives for the whole process. */
struct ProductInfo
{
    std::string_view makerName;
    std::string_view displayName;  // names the product folder and the window
    std::string_view slug;         // lower-case, hyphenated; names the product in links
    std::string_view pageAddress;
    std::string_view updateId;     // "heronswake-" + slug
    std::string_view agentName;    // user-agent name of the update request; equals the slug
    std::string_view extra;        // empty in every row
    std::uint32_t accentArgb = 0;
};

/** The table row of a product id (exact, case-sensitive), or nullptr for any other text.
    Any thread. */
const ProductInfo* findProductInfo (std::string_view productId) noexcept;
const ProductInfo* findProductInfo (const juce::String& productId) noexcept;

inline const ProductInfo* findProductInfo (const char* productId) noexcept
{
    return findProductInfo (productId != nullptr ? std::string_view (productId) : std::string_view());
}

/** The number of rows of the table, and the product id of row i in table order (empty out of range). */
inline constexpr int productCount = 12;
std::string_view productIdAt (int index) noexcept;

/** Converts a table text to a juce::String. */
inline juce::String toString (std::string_view text)
{
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}

/** The product's web page with campaign parameters, or an empty text for an id the table lacks.
    Pass forApplication = true in the standalone application, false inside a plug-in host. */
juce::String productPageLink (const juce::String& productId, bool forApplication);
} // namespace zephyramp
