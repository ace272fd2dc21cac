#pragma once

// Facts about the build the program is, written by the build itself (cmake/BuildFacts.cmake):
// nothing here is a constant of the source.

#include <cstddef>
#include <cstdint>

namespace brightloom::appkit
{
struct BuildFacts
{
    /** A library the build found, with the version it found. */
    struct Library
    {
        const char* name;
        const char* version;
    };

    /** `git describe --always --dirty` of the tree that was built, or "unknown" without a repository. */
    const char* describe;
    /** The built commit as (at least) 8 hexadecimal digits, or "unknown". */
    const char* commit;
    /** The tree had changes to tracked files that were not committed. */
    bool dirty;
    /** When the build wrote these facts, as the decimal digits YYYYMMDDhhmmss in UTC. */
    std::int64_t stamp;
    /** The operating system, "Linux". */
    const char* platform;
    /** The instruction set the build targets: "x86-64-v3", or "x86-64" for the baseline build. */
    const char* architecture;
    const Library* libraries;
    std::size_t libraryCount;
};

/** The facts of this build. Any thread. */
const BuildFacts& buildFacts() noexcept;
} // namespace brightloom::appkit
