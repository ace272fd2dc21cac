// Saving the capture now playing as a .nam file, through the console with its dialogs replaced:
// the file name, the bytes (a NAMZ container unpacked) that load back and play the same, the
// folder remembered, and every failure saying "Not saved".

#include "ConsoleFixture.h"

#include "appkit/SettingsStore.h"
#include "panel/CaptureExport.h"
#include "panel/ConsoleSeams.h"
#include "panel/ConsoleText.h"
#include "product/MarigoldBass.h"
#include "stage/ModelBuild.h"
#include "stage/Namz.h"
#include "stage/PackFiles.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace consoletest;
using namespace zephyramp;

/** What the console asked of the dialogs. */
struct DialogLog
{
    // Both replacements capture this, so a log must stay where it was built for as long as the
    // console can open a dialog. Warnings are flattened to "title: message", the form the failure
    // test compares against.
    DialogLog()
        : scope ({ [this] (const juce::String& title, const juce::String& message) { warnings.add (title + ": " + message); },
                   [this] (const juce::String& title, const juce::File& start, const juce::String& pattern,
                           std::function<void (const juce::File&)> done) {
                       asked.add (title + " | " + start.getFileName() + " | " + pattern);
                       startFolder = start.getParentDirectory();
                       // The callback is kept rather than called, so the test plays the user:
                       // nothing is chosen until it calls answer with a file, or with an empty
                       // File to cancel.
                       answer = std::move (done);
                   } })
    {
    }
    juce::StringArray warnings, asked;
    juce::File startFolder;
    std::function<void (const juce::File&)> answer;
    // Declared last so that the strings and the callback it writes to exist before the
    // replacements go in, and are destroyed only after it.
    face::ScopedDialogs scope;
};

/** The Marigold Bass record with its factory devices and the test face. */
const Product& factoryProduct()
{
    // Built once, on a copy, so underwater::product keeps its own editor. Being static, it
    // outlives each fixture and the pointer held in the case table.
    static const Product product = [] {
        auto p = underwater::product;
        p.makeEditor = &facetest::makeTestFace;
        return p;
    }();
    return product;
}

// Builds one model from the bytes and runs a single 512-sample block of two fixed sines through
// it. The input is the same on each call, so two results can be compared sample by sample.
std::vector<float> play (const juce::MemoryBlock& bytes)
{
    brightloom::nam::detail::Instances models;
    brightloom::nam::detail::ModelInfo info;
    EXPECT_EQ (brightloom::nam::detail::buildModels (bytes.getData(), bytes.getSize(), 1, models, info), 1);
    // An ASSERT cannot be used in a function that returns a value, so a failed build returns an
    // empty vector. The caller checks for that, since two failed builds would otherwise compare
    // equal.
    if (models[0] == nullptr)
        return {};
    models[0]->Reset (48000.0, 512);
    std::vector<float> in (512), out (512);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.4f * (float) std::sin (0.05 * (double) i) + 0.2f * (float) std::sin (0.31 * (double) i);
    float* ins[] { in.data() };
    float* outs[] { out.data() };
    models[0]->process (ins, outs, (int) in.size());
    return out;
}

