/*
 * A guard stores the calling thread's running allocation count when it is made and later reports
 * the difference, so nested guards need no reset; read it on the thread that made it.
 */
#include "testkit/AllocationGuard.h"

namespace mbtest
{
namespace detail
{
std::uint64_t threadAllocationCount() noexcept;
int& threadGuardDepth() noexcept;
bool mallocHooked() noexcept;
} // namespace detail

AllocationGuard::AllocationGuard() noexcept : start (detail::threadAllocationCount())
{
    ++detail::threadGuardDepth();
}

AllocationGuard::~AllocationGuard()
{
    --detail::threadGuardDepth();
}

std::uint64_t AllocationGuard::count() const noexcept
{
    return detail::threadAllocationCount() - start;
}

bool AllocationGuard::countsMalloc() noexcept
{
    return detail::mallocHooked();
}
} // namespace mbtest
