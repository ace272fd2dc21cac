#pragma once

// The cabinet panel of products whose cabinets are IR files: the factory IRs grouped by folder
// and the user's own, side by side in columns that scroll sideways, with the keys Add, Bypass,
// Save, Rename, Remove and OK. It lists, lays itself out and reports clicks through hooks; it
// follows the channel state by polling it four times a second. Message thread.

#include "panel/WordKey.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace zephyramp::channels
{
class Channels;
}

namespace zephyramp::face
{
class CabPanel : public juce::Component,
                 public juce::Timer
{
public:
    std::function<void (int)> pick;
    std::function<void()> add, save, rename, remove, close, bypass;

    struct Section
    {
        juce::String title;
        int first = 0, count = 0;
    };

    /** The list view: the sections side by side, each as columns of rows. */
    class Lists : public juce::Component
    {
    public:
        explicit Lists (CabPanel& owner) : panel (owner) {}

        int columns (int section) const;
        int leftOf (int section) const;
        int sectionOf (int entry) const;
        juce::Rectangle<int> cellOf (int entry) const;
        int entryAt (juce::Point<int> p) const;

        void paint (juce::Graphics&) override;
        void mouseMove (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;

        CabPanel& panel;
        int rows = 1;
        std::vector<int> widths;
        int hovered = -1;
    };

    CabPanel (channels::Channels& channels, int roomWidth, int roomHeight);
    ~CabPanel() override;

    void refresh();
    void timerCallback() override;

    channels::Channels& channels;
    const int roomWidth, roomHeight;
    juce::Array<juce::File> names;
    int factoryCount = 0;
    int selected = -1;
    std::vector<Section> sections;
    Lists lists { *this };
    juce::Viewport viewport;
    panel::WordKey addKey { "Add" }, bypassKey { "Bypass" }, saveKey { "Save" }, renameKey { "Rename" }, removeKey { "Remove" },
        okKey { "OK" };
    bool bypassed = false;

private:
    void layout();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CabPanel)
};

/** The column width of a section whose widest entry text is d pixels wide. */
int cabColumnWidth (int d);
} // namespace zephyramp::face
