/*
 * Holds the constant product table and answers lookups by id or by position, plus the web link
 * built from a row. Lookups hand out pointers and views into the table, so callers neither free
 * them nor need to copy them. The juce::String overload and productPageLink both end in the same
 * exact-match search.
 */
#include "appkit/ProductInfo.h"

#include <array>

namespace zephyramp
{
namespace
{
constexpr std::uint32_t accent = 0xff9778ffu;
constexpr std::string_view maker = "Heron's Wake";

// Adjacent string literals are joined at compile time, so slug must be a literal. "bass-amp" gives
// the update id "heronswake-bass-amp".
#define MB_PRODUCT_ROW(id, display, slug)                                                          \
    Row { id, ProductInfo { maker, display, slug, "https://heronswake.com/amps/" slug,              \
                            "heronswake-" slug, slug, "", accent } }

struct Row
{
    std::string_view id;
    ProductInfo info;
};

// Row order is visible to callers through productIdAt.
constexpr std::array<Row, 12> table {
    MB_PRODUCT_ROW ("ZephyrAmp", "Guitar Amp", "guitar-amp"),
    MB_PRODUCT_ROW ("ZephyrBass", "Bass Amp", "bass-amp"),
    MB_PRODUCT_ROW ("FennelAmp", "Fennel Amp", "fennel-amp"),
    MB_PRODUCT_ROW ("BrambleAmp", "Bramble Amp", "bramble-amp"),
    MB_PRODUCT_ROW ("NimbusAmp", "Nimbus Amp", "nimbus-amp"),
    MB_PRODUCT_ROW ("JuniperAmp", "Juniper Amp", "juniper-amp"),
    MB_PRODUCT_ROW ("SorrelAmp", "Sorrel Amp", "sorrel-amp"),
    MB_PRODUCT_ROW ("TamarindAmp", "Tamarind Amp", "tamarind-amp"),
    MB_PRODUCT_ROW ("QuinceAmp", "Quince Amp", "quince-amp"),
    MB_PRODUCT_ROW ("HarrowBass", "Harrow Bass", "harrow-bass"),
    MB_PRODUCT_ROW ("MarigoldBass", "Marigold Bass", "marigold-bass"),
    MB_PRODUCT_ROW ("QuartzBass", "Quartz Bass", "quartz-bass"),
};

#undef MB_PRODUCT_ROW
} // namespace

const ProductInfo* findProductInfo (std::string_view productId) noexcept
{
    for (const auto& row : table)
        if (row.id == productId)
            return &row.info;

    return nullptr;
}

const ProductInfo* findProductInfo (const juce::String& productId) noexcept
{
    // The view borrows the string's own bytes, which stay valid for the duration of the search.
    const auto* utf8 = productId.toRawUTF8();
    return findProductInfo (std::string_view (utf8, productId.getNumBytesAsUTF8()));
}

std::string_view productIdAt (int index) noexcept
{
    // Adding or removing a row without changing productCount stops the build here, which keeps the
    // range check below true to the table.
    static_assert (table.size() == static_cast<size_t> (productCount));
    return index >= 0 && index < productCount ? table[static_cast<size_t> (index)].id : std::string_view();
}

juce::String productPageLink (const juce::String& productId, bool forApplication)
{
    const auto* info = findProductInfo (productId);
    if (info == nullptr)
        return {};

    // For "ZephyrBass" in the application the query is "?utm_source=bass-amp&utm_medium=app".
    // Slugs hold only lower-case letters and hyphens, so they need no escaping.
    return toString (info->pageAddress) + "?utm_source=" + toString (info->slug)
         + "&utm_medium=" + (forApplication ? "app" : "plugin");
}
} // namespace zephyramp
