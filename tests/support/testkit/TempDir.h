#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace mbtest
{
/** A fresh temporary folder, removed with everything in it when the object goes. */
class TempDir
{
public:
    TempDir();
    ~TempDir();

    TempDir (const TempDir&) = delete;
    TempDir& operator= (const TempDir&) = delete;

    const std::filesystem::path& path() const noexcept { return root; }

    /** Writes a file below the folder (parents are made) and returns its path. */
    std::filesystem::path write (const std::string& relativePath, const std::string& bytes) const;

private:
    std::filesystem::path root;
};

/** Points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_DATA_DIRS at folders inside a temporary
    folder for the life of the object, so tests never read or write the real home. */
class ScopedHome
{
public:
    ScopedHome();
    ~ScopedHome();

    ScopedHome (const ScopedHome&) = delete;
    ScopedHome& operator= (const ScopedHome&) = delete;

    std::filesystem::path home() const { return dir.path() / "home"; }
    std::filesystem::path configHome() const { return dir.path() / "home" / ".config"; }
    std::filesystem::path dataHome() const { return dir.path() / "home" / ".local" / "share"; }
    /** The one machine-wide data folder XDG_DATA_DIRS names. */
    std::filesystem::path dataDir() const { return dir.path() / "usr-share"; }

private:
    TempDir dir;
    std::map<std::string, std::optional<std::string>> saved;
};
} // namespace mbtest
