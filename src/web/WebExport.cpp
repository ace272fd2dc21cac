/*
 * Describes the console's face for a web page: it renders artwork into sprites in a folder and
 * builds a tree of juce::var objects with boxes, colours, control values and the channel lineup.
 * exportForWeb drives the work, and the free helpers each return one branch, reading the console
 * through the FaceExport they are given. exportSprite also records the opaque bounds of what it
 * writes, and addPatch the boxes of widgets, so both lists go into the tree after the steps that
 * fill them. The tree is stored in webDocument before control passes to the poster or pose steps.
 */
#include "web/WebExport.h"

#include "panel/Console.h"
#include "panel/Spring.h"
#include "params/ParameterRef.h"
#include "web/WebPictures.h"

#include "processor/ChannelEngine.h"
#include "processor/Channels.h"

#include <cmath>

namespace zephyramp::face
{
namespace
{
using Object = juce::DynamicObject;

// The names the web page reads; fixed here so the description does not follow a renamed choice.
const juce::StringArray reverbNames { "Ambience", "Room", "Hall", "Plate", "Spring", "Modulated" };
// Looked up by position through nameAt, so the order must follow the parameter's indices: 5 gives
// "1/4".
const juce::StringArray divisionNames { "1/1",  "1/2.", "1/2",  "1/2T", "1/4.", "1/4", "1/4T",
                                        "1/8.", "1/8",  "1/8T", "1/16.", "1/16", "1/16T" };

// Widening keeps the float's exact value, so 0.1f is written as about 0.10000000149, not 0.1.
double wide (float v) { return static_cast<double> (v); }

// An empty rectangle still has a position, and a plain union would stretch the result to reach it,
// for instance to the origin for a widget that was not laid out.
juce::Rectangle<float> unite (juce::Rectangle<float> a, juce::Rectangle<float> b)
{
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    return a.getUnion (b);
}

// isVisible is the component's own flag; a hidden parent is not noticed here.
bool hasRoom (const juce::Component* c)
{
    return c != nullptr && c->isVisible() && c->getWidth() > 0 && c->getHeight() > 0;
}

juce::var array (std::initializer_list<juce::var> items)
{
    juce::Array<juce::var> a;
    for (auto& v : items)
        a.add (v);
    return a;
}
} // namespace

// The raw pointer needs no delete: DynamicObject is reference counted and the returned var holds
// it. The other builders here rely on the same rule.
juce::var rectVar (juce::Rectangle<float> r)
{
    auto* o = new Object();
    o->setProperty ("x", wide (r.getX()));
    o->setProperty ("y", wide (r.getY()));
    o->setProperty ("w", wide (r.getWidth()));
    o->setProperty ("h", wide (r.getHeight()));
    return juce::var (o);
}

juce::var pointVar (juce::Point<float> p)
{
    auto* o = new Object();
    o->setProperty ("x", wide (p.x));
    o->setProperty ("y", wide (p.y));
    return juce::var (o);
}

juce::var ringVar (const std::array<float, 3>& pointer)
{
    auto* o = new Object();
    o->setProperty ("inner", wide (pointer[0]));
    o->setProperty ("outer", wide (pointer[1]));
    o->setProperty ("width", wide (pointer[2]));
    return juce::var (o);
}

// Rotates ARGB into the RRGGBBAA order of CSS colours: 0xffd9c8ff becomes "#d9c8ffff". The hex
// text has no leading zeros, so opaque black would come out as "ff" without the padding to eight
// digits. The 64-bit cast keeps a high red from turning the number negative.
juce::String colourText (juce::Colour c)
{
    const auto argb = c.getARGB();
    const auto rgba = (argb << 8) | (argb >> 24);
    return "#" + juce::String::toHexString (static_cast<juce::int64> (rgba)).paddedLeft ('0', 8);
}

juce::var pointsVar (const std::vector<juce::Point<float>>& points)
{
    juce::Array<juce::var> a;
    for (auto p : points)
        a.add (pointVar (p));
    return a;
}

// Runs the spring from rest towards 1 in steps of 1/60 s and returns the time to reach 95 per
// cent. The result is at least one step, and a spring that does not get there stops at about 5 s.
double springRiseSeconds (float stiffness, float damping)
{
    const float dt = 1.0f / 60.0f;
    Spring spring (stiffness, damping);
    spring.target = 1.0f;
    float t = 0.0f;
    do
    {
        spring.step (dt);
        t = t + dt;
    } while (spring.level < 0.95f && t < 5.0f);
    return wide (t);
}

// Rounds to the nearest index, so 4.6 picks entry 5. A non-finite or out-of-range index gives an
// empty name; the finite check comes first because casting such a value to int is undefined.
juce::String nameAt (const juce::StringArray& names, double index)
{
    if (! std::isfinite (index))
        return {};
    const auto i = std::nearbyint (index);
    return i >= 0.0 && i < names.size() ? names[static_cast<int> (i)] : juce::String();
}

// The value is written as given, in the parameter's own units and not clamped. min and max are
// left out when the console has no such parameter, so a reader must cope without them.
juce::var FaceExport::controlVar (const juce::String& id, double value) const
{
    auto* o = new Object();
    o->setProperty ("param", id);
    o->setProperty ("value", value);
    if (auto* p = console.parameter (id))
    {
        const auto& range = p->getNormalisableRange();
        o->setProperty ("min", wide (range.start));
        o->setProperty ("max", wide (range.end));
    }
    return juce::var (o);
}

// A void path means the write failed; such a sprite gets no bounds entry, so spriteBounds lists
// written pictures. webFailures is handed on for the writer to count in.
juce::var FaceExport::exportSprite (const juce::File& folder, const juce::String& name, const juce::Image& image)
{
    auto path = writeSprite (folder, name, image, &webFailures);
    if (! path.isVoid())
        spriteBounds.push_back ({ name, opaqueBounds (image) });
    return path;
}

// Widgets that are null, hidden or without size are skipped, so a patch name may be absent from
// the result.
void FaceExport::addPatch (const juce::String& name, const juce::Component* widget)
{
    if (hasRoom (widget))
        posterPatches.push_back ({ name, widget->getBounds().toFloat() });
}

//==============================================================================
namespace
{
/** What the console's channel view keeps for a parameter on a channel: the live value on the
    playing channel, the channel's saved setting, else its default. */
double channelValue (FaceExport& run, int n, const juce::String& id)
{
    // Dereferenced without a check: lineupVar returns early when there are no channels, and
    // callers must keep to that.
    auto& view = *run.channels();
    if (n == run.console.activeChannel())
        return wide (view.realValue (id));
    const auto node = view.state().getChildWithName (view.lineup.world);
    const auto child = channels::findChannelChild (node, view.keptIndex (n));
    // The property is tested for presence because a missing one would convert to 0 and hide the
    // channel's default.
    if (child.isValid() && child.hasProperty (id))
        return static_cast<double> (child.getProperty (id));
    return wide (view.channelDefaultValue (n, id));
}

double channelValue (FaceExport& run, int n, params::Key key) { return channelValue (run, n, params::idOf (key)); }

// A flag the lineup does not mention counts as present; one that is listed counts from above 0.5.
bool flagPresent (const channels::Lineup& lineup, params::Key key)
{
    const auto name = params::idOf (key);
    for (const auto& flag : lineup.stripDefaults)
        if (flag.id == name)
            return flag.value > 0.5f;
    return true;
}

// Draws the tone's curve as a small line at twice the label's size, so a 60 x 20 label gives a 120
// x 40 sprite, and exports it. The file name joins channel and tone, so tones of different
// channels do not overwrite each other.
juce::var toneIcon (FaceExport& run, const juce::File& folder, int channel, const KeyLayout& layout,
                    const KeyLayout::Tone& tone)
{
    const auto label = tone.label;
    juce::Image image (juce::Image::ARGB, juce::roundToInt (label.getWidth() * 2.0f),
                       juce::roundToInt (label.getHeight() * 2.0f), true);
    if (image.isValid())
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (2.0f));
        // With fewer than two points a flat middle line is drawn instead, which also keeps the n -
        // 1 below from being 0.
        std::vector<float> values = tone.curve;
        if (values.size() < 2)
            values = { 0.5f, 0.5f };
        const float w = std::min (label.getWidth(), 52.0f);
        const float a = layout.toneExtra;
        const float left = label.getWidth() / 2.0f - w / 2.0f, top = label.getHeight() / 2.0f - a / 2.0f;
        juce::Path path;
        const auto n = values.size();
        for (size_t i = 0; i < n; ++i)
        {
            // Spreads the points evenly over w: three values at w = 52 lie at 0, 26 and 52 from
            // the left. y grows downwards, so the value is subtracted and 1 touches the top. The
            // limit keeps wild values inside the strip.
            const juce::Point<float> p (left + static_cast<float> (i) * w / static_cast<float> (n - 1),
                                        top + a - a * juce::jlimit (0.0f, 1.0f, values[i]));
            if (i == 0)
                path.startNewSubPath (p);
            else
                path.lineTo (p);
        }
        g.setColour (run.accent());
        g.strokePath (path, juce::PathStrokeType (1.8042579f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
    return run.exportSprite (folder, "tone-" + juce::String (channel) + "-" + juce::String (tone.tone), image);
}

// Lays out one channel's tone knobs and switch keys. The layout and the switch spots are both
// asked for channel c, so channels other than the playing one can be described without switching
// to them.
juce::var channelFace (FaceExport& run, const juce::File& folder, int c)
{
    auto& console = run.console;
    const auto layout = console.keyLayoutFor (c);
    const auto spots = console.switchSpotsFor (c);
    auto* face = new Object();

    juce::Array<juce::var> tones;
    for (const auto& tone : layout.tones)
    {
        auto* t = new Object();
        t->setProperty ("box", rectVar (tone.box));
        t->setProperty ("label", rectVar (tone.label));
        t->setProperty ("icon", toneIcon (run, folder, c, layout, tone));
        t->setProperty ("text", tone.text);
        t->setProperty ("tone", tone.tone);
        t->setProperty ("param", tone.param);
        tones.add (juce::var (t));
    }
    face->setProperty ("tones", tones);
    face->setProperty ("toneScale", wide (layout.toneScale));

    juce::Array<juce::var> keys;
    // Keys before firstSwitch are not switches and are left out; i stays the index into the full
    // key list because the spots refer to it. A negative firstSwitch starts at 0.
    for (int i = std::max (0, layout.firstSwitch); i < static_cast<int> (layout.keys.size()); ++i)
    {
        const auto& key = layout.keys[static_cast<size_t> (i)];
        auto* k = new Object();
        k->setProperty ("box", rectVar (key.box));
        k->setProperty ("label", rectVar (key.label));
        k->setProperty ("text", key.text);
        const SwitchSpot* spot = nullptr;
        // The search runs on after a match, so the last spot for a button wins. The pointer refers
        // into spots, which must stay unchanged while it is used.
        for (const auto& s : spots)
            if (s.button == i)
                spot = &s;
        // A key takes one of three forms: bound to a control, dark with an explanation, or marked
        // as its own. Controls count from 0 but the parameter names from 1, so control 0 writes
        // "preamp_sel1".
        if (spot != nullptr && spot->control >= 0)
        {
            k->setProperty ("control", spot->label);
            k->setProperty ("param", "preamp_sel" + juce::String (spot->control + 1));
            k->setProperty ("lit", spot->litValue);
            if (spot->offIndex >= 0)
                k->setProperty ("off", spot->offIndex);
        }
        else if (spot != nullptr && spot->dead)
        {
            k->setProperty ("dark", true);
            k->setProperty ("says", spot->text + "  " + run.keyNote());
        }
        else
        {
            k->setProperty ("own", true);
        }
        keys.add (juce::var (k));
    }
    face->setProperty ("keys", keys);
    face->setProperty ("keyScale", wide (layout.keyScale));
    face->setProperty ("frame", layout.frame.getWidth() > 0.0f && layout.frame.getHeight() > 0.0f ? rectVar (layout.frame) : juce::var());
    return juce::var (face);
}

// Builds the channel list, the cabinets and the delay. Without channels it returns an empty
// object, so readers must allow for the keys being absent. It writes the tone sprites as it goes
// through channelFace.
juce::var lineupVar (FaceExport& run, const juce::File& folder)
{
    auto* out = new Object();
    if (run.channels() == nullptr)
        return juce::var (out);
    auto& view = *run.channels();
    const auto& lineup = view.lineup;
    const bool reverb = flagPresent (lineup, params::Key::reverbPresent);
    const bool delay = flagPresent (lineup, params::Key::delayPresent);

    juce::Array<juce::var> list;
    for (int c = 0; c < view.count(); ++c)
    {
        const auto& entry = lineup.channels[static_cast<size_t> (c)];
        auto* ch = new Object();
        ch->setProperty ("name", entry.name);
        ch->setProperty ("pack", entry.modelId);
        auto* held = new Object();
        if (entry.selectorName.has_value())
            held->setProperty (*entry.selectorName, entry.selectorValue);
        ch->setProperty ("held", juce::var (held));
        // Flipping the lowest bit pairs neighbours: 0 with 1, 2 with 3. Without pairing the entry
        // is void.
        ch->setProperty ("pair", lineup.pairChannels ? juce::var (c ^ 1) : juce::var());
        ch->setProperty ("hot", false);
        ch->setProperty ("reverb", nameAt (reverbNames, channelValue (run, c, params::Key::reverbType)));
        // A missing unit gives a mix of 0 even if the channel still has a saved one.
        ch->setProperty ("reverbMix", reverb ? channelValue (run, c, params::Key::reverbMix) : 0.0);
        ch->setProperty ("delayMix", delay ? channelValue (run, c, params::Key::delayMix) : 0.0);
        ch->setProperty ("drive", run.controlVar (params::idOf (params::Key::preampGain), channelValue (run, c, params::Key::preampGain)));

        juce::Array<juce::var> tones;
        const auto labels = view.deviceKnobLabels (c);
        for (int k = 0; k < static_cast<int> (view.toneKnobs (c).size()); ++k)
        {
            const auto id = view.knobParameterId (c, k);
            auto tone = run.controlVar (id, channelValue (run, c, id));
            // The var holds a reference to its object, so adding the name here changes the tone
            // that is appended next.
            tone.getDynamicObject()->setProperty ("name", labels[k]);
            tones.add (tone);
        }
        ch->setProperty ("tones", tones);
        ch->setProperty ("face", channelFace (run, folder, c));

        juce::Array<juce::var> switches;
        for (const auto& row : view.selectorRows (c))
        {
            auto* s = new Object();
            s->setProperty ("name", row.name);
            juce::Array<juce::var> values;
            for (const auto& v : row.values)
                values.add (v);
            s->setProperty ("values", values);
            s->setProperty ("opening", row.chosen);
            // A yes or no here, unlike the channel's own "held", which is an object of selector
            // name and value.
            s->setProperty ("held", row.overridden);
            switches.add (juce::var (s));
        }
        ch->setProperty ("switches", switches);
        list.add (juce::var (ch));
    }
    out->setProperty ("channels", list);

    // The fallback: it stays when cabinet slots are not used, or when the default channel's slot
    // is out of range or has no recipe.
    juce::String cabinet = lineup.defaultIrName;
    juce::Array<juce::var> cabinets;
    if (lineup.usesCabinetSlots)
    {
        for (int i = 0; i < static_cast<int> (lineup.cabinets.size()); ++i)
        {
            auto* o = new Object();
            o->setProperty ("file", lineup.cabinets[static_cast<size_t> (i)].recipeId.value_or (juce::String()));
            o->setProperty ("name", view.cabinetRecipeName (i));
            o->setProperty ("folder", juce::String());
            cabinets.add (juce::var (o));
        }
        // A default channel past the end falls back to the last: 7 with four channels reads
        // channel 3. The lineup needs at least one channel.
        const int d = juce::jlimit (0, view.count() - 1, lineup.defaultChannel);
        const int slot = lineup.channels[static_cast<size_t> (d)].cabinet;
        if (slot >= 0 && slot < static_cast<int> (lineup.cabinets.size()) && lineup.cabinets[static_cast<size_t> (slot)].recipeId.has_value())
            cabinet = *lineup.cabinets[static_cast<size_t> (slot)].recipeId;
    }
    else
    {
        for (const auto& file : view.irs)
        {
            auto* o = new Object();
            o->setProperty ("file", channels::stripNumberPrefix (file));
            o->setProperty ("name", channels::irDisplayName (file));
            o->setProperty ("folder", file.getParentDirectory().getFullPathName());
            cabinets.add (juce::var (o));
        }
    }
    out->setProperty ("cabinet", cabinet);
    out->setProperty ("cabinets", cabinets);
    // At least two steps, even with no cabinet or a single one.
    out->setProperty ("cabSteps", std::max (2, cabinets.size()));

    // The delay is described once for the whole lineup, with the values of channel 0.
    auto* delayObject = new Object();
    delayObject->setProperty ("division", nameAt (divisionNames, channelValue (run, 0, params::Key::delayDiv)));
    delayObject->setProperty ("bpm", channelValue (run, 0, params::Key::delayBpm));
    out->setProperty ("delay", juce::var (delayObject));
    return juce::var (out);
}

// Rings, hand light and most of the ink come from the console's look. The remaining colours and
// sizes are constants here, so a change to the console's own drawing does not reach them.
juce::var lookVar (const Console::WebLook& look)
{
    auto* o = new Object();
    o->setProperty ("drivePointer", ringVar (look.drivePointer));
    o->setProperty ("tonePointer", ringVar (look.tonePointer));
    o->setProperty ("pointerColour", colourText (juce::Colour (0xffd9c8ffu)));
    o->setProperty ("pointerGlow", colourText (juce::Colour (0xff9778ffu)));
    o->setProperty ("handLight", colourText (look.handLight));
    auto* ink = new Object();
    ink->setProperty ("words", colourText (look.ink.words));
    ink->setProperty ("values", colourText (look.ink.values));
    ink->setProperty ("state", colourText (look.ink.state));
    ink->setProperty ("edge", colourText (look.ink.edge));
    ink->setProperty ("shade", colourText (look.ink.shade));
    ink->setProperty ("weight", wide (look.ink.weight));
    ink->setProperty ("leastAlpha", wide (look.ink.leastAlpha));
    ink->setProperty ("edgeDrop", 1.0);
    o->setProperty ("ink", juce::var (ink));
    o->setProperty ("labelLilac", colourText (juce::Colour (0xffc9b8f5u)));
    auto* px = new Object();
    // Each size is the number in its key times 1.6328125: 11 gives 17.9609375. The last one
    // carries single-precision rounding.
    px->setProperty ("px11", 17.9609375);
    px->setProperty ("px13", 21.2265625);
    px->setProperty ("px15", 24.4921875);
    px->setProperty ("px16", 26.125001907348633);
    o->setProperty ("labelPx", juce::var (px));
    o->setProperty ("keyTracking", wide (0.04f));
    auto* tuner = new Object();
    const juce::Colour lilac (0xffb9a6ffu);
    tuner->setProperty ("off", colourText (juce::Colour (0xff9778ffu)));
    tuner->setProperty ("on", colourText (juce::Colour (0xffff8a3du)));
    tuner->setProperty ("note", colourText (juce::Colour (0xffece9f6u)));
    tuner->setProperty ("inTune", colourText (juce::Colour (0xff5fc97au)));
    tuner->setProperty ("idle", colourText (lilac.withAlpha (0.35f)));
    tuner->setProperty ("quiet", colourText (lilac.withAlpha (0.8f)));
    tuner->setProperty ("numbers", colourText (lilac.withAlpha (0.6f)));
    tuner->setProperty ("tick", colourText (juce::Colour (0xff9778ffu)));
    tuner->setProperty ("centreTick", colourText (juce::Colour (0xffff8a3du)));
    tuner->setProperty ("majorTickAlpha", wide (0.9f));
    tuner->setProperty ("minorTickAlpha", wide (0.4f));
    tuner->setProperty ("needleWarmsToOrangeByCents", 25.0);
    o->setProperty ("tuner", juce::var (tuner));
    return juce::var (o);
}

// Takes a pointer and a count so that a single rectangle, such as sliderNames, can be written as a
// list of one.
juce::var rects (const juce::Rectangle<float>* first, size_t count)
{
    juce::Array<juce::var> a;
    for (size_t i = 0; i < count; ++i)
        a.add (rectVar (first[i]));
    return a;
}
} // namespace

//==============================================================================
FaceExport::FaceExport (Console& c) : console (c) {}

channels::Engine* FaceExport::engine() const noexcept { return console.engine; }
channels::Channels* FaceExport::channels() const noexcept { return console.channels; }
const juce::String& FaceExport::keyNote() const noexcept { return console.places.keyNote; }
// Needs console.picture to exist; there is no null check here or where exportForWeb draws the art.
juce::Colour FaceExport::accent() const { return console.picture->accent(); }

// Registers the factory that makes a run for a console. The run must be owned by a shared_ptr,
// because exportForWeb calls weak_from_this for its poster callback.
void FaceExport::install()
{
    installWebExport ([] (Console& c) -> std::shared_ptr<WebExportRun> { return std::make_shared<FaceExport> (c); });
}

// Clears what a former export left, writes the pictures, then fills the description branch by
// branch and starts the posters. The order matters near the end: sprites and patches have to be
// collected before their lists are copied, and the description stored before the next step is
// started.
void FaceExport::exportForWeb (const juce::File& folder)
{
    folder.createDirectory();
    folder.getChildFile ("done.txt").deleteFile(); // a former export's marker must not vouch for this one
    spriteBounds.clear();
    posterResults.clear();
    webFailures = 0;

    // The art is drawn at twice the stage size; the transform scales the coordinates and drawArt
    // is told the same factor, so the two must agree with each other and with cabinScale below.
    juce::Image cabinImage (juce::Image::ARGB, Console::stageWidth * 2, Console::stageHeight * 2, true);
    {
        juce::Graphics g (cabinImage);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.addTransform (juce::AffineTransform::scale (2.0f));
        console.picture->drawArt (g, 2.0f);
    }
    const auto cabinNames = writeWebpSet (folder, "cabin", cabinImage, "cabin", 80.0f, &webFailures);

    for (const auto& [name, image] : console.webPictures)
        if (image != nullptr)
            exportSprite (folder, name, *image);

    const auto& p = console.places;
    auto* face = new Object();
    // Holds the object alive while the raw face pointer is filled below.
    juce::var description (face);
    face->setProperty ("format", "zephyramp-web-face");
    face->setProperty ("schema", 4);
    face->setProperty ("stage", rectVar ({ 0.0f, 0.0f, static_cast<float> (Console::stageWidth), static_cast<float> (Console::stageHeight) }));
    // A name the writer did not return becomes a void value, so the key is still present.
    for (auto key : { "cabin", "cabin1x", "cabinHalf" })
        face->setProperty (key, cabinNames.getProperty (key, {}));
    face->setProperty ("cabinScale", 2.0);
    face->setProperty ("drive", rectVar (p.drive));
    face->setProperty ("keys", pointsVar ({ p.keys.begin(), p.keys.end() }));
    face->setProperty ("keySize", wide (p.keySize));
    face->setProperty ("holes", pointsVar ({ p.holes.begin(), p.holes.end() }));
    face->setProperty ("holeKeySize", wide (p.holeKeySize));
    face->setProperty ("sliders", rects (p.sliders.data(), p.sliders.size()));
    face->setProperty ("sliderNames", rects (&p.sliderNames, 1));
    face->setProperty ("sliderCapAngle", wide (p.sliderCapAngle));
    face->setProperty ("sliderCapLength", wide (p.sliderCapLength));
    face->setProperty ("faderCapLength", wide (p.faderCapLength));
    face->setProperty ("faderCapSquash", wide (p.faderCapSquash));
    face->setProperty ("inMeter", rectVar (p.inMeter));
    face->setProperty ("inFader", rectVar (p.inFader));
    face->setProperty ("outMeter", rectVar (p.outMeter));
    face->setProperty ("outFader", rectVar (p.outFader));
    face->setProperty ("tuner", rectVar (p.tuner));
    face->setProperty ("lamps", rects (p.lamps.data(), p.lamps.size()));
    face->setProperty ("emblemFace", pointsVar (p.emblemFace));
    face->setProperty ("emblemMark", rectVar (p.emblemMark));

    juce::var lit;
    // Without a lit image the entry stays void and no sprite is written.
    if (const auto litImage = console.emblem.litImage (2.0f); litImage.isValid())
    {
        auto* o = new Object();
        o->setProperty ("sprite", exportSprite (folder, "emblem-lit", litImage));
        const auto mark = console.emblem.markArea;
        // Grows the mark by 5 on every side: 100 x 40 becomes 110 x 50. The max keeps an odd
        // negative size from reaching the box.
        auto box = juce::Rectangle<float> (mark.getX() - 5.0f, mark.getY() - 5.0f, std::max (0.0f, mark.getWidth() + 10.0f),
                                           std::max (0.0f, mark.getHeight() + 10.0f));
        const auto& glow = console.emblem.getGlow();
        // Only a glow with some alpha at both centre and corner reaches past the mark, and then
        // the box has to take in the whole emblem face.
        if (! glow.centre.isTransparent() && ! glow.corner.isTransparent())
            box = unite (box, console.emblem.face.getBounds());
        o->setProperty ("box", rectVar (box));
        o->setProperty ("lamp", colourText (console.emblem.getLamp()));
        o->setProperty ("lights", "mark");
        o->setProperty ("stiffness", wide (console.emblem.stiffness()));
        o->setProperty ("damping", wide (console.emblem.damping()));
        // One spring moves the light both ways, so a single measurement serves as rise and fall.
        const auto rise = springRiseSeconds (console.emblem.stiffness(), console.emblem.damping());
        o->setProperty ("riseSeconds", rise);
        o->setProperty ("fallSeconds", rise);
        o->setProperty ("how", "laid over the badge at the light's share, a spring with no overshoot toward 1 under the hand and 0 off it; "
                               "the heron's floor lit through, its walls kept, a bloom past its edges");
        lit = juce::var (o);
    }
    face->setProperty ("emblemLit", lit);
    face->setProperty ("version", rectVar (p.version));
    face->setProperty ("load", rectVar (p.load));
    face->setProperty ("memory", rectVar (p.memory));
    face->setProperty ("preset", rectVar (p.preset));
    face->setProperty ("gateDoor", rectVar (p.gateDoor));
    face->setProperty ("limiterDoor", rectVar (p.limiterDoor));
    face->setProperty ("gateDoorAngle", wide (p.gateDoorAngle));
    face->setProperty ("limiterDoorAngle", wide (p.limiterDoorAngle));
    juce::var dots;
    if (p.meterDots >= 1)
    {
        auto* o = new Object();
        o->setProperty ("count", p.meterDots);
        o->setProperty ("size", wide (p.meterDotSize));
        dots = juce::var (o);
    }
    face->setProperty ("meterDots", dots);
    face->setProperty ("lampDot", wide (p.lampDot));
    face->setProperty ("readingPx", wide (p.readingPx));
    face->setProperty ("readingsFit", p.readingsFit);
    face->setProperty ("tunerStrip", p.tunerStrip);
    // Unlike meterDots, which is written as void, tunerDial is left out altogether when there is
    // no reach.
    if (p.reach > 0.0f)
    {
        auto* o = new Object();
        o->setProperty ("pivot", pointVar (p.pivot));
        o->setProperty ("reach", wide (p.reach));
        o->setProperty ("sweep", wide (p.sweep));
        o->setProperty ("window", rectVar (p.window));
        face->setProperty ("tunerDial", juce::var (o));
    }
    // Exports the tone sprites too, so it has to come before spriteBounds is copied.
    face->setProperty ("lineup", lineupVar (*this, folder));

    auto* boost = new Object();
    boost->setProperty ("param", params::idOf (params::Key::outBoost));
    boost->setProperty ("levels", array ({ -3, 0, 3, 6, 9 }));
    auto* boostParameter = console.parameter (params::Key::outBoost);
    // The parameter keeps its default normalised to 0..1, so it is converted back to its own
    // units; 3 stands in when the console has no such parameter.
    boost->setProperty ("default", boostParameter != nullptr ? wide (boostParameter->convertFrom0to1 (boostParameter->getDefaultValue())) : 3.0);
    face->setProperty ("boostLevel", juce::var (boost));
    face->setProperty ("look", lookVar (console.webLook));

    // Reset before the extras run, because posterArea is read after them and an old value would
    // start the poster route.
    webPosters = {};

    posterPatches.clear();
    {
        auto history = console.picture->historyArea().toFloat();
        std::vector<const juce::Component*> holes { console.undoKey.get(), console.redoKey.get() };
        for (auto& key : console.registerKeys)
            holes.push_back (key.get());
        // Widens the history area to take in the undo, redo and register keys. Keys that were not
        // created are null here, and hasRoom filters them out with the hidden ones.
        for (auto* key : holes)
            if (hasRoom (key))
                history = unite (history, key->getBounds().toFloat());
        posterPatches.push_back ({ "history", history });
    }
    addPatch ("tuner", &console.tunerFace);
    addPatch ("gate", &console.gateCaption);
    addPatch ("limiter", &console.limiterCaption);
    addPatch ("version", &console.versionCaption);
    addPatch ("preset", &console.presetCaption);
    addPatch ("load", &console.loadCaption);
    addPatch ("memory", &console.memoryCaption);

    auto* world = new Object();
    juce::var worldVar (world);
    // The underwater world gets the first turn; the console's own extras run when it returns
    // false. Both write into the same face and world objects.
    if (! underwaterExtras (*this, console, folder, *face, *world))
        console.webExtras (folder, *face, *world);
    face->setProperty ("world", worldVar);

    const bool posters = webPosters.posterArea.getWidth() > 0.0f && webPosters.posterArea.getHeight() > 0.0f;
    // Void entries put the poster keys into the description before any poster is taken.
    if (posters)
        for (auto key : { "poster", "poster1x", "posterHalf", "posterStill", "posterHole", "posterWindow" })
            face->setProperty (key, {});
    face->setProperty ("posters", juce::Array<juce::var>());

    juce::Array<juce::var> patches;
    // Each patch is a rectangle object with its name added beside x, y, w and h.
    for (const auto& patch : posterPatches)
    {
        auto entry = rectVar (patch.box);
        entry.getDynamicObject()->setProperty ("name", patch.name);
        patches.add (entry);
    }
    face->setProperty ("posterPatches", patches);
    auto* bounds = new Object();
    // Keyed by sprite name, so if a name was exported twice the later bounds replace the earlier
    // ones.
    for (const auto& sprite : spriteBounds)
        bounds->setProperty (sprite.name, rectVar (sprite.box));
    face->setProperty ("spriteBounds", juce::var (bounds));

    // Copying a var that holds an object shares the object, so later changes through webDocument
    // reach this same tree.
    webDocument = description;

    // The callback holds a weak reference and its own copy of the folder, so a pending poster does
    // not keep the run alive. If the run is gone by then, the chain ends quietly; otherwise the
    // poses start at 0, as they do at once without posters.
    if (posters)
        shootPoster (folder, webPosters.posterPlace, "poster", [self = weak_from_this(), folder] {
            if (auto run = self.lock())
                run->poseNext (folder, 0);
        });
    else
        poseNext (folder, 0);
}
} // namespace zephyramp::face
