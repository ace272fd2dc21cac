#pragma once

#include "appkit/SettingsStore.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace brightloom::appkit
{
/** A process-wide cache of one per-product setting: the value is read from the product's
    settings store on its first use and kept, at a stable address, for the life of the process.
    Callers change it through the returned reference (and store it themselves when it must last). */
template <typename T>
class ProductSettingCache
{
public:
    /** The product's cached value; `read` (SettingsStore&) -> T runs under the cache's lock on the
        first call for that product id only. */
    template <typename Read>
    T& get (const char* productId, Read&& read)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const std::string_view key (productId != nullptr ? productId : "");
        auto found = values.find (key); // no copy of the id once cached
        if (found == values.end())
        {
            std::string id (key);
            auto value = std::make_unique<T> (read (SettingsStore::forProduct (id.c_str())));
            found = values.emplace (std::move (id), std::move (value)).first;
        }
        return *found->second;
    }

private:
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<T>, std::less<>> values;
};
} // namespace brightloom::appkit
