#include "panel/KeyKeeper.h"

// The framework's own X11 connection and its symbols (on X11), to ask the display where the
// keyboard is.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>

namespace zephyramp::face
{
bool KeyKeeper::look (double nowMs, int modals, bool editorHasKeys, bool anyHasKeys)
{
    const bool running = modalsBefore > 0 || dueAt >= 0.0; // a menu's item may open its dialog a moment later
    if (modals != modalsBefore)
    {
        if (! running)
            armed = editorHadKeys;
        if (armed)
            dueAt = nowMs + settleMs;
        modalsBefore = modals;
    }
    if (modals == 0 && dueAt < 0.0)
        editorHadKeys = editorHasKeys;

    if (dueAt < 0.0 || nowMs < dueAt)
        return false;
    dueAt = -1.0;
    const bool give = armed && ! anyHasKeys;
    if (modals == 0)
        armed = false;
    return give;
}

bool keysAreOurs()
{
   #if JUCE_LINUX || JUCE_BSD
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* display = system != nullptr ? system->getDisplay() : nullptr;
    if (display == nullptr)
        return true;
    auto* x = juce::X11Symbols::getInstance();
    // One of our windows, inside one (a GL surface), or around one (a plug-in host's window that
    // holds our editor).
    const auto ours = [system] (::Window w) {
        for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
        {
            const auto handle = static_cast<::Window> (reinterpret_cast<juce::pointer_sized_uint> (juce::ComponentPeer::getPeer (i)->getNativeHandle()));
            if (system->isParentWindowOf (handle, w) || system->isParentWindowOf (w, handle))
                return true;
        }
        return false;
    };

    juce::XWindowSystemUtilities::ScopedXLock lock;
    const ::Window root = x->xDefaultRootWindow (display);
    // A window manager names the active window; the X focus may sit on the screen meanwhile.
    if (const ::Atom active = x->xInternAtom (display, "_NET_ACTIVE_WINDOW", True); active != None)
    {
        const juce::XWindowSystemUtilities::GetXProperty property (display, root, active, 0, 1, false, XA_WINDOW);
        if (property.success && property.actualType == XA_WINDOW && property.actualFormat == 32 && property.numItems == 1)
        {
            ::Window w = None;
            std::memcpy (&w, property.data, sizeof (w));
            if (w != None)
                return ours (w);
        }
    }
    ::Window focus = None;
    int revert = 0;
    x->xGetInputFocus (display, &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == root)
        return true;
    return ours (focus);
   #else
    return juce::Process::isForegroundProcess();
   #endif
}
} // namespace zephyramp::face
