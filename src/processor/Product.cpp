/*
 * Holds values shared by the whole process rather than by one processor: the accessibility name
 * and a view flag per product id.
 */
#include "processor/Product.h"

#include "appkit/ProductSettingCache.h"
#include "processor/Choices.h"

#include <atomic>

namespace zephyramp
{
namespace
{
std::atomic<const char*> applicationName { nullptr };
} // namespace

const char* accessibleApplicationName() noexcept
{
    return applicationName.load();
}

bool& viewLitByGuitarFlag (const Product& product)
{
    static brightloom::appkit::ProductSettingCache<bool> flags;
    return flags.get (product.id, [&product] (brightloom::appkit::SettingsStore& store) {
        return static_cast<bool> (store.get (settingsKeys::viewLitByGuitar, product.viewLitByGuitar));
    });
}

void setAccessibleApplicationName (const char* name) noexcept
{
    // Stores the pointer, not the characters, so the text must outlive all later readers.
    applicationName.exchange (name);
}
} // namespace zephyramp
