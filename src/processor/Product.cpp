#include "processor/Product.h"

#include "appkit/SettingsStore.h"
#include "processor/Choices.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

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
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<std::optional<bool>>> flags;

    const std::lock_guard<std::mutex> lock (mutex);
    auto& entry = flags[product.id];
    if (entry == nullptr)
        entry = std::make_unique<std::optional<bool>>();
    if (! entry->has_value())
    {
        const auto stored = brightloom::appkit::SettingsStore::forProduct (product.id)
                                .get (settingsKeys::viewLitByGuitar, product.viewLitByGuitar);
        *entry = static_cast<bool> (stored);
    }
    return **entry;
}

void setAccessibleApplicationName (const char* name) noexcept
{
    applicationName.exchange (name);
}
} // namespace zephyramp
