// Test main for executables that open windows and OpenGL contexts. Before JUCE opens the display
// it does what JUCE's own application shell does: Xlib is made safe for several threads (a GL
// render thread calls it too), and X errors are ignored instead of ending the process (a fresh
// Xvfb without a window manager lacks atoms JUCE sets on its windows). Then as JuceTestMain: the
// test thread is the message thread.
#include "testkit/XlibSetup.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
void prepareDisplay()
{
    mbtest::prepareXlib();

    // Mesa's GL libraries stay mapped to the end, so that the leak checker of the sanitizer build
    // can name their allocations (and its suppressions leave them out) instead of seeing unknown
    // modules.
    for (const char* library : { "libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so" })
        dlopen (library, RTLD_NOW | RTLD_NODELETE);
}
} // namespace

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    prepareDisplay();
    juce::ScopedJuceInitialiser_GUI juceRunning;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    return RUN_ALL_TESTS();
}