TEST (CaptureExport, WritesThePlayingCaptureThatLoadsBackAndPlaysTheSame)
{
    struct Case
    {
        const char* name;
        const Product* product;
        // factory picks the fixture's setup and needs the installed devices; packed says whether
        // the stored capture is expected to be a NAMZ container.
        bool factory, packed;
    };
    const Case cases[] = {
        { "a .nam in a rig folder", &facetest::testProduct(), false, false },
        { "a NAMZ in a factory package", &factoryProduct(), true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A skip leaves the whole test, not just this pass of the loop, so the factory case comes
        // last, after the rig folder case has run.
        if (c.factory && std::getenv ("MB_INSTALLED_SHARE") == nullptr)
            GTEST_SKIP() << "the factory devices are installed by ctest";
        ConsoleFixture f (*c.product, ! c.factory, c.factory);
        ASSERT_NE (f.face, nullptr);
        const auto view = f.processor->captureView();
        ASSERT_TRUE (view.loaded);
        ASSERT_NE (view.device, nullptr);
        // The capture with the larger share of the blend counts as playing, and a tie goes to the
        // first: 0.5 gives first, 0.6 gives second. A negative index must be stopped before the
        // cast to size_t makes it huge.
        const int playing = view.blend <= 0.5 ? view.first : view.second;
        ASSERT_GE (playing, 0);
        const auto captureName = view.files[(size_t) playing].name;
        const auto original = device::readPackFile (*view.device, captureName);
        ASSERT_FALSE (original.isEmpty());
        EXPECT_EQ (namz::isNamz (original.getData(), original.getSize()), c.packed);

        DialogLog dialogs;
        f.face->saveCapture();
        ASSERT_EQ (dialogs.asked.size(), 1);
        const auto stem = captureName.upToLastOccurrenceOf (".", false, false);
        // The name comes from the console's own helpers, so this checks that the dialog is offered
        // their result, not how the name is spelled.
        const auto expectedName = face::captureFileName ("MarigoldBass", stem, face::captureHours (view, captureName));
        EXPECT_EQ (dialogs.asked[0], "Save the capture | " + expectedName + " | *.nam");
        EXPECT_EQ (dialogs.startFolder, juce::File::getSpecialLocation (juce::File::userDocumentsDirectory));

        const auto folder = juce::File (f.home.home().string()).getChildFile ("exports");
        ASSERT_TRUE (folder.createDirectory());
        const auto target = folder.getChildFile (expectedName);
        // The target already exists with other content, so the comparisons below also show that an
        // export replaces the file instead of adding to it.
        target.replaceWithText ("an older file");
        dialogs.answer (target);
        EXPECT_TRUE (dialogs.warnings.isEmpty());

        juce::MemoryBlock written;
        ASSERT_TRUE (target.loadFileAsData (written));
        if (c.packed)
        {
            EXPECT_EQ (static_cast<const char*> (written.getData())[0], '{'); // the unpacked text, not the container
            const auto unpacked = namz::unpack (original.getData(), original.getSize(), namz::kMaxTextBytes);
            EXPECT_EQ (written, juce::MemoryBlock (unpacked.data(), unpacked.size()));
        }
        else
        {
            EXPECT_EQ (written, original);
        }
        const auto heard = play (written);
        EXPECT_FALSE (heard.empty());
        // Exact equality, without a tolerance, because the same model gets the same input. In the
        // packed case the original is still the container, so this compares playing from the
        // container with playing from the text.
        EXPECT_EQ (heard, play (original));

        // The next export starts in the folder of this one.
        f.face->saveCapture();
        EXPECT_EQ (dialogs.startFolder, folder);
        dialogs.answer (juce::File()); // cancelled: nothing written, nothing said
        EXPECT_TRUE (dialogs.warnings.isEmpty());
    }
}

TEST (CaptureExport, FailuresSayNotSaved)
{
    ConsoleFixture f;
    const auto playing = f.processor->captureView();
    ASSERT_TRUE (playing.loaded);

    // A selected index outside the device list exports nothing, not another device's capture.
    for (const int selected : { -1, playing.deviceCount, playing.deviceCount + 4 })
    {
        auto view = playing;
        view.selected = selected;
        view.device = nullptr;
        const auto plan = face::planCaptureExport (view, "MarigoldBass");
        EXPECT_TRUE (plan.data.isEmpty()) << selected;
        EXPECT_TRUE (plan.fileName.isEmpty());
        EXPECT_TRUE (plan.problem.isNotEmpty());
    }
    {
        auto view = playing;
        view.loaded = false;
        EXPECT_TRUE (face::planCaptureExport (view, "MarigoldBass").problem.isNotEmpty());
        view = playing;
        // One past the last file, set on both sides so that the blend cannot pick a valid one.
        view.first = view.second = (int) view.files.size();
        EXPECT_TRUE (face::planCaptureExport (view, "MarigoldBass").data.isEmpty());
    }

    // An unreadable capture file: the warning, and no dialog.
    {
        DialogLog dialogs;
        // The same choice as the export makes, so the file deleted is the one it will try to read.
        const int i = playing.blend <= 0.5 ? playing.first : playing.second;
        const auto file = playing.device->file.getChildFile (playing.files[(size_t) i].name);
        ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();
        ASSERT_TRUE (file.deleteFile());
        f.face->saveCapture();
        EXPECT_TRUE (dialogs.asked.isEmpty());
        ASSERT_EQ (dialogs.warnings.size(), 1);
        EXPECT_TRUE (dialogs.warnings[0].startsWith ("Not saved: ")) << dialogs.warnings[0];
        // Puts the deleted capture back; the next block needs it readable to get as far as the
        // dialog.
        facetest::writeTestDevices();
    }

    // A write that fails: the warning names the file; the folder is still remembered.
    {
        DialogLog dialogs;
        f.face->saveCapture();
        ASSERT_TRUE (static_cast<bool> (dialogs.answer));
        // The folder "gone" is never created, so the write has nowhere to go, and the export must
        // not create it either.
        const auto blocked = juce::File (f.home.home().string()).getChildFile ("gone").getChildFile ("capture.nam");
        dialogs.answer (blocked);
        ASSERT_EQ (dialogs.warnings.size(), 1);
        EXPECT_EQ (dialogs.warnings[0], "Not saved: " + blocked.getFullPathName());
        EXPECT_FALSE (blocked.exists());
        EXPECT_EQ (brightloom::appkit::SettingsStore::forProduct ("MarigoldBass").get ("capture_folder", "").toString(),
                   blocked.getParentDirectory().getFullPathName());
        // A remembered folder that no longer exists: the dialog starts in the documents.
        EXPECT_EQ (face::captureFolder ("MarigoldBass"), juce::File::getSpecialLocation (juce::File::userDocumentsDirectory));
    }
}
} // namespace
