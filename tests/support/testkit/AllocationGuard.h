#pragma once

#include <cstdint>

namespace mbtest
{
/** Counts heap allocations (operator new in every form and, outside sanitizer builds, the
    malloc family) made on the calling thread while the guard is alive. Guards nest.

    @code
    mbtest::AllocationGuard guard;
    stage.process (block);
    EXPECT_EQ (guard.count(), 0u);
    @endcode */
class AllocationGuard
{
public:
    AllocationGuard() noexcept;
    ~AllocationGuard();

    AllocationGuard (const AllocationGuard&) = delete;
    AllocationGuard& operator= (const AllocationGuard&) = delete;

    /** Allocations on this thread since the guard was made. */
    std::uint64_t count() const noexcept;

    /** True when malloc/calloc/realloc are counted too (false under the sanitizers, whose own
        allocator must not be replaced). operator new is always counted. */
    static bool countsMalloc() noexcept;

private:
    std::uint64_t start;
};
} // namespace mbtest
