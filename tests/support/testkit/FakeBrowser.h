#pragma once

// xdg-open replaced on PATH, for the life of the object, by a script that records the arguments
// it was given (their count, then one a line) in a file of a temporary folder.

#include "testkit/JuceTest.h"
#include "testkit/TempDir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace mbtest
{
class FakeBrowser
{
public:
    FakeBrowser()
    {
        const auto script = dir.write ("bin/xdg-open", "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > '"
                                                           + log.string() + ".part' && mv '" + log.string() + ".part' '"
                                                           + log.string() + "'\n");
        ::chmod (script.c_str(), 0755);
        ::setenv ("PATH", ((dir.path() / "bin").string() + ":" + oldPath).c_str(), 1);
    }
    ~FakeBrowser() { ::setenv ("PATH", oldPath.c_str(), 1); }
    FakeBrowser (const FakeBrowser&) = delete;
    FakeBrowser& operator= (const FakeBrowser&) = delete;

    /** What the script recorded, once it ran (within the time); nothing when it did not. */
    std::optional<std::string> recorded (int milliseconds = 3000)
    {
        if (! drainUntil ([&] { return std::filesystem::exists (log); }, milliseconds))
            return std::nullopt;
        std::ifstream in (log);
        return std::string (std::istreambuf_iterator<char> (in), {});
    }

    TempDir dir;
    const std::string oldPath = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "";
    const std::filesystem::path log = dir.path() / "opened";
};
} // namespace mbtest
