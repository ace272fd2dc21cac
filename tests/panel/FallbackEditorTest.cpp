/*
 * Covers what the user sees when files are missing: a plain editor when the product's pictures are
 * not installed, and a banner over the normal editor when a captured file is missing. The tests
 * build a processor under a temporary home, make its editor and check message text, snapshot rows
 * and child components. Whether art counts as installed depends on the home folder and on
 * UNDERWATER_ART_DIR, so tests that need a known answer set or clear that variable. Editors are
 * destroyed before the processor they belong to.
 */
#include "appkit/ProductFolders.h"
#include "panel/FactoryMissingEditor.h"
#include "panel/MissingFileBanner.h"
#include "processor/AmpProcessor.h"
#include "product/MarigoldBass.h"
#include "product/PluginFactory.h"
#include "underwater/EditorFactory.h"
#include "testkit/ProcessorProbe.h"

#include <testkit/TempDir.h>

#include <gtest/gtest.h>

using namespace zephyramp;

namespace
{
// The caller owns the result. It is null when the created plug-in is not an AmpProcessor.
std::unique_ptr<AmpProcessor> makeProcessor()
{
    return std::unique_ptr<AmpProcessor> (dynamic_cast<AmpProcessor*> (createPluginFilter()));
}

// Compares every pixel exactly in rows fromY up to but not including toY, so neighbouring bands
// can share a boundary without overlapping.
bool rowsAre (const juce::Image& image, int fromY, int toY, juce::Colour colour)
{
    for (int y = fromY; y < toY; ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y) != colour)
                return false;
    return true;
}

// Looks at direct children only and returns the first banner, or null. The editor keeps ownership,
// so the pointer is no longer valid once the editor is gone.
ui::MissingFileBanner* bannerOf (juce::Component& editor)
{
    for (auto* child : editor.getChildren())
        if (auto* banner = dynamic_cast<ui::MissingFileBanner*> (child))
            return banner;
    return nullptr;
}
} // namespace

TEST (FallbackEditor, MessageNamesTheProductAndEveryFactoryFolder)
{
    mbtest::ScopedHome home;
    auto processor = makeProcessor();
    ASSERT_NE (processor, nullptr);
    const auto text = ui::FactoryMissingEditor::missingDataText (processor->product);
    EXPECT_TRUE (text.startsWith ("Marigold Bass cannot find its data folder.\n\nThe packs, the cabinets and the pictures Marigold Bass plays"));
    EXPECT_TRUE (text.endsWith ("Run the Heron's Wake Marigold Bass installer again. From a zip, copy its Factory folder to that place."));
    juce::StringArray folders;
    for (const auto& f : factoryFolders ("MarigoldBass"))
        folders.add (f.getFullPathName());
    // Without this check, an empty folder list would turn the next expectation into a search for a
    // message that names no place.
    ASSERT_FALSE (folders.isEmpty());
    EXPECT_TRUE (text.contains ("It belongs here:\n\n" + folders.joinIntoString ("\n") + "\n\nRun"));

    // A copy with an id that has no display name: the message falls back to the id itself.
    Product unknown = processor->product;
    unknown.id = "SomeOtherAmp";
    EXPECT_TRUE (ui::FactoryMissingEditor::missingDataText (unknown).startsWith ("SomeOtherAmp cannot find"));
}

TEST (FallbackEditor, FactoryBuildsItWithoutADashboardAndItDrawsInItsBands)
{
    mbtest::ScopedHome home;
    // A value inherited from the shell could point at real art and bring up the normal editor
    // instead.
    unsetenv ("UNDERWATER_ART_DIR");
    EXPECT_FALSE (underwater::productArtInstalled());
    auto processor = makeProcessor();
    std::unique_ptr<juce::AudioProcessorEditor> editor (underwater::makeEditor (processor->faceView()));
    auto* fallback = dynamic_cast<ui::FactoryMissingEditor*> (editor.get());
    ASSERT_NE (fallback, nullptr);
    EXPECT_EQ (editor->getWidth(), 720);
    EXPECT_EQ (editor->getHeight(), 420);
    EXPECT_FALSE (editor->isResizable());

    const juce::Colour background (0xff08080du);
    // At scale 1 the rows of the image are the rows of the editor. The text ends at 420 - 40 =
    // 380, which leaves a bottom margin as high as the top one.
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    // Title band 40..74, a 14-pixel gap, the body from 88 on; nothing above 40.
    EXPECT_TRUE (rowsAre (image, 0, 40, background));
    EXPECT_FALSE (rowsAre (image, 40, 74, background));
    EXPECT_TRUE (rowsAre (image, 74, 88, background));
    EXPECT_FALSE (rowsAre (image, 88, 380, background));
    EXPECT_TRUE (rowsAre (image, 380, 420, background));

    // Too small for the text area: background only.
    editor->setSize (95, 79);
    EXPECT_TRUE (rowsAre (editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f), 0, 79, background));
    // The editor refers to its processor and so has to go first.
    editor.reset();
}

TEST (FallbackEditor, DashboardInTheOverrideFolderCountsAsInstalledArt)
{
    mbtest::ScopedHome home;
    mbtest::TempDir art;
    setenv ("UNDERWATER_ART_DIR", art.path().c_str(), 1);
    EXPECT_FALSE (underwater::productArtInstalled());
    // The content is not looked at; a file of this name is enough.
    art.write ("dashboard.webp", "x");
    EXPECT_TRUE (underwater::productArtInstalled());
    unsetenv ("UNDERWATER_ART_DIR");
    EXPECT_FALSE (underwater::productArtInstalled());
}

TEST (FallbackEditor, EditorOfAProductWithChannelsCarriesTheMissingFileBanner)
{
    mbtest::ScopedHome home;
    AmpProcessor processor (underwater::product);
    // Keeps the processor's own timer out of the steps below, which refresh the banner by hand.
    processor.stopTimer();
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    auto* banner = bannerOf (*editor);
    ASSERT_NE (banner, nullptr);
    // JUCE draws children in order, so the last one lies on top and no other child can cover the
    // banner.
    EXPECT_EQ (editor->getChildren().getLast(), banner);
    EXPECT_FALSE (banner->isVisible());

    probe (processor).captured.markMissing ("Absent Rig", probe (processor).captured.selected());
    // Marking the file does not by itself update the banner in this test; refresh reads the state
    // and shows or hides it.
    banner->refresh();
    EXPECT_TRUE (banner->isVisible());
    EXPECT_EQ (banner->getText(), processor.missingFileMessage());
    probe (processor).captured.clearMissing();
    banner->refresh();
    EXPECT_FALSE (banner->isVisible());
    editor.reset(); // the banner goes with its editor

    Product plain = underwater::product;
    // Without an engine factory the product gets an editor that has no banner at all.
    plain.createEngine = nullptr;
    AmpProcessor bare (plain);
    bare.stopTimer();
    std::unique_ptr<juce::AudioProcessorEditor> bareEditor (bare.createEditor());
    EXPECT_EQ (bannerOf (*bareEditor), nullptr);
}
