#include "processor/Product.h"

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

void setAccessibleApplicationName (const char* name) noexcept
{
    applicationName.exchange (name);
}
} // namespace zephyramp
