#pragma once

// The fuzz targets: one function over bytes per reader of outside data. libFuzzer drives them in
// the clang build (scripts/fuzz); the corpus test runs every committed input through them in the
// normal and sanitizer builds. A target never fails by its return value: a fault shows as a crash,
// a sanitizer report, a hang or a broken invariant (abort).

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace mbfuzz
{
using TargetFunction = int (*) (const std::uint8_t* data, std::size_t size);

struct Target
{
    const char* name;        // the corpus folder and the fuzzer's name
    const char* feeds;       // what the bytes are
    TargetFunction run;
};

/** Every target, in name order. */
std::span<const Target> allTargets();

/** The target of that name, or null. */
const Target* findTarget (std::string_view name);

/** Once per process, before the first input: the framework running with this thread as its
    message thread, and HOME and the XDG folders pointed at a fresh temporary folder, so that the
    processor, the settings files and the device library find nothing of the real user. */
void setUpProcess();

/** Aborts with the message when the condition is false: an invariant of a reader broke. */
void require (bool condition, const char* what);

/** Writes the input as the file (no bytes: no file), with no ".bad" backup left from an earlier
    input. False when the disk did not take it all. */
bool placeInput (const juce::File& file, const std::uint8_t* data, std::size_t size);

int namModel (const std::uint8_t*, std::size_t);
int modelBuild (const std::uint8_t*, std::size_t);
int namMetadata (const std::uint8_t*, std::size_t);
int namz (const std::uint8_t*, std::size_t);
int rigJson (const std::uint8_t*, std::size_t);
int rigPackage (const std::uint8_t*, std::size_t);
int irDecode (const std::uint8_t*, std::size_t);
int toml (const std::uint8_t*, std::size_t);
int recipe (const std::uint8_t*, std::size_t);
int stateRestore (const std::uint8_t*, std::size_t);
int preset (const std::uint8_t*, std::size_t);
int settingsJson (const std::uint8_t*, std::size_t);
int updateSettings (const std::uint8_t*, std::size_t);
int standaloneSettings (const std::uint8_t*, std::size_t);
int updateReply (const std::uint8_t*, std::size_t);
int rigPlayer (const std::uint8_t*, std::size_t);
int namStage (const std::uint8_t*, std::size_t);
int facePicture (const std::uint8_t*, std::size_t);
} // namespace mbfuzz
