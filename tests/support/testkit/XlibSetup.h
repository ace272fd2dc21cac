#pragma once

// What JUCE's application shell does before it opens the display, for test and benchmark mains:
// Xlib made safe for several threads (GL render threads and plug-in editors call it too), and X
// errors ignored instead of ending the process (a fresh Xvfb without a window manager lacks atoms
// JUCE sets on its windows). Loaded at run time, so nothing links libX11 for it.
#include <dlfcn.h>

namespace mbtest
{
inline int ignoreXError (void*, void*) { return 0; }

inline void prepareXlib()
{
    void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    if (x11 == nullptr)
        return;
    using InitThreads = int (*)();
    using ErrorHandler = int (*) (void*, void*);
    using SetErrorHandler = ErrorHandler (*) (ErrorHandler);
    if (auto init = reinterpret_cast<InitThreads> (dlsym (x11, "XInitThreads")))
        init();
    if (auto setHandler = reinterpret_cast<SetErrorHandler> (dlsym (x11, "XSetErrorHandler")))
        setHandler (&ignoreXError);
}
} // namespace mbtest
