// The developer web export of the product face without OpenGL: the description's keys and values,
// every file it names, the poster sequence over the channels (still posters only, no frame can be
// had) and the user's channel afterwards; and the environment variable, which only a build with
// the export installed reads.
#include "FaceFixture.h"

#include "panel/ConsoleProbe.h"
#include "processor/Channels.h"
#include "web/WebExport.h"

#include <testkit/JuceTest.h>
#include <webp/decode.h>

namespace facetests
{
namespace
{
// Text that does not parse gives a var that is no object, which is why callers check isObject
// before they look up keys.
juce::var readJson (const juce::File& file) { return juce::JSON::parse (file.loadFileAsString()); }

// Properties come back in the order they were added, so the result can be compared for order as
// well as content. Anything but an object gives an empty list.
juce::StringArray keysOf (const juce::var& v)
{
    juce::StringArray keys;
    if (auto* o = v.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.add (p.name.toString());
    return keys;
}

// Reads the picture's size from the WebP header without unpacking its pixels. A file that cannot
// be loaded returns false before the header is looked at, and w and h keep their values.
bool decodes (const juce::File& file, int& w, int& h)
{
    juce::MemoryBlock bytes;
    return file.loadFileAsData (bytes) && WebPGetInfo (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize(), &w, &h) != 0;
}

/** Every string ending in ".webp" below v, with the key path it sits at. */
void webpNames (const juce::var& v, const juce::String& at, std::vector<std::pair<juce::String, juce::String>>& out)
{
    // The path grows on the way down, for example "/posters[2]/poster" for a name inside the third
    // poster. The file test relies on this form to recognise "/stills[0]".
    if (v.isString() && v.toString().endsWith (".webp"))
        out.emplace_back (at, v.toString());
    else if (auto* o = v.getDynamicObject())
        for (const auto& p : o->getProperties())
            webpNames (p.value, at + "/" + p.name.toString(), out);
    else if (auto* a = v.getArray())
        for (int i = 0; i < a->size(); ++i)
            webpNames (a->getReference (i), at + "[" + juce::String (i) + "]", out);
}

// Gives "x y w h" for a one-line comparison. Going through double makes 1672 and 1672.0 print
// alike, so this checks the values and not how the numbers were typed.
juce::String rectText (const juce::var& r)
{
    return juce::String ((double) r["x"]) + " " + juce::String ((double) r["y"]) + " " + juce::String ((double) r["w"]) + " "
           + juce::String ((double) r["h"]);
}

// The order of the members matters: folder is initialised from dir. Building a juce::File creates
// nothing on disk, so the web folder is left for the export to make.
struct Exported
{
    mbtest::TempDir dir;
    juce::File folder { juce::String (dir.path().string()) + "/web" };
    juce::var doc;
};

/** Runs the export of a face until done.txt appears (the encoder's slowest method makes a shot
    take seconds). */
void runExport (FaceFixture& f, Exported& out)
{
    // Installing comes first, because a face without an installed export ignores exportForWeb, as
    // the last test of the suite shows.
    face::FaceExport::install();
    f.face->exportForWeb (out.folder);
    // Messages are handled while waiting, since a plain sleep would hold up work that runs on this
    // thread. The description is read straight afterwards, so it has to be complete by the time
    // the mark appears.
    ASSERT_TRUE (mbtest::drainUntil ([&] { return out.folder.getChildFile ("done.txt").existsAsFile(); }, 240000));
    out.doc = readJson (out.folder.getChildFile ("places.json"));
    ASSERT_TRUE (out.doc.isObject());
}

/** One export shared by the suite: the face with the user on channel 1. */
class ProductFaceWebExport : public ::testing::Test
{
protected:
    // The export takes seconds, so the tests share one run and only read from it. The channel is
    // chosen beforehand to give the export a user's setting to restore.
    static void SetUpTestSuite()
    {
        face = new FaceFixture();
        face->face->selectChannel (1);
        exported = new Exported();
        runExport (*face, *exported);
    }
    // Both objects go when the suite ends instead of at process exit, and the null pointers keep a
    // stale one from being used.
    static void TearDownTestSuite()
    {
        delete exported;
        delete face;
        exported = nullptr;
        face = nullptr;
    }
    static FaceFixture* face;
    static Exported* exported;
};
FaceFixture* ProductFaceWebExport::face = nullptr;
Exported* ProductFaceWebExport::exported = nullptr;
} // namespace

TEST_F (ProductFaceWebExport, DescriptionKeysInOrder)
{
    // A failed ASSERT in runExport leaves only that helper, not the tests that follow, so each
    // test checks the shared document again before using it.
    ASSERT_TRUE (exported->doc.isObject());
    auto& e = *exported;
    // The order is part of what is checked. A key that is added, dropped or moved in the export
    // must be changed here too.
    const juce::StringArray top { "format", "schema", "stage", "cabin", "cabin1x", "cabinHalf", "cabinScale", "drive", "keys", "keySize",
                                  "holes", "holeKeySize", "sliders", "sliderNames", "sliderCapAngle", "sliderCapLength", "faderCapLength",
                                  "faderCapSquash", "inMeter", "inFader", "outMeter", "outFader", "tuner", "lamps", "emblemFace",
                                  "emblemMark", "emblemLit", "version", "load", "memory", "preset", "gateDoor", "limiterDoor",
                                  "gateDoorAngle", "limiterDoorAngle", "meterDots", "lampDot", "readingPx", "readingsFit", "tunerStrip",
                                  "lineup", "boostLevel", "look", "window", "stills", "world", "poster", "poster1x", "posterHalf",
                                  "posterStill", "posterHole", "posterWindow", "posters", "posterPatches", "spriteBounds" };
    EXPECT_EQ (keysOf (e.doc).joinIntoString (","), top.joinIntoString (","));
    EXPECT_EQ (keysOf (e.doc["world"]).joinIntoString (","),
               "dome,gears,channelGears,lever,knobs,rings,knobNameY,columns,switches,squeeze,cabinetScreen,readings,readingPx");
    EXPECT_EQ (keysOf (e.doc["lineup"]).joinIntoString (","), "channels,cabinet,cabinets,cabSteps,delay");
    EXPECT_EQ (keysOf (e.doc["look"]).joinIntoString (","),
               "drivePointer,tonePointer,pointerColour,pointerGlow,handLight,ink,labelLilac,labelPx,keyTracking,tuner");

    // The text as written: CR LF, the framework's numbers.
    const auto text = e.folder.getChildFile ("places.json").loadFileAsString();
    // With the CR LF pairs taken out, any CR or LF still left would be a lone one, so this fails
    // on mixed line endings.
    EXPECT_FALSE (text.replace ("\r\n", "").containsAnyOf ("\r\n"));
    EXPECT_TRUE (text.contains ("\"schema\": 4,\r\n"));
    EXPECT_TRUE (text.contains ("\"w\": 1672.0,\r\n"));
    // The value is the float 0.04 widened to double and printed in full. Integers such as the
    // schema have no decimal point, while whole floating-point numbers keep theirs, as 1672.0
    // does.
    EXPECT_TRUE (text.contains ("\"keyTracking\": 0.03999999910593033,"));
}

TEST_F (ProductFaceWebExport, ValuesOfTheFace)
{
    ASSERT_TRUE (exported->doc.isObject());
    auto& e = *exported;
    auto& f = *face;
    const auto& d = e.doc;

    // Both sides are vars so that one table can hold strings, integers, fractions and booleans.
    struct Case { juce::var got; juce::var want; const char* what; };
    const auto& world = d["world"];
    const auto& lever = world["lever"];
    const auto& lowCut = world["switches"][0];
    const auto& highCut = world["switches"][1];
    // Long fractions are single-precision values seen as doubles: 0.9f appears as
    // 0.8999999761581421. They are compared digit for digit, so rounding them here would break the
    // match. Rectangles read x, y, width, height.
    const Case cases[] = {
        { d["format"], "zephyramp-web-face", "format" },
        { d["schema"], 4, "schema" },
        { rectText (d["stage"]), "0 0 1672 941", "stage" },
        { d["cabin"], "cabin.webp", "cabin" },
        { d["cabinHalf"], "cabin@half.webp", "cabinHalf" },
        { d["cabinScale"], 2.0, "cabinScale" },
        { rectText (d["window"]), "0 0 1672 941", "window" },
        { d["stills"][0], "still.webp", "stills" },
        { d["meterDots"]["count"], 10, "meterDots.count" },
        { d["boostLevel"]["param"], "out_boost", "boostLevel.param" },
        { d["look"]["pointerGlow"], "#9778ffff", "pointerGlow" },
        { d["look"]["tuner"]["idle"], "#b9a6ff59", "tuner.idle" },
        { d["look"]["tuner"]["majorTickAlpha"], 0.8999999761581421, "majorTickAlpha" },
        { d["emblemLit"]["riseSeconds"], 0.3500000834465027, "riseSeconds" },
        { d["emblemLit"]["sprite"], "sprites/emblem-lit.webp", "emblemLit.sprite" },
        { world["gears"], 3, "gears" },
        { world["knobNameY"], 778, "knobNameY" },
        { world["rings"]["inset"], 3.5, "rings.inset" },
        { world["readingPx"], 21.2265625, "readingPx" },
        { rectText (lever["box"]), "188 797 104 122", "lever.box" },
        { lever["slotX"], 214.0, "lever.slotX" },
        { lever["stops"][0], 844.2000122070312, "lever.stops[0]" },
        { lever["stops"][1], 872.9000244140625, "lever.stops[1]" },
        { lever["stops"][2], 901.5, "lever.stops[2]" },
        { lever["stops"].size(), 3, "lever.stops" },
        { lever["names"][0]["name"], "CLEAN", "lever.names[0]" },
        { lever["names"][2]["name"], "DRIVE", "lever.names[2]" },
        { lowCut["id"], "lowCut", "lowCut" },
        { rectText (lowCut["box"]), "1274 840 160 34", "lowCut.box" },
        { rectText (lowCut["slot"]), "1328 843 52 28", "lowCut.slot" },
        { lowCut["wordsY"], 840.0, "lowCut.wordsY" },
        { lowCut["wordRoom"], 48.0, "lowCut.wordRoom" },
        { lowCut["words"][0], "5 STR", "lowCut.words[0]" },
        { lowCut["param"], "bass_hpf", "lowCut.param" },
        { highCut["words"][1], "SLAP", "highCut.words[1]" },
        { highCut["param"], "bass_lpf", "highCut.param" },
        { world["squeeze"]["slot"]["y"], 810.5499877929688, "squeeze.slot.y" },
        { world["squeeze"]["rangeDb"], 24, "squeeze.rangeDb" },
        { world["squeeze"]["across"], false, "squeeze.across" },
        { world["readings"].size(), 11, "readings" },
        { world["readings"][0]["id"], "drive", "readings[0]" },
        { world["readings"][10]["id"], "comp", "readings[10]" },
        { world["columns"][0]["param"], "comp_threshold", "columns[0]" },
        { world["columns"][4]["id"], "reverb", "columns[4]" },
        { world["columns"][1]["capLength"], 16, "columns[1].capLength" },
        { d["lineup"]["channels"].size(), face::ConsoleProbe::channels (*f.face)->count(), "lineup.channels" },
        { d["posters"].size(), face::ConsoleProbe::channels (*f.face)->count(), "posters" },
        { d["posterWindow"], "still: the still the app ships, as its STILL mode shows it", "posterWindow" },
        { d["posterPatches"][0]["name"], "history", "posterPatches[0]" },
    };
    // Comparing the JSON text makes the kind of number count: 4 and 4.0 would be equal as vars but
    // are written differently. The scale must therefore be 2.0 and the schema 4.
    for (const auto& c : cases)
        EXPECT_EQ (juce::JSON::toString (c.got, true), juce::JSON::toString (c.want, true)) << c.what;

    // The anchors are the labels' centres; each label (at most 39 units wide) starts at x 247.
    for (int i = 0; i < lever["names"].size(); ++i)
        EXPECT_EQ ((double) lever["names"][i]["at"]["x"], 247.0 + 39.0 / 2.0) << "lever name " << i;
    EXPECT_FALSE (d.getDynamicObject()->hasProperty ("tunerDial")) << "no dial reach on this face";

    // Without a frame every place names its still posters.
    for (int n = 0; n < d["posters"].size(); ++n)
        EXPECT_EQ (d["posters"][n]["poster"].toString(), "poster-" + juce::String (n) + "-still.webp");
    // The description's own poster falls back to a still in the same way as those of the single
    // places.
    EXPECT_EQ (d["poster"].toString(), "poster-still.webp");

    // Every tone key names its icon sprite, which has its opaque bounds.
    const auto& channels = d["lineup"]["channels"];
    // Counts the visits, because the loops below would pass without checking anything if there
    // were no channels or no tones.
    int icons = 0;
    for (int c = 0; c < channels.size(); ++c)
        for (int t = 0; t < channels[c]["face"]["tones"].size(); ++t)
        {
            const auto icon = channels[c]["face"]["tones"][t]["icon"].toString();
            EXPECT_TRUE (icon.startsWith ("sprites/tone-" + juce::String (c) + "-")) << icon;
            // The bounds are keyed by the bare sprite name, so the folder and the extension are
            // cut off: "sprites/tone-0-x.webp" is looked up as "tone-0-x".
            EXPECT_TRUE (d["spriteBounds"].getDynamicObject()->hasProperty (icon.fromFirstOccurrenceOf ("/", false, false).upToLastOccurrenceOf (".", false, false)));
            ++icons;
        }
    EXPECT_GT (icons, 0);
}

TEST_F (ProductFaceWebExport, EveryNamedFileDecodesAndTheChannelComesBack)
{
    ASSERT_TRUE (exported->doc.isObject());
    auto& e = *exported;
    auto& f = *face;
    EXPECT_EQ (f.face->activeChannel(), 1) << "the user's channel is back after the places";
    // The lever counts its detents from 1 and the channels count from 0, so channel 1 belongs to
    // detent 2. Checking both shows that the lever came back along with the channel.
    EXPECT_EQ (f.face->lever.getDetent(), 2);

    std::vector<std::pair<juce::String, juce::String>> names;
    webpNames (e.doc, {}, names);
    // Guards the loop below: a walk that found few or no names would otherwise pass with hardly a
    // file looked at.
    EXPECT_GT (names.size(), 30u);
    for (const auto& [at, name] : names)
    {
        if (at == "/stills[0]")
            continue; // still.webp is the first live frame; none can be had without OpenGL
        int w = 0, h = 0;
        EXPECT_TRUE (decodes (e.folder.getChildFile (name), w, h)) << at << ": " << name;
        if (name.endsWith ("@half.webp") && (name.startsWith ("poster") || name.startsWith ("cabin")))
        {
            // Half of 1672 x 941 is 836 x 470.5, and the odd half row is dropped.
            EXPECT_EQ (w, 836) << name;
            EXPECT_EQ (h, 470) << name;
        }
    }
    EXPECT_FALSE (e.folder.getChildFile ("still.webp").exists());
    EXPECT_EQ (e.folder.getChildFile ("done.txt").loadFileAsString(), "done");
}

TEST (ProductFaceWebExportFailures, AFolderThatCannotBeWrittenLeavesNoDoneMark)
{
    FaceFixture f;
    mbtest::TempDir dir;
    // A plain file stands where the parent folder would have to be, so no folder can be created
    // below it. This works whatever rights the test's user has.
    const juce::File blocker (juce::String (dir.path().string()) + "/blocker");
    ASSERT_TRUE (blocker.replaceWithText ("in the way"));
    const auto folder = blocker.getChildFile ("web");
    face::FaceExport::install();
    f.face->exportForWeb (folder);
    // The face holds its run through the general interface; the shot and failure counts belong to
    // the concrete export, hence the cast and the null check.
    auto* run = dynamic_cast<face::FaceExport*> (face::ConsoleProbe::webRun (*f.face));
    ASSERT_NE (run, nullptr);
    // The run takes one shot for each channel and one more. The wait goes by this count because
    // the usual end mark is not expected to appear.
    const auto shots = static_cast<size_t> (face::ConsoleProbe::channels (*f.face)->count() + 1);
    ASSERT_TRUE (mbtest::drainUntil ([&] { return run->shots() == shots; }, 240000));
    // Leaves time for anything still queued after the last shot, so that a late write would be
    // caught by the checks below.
    mbtest::drainMessages (200);
    EXPECT_GT (run->failures(), 0);
    EXPECT_FALSE (folder.getChildFile ("done.txt").exists());
    EXPECT_FALSE (folder.getChildFile ("places.json").exists());
}

TEST (ProductFaceWebExportFailures, DestroyedFaceWritesNothingMore)
{
    // Declared outside the inner block so that the folder outlives the face and can be inspected
    // afterwards.
    mbtest::TempDir dir;
    const juce::File folder (juce::String (dir.path().string()) + "/web");
    {
        FaceFixture f;
        face::FaceExport::install();
        f.face->exportForWeb (folder);
        // Long enough for the export to begin, but too short for it to finish before the face is
        // destroyed at the end of the block.
        mbtest::drainMessages (200);
    }
    // Work begun before the destruction gets time to end here. A leftover callback that still
    // wrote to the folder would show in the checks below.
    mbtest::drainMessages (4000);
    // Proves that the export had started; without it, the two missing files could simply mean that
    // nothing ran.
    EXPECT_TRUE (folder.getChildFile ("cabin.webp").existsAsFile());
    EXPECT_FALSE (folder.getChildFile ("places.json").exists());
    EXPECT_FALSE (folder.getChildFile ("done.txt").exists());
}

/** Stands in for the export: keeps the folder each run was started with. */
struct FolderKept final : face::WebExportRun
{
    // Static because the face receives its own instance from make and the test never holds it. The
    // list lasts as long as the process, so the test clears it before use.
    static inline std::vector<juce::File> folders;
    void exportForWeb (const juce::File& folder) override { folders.push_back (folder); }
    static std::shared_ptr<face::WebExportRun> make (face::Console&) { return std::make_shared<FolderKept>(); }
};

TEST (ProductFaceWebExportFailures, TheVariableWorksOnlyWithTheExportInstalled)
{
    mbtest::TempDir dir;
    const std::string folder = dir.path().string() + "/from-env";
    // Set before either face is built and kept for both halves, so the installed export is the
    // only thing that differs between them.
    ScopedEnv env ("ZEPHYRAMP_WEB_EXPORT", folder);
    FolderKept::folders.clear();
    {
        face::installWebExport (nullptr);
        FaceFixture f;
        // Three times the wait of the second half, in which a run is seen to start, so finding no
        // folder here is not just a matter of checking too early.
        mbtest::drainMessages (1500);
        // Asks directly as well: with no export installed, the explicit call must also leave the
        // disk untouched.
        f.face->exportForWeb (juce::File (folder));
        EXPECT_FALSE (juce::File (folder).exists()) << "a shipping build never reads the variable";
    }
    {
        face::installWebExport (&FolderKept::make);
        FaceFixture f;
        // The run is started after the face is built, so messages have to be handled before the
        // folder is recorded.
        mbtest::drainMessages (500);
        face::FaceExport::install();
    }
    // The count is asserted before the first entry is read, and it also catches a face that starts
    // the export twice.
    ASSERT_EQ (FolderKept::folders.size(), 1u) << "the developer build exports once, after the face is built";
    EXPECT_EQ (FolderKept::folders[0], juce::File (folder));
}
} // namespace facetests
