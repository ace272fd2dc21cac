#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace zephyramp::ui
{
/** A small notice laid over an editor, saying that the project names a capture device or a cabinet
    file this computer lacks. It places itself where it hides no control, stays the editor's front-most
    child, and shows itself exactly while the message function returns a non-empty text, polling it
    four times a second.

    Create it with `new` over the editor; it owns itself and deletes itself when the editor is deleted
    (or is deleted with the editor's children, whichever comes first). It takes no clicks and no focus,
    so everything under it stays usable.

    Faces may set the component property "missingFileRoom" (true) on components whose area the banner
    may cover; those are tried first and are never obstacles.

    Message thread only; the message function must be cheap. */
class MissingFileBanner : public juce::Component,
                          public juce::ComponentListener,
                          public juce::Timer
{
public:
    MissingFileBanner (juce::Component& editor, std::function<juce::String()> message);
    ~MissingFileBanner() override;

    /** Asks the message function for the text; shows, lays out and fronts the banner while the text is
        not empty, hides it otherwise. */
    void refresh();

    /** The text shown now. */
    const juce::String& getText() const noexcept { return text; }

    void paint (juce::Graphics& g) override;
    void timerCallback() override;

    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;
    void componentChildrenChanged (juce::Component& component) override;
    void componentBeingDeleted (juce::Component& component) override;

    /** The largest banner-sized rectangle (at most 420 x 150, at least 40 x 24) inside `area` that no
        obstacle grown by 2 pixels covers, centred in the free rectangle it was found in; empty when
        there is none. Rectangles of a free size of at least 150 x 64 rank above all smaller ones; on
        equal scores the first found wins. */
    static juce::Rectangle<int> findFreeArea (juce::Rectangle<int> area,
                                              const std::vector<juce::Rectangle<int>>& obstacles);

    /** The clickable controls around `editor`, in its coordinates, found depth first from the
        editor's top-level component: visible, non-empty components that take clicks themselves and
        cover at most a twelfth of the top-level area. `skip` (and its children) is left out, and so
        is every component marked "missingFileRoom". */
    static std::vector<juce::Rectangle<int>> findObstacles (juce::Component& editor, const juce::Component* skip);

    /** The property that marks a component as free room for the banner. */
    static const juce::Identifier roomProperty;

private:
    void layout();
    bool isEditorsLastChild() const;

    juce::Component& editor;
    std::function<juce::String()> message;
    juce::String text;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MissingFileBanner)
};
} // namespace zephyramp::ui
