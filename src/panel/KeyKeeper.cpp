#include "panel/KeyKeeper.h"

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
} // namespace zephyramp::face
