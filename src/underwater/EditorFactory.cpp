#include "underwater/EditorFactory.h"

#include "panel/Art.h"
#include "panel/FactoryMissingEditor.h"
#include "processor/AmpProcessor.h"

namespace zephyramp::underwater
{
juce::AudioProcessorEditor* makeEditor (AmpProcessor& processor)
{
    // The product face arrives later; until then an installed dashboard still gets the fallback
    // editor, which at least keeps the window usable.
    [[maybe_unused]] const bool artInstalled
        = face::artFile ("MarigoldBass", "dashboard.webp", "UNDERWATER_ART_DIR").existsAsFile();

    auto* editor = new ui::FactoryMissingEditor (processor);
    editor->setSize (720, 420);
    return editor;
}
} // namespace zephyramp::underwater
