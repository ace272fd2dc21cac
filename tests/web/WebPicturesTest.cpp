// The web export's picture files and description helpers: the WebP writer's limits, alpha and
// quality, the downscale steps, the picture sets, safe names, and the JSON text.
#include "web/WebExport.h"
#include "web/WebPictures.h"

#include "testkit/TempDir.h"

#include <gtest/gtest.h>
#include <webp/decode.h>

namespace
{
using namespace zephyramp::face;

// Compositing onto a cleared ARGB image keeps the alpha of c, and JUCE stores such pixels
// premultiplied: 0x80ff0000 is held with red near 128, not 255.
juce::Image filled (int w, int h, juce::Colour c)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics (image).fillAll (c);
    return image;
}

// The defaults stand for "not readable as WebP", so a test checks ok before it trusts the size or
// the alpha flag.
struct Decoded
{
    bool ok = false;
    int width = 0, height = 0;
    bool alpha = false;
};

// Asks libwebp for the header's facts without decoding the pixels; a file that cannot be loaded
// and bytes that are not WebP both give ok false.
Decoded features (const juce::File& file)
{
    juce::MemoryBlock bytes;
    Decoded d;
    if (! file.loadFileAsData (bytes))
        return d;
    WebPBitstreamFeatures f;
    if (WebPGetFeatures (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize(), &f) != VP8_STATUS_OK)
        return d;
    d = { true, f.width, f.height, f.has_alpha != 0 };
    return d;
}

// The result is only a path and does not keep dir alive, so the TempDir has to stay in scope for
// as long as the folder is used.
juce::File folderOf (const mbtest::TempDir& dir) { return juce::File (dir.path().string()); }

// A WebP side is stored in 14 bits, so 2^14 - 1 = 16383 is the longest one. The other side stays
// at 1, which tests width and height separately and keeps the images small.
TEST (WebPictures, RefusesSidesOf16384AndWrites16383)
{
    mbtest::TempDir dir;
    const auto folder = folderOf (dir);
    struct Case { int w, h; bool written; };
    for (const auto& c : { Case { 16383, 1, true }, Case { 16384, 1, false }, Case { 1, 16383, true }, Case { 1, 16384, false } })
    {
        const auto file = folder.getChildFile (juce::String (c.w) + "x" + juce::String (c.h) + ".webp");
        EXPECT_EQ (saveWebp (file, filled (c.w, c.h, juce::Colours::orange), 70.0f), c.written) << c.w << " x " << c.h;
        // A refused picture has to leave nothing on disk, so the file's presence must match the
        // returned value.
        EXPECT_EQ (file.existsAsFile(), c.written);
        if (c.written)
        {
            const auto d = features (file);
            EXPECT_TRUE (d.ok);
            EXPECT_EQ (d.width, c.w);
            EXPECT_EQ (d.height, c.h);
        }
    }
    // An empty braced image is JUCE's null image; it is refused like an oversized one, without
    // creating a file.
    EXPECT_FALSE (saveWebp (folder.getChildFile ("null.webp"), {}, 70.0f));
    EXPECT_FALSE (folder.getChildFile ("null.webp").exists());
}

// The boundary is exact: one pixel of the 64 with alpha 254 is enough for the file to carry alpha,
// while 255 everywhere leaves it out.
TEST (WebPictures, CarriesAlphaOnlyWhenAPixelNeedsIt)
{
    mbtest::TempDir dir;
    const auto folder = folderOf (dir);
    auto opaque = filled (8, 8, juce::Colour (0xff336699u));
    // juce::Image copies share their pixels, so a plain assignment would let setPixelAt below
    // change opaque as well and spoil the first case.
    auto oneBelow = opaque.createCopy();
    oneBelow.setPixelAt (5, 3, juce::Colour (0xfe336699u));
    auto clear = filled (8, 8, juce::Colours::transparentBlack);

    struct Case { const char* name; juce::Image image; bool alpha; };
    for (const auto& c : { Case { "opaque", opaque, false }, Case { "alpha254", oneBelow, true }, Case { "clear", clear, true } })
    {
        const auto file = folder.getChildFile (juce::String (c.name) + ".webp");
        ASSERT_TRUE (saveWebp (file, c.image, 90.0f)) << c.name;
        const auto d = features (file);
        ASSERT_TRUE (d.ok) << c.name;
        EXPECT_EQ (d.alpha, c.alpha) << c.name;
    }
}

