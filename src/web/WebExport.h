#pragma once

// The developer web export of a console's face: the face's pictures, sprites and description for
// the web page, then the poster sequence over its places. Its records and the JSON shapes of the
// description: rectangles, points, knob pointer rings and colours as the web page reads them, the
// poster rig a product face fills, and one poster request. Message thread.
//
// The export is a target of its own; the console reaches it only through its WebExportSeam, where
// FaceExport::install puts it (the developer build links an object that does so at start-up).

#include "panel/WebExportSeam.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace zephyramp::channels
{
class Engine;
class Channels;
}

namespace zephyramp::face
{
class Console;
class FaceExport;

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
    std::weak_ptr<FaceExport> owner;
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

//==============================================================================
/** One export of one console's face, owned by the console: its timers and callbacks hold it
    weakly, so a console gone (or a new export started) ends it without writing anything more. */
class FaceExport final : public WebExportRun,
                         public std::enable_shared_from_this<FaceExport>
{
public:
    explicit FaceExport (Console& console);

    /** Makes this export the console's: Console::exportForWeb runs it, and the console reads
        ZEPHYRAMP_WEB_EXPORT. */
    static void install();

    /** Writes the face's pictures, sprites and description into the folder, then runs the poster
        sequence, which ends (seconds later, on timers) with places.json and done.txt. */
    void exportForWeb (const juce::File& folder) override;
    juce::var exportSprite (const juce::File& folder, const juce::String& name, const juce::Image& image);
    void addPatch (const juce::String& name, const juce::Component* widget);
    /** {param, value[, min, max]}: the range only for a parameter the tree has. */
    juce::var controlVar (const juce::String& id, double value) const;
    void poseNext (const juce::File& folder, int place);
    void shootPoster (const juce::File& folder, int place, const juce::String& stem, std::function<void()> then);
    /** Photographs the stage (the frame behind it) and writes the shot's posters; then its continuation. */
    void writePosters (const PosterShot& shot, const juce::Image& frame);

    /** Posters shot so far (the main one and one a place). */
    size_t shots() const noexcept { return posterResults.size(); }
    /** Files of this export that could not be written. */
    int failures() const noexcept { return webFailures; }

    Console& console;
    /** The console's channel engine and its view; null without one. */
    channels::Engine* engine() const noexcept;
    channels::Channels* channels() const noexcept;
    /** The note a dead key's text ends with. */
    const juce::String& keyNote() const noexcept;
    /** The accent colour of the console's picture. */
    juce::Colour accent() const;

private:
    friend bool underwaterExtras (FaceExport&, Console&, const juce::File&, juce::DynamicObject&, juce::DynamicObject&);

    std::vector<NamedBox> spriteBounds;
    std::vector<NamedBox> posterPatches;
    std::map<juce::String, bool> posterResults;
    juce::var webDocument;
    WebPosters webPosters;
    int webFailures = 0; // files of the current export that could not be written
};

/** The product face's share of the description and its poster rig (WebLayout.cpp); false for
    any other face, whose own webExtras hook then runs. */
bool underwaterExtras (FaceExport& run, Console& console, const juce::File& folder, juce::DynamicObject& description,
                       juce::DynamicObject& world);
} // namespace zephyramp::face
