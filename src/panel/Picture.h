#pragma once

#include "panel/KeyLayout.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace zephyramp::face
{
/** The face's background: the art drawn once per pixel scale and art key into a cached picture
    of the 1672 x 941 stage at the display's physical resolution; every other paint blits it and
    draws the live layer over it. It never takes mouse clicks. A subclass draws the art (and the
    key captions from its copy of the key layout). Message thread. */
class Picture : public juce::Component
{
public:
    static constexpr int stageWidth = 1672, stageHeight = 941;

    Picture();
    ~Picture() override;

    juce::String maker;   // drawn on the face
    juce::String product; // drawn on the face

    /** The accent colour of the face. */
    virtual juce::Colour accent() const;
    /** Draws the art in design units (the context is already scaled by the pixel scale). */
    virtual void drawArt (juce::Graphics& g, float scale) = 0;
    /** Draws into the cache after the art. */
    virtual void drawOverArt (juce::Graphics& g, float scale);
    /** Draws over the cached picture on every paint. */
    virtual void drawLive (juce::Graphics& g);
    /** The area, in design units, whose drawing depends on the history display. */
    virtual juce::Rectangle<int> historyArea() const;
    /** A value that changes whenever the cached art must be drawn again. */
    virtual int artKey() const;

    /** Stores the history display; repaints the history area when it changed. */
    void setHistory (bool canUndo, bool canRedo, int active);
    bool isUndoable() const noexcept { return undoable; }
    bool isRedoable() const noexcept { return redoable; }
    int getActiveRegister() const noexcept { return activeRegister; }

    /** Replaces the picture's copy of the key layout; a changed layout drops the cache and repaints. */
    void setKeys (const KeyLayout& layout);
    const KeyLayout& getKeys() const noexcept { return keys; }

    /** True only while paint draws the art into the cache. */
    bool isDrawingCache() const noexcept { return drawingCache; }
    /** The cached art (null before the first paint). */
    const juce::Image& getCache() const noexcept { return cache; }

    void paint (juce::Graphics& g) override;

private:
    bool undoable = false, redoable = false;
    int activeRegister = 0;
    KeyLayout keys;
    bool drawingCache = false;
    juce::Image cache;
    float cacheScale = 0.0f;
    int cacheKey = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Picture)
};
} // namespace zephyramp::face