// JUCE holds half-transparent red premultiplied, with red at about 255 * 128 / 255 = 128, while
// WebP stores straight colour. A writer that skipped the division by alpha would decode near 128
// and miss the 230 limit.
TEST (WebPictures, UnpremultipliesHalfTransparentColours)
{
    mbtest::TempDir dir;
    const auto file = folderOf (dir).getChildFile ("half.webp");
    ASSERT_TRUE (saveWebp (file, filled (16, 16, juce::Colour (0x80ff0000u)), 100.0f));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    int w = 0, h = 0;
    auto* rgba = WebPDecodeRGBA (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize(), &w, &h);
    ASSERT_NE (rgba, nullptr);
    // Four bytes a pixel, row 8 and column 8: with w = 16 the offset is (128 + 8) * 4 = 544, well
    // away from the edges.
    const auto* centre = rgba + (8 * w + 8) * 4;
    EXPECT_GT (centre[0], 230) << "straight red, not premultiplied";
    EXPECT_NEAR (centre[3], 0x80, 2);
    // The decoder allocated this buffer, so libwebp's own function frees it. The checks after the
    // null test are EXPECTs, which do not return early, so this line is reached.
    WebPFree (rgba);
}

// Out-of-range qualities must give the same bytes as the nearest limit. The last comparison gives
// the first two their meaning: if the quality were ignored, they would pass as well.
TEST (WebPictures, ClampsTheQuality)
{
    mbtest::TempDir dir;
    const auto folder = folderOf (dir);
    juce::Image image (juce::Image::ARGB, 64, 64, true);
    {
        // The inner block ends the Graphics before the image is encoded. The gradient and the
        // slanted line give the encoder detail that high and low quality keep differently; a flat
        // fill might not.
        juce::Graphics g (image);
        g.setGradientFill (juce::ColourGradient (juce::Colours::red, 0, 0, juce::Colours::blue, 64, 64, false));
        g.fillAll();
        g.setColour (juce::Colours::white);
        g.drawLine (0, 64, 64, 0, 3.0f);
    }
    // Returns the whole file for one quality. The name comes from q, so calls with different
    // qualities do not overwrite each other's picture.
    auto bytes = [&] (float q) {
        const auto file = folder.getChildFile ("q" + juce::String (q) + ".webp");
        EXPECT_TRUE (saveWebp (file, image, q)) << q;
        juce::MemoryBlock m;
        file.loadFileAsData (m);
        return m;
    };
    EXPECT_EQ (bytes (150.0f), bytes (100.0f));
    EXPECT_EQ (bytes (-5.0f), bytes (0.0f));
    EXPECT_NE (bytes (100.0f), bytes (0.0f));
}

