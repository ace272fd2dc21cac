/*
 * Shows a modal text prompt that does not block: textPrompt builds the window, starts the modal
 * state and returns, and the answer arrives later in the modal callback. That callback reads the
 * field and lets promptAnswer decide whether the caller's function runs.
 */
#include "appkit/TextPrompt.h"

namespace brightloom::appkit
{
bool promptAnswer (int answer, const juce::String& fieldText, juce::String& entered)
{
    // Written even when the answer is refused: "  Bass " with answer 1 gives "Bass" and true, "
    // " with answer 1 gives an empty text and false.
    entered = fieldText.trim();
    return answer == 1 && entered.isNotEmpty();
}

void textPrompt (const juce::String& title, const juce::String& initial, std::function<void (juce::String)> done)
{
    auto* window = new juce::AlertWindow (title, {}, juce::MessageBoxIconType::NoIcon);
    window->addTextEditor ("v", initial);
    if (auto* field = window->getTextEditor ("v"))
    {
        field->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff2b2f36));
        field->setColour (juce::TextEditor::outlineColourId, juce::Colour (0xff808080));
        field->setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xff9778ff));
        field->setColour (juce::TextEditor::textColourId, juce::Colours::white);
        field->setSelectAllWhenFocused (true);
    }
    window->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    // The second true deletes the window on dismissal, after this callback has run, so the
    // captured pointer can still be read here.
    window->enterModalState (true, juce::ModalCallbackFunction::create ([window, done = std::move (done)] (int answer) {
                                 juce::String entered;
                                 const auto* field = window->getTextEditor ("v");
                                 if (promptAnswer (answer, field != nullptr ? field->getText() : juce::String(), entered) && done)
                                     done (entered);
                             }),
                             true);
    window->toFront (true);
    if (auto* field = window->getTextEditor ("v"))
        field->grabKeyboardFocus();
    else
        window->grabKeyboardFocus();
}
} // namespace brightloom::appkit
