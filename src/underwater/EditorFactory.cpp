/*
 * Decides which editor opens. The product face needs both the dashboard picture and a product that
 * can create an engine; everything else gets the fallback, which is given its size here.
 */
#include "underwater/EditorFactory.h"

#include "panel/Art.h"
#include "panel/FactoryMissingEditor.h"
#include "panel/MissingFileBanner.h"
#include "underwater/UnderwaterEditor.h"

namespace zephyramp::underwater
{
bool productArtInstalled()
{
    return face::artFile (productId, "dashboard.webp", "UNDERWATER_ART_DIR").existsAsFile();
}

juce::AudioProcessorEditor* makeEditor (FaceView& processor)
{
    juce::AudioProcessorEditor* editor = nullptr;
    // The picture alone is not enough: without createEngine the fallback opens even when the art
    // is installed.
    if (productArtInstalled() && processor.product().createEngine != nullptr)
    {
        editor = new UnderwaterEditor (processor);
    }
    else
    {
        editor = new ui::FactoryMissingEditor (processor);
        editor->setSize (720, 420);
    }
    // Products with channels lay the missing-file notice over their editor; it dies with it.
    if (processor.product().createEngine != nullptr)
        new ui::MissingFileBanner (*editor, [&processor] { return processor.missingFileMessage(); });
    return editor;
}
} // namespace zephyramp::underwater
