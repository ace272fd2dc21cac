#pragma once

// A user's mouse and keyboard through the X server (the XTest extension): the events reach the
// windows as real ones do, focus changes and all, unlike calls on the components. Used by the
// screenshot test's key tool and by the window tests.

#include <memory>

namespace facetests
{
class XInput
{
public:
    XInput();
    ~XInput();
    XInput (const XInput&) = delete;
    XInput& operator= (const XInput&) = delete;

    /** Whether the display is open and has the XTest extension. */
    bool ready() const;
    void move (int x, int y);
    /** A press and release of a mouse button (1 left, 3 right) at a screen point. */
    void click (int x, int y, int button = 1);
    /** A press and release of a key by its X name ("2", "Escape", "F11"); false for an unknown one. */
    bool key (const char* name);
    /** Types letters, digits and spaces (capitals with the shift key). */
    void type (const char* text);
    /** Gives a window (its X id) the keyboard focus. */
    void focus (unsigned long window);

private:
    struct Connection;
    std::unique_ptr<Connection> x;
};
} // namespace facetests
