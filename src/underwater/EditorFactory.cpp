#include "underwater/EditorFactory.h"

#include "panel/Art.h"
#include "panel/FactoryMissingEditor.h"
#include "panel/MissingFileBanner.h"
#include "processor/AmpProcessor.h"

namespace zephyramp::underwater
{
bool productArtInstalled()
{
    return face::artFile ("MarigoldBass", "dashboard.webp", "UNDERWATER_ART_DIR").existsAsFile();
}

juce::AudioProcessorEditor* makeEditor (AmpProcessor& processor)
{
    // Until the product face is built, the fallback editor stands in for it whether or not the
    // art is installed.
    auto* editor = new ui::FactoryMissingEditor (processor);
    editor->setSize (720, 420);
    // Products with channels lay the missing-file notice over their editor; it dies with it.
    if (processor.product.createEngine != nullptr)
        new ui::MissingFileBanner (*editor, [&processor] { return processor.missingFileMessage(); });
    return editor;
}
} // namespace zephyramp::underwater
