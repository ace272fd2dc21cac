#pragma once

// The product face as the standalone shows it: inside a document window with its title bar, the
// scene drawn through the editor's OpenGL context; and screenshots of the real X screen, which
// show what the OpenGL surface covers (a component snapshot would not).

#include "../FaceFixture.h"

#include <testkit/JuceTest.h>

#include <functional>

namespace facetests
{
/** The editor as the content of a document window on the desktop, at the window's top left. */
struct InWindow
{
    InWindow (juce::Component& editor, int w, int h) : window ("Marigold Bass", juce::Colours::black, 0)
    {
        window.setUsingNativeTitleBar (false);
        window.setTitleBarHeight (26);
        editor.setSize (w, h);
        window.setContentNonOwned (&editor, true);
        window.setTopLeftPosition (40, 40);
        window.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        window.setVisible (true);
        window.toFront (true);
    }
    ~InWindow()
    {
        window.clearContentComponent();
        window.removeFromDesktop();
    }
    juce::DocumentWindow window;
};

/** The whole screen, through ImageMagick, kept in the artefact folder under the name. */
inline juce::Image screenshot (const juce::String& name)
{
    const auto file = juce::File (MB_ARTEFACTS).getChildFile (name);
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::ChildProcess import;
    if (import.start (juce::StringArray { "import", "-window", "root", file.getFullPathName() }))
        import.waitForProcessToFinish (20000);
    return juce::ImageFileFormat::loadFrom (file);
}

/** Waits until the editor's scene draws frames and the dashboard with it (the programs take a
    while to build on a software renderer). */
inline bool sceneRuns (underwater::UnderwaterEditor& face)
{
    auto& view = *face.windscreen;
    return mbtest::drainUntil ([&] { return view.stats().fps > 0.0f && face.cabin().coversDashboard(); }, 60000);
}
} // namespace facetests