// Each expected step halves a side with integer division but never goes below its target: 101 to
// 10 runs 50, 25, 12, then 10 because 6 would be too small, while 51 to 5 runs 25, 12, 6, 5. A
// side already at its target waits for the other.
TEST (WebPictures, DownscaleSteps)
{
    using P = juce::Point<int>;
    // The starting size is not among the steps, so an unchanged size expects an empty list.
    // Targets below 1 count as 1, and enlarging takes a single step.
    struct Case { int w, h, tw, th; std::vector<P> steps; };
    const Case cases[] = {
        { 3344, 1882, 836, 470, { P (1672, 941), P (836, 470) } },
        { 3344, 1882, 1672, 941, { P (1672, 941) } },
        { 1672, 941, 1672, 941, {} },
        { 101, 51, 10, 5, { P (50, 25), P (25, 12), P (12, 6), P (10, 5) } },
        { 100, 10, 10, 10, { P (50, 10), P (25, 10), P (12, 10), P (10, 10) } },
        { 4, 4, 0, -3, { P (2, 2), P (1, 1) } },
        { 10, 10, 20, 20, { P (20, 20) } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (downscaleSteps (c.w, c.h, c.tw, c.th), c.steps) << c.w << "x" << c.h << " to " << c.tw << "x" << c.th;

    const auto small = downscale (filled (3344, 1882, juce::Colours::green), 836, 470);
    EXPECT_EQ (small.getWidth(), 836);
    EXPECT_EQ (small.getHeight(), 470);
}

// The set holds the full picture, its half and its quarter, rounded down: 1882 gives 941, then
// 470.
TEST (WebPictures, PictureSetsWriteThreeSizes)
{
    mbtest::TempDir dir;
    const auto folder = folderOf (dir);
    const auto names = writeWebpSet (folder, "cabin", filled (3344, 1882, juce::Colours::purple), "cabin", 80.0f);
    // Comparing the whole text also fixes the order of the keys, and shows that they are spelled
    // without the "@" of the file names.
    EXPECT_EQ (juce::JSON::toString (names, true), R"({"cabin": "cabin.webp", "cabin1x": "cabin@1x.webp", "cabinHalf": "cabin@half.webp"})");
    struct Size { const char* file; int w, h; };
    for (const auto& s : { Size { "cabin.webp", 3344, 1882 }, Size { "cabin@1x.webp", 1672, 941 }, Size { "cabin@half.webp", 836, 470 } })
    {
        const auto d = features (folder.getChildFile (s.file));
        ASSERT_TRUE (d.ok) << s.file;
        EXPECT_EQ (d.width, s.w) << s.file;
        EXPECT_EQ (d.height, s.h) << s.file;
    }
    int failures = 0;
    EXPECT_TRUE (writeWebpSet (folder, "none", {}, "none", 70.0f, &failures).isVoid());
    EXPECT_EQ (failures, 0) << "an invalid picture is no failure";
    EXPECT_FALSE (folder.getChildFile ("none.webp").exists());

    // A folder that cannot be made: every file fails and is counted, the names stay.
    const auto blocked = folder.getChildFile ("file-in-the-way");
    // A plain file at this path makes creating a folder below it fail.
    ASSERT_TRUE (blocked.replaceWithText ("x"));
    failures = 0;
    // The names come back even though nothing was written, so only the counter tells a caller of
    // the failure: one for each of the three sizes.
    EXPECT_FALSE (writeWebpSet (blocked.getChildFile ("sub"), "p", filled (8, 8, juce::Colours::red), "poster", 70.0f, &failures).isVoid());
    EXPECT_EQ (failures, 3);
    failures = 0;
    // A sprite is a single file and behaves differently from a set: when it fails, no name is
    // returned and the count is 1.
    EXPECT_TRUE (writeSprite (blocked, "s", filled (8, 8, juce::Colours::red), &failures).isVoid());
    EXPECT_EQ (failures, 1);
}

TEST (WebPictures, SpritesGoUnderSpritesAndNamesStayInside)
{
    mbtest::TempDir dir;
    const auto folder = folderOf (dir);
    // The returned path is relative to the export folder and uses a forward slash.
    EXPECT_EQ (writeSprite (folder, "knob-drive", filled (20, 10, juce::Colours::white)).toString(), "sprites/knob-drive.webp");
    EXPECT_TRUE (folder.getChildFile ("sprites/knob-drive.webp").existsAsFile());
    EXPECT_TRUE (writeSprite (folder, "lamp-0", {}).isVoid());

    struct Case { const char* in; const char* out; };
    // Separators and spaces turn into dashes while dots stay, so "../../etc/x" becomes one
    // harmless-looking file name, "..-..-etc-x". A bare ".." or an empty name becomes "-", since
    // neither can name a file.
    for (const auto& c : { Case { "tone-0-1", "tone-0-1" }, Case { "../../etc/x", "..-..-etc-x" }, Case { "..", "-" },
                           Case { "", "-" }, Case { "a b/c\\d", "a-b-c-d" }, Case { "poster-2-still", "poster-2-still" } })
        EXPECT_EQ (safeFileName (juce::String::fromUTF8 (c.in)), c.out) << c.in;
    // The two bytes are one UTF-8 character, so they give one dash: replacement goes by character,
    // not by byte.
    EXPECT_EQ (safeFileName (juce::String::fromUTF8 ("caf\xc3\xa9")), "caf-");

    EXPECT_EQ (writeSprite (folder, "../escape", filled (4, 4, juce::Colours::white)).toString(), "sprites/..-escape.webp");
    EXPECT_FALSE (folder.getSiblingFile ("escape.webp").exists());
    EXPECT_TRUE (folder.getChildFile ("sprites/..-escape.webp").existsAsFile());
}

TEST (WebDescription, ShapesAndColours)
{
    EXPECT_EQ (colourText (juce::Colour (0xff9778ffu)), "#9778ffff");
    // JUCE's hex order is alpha first and the text puts alpha last, so the leading 59 moves to the
    // end.
    EXPECT_EQ (colourText (juce::Colour (0x59b9a6ffu)), "#b9a6ff59");
    EXPECT_EQ (colourText (juce::Colour (0x00000000u)), "#00000000");
    // Fractional alpha is rounded to a byte: 0.35 * 255 = 89.25 gives 89, or 59 in hex; 0.8 gives
    // 204, cc; 0.6 gives 153, 99.
    EXPECT_EQ (colourText (juce::Colour (0xffb9a6ffu).withAlpha (0.35f)), "#b9a6ff59");
    EXPECT_EQ (colourText (juce::Colour (0xffb9a6ffu).withAlpha (0.8f)), "#b9a6ffcc");
    EXPECT_EQ (colourText (juce::Colour (0xffb9a6ffu).withAlpha (0.6f)), "#b9a6ff99");

    // There is no tolerance here, so a change in the precision or order of the arithmetic can fail
    // this line.
    EXPECT_EQ (springRiseSeconds (220.0f, 30.0f), 0.3500000834465027);

    const juce::StringArray names { "a", "b", "c" };
    struct Case { double at; const char* name; };
    // Halves round to the even index: 0.5 goes to 0, while 1.5 and 2.5 both go to 2. So -0.5 still
    // finds "a", but -0.6 rounds to -1 and, like 3.0 and NaN, gives an empty name.
    for (const auto& c : { Case { 0.5, "a" }, Case { 1.5, "c" }, Case { 1.49, "b" }, Case { 2.5, "c" }, Case { 3.0, "" },
                           Case { -0.5, "a" }, Case { -0.6, "" }, Case { std::nan (""), "" } })
        EXPECT_EQ (nameAt (names, c.at), c.name) << c.at;
}

TEST (WebDescription, JsonTextAsTheFrameworkWritesIt)
{
    auto* o = new juce::DynamicObject();
    // The var shares ownership of the counted object, so o stays valid while doc lives and must
    // not be deleted by hand.
    juce::var doc (o);
    o->setProperty ("schema", 4);
    o->setProperty ("w", 1672.0);
    o->setProperty ("zero", 0.0);
    // A float widened to double shows its rounding error: 0.04f is written as 0.03999999910593033,
    // not 0.04. Whole doubles keep ".0", which tells them from integers such as 4.
    o->setProperty ("tracking", static_cast<double> (0.04f));
    o->setProperty ("tick", static_cast<double> (0.9f));
    o->setProperty ("stop", static_cast<double> (844.2f));
    o->setProperty ("none", juce::var());
    const auto text = webJsonText (doc);
    EXPECT_TRUE (text.contains ("\"schema\": 4,\r\n"));
    EXPECT_TRUE (text.contains ("\"w\": 1672.0,\r\n"));
    EXPECT_TRUE (text.contains ("\"zero\": 0.0,\r\n"));
    EXPECT_TRUE (text.contains ("\"tracking\": 0.03999999910593033,\r\n")) << text;
    EXPECT_TRUE (text.contains ("\"tick\": 0.8999999761581421,\r\n")) << text;
    EXPECT_TRUE (text.contains ("\"stop\": 844.2000122070312,\r\n")) << text;
    EXPECT_TRUE (text.contains ("\"none\": null\r\n"));
    // Once the CR LF pairs are removed, any CR or LF left over would be a stray one.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n')) << "every line ends in CR LF";
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\r'));
    // The special number format and line ends must not change the content: parsed again, the text
    // gives the same document.
    EXPECT_EQ (juce::JSON::toString (juce::JSON::parse (text), true), juce::JSON::toString (doc, true));
}

TEST (WebDescription, PosterEntriesAndWindowText)
{
    EXPECT_EQ (juce::JSON::toString (posterEntry ("poster-1", true), true),
               R"({"poster": "poster-1.webp", "poster1x": "poster-1@1x.webp", "posterHalf": "poster-1@half.webp", )"
               R"("still": {"poster": "poster-1-still.webp", "poster1x": "poster-1-still@1x.webp", "posterHalf": "poster-1-still@half.webp"}, )"
               R"("hole": {"poster": "poster-1-hole.webp", "poster1x": "poster-1-hole@1x.webp", "posterHalf": "poster-1-hole@half.webp"}})");
    // Without the flag, the main entry itself points at the still's file.
    EXPECT_EQ (posterEntry ("poster-0", false).getProperty ("poster", {}).toString(), "poster-0-still.webp");

    // The first two numbers decide the text: 0 of 3 is a still, 3 of 3 is live, and anything
    // between, here 2 of 3, names both.
    EXPECT_EQ (posterWindowText (0, 3, "sea"), "still: the still the app ships, as its STILL mode shows it");
    EXPECT_EQ (posterWindowText (3, 3, "sea"), "live: sea");
    EXPECT_EQ (posterWindowText (2, 3, "sea"),
               "live: sea; where a place's frame could not be had, the still (the still the app ships, as its STILL mode shows it)");
}
} // namespace
