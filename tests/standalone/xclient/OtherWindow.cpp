// Another application's window on the X display, for the window tests: it takes the keyboard focus
// as a terminal does when the user clicks it, and reports the keys it is given and whether it
// still has the focus.
//   mb_other_window focus                     prints the display's focus window and active window
//   mb_other_window take <seconds> <x> <y>    maps a window there, gives it the focus, prints every
//                                             key typed into it ("key 1") and every focus change
//                                             ("focus-out", "focus-in") while it lives, then
//                                             "typed <keys>" and "kept yes" or "kept no"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace
{
std::string windowText (Display* display, Window w)
{
    if (w == PointerRoot)
        return "pointer-root";
    if (w == None)
        return "none";
    if (w == DefaultRootWindow (display))
        return "root";
    char text[32];
    std::snprintf (text, sizeof (text), "0x%lx", w);
    return text;
}

/** The window manager's active window, or None when no manager says. */
Window activeWindow (Display* display)
{
    const Atom property = XInternAtom (display, "_NET_ACTIVE_WINDOW", True);
    if (property == None)
        return None;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window w = None;
    if (XGetWindowProperty (display, DefaultRootWindow (display), property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success
        && data != nullptr && count == 1 && format == 32)
        w = *reinterpret_cast<Window*> (data);
    if (data != nullptr)
        XFree (data);
    return w;
}

bool hasFocus (Display* display, Window w)
{
    Window focus = None;
    int revert = 0;
    XGetInputFocus (display, &focus, &revert);
    return focus == w;
}

int take (Display* display, double seconds, int x, int y)
{
    const int screen = DefaultScreen (display);
    const Window w = XCreateSimpleWindow (display, RootWindow (display, screen), x, y, 420, 160, 0, BlackPixel (display, screen),
                                          0xffd6d6c8);
    XStoreName (display, w, "Other Window");
    XSelectInput (display, w, KeyPressMask | FocusChangeMask | ExposureMask | StructureNotifyMask);
    XMapRaised (display, w);
    for (XEvent e;;)
    {
        XNextEvent (display, &e);
        if (e.type == MapNotify)
            break;
    }
    XSetInputFocus (display, w, RevertToParent, CurrentTime);
    XSync (display, False);
    std::printf ("window 0x%lx\n", w);
    std::fflush (stdout);

    const GC gc = XCreateGC (display, w, 0, nullptr);
    XSetForeground (display, gc, BlackPixel (display, screen));
    std::string typed;
    auto draw = [&] {
        XClearWindow (display, w);
        const std::string line = "another application, typed: " + typed;
        XDrawString (display, w, gc, 16, 40, line.c_str(), static_cast<int> (line.size()));
        XFlush (display);
    };

    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
    while (std::chrono::steady_clock::now() < end)
    {
        while (XPending (display) > 0)
        {
            XEvent e;
            XNextEvent (display, &e);
            if (e.type == KeyPress)
            {
                char text[16] {};
                KeySym sym = NoSymbol;
                const int n = XLookupString (&e.xkey, text, sizeof (text) - 1, &sym, nullptr);
                if (n > 0)
                {
                    typed.append (text, static_cast<size_t> (n));
                    std::printf ("key %.*s\n", n, text);
                }
                draw();
            }
            else if (e.type == FocusOut)
                std::printf ("focus-out\n");
            else if (e.type == FocusIn)
                std::printf ("focus-in\n");
            else if (e.type == Expose && e.xexpose.count == 0)
                draw();
            std::fflush (stdout);
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    std::printf ("typed %s\nkept %s\n", typed.c_str(), hasFocus (display, w) ? "yes" : "no");
    XFreeGC (display, gc);
    XDestroyWindow (display, w);
    XSync (display, False);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::fprintf (stderr, "mb_other_window: no display\n");
        return 1;
    }
    int status = 2;
    if (argc >= 2 && std::strcmp (argv[1], "focus") == 0)
    {
        Window focus = None;
        int revert = 0;
        XGetInputFocus (display, &focus, &revert);
        std::printf ("focus %s active %s\n", windowText (display, focus).c_str(), windowText (display, activeWindow (display)).c_str());
        status = 0;
    }
    else if (argc >= 5 && std::strcmp (argv[1], "take") == 0)
        status = take (display, std::atof (argv[2]), std::atoi (argv[3]), std::atoi (argv[4]));
    else
        std::fprintf (stderr, "usage: mb_other_window focus | take <seconds> <x> <y>\n");
    XCloseDisplay (display);
    return status;
}
