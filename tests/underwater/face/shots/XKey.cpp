// Presses keys and clicks on an X display through the XTest extension, for the screenshot test.
//   mb_xkey key <keysym>     press and release a key (it goes to the window under the pointer)
//   mb_xkey move <x> <y>     move the pointer
//   mb_xkey click <x> <y>    a left click there
//   mb_xkey rclick <x> <y>   a right click there
//   mb_xkey type <text>      types the text (letters, digits and spaces)
//   mb_xkey focus <window>   give a window (its id, as xwininfo prints it) the keyboard focus
#include "XInput.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: mb_xkey key <keysym> | move <x> <y> | click <x> <y> | rclick <x> <y> | type <text> | focus <window>\n");
        return 2;
    }
    facetests::XInput input;
    if (! input.ready())
    {
        std::fprintf (stderr, "mb_xkey: no display with the XTest extension\n");
        return 1;
    }
    const char* command = argv[1];
    const bool twoNumbers = argc >= 4;
    if (std::strcmp (command, "move") == 0 && twoNumbers)
        input.move (std::atoi (argv[2]), std::atoi (argv[3]));
    else if (std::strcmp (command, "click") == 0 && twoNumbers)
        input.click (std::atoi (argv[2]), std::atoi (argv[3]), 1);
    else if (std::strcmp (command, "rclick") == 0 && twoNumbers)
        input.click (std::atoi (argv[2]), std::atoi (argv[3]), 3);
    else if (std::strcmp (command, "type") == 0)
        input.type (argv[2]);
    else if (std::strcmp (command, "focus") == 0)
        input.focus (std::strtoul (argv[2], nullptr, 0));
    else if (std::strcmp (command, "key") == 0)
    {
        if (! input.key (argv[2]))
        {
            std::fprintf (stderr, "mb_xkey: unknown key %s\n", argv[2]);
            return 1;
        }
    }
    else
    {
        std::fprintf (stderr, "mb_xkey: unknown command %s\n", command);
        return 2;
    }
    return 0;
}
