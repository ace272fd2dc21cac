// The app kit's text prompt as the framework shows it: its field and buttons, and what it hands
// its callback for OK, Cancel and a blank text.

#include "appkit/TextPrompt.h"

#include "testkit/JuceTest.h"

#include <gtest/gtest.h>

namespace
{
// Takes the frontmost modal component, index 0 being the top of the manager's stack. The result is
// null both when nothing is modal and when the modal component is no AlertWindow, so the caller
// asserts on it.
juce::AlertWindow* openPrompt()
{
    auto* manager = juce::ModalComponentManager::getInstance();
    return manager->getNumModalComponents() > 0 ? dynamic_cast<juce::AlertWindow*> (manager->getModalComponent (0)) : nullptr;
}

TEST (TextPrompt, HandsOnlyAnEnteredTextForOk)
{
    struct Case
    {
        int answer;
        const char* typed;
        juce::StringArray got;
    };
    // Padding is trimmed from an accepted text. Answer 0 hands over nothing even with a good text,
    // and answer 1 hands over nothing when only spaces were typed.
    const Case cases[] = {
        { 1, "  New name  ", juce::StringArray ("New name") },
        { 0, "New name", {} },
        { 1, "   ", {} },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.typed);
        // A list shows how often the callback ran: a second call, or one with an empty text, would
        // add an entry and fail the comparison.
        juce::StringArray got;
        brightloom::appkit::textPrompt ("Rename preset", "Old", [&] (juce::String t) { got.add (t); });
        auto* window = openPrompt();
        ASSERT_NE (window, nullptr);
        EXPECT_EQ (window->getName(), "Rename preset");
        auto* field = window->getTextEditor ("v");
        ASSERT_NE (field, nullptr);
        EXPECT_EQ (field->getText(), "Old");
        EXPECT_EQ (field->findColour (juce::TextEditor::backgroundColourId), juce::Colour (0xff2b2f36));
        EXPECT_EQ (field->findColour (juce::TextEditor::focusedOutlineColourId), juce::Colour (0xff9778ff));
        EXPECT_EQ (window->getNumButtons(), 2);
        juce::StringArray buttons;
        for (auto* child : window->getChildren())
            if (auto* button = dynamic_cast<juce::Button*> (child))
                buttons.add (button->getButtonText());
        EXPECT_EQ (buttons, juce::StringArray ({ "OK", "Cancel" }));
        field->setText (k.typed);
        // The window may be gone once its modal state ends, so from here only this pointer, which
        // turns null on deletion, is looked at.
        juce::Component::SafePointer<juce::Component> alive (window);
        window->exitModalState (k.answer);
        // The modal result arrives through the message loop, not inside exitModalState, so
        // messages must run before the text is checked.
        mbtest::drainUntil ([&] { return alive == nullptr; }, 2000);
        EXPECT_EQ (alive, nullptr) << "the window deletes itself";
        EXPECT_EQ (got, k.got);
    }

    juce::String entered;
    EXPECT_TRUE (brightloom::appkit::promptAnswer (1, " a ", entered));
    EXPECT_EQ (entered, "a");
    EXPECT_FALSE (brightloom::appkit::promptAnswer (0, "a", entered));
}
} // namespace
