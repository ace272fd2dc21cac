// Presses keys and clicks on an X display through the XTest extension, for the screenshot test.
//   mb_xkey key <keysym>     press and release a key (it goes to the window under the pointer)
//   mb_xkey move <x> <y>     move the pointer
//   mb_xkey click <x> <y>    a left click there
//   mb_xkey focus <window>   give a window (its id, as xwininfo prints it) the keyboard focus
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: mb_xkey key <keysym> | move <x> <y>\n");
        return 2;
    }
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::fprintf (stderr, "mb_xkey: no display\n");
        return 1;
    }
    const int screen = DefaultScreen (display);
    if (std::strcmp (argv[1], "move") == 0 && argc >= 4)
    {
        XTestFakeMotionEvent (display, screen, std::atoi (argv[2]), std::atoi (argv[3]), CurrentTime);
    }
    else if (std::strcmp (argv[1], "click") == 0 && argc >= 4)
    {
        XTestFakeMotionEvent (display, screen, std::atoi (argv[2]), std::atoi (argv[3]), CurrentTime);
        XTestFakeButtonEvent (display, 1, True, 30);
        XTestFakeButtonEvent (display, 1, False, 60);
    }
    else if (std::strcmp (argv[1], "focus") == 0)
    {
        XSetInputFocus (display, static_cast<Window> (std::strtoul (argv[2], nullptr, 0)), RevertToParent, CurrentTime);
    }
    else if (std::strcmp (argv[1], "key") == 0)
    {
        const KeySym sym = XStringToKeysym (argv[2]);
        const KeyCode code = sym != NoSymbol ? XKeysymToKeycode (display, sym) : 0;
        if (code == 0)
        {
            std::fprintf (stderr, "mb_xkey: unknown key %s\n", argv[2]);
            XCloseDisplay (display);
            return 1;
        }
        XTestFakeKeyEvent (display, code, True, CurrentTime);
        XTestFakeKeyEvent (display, code, False, 20);
    }
    XSync (display, False);
    XCloseDisplay (display);
    return 0;
}
