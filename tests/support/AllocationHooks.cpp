// Global replacements of operator new/delete (and, outside sanitizer builds, of the malloc
// family) that count allocations per thread for mbtest::AllocationGuard. Counting is always on;
// a guard reads the difference of the counter, so there is no state to switch.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#if ! defined (MB_SANITIZER_BUILD)
 #include <cerrno>
 #include <malloc.h>
// glibc's allocator under its internal names. The replacements below must forward to these,
// because calling plain malloc or free from them would recurse into themselves.
extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);
extern "C" void __libc_free (void*);
extern "C" void* __libc_memalign (std::size_t, std::size_t);
#endif

namespace
{
// Integers with constant initialisers need no constructor on a thread's first access, which
// matters because that access may come from inside malloc. Each thread has its own copy, so no
// atomics are needed.
thread_local std::uint64_t allocations = 0;
thread_local int guardDepth = 0;

// A request for zero bytes is raised to one, because operator new must not return null for size 0,
// while malloc (0) may.
inline void* rawAlloc (std::size_t size) noexcept
{
#if defined (MB_SANITIZER_BUILD)
    return std::malloc (size == 0 ? 1 : size);
#else
    return __libc_malloc (size == 0 ? 1 : size);
#endif
}

inline void* rawAlignedAlloc (std::size_t size, std::size_t align) noexcept
{
    if (size == 0)
        size = 1;
#if defined (MB_SANITIZER_BUILD)
    void* p = nullptr;
    // posix_memalign refuses alignments below the size of a pointer, so with 8-byte pointers a
    // request for 4 is raised to 8. Failure comes back as an error code and is turned into null
    // for the callers.
    return posix_memalign (&p, align < sizeof (void*) ? sizeof (void*) : align, size) == 0 ? p : nullptr;
#else
    return __libc_memalign (align, size);
#endif
}

inline void rawFree (void* p) noexcept
{
#if defined (MB_SANITIZER_BUILD)
    std::free (p);
#else
    __libc_free (p);
#endif
}

void* countedNew (std::size_t size)
{
    // Counted before the attempt, so a failed allocation counts as well. rawAlloc goes past the
    // hooked malloc, so one new adds one and not two.
    ++allocations;
    if (void* p = rawAlloc (size))
        return p;
    throw std::bad_alloc();
}

void* countedAlignedNew (std::size_t size, std::align_val_t align)
{
    ++allocations;
    if (void* p = rawAlignedAlloc (size, static_cast<std::size_t> (align)))
        return p;
    throw std::bad_alloc();
}
} // namespace

namespace mbtest::detail
{
std::uint64_t threadAllocationCount() noexcept { return allocations; }
// Returns a reference to the calling thread's own variable, which lets the guard's constructor and
// destructor change it in place.
int& threadGuardDepth() noexcept { return guardDepth; }
bool mallocHooked() noexcept
{
#if defined (MB_SANITIZER_BUILD)
    return false;
#else
    return true;
#endif
}
} // namespace mbtest::detail

void* operator new (std::size_t size) { return countedNew (size); }
void* operator new[] (std::size_t size) { return countedNew (size); }
// The nothrow forms call the raw allocator directly and hand its null to the caller; going through
// countedNew would throw inside a noexcept function and end the process.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    ++allocations;
    return rawAlloc (size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    ++allocations;
    return rawAlloc (size);
}
void* operator new (std::size_t size, std::align_val_t align) { return countedAlignedNew (size, align); }
void* operator new[] (std::size_t size, std::align_val_t align) { return countedAlignedNew (size, align); }
void* operator new (std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    ++allocations;
    return rawAlignedAlloc (size, static_cast<std::size_t> (align));
}
void* operator new[] (std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    ++allocations;
    return rawAlignedAlloc (size, static_cast<std::size_t> (align));
}

// Every form of delete ends in rawFree. Size and alignment can be dropped because the allocator
// needs only the pointer, also for blocks from the aligned path.
void operator delete (void* p) noexcept { rawFree (p); }
void operator delete[] (void* p) noexcept { rawFree (p); }
void operator delete (void* p, std::size_t) noexcept { rawFree (p); }
void operator delete[] (void* p, std::size_t) noexcept { rawFree (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { rawFree (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { rawFree (p); }
void operator delete (void* p, std::align_val_t) noexcept { rawFree (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { rawFree (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { rawFree (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { rawFree (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { rawFree (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { rawFree (p); }

#if ! defined (MB_SANITIZER_BUILD)
// The malloc family, forwarded to glibc's own allocator with a count.
extern "C"
{
void* malloc (std::size_t size)
{
    ++allocations;
    return __libc_malloc (size);
}

void* calloc (std::size_t n, std::size_t size)
{
    ++allocations;
    return __libc_calloc (n, size);
}

void* realloc (void* p, std::size_t size)
{
    // Each call counts as one allocation, even when the block shrinks or stays where it is.
    ++allocations;
    return __libc_realloc (p, size);
}

void free (void* p) { __libc_free (p); }

void* memalign (std::size_t align, std::size_t size)
{
    ++allocations;
    return __libc_memalign (align, size);
}

void* aligned_alloc (std::size_t align, std::size_t size)
{
    ++allocations;
    return __libc_memalign (align, size);
}

int posix_memalign (void** out, std::size_t align, std::size_t size)
{
    // A power of two has a single bit set: 16 & 15 is 0, but 24 & 23 is 16, so 24 is refused. A
    // refused call is not counted and leaves *out untouched.
    if (align < sizeof (void*) || (align & (align - 1)) != 0)
        return EINVAL;
    ++allocations;
    void* p = __libc_memalign (align, size);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}
}
#endif
