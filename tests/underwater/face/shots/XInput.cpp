/*
 * Sends pointer and key events to the X server over one connection, which opens with the object
 * and closes with it. Moves and clicks go straight to the extension, while key and type turn names
 * into keysyms and share the connection's press. Callers ask ready() first, since the other calls
 * quietly do nothing without a display. Whatever was sent is followed by XSync, so the server has
 * processed it before the call returns.
 */
#include "XInput.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace facetests
{
struct XInput::Connection
{
    Display* display = XOpenDisplay (nullptr);

    ~Connection()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    bool press (KeySym sym, bool shifted)
    {
        // An unknown name arrives as NoSymbol, and a keysym that no key carries gives keycode 0:
        // both return false with nothing sent.
        const KeyCode code = sym != NoSymbol ? XKeysymToKeycode (display, sym) : 0;
        if (code == 0)
            return false;
        // A keycode means a physical key, the same for "a" and "A", so shift has to be down around
        // the key press.
        const KeyCode shift = XKeysymToKeycode (display, XK_Shift_L);
        if (shifted)
            XTestFakeKeyEvent (display, shift, True, CurrentTime);
        XTestFakeKeyEvent (display, code, True, CurrentTime);
        // The last argument is a delay in milliseconds: the key stays down for 20 ms.
        XTestFakeKeyEvent (display, code, False, 20);
        if (shifted)
            XTestFakeKeyEvent (display, shift, False, CurrentTime);
        XSync (display, False);
        return true;
    }
};

XInput::XInput() : x (std::make_unique<Connection>()) {}

XInput::~XInput() = default;

bool XInput::ready() const
{
    int event = 0, error = 0, major = 0, minor = 0;
    return x->display != nullptr && XTestQueryExtension (x->display, &event, &error, &major, &minor);
}

void XInput::move (int px, int py)
{
    if (x->display == nullptr)
        return;
    XTestFakeMotionEvent (x->display, DefaultScreen (x->display), px, py, CurrentTime);
    XSync (x->display, False);
}

void XInput::click (int px, int py, int button)
{
    if (x->display == nullptr)
        return;
    XTestFakeMotionEvent (x->display, DefaultScreen (x->display), px, py, CurrentTime);
    XTestFakeButtonEvent (x->display, static_cast<unsigned> (button), True, 30);
    XTestFakeButtonEvent (x->display, static_cast<unsigned> (button), False, 60);
    XSync (x->display, False);
}

bool XInput::key (const char* name)
{
    return x->display != nullptr && x->press (XStringToKeysym (name), false);
}

void XInput::type (const char* text)
{
    if (x->display == nullptr)
        return;
    for (const char* c = text; *c != 0; ++c)
    {
        // A letter or digit is its own keysym name, but a space is not, hence XK_space.
        const char name[2] { *c, 0 };
        x->press (*c == ' ' ? XK_space : XStringToKeysym (name), *c >= 'A' && *c <= 'Z');
    }
}

void XInput::focus (unsigned long window)
{
    if (x->display == nullptr)
        return;
    XSetInputFocus (x->display, static_cast<Window> (window), RevertToParent, CurrentTime);
    XSync (x->display, False);
}
} // namespace facetests

