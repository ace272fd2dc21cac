/*
 * Photographs the console's stage for the web export, one place after another, and finishes the
 * export folder. poseNext poses a place, waits and calls shootPoster, which obtains a live frame
 * or gives up waiting; writePosters then composes and saves the pictures, records the outcome in
 * posterResults and runs the continuation that poses the next place. After the last place,
 * poseNext writes places.json from those results, then done.txt. The timers and callbacks hold
 * weak references, so the chain stops once the export object is gone.
 */
#include "web/WebExport.h"

#include "panel/Console.h"
#include "web/WebPictures.h"
#include "appkit/FileWrite.h"

#include <memory>

namespace zephyramp::face
{
namespace
{
constexpr int poseSettleMs = 2500;
// With both waits used up, one place takes 12.5 seconds before its pictures are written.
constexpr int frameWaitMs = 10000;

// posterWindowText reuses what follows the first ": ", so the text has to keep that separator.
const juce::String stillWindow { "still: the still the app ships, as its STILL mode shows it" };
} // namespace

juce::String posterWindowText (int liveShots, int shots, const juce::String& liveText)
{
    // Tested first, so that zero shots out of zero also reads as still rather than live.
    if (liveShots == 0)
        return stillWindow;
    if (liveShots == shots)
        return "live: " + liveText;
    return "live: " + liveText + "; where a place's frame could not be had, the still ("
           + stillWindow.fromFirstOccurrenceOf (": ", false, false) + ")";
}

juce::var posterEntry (const juce::String& stem, bool live)
{
    auto* entry = new juce::DynamicObject();
    // Without a live frame writePosters saves nothing under the plain stem, so the main names
    // point to the still set: "poster-2" then gives "poster-2-still.webp".
    const auto names = webpNames (live ? stem : stem + "-still", "poster");
    for (auto key : { "poster", "poster1x", "posterHalf" })
        entry->setProperty (key, names.getProperty (key, {}));
    entry->setProperty ("still", webpNames (stem + "-still", "poster"));
    entry->setProperty ("hole", webpNames (stem + "-hole", "poster"));
    return juce::var (entry);
}

juce::String webJsonText (const juce::var& description)
{
    const auto text = juce::JSON::toString (description, false, 15);
    // Reduced to \n first, so that a line end that is already \r\n does not become \r\r\n.
    return text.replace ("\r\n", "\n").replace ("\n", "\r\n");
}

//==============================================================================
void FaceExport::poseNext (const juce::File& folder, int place)
{
    if (place < webPosters.placeCount)
    {
        webPosters.pose (place);
        juce::Timer::callAfterDelay (poseSettleMs, [self = weak_from_this(), folder, place] {
            if (auto run = self.lock())
                run->shootPoster (folder, place, "poster-" + juce::String (place), [self, folder, place] {
                    if (auto r = self.lock())
                        r->poseNext (folder, place + 1);
                });
        });
        return;
    }

    if (webPosters.restore)
        webPosters.restore();

    if (auto* document = webDocument.getDynamicObject())
    {
        int live = 0;
        // Counts every recorded stem, "poster" included, to match the posterResults.size() it is
        // compared with in posterWindowText.
        for (const auto& [stem, had] : posterResults)
            live += had ? 1 : 0;
        if (const auto main = posterResults.find ("poster"); main != posterResults.end())
        {
            const auto entry = posterEntry ("poster", main->second);
            for (auto key : { "poster", "poster1x", "posterHalf" })
                document->setProperty (key, entry.getProperty (key, {}));
            document->setProperty ("posterStill", entry.getProperty ("still", {}));
            document->setProperty ("posterHole", entry.getProperty ("hole", {}));
            document->setProperty ("posterWindow", posterWindowText (live, static_cast<int> (posterResults.size()), webPosters.liveText));
        }
        juce::Array<juce::var> entries;
        for (int n = 0; n < webPosters.placeCount; ++n)
        {
            const auto stem = "poster-" + juce::String (n);
            const auto found = posterResults.find (stem);
            // A place without a result is listed as still, so the array keeps one entry per place
            // and its index is the place number.
            entries.add (posterEntry (stem, found != posterResults.end() && found->second));
        }
        document->setProperty ("posters", entries);
        // A failure here raises the count tested next, so it holds back done.txt as a missing
        // picture does.
        if (! brightloom::appkit::replaceFileText (folder.getChildFile ("places.json"), webJsonText (webDocument), nullptr))
            ++webFailures;
    }
    // done.txt tells a reader the folder is complete: never beside a missing file.
    if (webFailures > 0)
    {
        juce::Logger::writeToLog ("web export: " + juce::String (webFailures) + " file(s) could not be written into "
                                  + folder.getFullPathName() + "; no done.txt");
        return;
    }
    if (! brightloom::appkit::replaceFileText (folder.getChildFile ("done.txt"), "done", nullptr))
        juce::Logger::writeToLog ("web export: done.txt could not be written into " + folder.getFullPathName());
}

void FaceExport::shootPoster (const juce::File& folder, int place, const juce::String& stem, std::function<void()> then)
{
    PosterShot shot { weak_from_this(), folder.getFullPathName(), place, stem, std::move (then) };
    if (! webPosters.grab)
    {
        writePosters (shot, {});
        return;
    }
    // Shared by the grab callback and the timeout: whichever comes first writes the posters, and
    // the other returns, so the continuation runs once. It is a plain bool, so both have to arrive
    // on the message thread, where the timer's does.
    auto taken = std::make_shared<bool> (false);
    webPosters.grab (place, [taken, shot] (juce::Image frame) {
        if (*taken)
            return;
        *taken = true;
        if (auto run = shot.owner.lock())
            run->writePosters (shot, frame);
    });
    juce::Timer::callAfterDelay (frameWaitMs, [taken, shot] {
        if (*taken)
            return;
        *taken = true;
        if (auto run = shot.owner.lock())
            run->writePosters (shot, {});
    });
}

void FaceExport::writePosters (const PosterShot& shot, const juce::Image& frame)
{
    if (shot.owner.expired())
        return;
    const juce::File folder (shot.folderPath);
    const auto area = webPosters.posterArea * 2.0f;
    const auto still = webPosters.stillPicture (shot.place);

    // Visibility is remembered per widget, so one that was hidden already stays hidden afterwards.
    // Both snapshots have to be taken before the restoring loop below.
    std::vector<std::pair<juce::Component*, bool>> hidden;
    for (auto* widget : webPosters.hidden)
        if (widget != nullptr)
        {
            hidden.emplace_back (widget, widget->isVisible());
            widget->setVisible (false);
        }
    const auto photo = console.stage.createComponentSnapshot (console.stage.getLocalBounds(), true, 2.0f);
    // Without a holeMode callback the hole picture is the same as the photo.
    auto hole = photo.createCopy();
    if (webPosters.holeMode)
    {
        webPosters.holeMode (true);
        hole = console.stage.createComponentSnapshot (console.stage.getLocalBounds(), true, 2.0f);
        webPosters.holeMode (false);
    }
    for (auto& [widget, visible] : hidden)
        widget->setVisible (visible);

    // The picture behind shows only where the stage's snapshot is transparent. The black fill
    // makes each pixel opaque, so saveWebp stores these posters without alpha; an invalid picture
    // leaves black in its area.
    auto compose = [&] (const juce::Image& behind) {
        juce::Image poster (juce::Image::ARGB, Console::stageWidth * 2, Console::stageHeight * 2, true);
        juce::Graphics g (poster);
        g.fillAll (juce::Colour (0xff000000u));
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        if (behind.isValid())
            g.drawImage (behind, area, juce::RectanglePlacement::stretchToFit);
        g.drawImageAt (photo, 0, 0);
        return poster;
    };

    if (frame.isValid())
        writeWebpSet (folder, shot.stem, compose (frame), "poster", 70.0f, &webFailures);
    writeWebpSet (folder, shot.stem + "-still", compose (still), "poster", 70.0f, &webFailures);
    {
        // Starts clear and gets no black fill, unlike compose, so the snapshot's transparency
        // reaches the file.
        juce::Image holePoster (juce::Image::ARGB, hole.getWidth(), hole.getHeight(), true);
        juce::Graphics g (holePoster);
        g.drawImageAt (hole, 0, 0);
        writeWebpSet (folder, shot.stem + "-hole", holePoster, "poster", 70.0f, &webFailures);
    }
    // Recorded before the continuation runs, because after the last place that continuation leads
    // to poseNext reading posterResults for places.json.
    posterResults[shot.stem] = frame.isValid();
    if (shot.then)
        shot.then();
}
} // namespace zephyramp::face
