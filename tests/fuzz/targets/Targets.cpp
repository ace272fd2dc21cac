/*
 * Holds the table that ties each fuzz target's name to its function, and the helpers the targets
 * share. A driver calls setUpProcess once, picks a row through allTargets or findTarget, and calls
 * its function with the input bytes. Targets that read from disk pass those bytes through
 * placeInput, and a broken rule ends in require, which stops the process. Setup has to come first
 * because it redirects the home folders through environment variables, which later path lookups
 * depend on.
 */
#include "targets/Targets.h"

#include "appkit/FileWrite.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace mbfuzz
{
// Stays null when a message manager already exists. Otherwise it is set once and deliberately not
// deleted here.
juce::ScopedJuceInitialiser_GUI* framework = nullptr;

namespace
{
// Nothing sorts the rows, so the name order promised in the header is kept by hand. A new target
// needs its declaration in the header and a row here.
constexpr std::array targets {
    Target { "face_picture", "a face picture (WebP) through the art lookup's and the scene's decoders with their caps", facePicture },
    Target { "ir_decode", "a WAV or AIFF impulse response: decoded, read and loaded into a cabinet stage", irDecode },
    Target { "model_build", "capture bytes (.nam text or NAMZ) built by the model stage and run", modelBuild },
    Target { "nam_metadata", ".nam text read by the library scan's metadata reader", namMetadata },
    Target { "nam_model", ".nam JSON parsed and loaded by the model engine, then run", namModel },
    Target { "nam_stage", "capture bytes installed in a model stage, played, prepared at two more rates and blocks and played", namStage },
    Target { "namz", "a NAMZ container decoded, unpacked to .nam text and its metadata read", namz },
    Target { "preset", "a preset file loaded into the active register of a real processor", preset },
    Target { "recipe", "a cabinet recipe TOML document, read, checked and written back", recipe },
    Target { "rig_json", "a rig description (rig.json)", rigJson },
    Target { "rig_package", "a rig package (zip) scanned into the device library and its files read", rigPackage },
    Target { "rig_player", "a rig.json (first byte: folder or package) beside tiny captures, selected in the captured block and played across a prepare", rigPlayer },
    Target { "settings_json", "the per-product settings.json read through the settings store", settingsJson },
    Target { "standalone_settings", "standalone.settings opened by the application", standaloneSettings },
    Target { "state_restore", "a state blob restored into a real processor that then plays a block", stateRestore },
    Target { "toml", "a TOML document for the strict parser, written back and parsed again", toml },
    Target { "update_reply", "an update service reply (first byte picks the form)", updateReply },
    Target { "update_settings", "update.settings read by a new processor's update holder", updateSettings },
};
} // namespace

std::span<const Target> allTargets()
{
    // The span points into the constant table, so it stays valid for the whole process.
    return targets;
}

const Target* findTarget (std::string_view name)
{
    // A linear search for the exact name, case included. Comparing through string_view compares
    // the characters, not the pointers.
    for (const auto& t : targets)
        if (name == t.name)
            return &t;
    return nullptr;
}

bool placeInput (const juce::File& file, const std::uint8_t* data, std::size_t size)
{
    // The parent may not exist yet, as with a rig folder that was just emptied.
    file.getParentDirectory().createDirectory();
    // The backup's name is the full file name plus the suffix, so rig.json has rig.json.bad beside
    // it.
    file.getSiblingFile (file.getFileName() + ".bad").deleteFile();
    // deleteFile also returns true when there was no file, so an empty input normally counts as
    // placed and the target goes on to meet a missing file.
    if (size == 0)
        return file.deleteFile();
    return brightloom::appkit::replaceFileContents (file, data, size);
}

void require (bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf (stderr, "fuzz invariant broken: %s\n", what);
    // abort need not flush streams, so the message is pushed out first.
    std::fflush (stderr);
    std::abort();
}

void setUpProcess()
{
    // A second call returns at once. Without this the variables would move to another new folder
    // while earlier objects still used the first.
    static bool done = false;
    if (done)
        return;
    done = true;

    const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("mb-fuzz-home", "", false);
    const auto home = root.getChildFile ("home");
    const auto folders = { home, home.getChildFile (".config"), home.getChildFile (".local/share"), root.getChildFile ("usr-share") };
    for (const auto& f : folders)
        f.createDirectory();
    // Set before the framework is created below, so that code started from there on already sees
    // the temporary folders. The last argument overwrites values inherited from the shell.
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_DATA_HOME", home.getChildFile (".local/share").getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_DATA_DIRS", root.getChildFile ("usr-share").getFullPathName().toRawUTF8(), 1);

    // Under a fuzzer the framework lives for the whole process (its loop never returns); the
    // corpus test's main owns it already.
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        framework = new juce::ScopedJuceInitialiser_GUI();
    // Runs even when the framework already existed, so the thread that called setup becomes the
    // message thread. The processor target runs the dispatch loop, which belongs on that thread.
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}
} // namespace mbfuzz
