#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zephyramp::face
{
/** The palette the widgets share. */
inline const juce::Colour violet { 0xff9778ffu };  // pointer glow, button light, meter segments, key borders
inline const juce::Colour lilac { 0xffb9a6ffu };   // slider step marks, a lit button's inner glow
inline const juce::Colour saffron { 0xffff8a3du }; // fader ticks, accent keys, changed mark, loud segments, ring glows

/** The colours a face sets its captions in. A fully transparent edge or shade means no such copy;
    a weight of 0 or less means plain, unstroked glyphs. Copied by value. */
struct Ink
{
    juce::Colour words { 0xffc9b8f5u };  // caption words
    juce::Colour values { 0xffece9f6u }; // values
    juce::Colour state = saffron;        // states and warnings
    juce::Colour edge { 0x00000000u };   // copy drawn 1 pixel below
    float leastAlpha = 0.0f;             // least alpha of readout text
    juce::Colour shade { 0x00000000u };  // copy drawn 1 pixel above
    float weight = 0.0f;                 // outline stroke width of the glyphs
};

/** The face typeface (Michroma Regular, embedded): made once per process on first use, thread-safely,
    and released when the framework shuts down. Null when the embedded font could not be made. */
juce::Typeface::Ptr faceTypeface();

/** Makes the face typeface from the embedded font file; null when that fails. */
juce::Typeface::Ptr loadTypeface();

/** Makes a typeface from font file bytes; null when they hold no usable font. */
juce::Typeface::Ptr loadTypeface (const void* data, size_t size);

/** The face font at a height in pixels; without the typeface the framework's default font in bold. */
juce::Font faceFont (float height);

/** A font of the given typeface at height 13; without one the default font in bold at 13. */
juce::Font labelFont (juce::Typeface::Ptr typeface);

/** The bounding box of the glyphs of the text laid out on one line at (0, 0), whitespace included;
    empty for an empty text. */
juce::Rectangle<float> textBounds (const juce::Font& font, const juce::String& text);

/** One line of text with tracking x font height of extra space between glyphs. The flags take the
    horizontal part of a justification (centred, right, else left); vertically it is always centred. */
void drawTrackedText (juce::Graphics& g, const juce::String& text, const juce::Font& font, int justificationFlags,
                      juce::Rectangle<float> area, float tracking);

/** Text centred in the area in the current colour; with an outline width above 0 the glyphs are
    filled and also stroked that wide (curved joints, rounded ends). */
void drawOutlinedText (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Rectangle<float> area,
                       float outlineWidth);

/** The face font at the height with the tracking as its extra kerning, drawn with drawOutlinedText
    in the colour. */
void drawCaption (juce::Graphics& g, const juce::String& text, juce::Colour colour, juce::Rectangle<float> area,
                  float height, float tracking, float outlineWidth);

/** A caption with the ink's shade copy 1 pixel above and edge copy 1 pixel below (each at the
    colour's alpha), all stroked at the ink's weight. */
void drawPressedText (const Ink& ink, juce::Graphics& g, const juce::String& text, juce::Colour colour,
                      juce::Rectangle<float> area, float height, float tracking);

/** A glowing 1.6-pixel line along the path: a radius-6 shadow in the colour, then the stroke at
    three quarters of the colour's alpha. */
void glowStroke (juce::Graphics& g, const juce::Path& path, juce::Colour colour);

/** The smallest rectangle holding every pixel of the picture whose alpha is above 128, measured
    once per picture: the result is kept with the picture's own pixel data, so it lives exactly as
    long as the picture does and nothing else holds the picture. Changing the pixels after the first
    measurement leaves the old result. (0, 0, 0, 0) for an invalid or transparent picture; callers
    treat an empty rectangle as a missing picture. Message thread. */
juce::Rectangle<float> opaqueBounds (const juce::Image& picture);

/** The same rectangle, measured anew on every call. */
juce::Rectangle<float> measureOpaqueBounds (const juce::Image& picture);
} // namespace zephyramp::face
