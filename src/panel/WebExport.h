#pragma once

// The developer web export's records and the JSON shapes of its face description: rectangles,
// points, knob pointer rings and colours as the web page reads them, the poster rig a product
// face fills, and one poster request. Message thread.

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <vector>

namespace zephyramp::face
{
class Console;

/** A name and a rectangle in stage units (or, for sprites, in the picture's pixels). */
struct NamedBox
{
    juce::String name;
    juce::Rectangle<float> box;
};

/** How a product face poses, grabs and photographs its places; empty until its webExtras fills it. */
struct WebPosters
{
    int placeCount = 0;
    int posterPlace = 0;
    std::function<void (int)> pose;
    std::function<juce::Image (int)> stillPicture;
    std::function<void (int, std::function<void (juce::Image)>)> grab;
    juce::String liveText;
    juce::Rectangle<float> posterArea;
    std::vector<juce::Component*> hidden;
    std::function<void (bool)> holeMode;
    /** Run once after the last place, before the description is written: gives the user back
        the face the places took away (the channel). */
    std::function<void()> restore;
};

/** One outstanding poster shot. */
struct PosterShot
{
    juce::WeakReference<Console> owner;
    juce::String folderPath;
    int place = 0;
    juce::String stem;
    std::function<void()> then;
};

/** {x, y, w, h} */
juce::var rectVar (juce::Rectangle<float> r);
/** {x, y} */
juce::var pointVar (juce::Point<float> p);
/** {inner, outer, width} from a knob pointer (fractions of the radius). */
juce::var ringVar (const std::array<float, 3>& pointer);
/** "#rrggbbaa", lower case. */
juce::String colourText (juce::Colour c);
juce::var pointsVar (const std::vector<juce::Point<float>>& points);

/** Seconds for a spring (stiffness k, damping c, 60 Hz steps, single precision) to rise from 0
    to 0.95; at most about 5. */
double springRiseSeconds (float stiffness, float damping);

/** The window text of the description for the poster results. */
juce::String posterWindowText (int liveShots, int shots, const juce::String& liveText);

/** The poster entry of a stem: live names (or the still's), then "still" and "hole". */
juce::var posterEntry (const juce::String& stem, bool live);

/** The description as JSON text: the framework's multi-line form, every line ended by CR LF. */
juce::String webJsonText (const juce::var& description);

/** The nearest integer, halves to even; a list looked up outside it gives "". */
juce::String nameAt (const juce::StringArray& names, double index);
} // namespace zephyramp::face
