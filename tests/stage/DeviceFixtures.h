#pragma once

// Small device fixtures for the library tests: rig.json texts, rig packages built with the zip
// builder, rig folders, .nam files with metadata and .namz headers.

#include <juce_core/juce_core.h>

#include <filesystem>
#include <map>
#include <string>

namespace devtest
{

inline juce::File toFile (const std::filesystem::path& p)
{
    return juce::File (juce::String (p.string()));
}

struct RigText
{
    std::string rigId;
    std::string name = "Rig";
    std::string familyId;
    std::string toneType;
    std::string slot;
};

/** A valid rig.json with one "nam" entry playing "a.nam". */
inline std::string rigJson (const RigText& r)
{
    return R"({"format":"zephyrrig","rig_id":")" + r.rigId + R"(","name":")" + r.name + R"(","family_id":")" + r.familyId
         + R"(","chain":[{"kind":"other"},{"kind":"nam","tone_type":")" + r.toneType + R"(","slot":")" + r.slot
         + R"(","files":[{"file":"a.nam"}]}]})";
}

/** Writes a zip holding the given entries (name -> bytes). */
inline juce::File writeZip (const std::filesystem::path& path, const std::map<std::string, std::string>& entries,
                            int compression = 9)
{
    std::filesystem::create_directories (path.parent_path());
    auto file = toFile (path);
    juce::ZipFile::Builder builder;
    for (auto& [name, bytes] : entries)
        builder.addEntry (new juce::MemoryInputStream (bytes.data(), bytes.size(), true), compression,
                          juce::String (name), juce::Time::getCurrentTime());

    file.deleteFile();
    juce::FileOutputStream out (file);
    builder.writeToStream (out, nullptr);
    return file;
}

inline juce::File writeRigZip (const std::filesystem::path& path, const RigText& r)
{
    return writeZip (path, { { "rig.json", rigJson (r) }, { "a.nam", "{}" } });
}

/** A .nam text with the given metadata members (already JSON values). */
inline std::string namWithMeta (const std::map<std::string, std::string>& meta)
{
    std::string m;
    for (auto& [k, v] : meta)
        m += (m.empty() ? "" : ",") + ("\"" + k + "\":" + v);
    return R"({"version":"0.5.4","architecture":"Linear","config":{},"weights":[1,2,3],"metadata":{)" + m + "}}";
}

/** The header of a version-2 .namz file with a metadata text (and a few body bytes). */
inline std::string namzWithMeta (const std::string& metaJson)
{
    std::string s = "NAMZ";
    s += (char) 2;
    s += (char) 0;
    s += (char) 0;
    s += (char) 0;
    s += (char) (metaJson.size() & 0xff);
    s += (char) (metaJson.size() >> 8);
    s += metaJson;
    s += std::string (8, '\0');
    return s;
}

} // namespace devtest
