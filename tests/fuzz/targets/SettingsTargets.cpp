// The application's own files read at start (settings.json, update.settings,
// standalone.settings) and the update service's replies.

#include "targets/Targets.h"

#include "appkit/SettingsStore.h"
#include "appkit/UpdateChecker.h"
#include "processor/UpdateStore.h"
#include "standalone/StandaloneSettings.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

namespace mbfuzz
{
namespace
{
// Created on the first call and then the same for the whole process. settingsJson and
// standaloneSettings both put their files here.
juce::File scratchFolder()
{
    static const auto folder = [] {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("mb-fuzz-settings", "", false);
        f.createDirectory();
        return f;
    }();
    return folder;
}

bool sameBytes (const juce::MemoryBlock& block, const std::uint8_t* data, std::size_t size)
{
    // Sizes are compared first, so memcmp never reads past the shorter side. Two empty sides are
    // equal without calling memcmp, whose pointers might be null then.
    return block.getSize() == size && (size == 0 || std::memcmp (block.getData(), data, size) == 0);
}
} // namespace

int settingsJson (const std::uint8_t* data, std::size_t size)
{
    // The store is made before the input is placed because it names the file the input goes to.
    brightloom::appkit::SettingsStore store ("MarigoldBass", scratchFolder());
    if (! placeInput (store.file(), data, size))
        return 0;
    for (const char* key : { "tuner_display", "tuner_reference_hz", "tuner_floor_db", "tuner_tuning", "landscape" })
        (void) store.get (key, juce::var());
    // Changing a value makes the store rewrite the file that held the input, and the result is
    // read back from disk below.
    store.set ("drive_steps", true);
    juce::MemoryBlock written;
    store.file().loadFileAsData (written);
    // A write the file system refused (a full disk) leaves the input in place.
    if (sameBytes (written, data, size))
        return 0;
    // Only filled by the parse. The check is on its success, not on which values were kept.
    juce::var kept;
    require (brightloom::appkit::SettingsStore::parseJsonObjectText (
                 std::string_view (static_cast<const char*> (written.getData()), written.getSize()), kept),
             "the store wrote a file it does not read");
    return 0;
}

int updateSettings (const std::uint8_t* data, std::size_t size)
{
    // Has to come before forProduct, or the holder would open without this input.
    if (! placeInput (zephyramp::prefs::updateSettingsFile ("MarigoldBass"), data, size))
        return 0;
    // A fresh holder reads the file, as a processor's constructor does, and the checker reads and
    // rewrites its keys.
    auto store = zephyramp::prefs::UpdateStore::forProduct ("MarigoldBass");
    brightloom::appkit::UpdateChecker::Config config;
    config.agentName = "MarigoldBass";
    config.version = "1.0.0";
    config.productId = "marigold-bass";
    // Captures a pointer into the store, so the store must outlive the checker. The block below
    // ends the checker first.
    config.settingsFile = [file = &store->file] { return file; };
    {
        brightloom::appkit::UpdateChecker checker (config);
        (void) checker.updateAvailable();
    }
    store->file.setValue ("updateLastCheckEpoch", 1);
    // An explicit save puts the write within this input's run instead of leaving it to a later
    // moment.
    store->file.save();
    return 0;
}

int standaloneSettings (const std::uint8_t* data, std::size_t size)
{
    const auto file = scratchFolder().getChildFile ("standalone.settings");
    if (! placeInput (file, data, size))
        return 0;
    // Opened only after the input is in place. The values read below are dropped: odd types and
    // missing keys just have to be survived.
    auto settings = zephyramp::standalone::openStandaloneSettings (file);
    // What the holder and the window read, then the save at quit.
    (void) settings->getXmlValue ("audioSetup");
    (void) settings->getBoolValue ("shouldMuteInput", true);
    (void) zephyramp::standalone::savedPluginState (*settings);
    (void) settings->getIntValue ("windowX");
    (void) settings->getValue ("lastStateFile");
    settings->setValue ("windowY", 10);
    settings->save();
    return 0;
}

int updateReply (const std::uint8_t* data, std::size_t size)
{
    using brightloom::appkit::UpdateChecker;
    if (size == 0)
        return 0;

    /** Serves the body in pieces of the first byte's size. */
    struct Reply final : UpdateChecker::Request
    {
        // Borrowed from the target's input, not copied. The input outlives the checker and its
        // requests, which end with the call.
        const std::uint8_t* data;
        std::size_t size;
        std::size_t piece;
        std::size_t at = 0;
        Reply (const std::uint8_t* d, std::size_t s, std::size_t p) : data (d), size (s), piece (p) {}
        bool connect() override { return true; }
        int statusCode() override { return 200; }
        int read (void* buffer, int maximumBytes) override
        {
            // Takes the smallest of what is left, the piece size and the caller's room. A body of
            // 10 bytes with pieces of 4 and a large buffer arrives as 4, 4 and 2, and finished()
            // is then true. An input of one byte has an empty body and is finished from the start.
            const auto n = std::min ({ size - at, piece, static_cast<std::size_t> (maximumBytes) });
            std::memcpy (buffer, data + at, n);
            at += n;
            return static_cast<int> (n);
        }
        bool finished() override { return at == size; }
        void cancel() override {}
    };

    const int form = data[0] % 3;
    // The first byte sets both form and piece size. A byte of 14 gives form 14 % 3 = 2 and pieces
    // of 1 + (14 >> 2) = 4 bytes. The range is 1 to 64, and the added 1 keeps a read from stalling
    // at zero bytes.
    const std::size_t piece = 1 + (data[0] >> 2);
    UpdateChecker::Config config;
    config.agentName = "MarigoldBass";
    config.version = "1.0.0";
    // Form 0 asks by product id, form 1 by repository, and form 2 by repository with a tag prefix.
    if (form == 0)
        config.productId = "marigold-bass";
    else
        config.repository = "heronswake/marigold-bass";
    if (form == 2)
        config.tagPrefix = "marigold-";
    // Replaces the network: URL and other arguments are ignored. Each request gets a new Reply
    // starting at offset 0, so repeated requests see the same body.
    config.requestFactory = [data, size, piece] (const juce::String&, const juce::String&, int) {
        return std::make_unique<Reply> (data + 1, size - 1, piece);
    };
    UpdateChecker checker (config);
    const auto result = checker.check();
    // A refused reply is a normal outcome. Only an accepted one must carry a version.
    if (result.ok)
        require (result.latest.isNotEmpty(), "an accepted reply without a version");
    return 0;
}
} // namespace mbfuzz
