// When the key keeper gives the keyboard back, and when it leaves it where the user put it. The
// giving itself, with real X focus, is in the product face's window test.
#include "panel/KeyKeeper.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// One poll of the keeper: the time, the number of open modal windows, and who holds the keyboard
// at that moment.
struct Look
{
    double ms;
    int modals;
    bool editorHasKeys, anyHasKeys;
};

/** The times at which the keeper says to give the keyboard back. */
std::vector<double> givenAt (const std::vector<Look>& looks)
{
    // The keeper remembers earlier looks, so each sequence starts with a new one and the looks
    // must be in order of time.
    zephyramp::face::KeyKeeper keeper;
    std::vector<double> given;
    for (const auto& l : looks)
        if (keeper.look (l.ms, l.modals, l.editorHasKeys, l.anyHasKeys))
            given.push_back (l.ms);
    return given;
}
} // namespace

// A change in the number of modals starts a short wait. In the first case the menu closes at 300:
// the look at 350 is too early, 390 gives the keys back, and 500 does not repeat it. Elsewhere a
// wait of 80 is enough, as from 10 to 90. Nothing is given if the editor had no keys before the
// change, or if something still holds them when the wait is over.
TEST (KeyKeeper, GivesTheKeyboardBackOnlyAfterChangesItHadItFor)
{
    struct Case
    {
        const char* what;
        std::vector<Look> looks;
        // The expected times in ms; an empty list means the keyboard is left where it is
        // throughout.
        std::vector<double> given;
    };
    const Case cases[] {
        { "a menu item clicked: the menu took the focus and closed",
          { { 0, 0, true, true }, { 10, 1, true, true }, { 100, 1, true, true }, { 200, 1, false, false }, { 300, 0, false, false },
            { 350, 0, false, false }, { 390, 0, false, false }, { 500, 0, false, false } },
          { 390 } },
        { "a menu dismissed with Escape: the editor kept the keys",
          { { 0, 0, true, true }, { 10, 1, true, true }, { 300, 0, true, true }, { 400, 0, true, true } },
          {} },
        { "a dialog opened while the user was in another application",
          { { 0, 0, false, false }, { 10, 1, false, false }, { 100, 1, false, false }, { 300, 0, false, false }, { 400, 0, false, false } },
          {} },
        { "a dialog that never got the keys, then closed",
          { { 0, 0, true, true }, { 10, 1, false, false }, { 90, 1, false, false }, { 300, 0, false, false }, { 380, 0, false, false } },
          { 90, 380 } },
        { "a dialog left open while the user went to another application",
          { { 0, 0, true, true }, { 10, 1, false, true }, { 100, 1, false, true }, { 2000, 1, false, false }, { 5000, 1, false, false } },
          {} },
        { "a menu's item opens a prompt just after the menu closed",
          { { 0, 0, true, true }, { 10, 1, true, true }, { 100, 1, true, true }, { 200, 1, false, false }, { 300, 0, false, false },
            { 320, 1, false, false },
            { 400, 1, false, false }, { 900, 0, false, false }, { 980, 0, false, false } },
          { 400, 980 } },
    };
    // Whole lists are compared, so a missing, an extra or a late return of the keyboard makes the
    // case fail.
    for (const auto& c : cases)
        EXPECT_EQ (givenAt (c.looks), c.given) << c.what;
}
