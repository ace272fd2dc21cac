// The product face's share of the developer web export: the layout of its own widgets for the
// web page, and the poster rig that photographs every channel with the scene's first frame
// behind the glass.
#include "web/WebExport.h"

#include "params/ParameterRef.h"
#include "processor/ChannelEngine.h"
#include "processor/Channels.h"
#include "underwater/FaceSettings.h"
#include "underwater/UnderwaterDrive.h"
#include "underwater/UnderwaterEditor.h"
#include "web/WebPictures.h"

namespace zephyramp::face
{
namespace
{
using underwater::UnderwaterEditor;
using underwater::leverNames;
using Object = juce::DynamicObject;
using Box = juce::Rectangle<float>;

// The editor's layout constants the web page needs (the editor places its widgets from them).
const Box stageBox { 0, 0, 1672, 941 };
// The index is shared: stops[i], leverNames[i] and anchors[i] belong to one lever position.
// leverVar leaves out entry 0, so the page gets only 844.2, 872.9 and 901.5.
const std::vector<float> stops { 815.5f, 844.2f, 872.9f, 901.5f };
const Box squeezeSlot { 349, 810.55f, 14, 78.5f };
// Twice the stage in both directions (2 x 1672, 2 x 941), so the frame keeps the stage's
// proportions. A change to stageBox needs the matching change here.
constexpr int frameWidth = 3344, frameHeight = 1882;

double wide (float v) { return static_cast<double> (v); }

// The bounds are whole numbers, relative to the widget's direct parent and with its transform
// applied. A widget moved into a nested container would report its place within that container.
juce::var boxOf (const juce::Component& c) { return face::rectVar (c.getBoundsInParent().toFloat()); }

// The items must be plain ASCII, as juce::String reads a const char* that way.
juce::var strings (std::initializer_list<const char*> items)
{
    juce::Array<juce::var> a;
    for (auto* s : items)
        a.add (juce::String (s));
    return a;
}

// Builds two parallel lists, stops and names, by walking the lever positions from index 1.
// leverNames must therefore reach at least as far as the stops array.
juce::var leverVar (const harrow::ChannelLever& lever)
{
    // The bare pointer gets its owner when juce::var wraps it at the return; from then on it is
    // reference counted. The other objects built here follow the same pattern.
    auto* o = new Object();
    o->setProperty ("box", boxOf (lever));
    o->setProperty ("slotX", 214.0);
    juce::Array<juce::var> stopList, names;
    // The anchors are worked out from all four stops, the skipped one included, so that index i
    // below means the same position in each array.
    const auto anchors = harrow::labelAnchorsFor (lever.names, stops);
    for (size_t i = 1; i < stops.size(); ++i)
    {
        stopList.add (wide (stops[i]));
        auto* name = new Object();
        name->setProperty ("name", juce::String (leverNames[i]));
        // A position without an anchor still gets its entry, with a void value that JSON writes as
        // null, so names stays as long as stops.
        name->setProperty ("at", i < anchors.size() ? face::pointVar (anchors[i]) : juce::var());
        names.add (juce::var (name));
    }
    o->setProperty ("stops", stopList);
    o->setProperty ("names", names);
    o->setProperty ("capWidth", 44.0);
    o->setProperty ("capHeight", 28.0);
    o->setProperty ("does", "the channel: place i is channel i (the lineup's), its gear i + 1");
    return juce::var (o);
}

// travel and reading are descriptive text for the page's author; nothing here computes a position
// from them.
juce::var columnVar (const char* id, const char* name, const face::ColumnFader& fader, params::Key param,
                     const char* travel, const char* reading)
{
    auto* o = new Object();
    o->setProperty ("id", id);
    o->setProperty ("name", name);
    o->setProperty ("box", boxOf (fader));
    o->setProperty ("sprite", "fader-cap");
    o->setProperty ("capLength", 16);
    o->setProperty ("param", params::idOf (param));
    o->setProperty ("travel", travel);
    o->setProperty ("reading", reading);
    return juce::var (o);
}

juce::var switchVar (const char* id, const harrow::SlideSwitch& s, juce::var words, params::Key param)
{
    const auto box = s.getBoundsInParent().toFloat();
    auto* o = new Object();
    o->setProperty ("id", id);
    o->setProperty ("box", face::rectVar (box));
    // The track is in the switch's own coordinates, so the box's position is added to bring it
    // into the parent's, as for wordsY below. wordRoom is a width and needs no offset.
    o->setProperty ("slot", face::rectVar (s.track + box.getPosition()));
    o->setProperty ("wordsY", wide (box.getY() + s.labelTop));
    o->setProperty ("wordRoom", wide (s.labelWidth));
    o->setProperty ("words", words);
    o->setProperty ("param", params::idOf (param));
    juce::Array<juce::var> values { 0, 1 };
    o->setProperty ("values", values);
    return juce::var (o);
}
} // namespace

// Fills the description at once, but only sets up the poster rig, whose functions run later. pose
// and restore hold the editor and the run by reference, so both must still exist when they are
// called.
bool underwaterExtras (FaceExport& run, Console& console, const juce::File& folder, juce::DynamicObject& description,
                       juce::DynamicObject& world)
{
    auto* editor = dynamic_cast<UnderwaterEditor*> (&console);
    if (editor == nullptr)
        return false;
    auto& e = *editor;
    const auto* channels = run.channels();
    // Without a channel view the count is 0, and so is the rig's placeCount.
    const int gears = channels != nullptr ? channels->count() : 0;
    world.setProperty ("dome", face::rectVar (stageBox));
    world.setProperty ("gears", gears);
    // Written by hand, like the lever's three stops, whereas gears follows the lineup's count; a
    // change of lineup has to be carried over here.
    world.setProperty ("channelGears", juce::Array<juce::var> { 1, 2, 3 });
    world.setProperty ("lever", leverVar (e.lever));
    world.setProperty ("knobs", juce::Array<juce::var>());
    {
        auto* rings = new Object();
        rings->setProperty ("inset", 3.5);
        rings->setProperty ("width", 2.5);
        rings->setProperty ("driveWidth", 3);
        rings->setProperty ("sockets", strings ({ "drive", "tones" }));
        world.setProperty ("rings", juce::var (rings));
    }
    world.setProperty ("knobNameY", 778);

    const auto valueTravel = "the value, 0..1, bottom to top";
    // COMP's travel is inverted by its negative divisor: -24 dB / -48 dB = 0.5, half way up.
    // REVERB's value is scaled by 100, so 30 stands at 0.3, where the other three use the value as
    // it is.
    world.setProperty ("columns", juce::Array<juce::var> {
        columnVar ("comp", "COMP", e.compFader, params::Key::compThreshold, "travel = threshold / -48 dB: 0 dB at the foot, -48 dB at the head", "whole dB"),
        columnVar ("blend", "BLEND", e.blendFader, params::Key::ampBlendWet, valueTravel, "percent"),
        columnVar ("octave", "OCTAVE", e.octaveFader, params::Key::octave, valueTravel, "percent"),
        columnVar ("chorus", "CHORUS", e.chorusFader, params::Key::chorus, valueTravel, "percent"),
        columnVar ("reverb", "REVERB", e.reverbFader, params::Key::reverbMix, "the value / 100, bottom to top", "percent") });
    world.setProperty ("switches", juce::Array<juce::var> {
        switchVar ("lowCut", e.stringsSwitch, strings ({ "5 STR", "4 STR" }), params::Key::bassHpf),
        switchVar ("highCut", e.touchSwitch, strings ({ "FINGERS", "SLAP" }), params::Key::bassLpf) });
    {
        auto* o = new Object();
        o->setProperty ("box", boxOf (e.squeeze));
        o->setProperty ("slot", face::rectVar (squeezeSlot));
        o->setProperty ("across", false);
        o->setProperty ("rangeDb", 24);
        o->setProperty ("reads", "COMP's gain reduction in dB (AmpProcessor::compGrDb)");
        world.setProperty ("squeeze", juce::var (o));
    }
    {
        auto* o = new Object();
        o->setProperty ("box", boxOf (e.cabinetScreen));
        o->setProperty ("shows", "the playing cabinet's name, a list on a click");
        world.setProperty ("cabinetScreen", juce::var (o));
    }
    {
        // Rows pair with e.readouts by position alone, so reordering either one mislabels the
        // boxes.
        static const std::array<std::pair<const char*, const char*>, 11> rows { {
            { "drive", "the dial, 0.0..10.0" }, { "blend", "percent: 30%" }, { "in", "dB, a tenth: +1.5 dB, 0.0 dB" },
            { "out", "dB, a tenth" }, { "octave", "percent" }, { "chorus", "percent" }, { "reverb", "percent" },
            { "tone0", "dB, a tenth" }, { "tone1", "dB, a tenth" }, { "tone2", "dB, a tenth" }, { "comp", "whole dB: -24 dB" } } };
        juce::Array<juce::var> list;
        // The shorter list ends the loop: a readout without a row, or a row without a readout, is
        // left out silently.
        for (size_t k = 0; k < e.readouts.size() && k < rows.size(); ++k)
        {
            auto* o = new Object();
            o->setProperty ("id", rows[k].first);
            o->setProperty ("box", boxOf (*e.readouts[k]));
            o->setProperty ("format", rows[k].second);
            list.add (juce::var (o));
        }
        world.setProperty ("readings", list);
    }
    world.setProperty ("readingPx", 21.2265625);

    description.setProperty ("window", face::rectVar (stageBox));
    description.setProperty ("stills", strings ({ "still.webp" }));

    auto& rig = run.webPosters;
    rig.placeCount = gears;
    rig.posterPlace = e.activeChannel();
    rig.pose = [&e, &run] (int n) {
        e.endTapTempo();
        // The switch comes before refreshChannel, so the face is refreshed with the new channel
        // already chosen.
        run.engine()->switchChannel (n);
        e.refreshChannel();
    };
    // The first frame the export gets is the still of every place.
    auto still = std::make_shared<juce::Image>();
    // The run owns this function through its rig, so a shared pointer to itself would keep it
    // alive for good; hence the weak one. The place number is ignored: the frame is made for
    // whatever state pose left.
    rig.grab = [&e, still, folder, self = run.weak_from_this()] (int, std::function<void (juce::Image)> done) {
        e.windscreen->firstFrame (underwater::makeScene(), frameWidth, frameHeight, [still, folder, self, done] (juce::Image image) {
            if (image.isValid() && ! still->isValid())
            {
                *still = image;
                // Reached once, for the first valid frame. A failed save is counted if the run
                // still exists, but not tried again, since the still is already held.
                if (! saveWebp (folder.getChildFile ("still.webp"), image, 70.0f))
                    if (auto r = self.lock())
                        ++r->webFailures;
            }
            // Called for an invalid image too, so the caller's sequence hears back and must check
            // the image itself.
            done (image);
        });
    };
    rig.liveText = "the sea's first frame for the channel, behind the glass alone: the bathyscaphe on the GPU from its world's "
                   "start, in the channel's gear, settled, nothing stepped (t = 0); the top poster is the channel the app opens at";
    // Gives an invalid image until grab has delivered its first valid frame.
    rig.stillPicture = [still] (int) { return *still; };
    rig.posterArea = stageBox;
    rig.hidden = { e.windscreen.get() };
    // The places switch channels; the user's comes back when they are done.
    rig.restore = [&e, &rig, channels, user = e.activeChannel()] {
        // user was captured when the rig was set up, before any pose; activeChannel is read again
        // now. If the user had channel 0 and the places ended on 2, pose (0) runs; if the user had
        // 2, nothing is switched.
        if (channels != nullptr && user >= 0 && user < channels->count() && user != e.activeChannel())
            rig.pose (user);
    };
    return true;
}
} // namespace zephyramp::face
