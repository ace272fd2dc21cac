/*
 * Gives tests a uniquely named folder and, built on it, a redirected home. ScopedHome saves each
 * variable before changing it and puts it back in its destructor body; its TempDir member is
 * destroyed after that, so the variables no longer name the folder when it goes. The environment
 * belongs to the whole process, not to one thread.
 */
#include "testkit/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace mbtest
{
TempDir::TempDir()
{
    auto pattern = (std::filesystem::temp_directory_path() / "mbtest-XXXXXX").string();
    // mkdtemp fills in the X characters in place, so afterwards pattern holds the real name.
    if (mkdtemp (pattern.data()) == nullptr)
        throw std::runtime_error ("cannot make a temporary folder");
    root = pattern;
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all (root, ignored);
}

std::filesystem::path TempDir::write (const std::string& relativePath, const std::string& bytes) const
{
    const auto file = root / relativePath;
    std::filesystem::create_directories (file.parent_path());
    std::ofstream out (file, std::ios::binary | std::ios::trunc);
    out.write (bytes.data(), static_cast<std::streamsize> (bytes.size()));
    if (! out)
        throw std::runtime_error ("cannot write " + file.string());
    return file;
}

ScopedHome::ScopedHome()
{
    const std::pair<const char*, std::filesystem::path> vars[] = {
        { "HOME", home() },
        { "XDG_CONFIG_HOME", configHome() },
        { "XDG_DATA_HOME", dataHome() },
        { "XDG_DATA_DIRS", dataDir() },
    };
    for (const auto& [name, value] : vars)
    {
        const char* old = std::getenv (name);
        // Copied before setenv can invalidate the pointer; nullopt keeps unset apart from empty.
        saved[name] = old != nullptr ? std::optional<std::string> (old) : std::nullopt;
        std::filesystem::create_directories (value);
        setenv (name, value.c_str(), 1);
    }
}

ScopedHome::~ScopedHome()
{
    for (const auto& [name, value] : saved)
    {
        if (value)
            setenv (name.c_str(), value->c_str(), 1);
        else
            unsetenv (name.c_str());
    }
}
} // namespace mbtest
