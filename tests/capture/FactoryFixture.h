#pragma once

// A fresh home whose machine-wide data folder is the staging prefix the build installed the factory
// folder into: what a user has after `cmake --install`, and nothing else.

#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace factorytest
{
class InstalledFactory
{
public:
    InstalledFactory()
    {
        const char* share = std::getenv ("MB_INSTALLED_SHARE");
        installed = share != nullptr ? std::filesystem::path (share) : std::filesystem::path();
        // ScopedHome has set XDG_DATA_DIRS to its own folder: point it at the installed one instead.
        if (! installed.empty())
            ::setenv ("XDG_DATA_DIRS", installed.c_str(), 1);
    }

    /** The installed factory folder, or an empty path when the test runs outside ctest. */
    std::filesystem::path folder() const
    {
        return installed.empty() ? installed : installed / "Heron's Wake" / "Amps" / "Marigold Bass" / "Factory";
    }

    mbtest::ScopedHome home;

private:
    std::filesystem::path installed;
};
} // namespace factorytest
