#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zephyramp::worlds
{
/** A scene's file access: three function objects over names relative to the scene's art
    ("sea.webp", "folder/file.txt"; "/" separates components). The world and its renderer see no
    paths of the computer. Copied by value; the functions hold only copies of strings and of
    other such functions, so any thread may call them (not the audio thread: they touch the file
    system and allocate). */
struct Files
{
    struct Entry
    {
        std::string name; ///< the child's file name with its extension
        bool folder = false;
    };

    /** Reads the whole file into the vector (emptied first); false when it cannot. */
    std::function<bool (const std::string& name, std::vector<std::uint8_t>& bytes)> read;
    /** The name resolves to an existing file (not a folder). */
    std::function<bool (const std::string& name)> exists;
    /** The children of the folder the name resolves to, sorted by name in byte order. */
    std::function<std::vector<Entry> (const std::string& name)> list;
};
} // namespace zephyramp::worlds
