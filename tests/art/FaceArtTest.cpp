// The shipped art of the product face: every file is there and decodes within the art lookup's
// size cap, the pictures have the sizes and alpha the face and the scene rely on, the sprite
// description matches its atlas, the MIDI text fits the MIDI panel, and the drawings use only the
// brand mark's three fills.
#include "art/FacePlaces.h"
#include "panel/Art.h"
#include "panel/Typography.h"
#include "underwater/UnderwaterWorld.h"
#include "underwater/WorldPictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace
{
using zephyramp::underwater::UnderwaterWorld;
namespace places = zephyramp::art::places;
namespace sizes = zephyramp::art::sizes;
namespace masks = zephyramp::art::masks;

juce::File artFolder() { return juce::File (MB_FACE_ART); }

std::vector<std::uint8_t> bytesOf (const char* name)
{
    juce::MemoryBlock block;
    if (! artFolder().getChildFile (name).loadFileAsData (block))
        return {};
    const auto* p = static_cast<const std::uint8_t*> (block.getData());
    return { p, p + block.getSize() };
}

/** Straight RGBA as the scene decodes it; the same cap of 16383 a side as the console's art. */
zephyramp::underwater::UnderwaterGl::Picture scenePicture (const char* name)
{
    const auto bytes = bytesOf (name);
    return zephyramp::underwater::decodePicture (bytes.data(), bytes.size());
}

/** Premultiplied ARGB as the console decodes it. */
juce::Image consolePicture (const char* name)
{
    const auto bytes = bytesOf (name);
    return zephyramp::face::decodeWebp (bytes.data(), bytes.size());
}

int alphaAt (const zephyramp::underwater::UnderwaterGl::Picture& p, int x, int y)
{
    return p.rgba[(static_cast<size_t> (y) * static_cast<size_t> (p.width) + static_cast<size_t> (x)) * 4 + 3];
}

std::string textOf (const char* name) { return artFolder().getChildFile (name).loadFileAsString().toStdString(); }

class FaceArt : public testing::Test
{
protected:
    static void SetUpTestSuite() { dashboard = new auto (scenePicture ("dashboard.webp")); }
    static void TearDownTestSuite()
    {
        delete dashboard;
        dashboard = nullptr;
    }
    static zephyramp::underwater::UnderwaterGl::Picture* dashboard;
};
zephyramp::underwater::UnderwaterGl::Picture* FaceArt::dashboard = nullptr;
} // namespace

TEST_F (FaceArt, EveryFileOfTheFaceIsShipped)
{
    for (const char* name : { "dashboard.webp", "knob-drive.webp", "knob-tone.webp", "fader-cap.webp", "mark.svg", "midi.txt",
                              "sea.webp", "atlas.webp", "sprites.txt", "maker-logo.svg" })
        EXPECT_TRUE (artFolder().getChildFile (name).existsAsFile()) << name;
}

TEST_F (FaceArt, DashboardCoversTheStage)
{
    ASSERT_EQ (dashboard->width, sizes::dashboardWidth);
    ASSERT_EQ (dashboard->height, sizes::dashboardHeight);
    // The console's decoding agrees.
    const auto image = consolePicture ("dashboard.webp");
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), dashboard->width);
    EXPECT_EQ (image.getHeight(), dashboard->height);
    // One pixel per design unit: the switch backgrounds are cut from it at the stage's scale.
    EXPECT_FLOAT_EQ (static_cast<float> (dashboard->width) / places::stage.w, 1.0f);
}

TEST_F (FaceArt, EveryControlSitsOnOpaquePanel)
{
    ASSERT_EQ (dashboard->width, sizes::dashboardWidth);
    for (const auto& place : places::everyPlace)
    {
        int open = 0;
        for (int y = static_cast<int> (place.box.y); y < static_cast<int> (std::ceil (place.box.bottom())); ++y)
            for (int x = static_cast<int> (place.box.x); x < static_cast<int> (std::ceil (place.box.right())); ++x)
                open += alphaAt (*dashboard, x, y) != 255 ? 1 : 0;
        EXPECT_EQ (open, 0) << place.name;
    }
}

TEST_F (FaceArt, WindscreenGlassIsOpenAndClicksBelowItAreNot)
{
    const auto glass = UnderwaterWorld::Glass::of (dashboard->rgba.data(), dashboard->width, dashboard->height, masks::glassStep);
    const float w = places::stage.w, h = places::stage.h;
    // The three panes, high and low.
    for (auto p : { std::pair<float, float> { 250, 150 }, { 836, 150 }, { 1420, 150 }, { 250, 560 }, { 836, 560 }, { 1420, 560 } })
        EXPECT_TRUE (glass.open (p.first / w, p.second / h)) << p.first << ", " << p.second;
    // Knobs, lever, keys and the emblem take their own clicks.
    for (auto p : { std::pair<float, float> { 465, 849.8f }, { 214, 858 }, { 1232, 718.5f }, { 836, 698 }, { 1354, 857 }, { 10, 300 } })
        EXPECT_FALSE (glass.open (p.first / w, p.second / h)) << p.first << ", " << p.second;

    // Reflections on the glass stay faint: the middle of every pane is well below half alpha.
    for (auto box : { juce::Rectangle<int> (80, 80, 340, 500), juce::Rectangle<int> (560, 80, 560, 500), juce::Rectangle<int> (1250, 80, 340, 500) })
    {
        int most = 0;
        for (int y = box.getY(); y < box.getBottom(); ++y)
            for (int x = box.getX(); x < box.getRight(); ++x)
                most = std::max (most, alphaAt (*dashboard, x, y));
        EXPECT_LT (most, 64) << box.toString();
    }
}

TEST_F (FaceArt, PanelMaskHasASolidBottomBandAndClearGlass)
{
    const auto mask = UnderwaterWorld::PanelMask::of (dashboard->rgba.data(), dashboard->width, dashboard->height, masks::panelStep,
                                                      masks::panelInner, masks::panelOuter);
    ASSERT_GT (mask.rows, 0);
    // Block rows fully solid from the bottom up: the renderer skips the scene there.
    int top = mask.rows;
    while (top > 0)
    {
        const auto* row = mask.cells.data() + static_cast<size_t> (top - 1) * static_cast<size_t> (mask.columns);
        if (! std::all_of (row, row + mask.columns, [] (std::uint8_t c) { return c == 1; }))
            break;
        --top;
    }
    ASSERT_LT (top, mask.rows) << "no solid bottom band";
    // The band starts above the whole instrument panel (the upper tier's legends and keys).
    EXPECT_LE (top * mask.step, static_cast<int> (places::historyArea.y));

    // Most of the windscreen is clear glass the panel program can skip.
    int clear = 0, cells = 0;
    for (int r = 8; r < 600 / mask.step; ++r)
        for (int c = 6; c < mask.columns - 6; ++c, ++cells)
            clear += mask.cells[static_cast<size_t> (r * mask.columns + c)] == 2 ? 1 : 0;
    EXPECT_GT (clear, cells * 6 / 10);
}

TEST_F (FaceArt, SeaMatchesTheDashboardAndIsOpaque)
{
    const auto sea = scenePicture ("sea.webp");
    ASSERT_EQ (sea.width, dashboard->width);
    ASSERT_EQ (sea.height, dashboard->height);
    for (size_t i = 3; i < sea.rgba.size(); i += 4)
        ASSERT_EQ (sea.rgba[i], 255) << "pixel " << i / 4;
}

TEST_F (FaceArt, KnobsAreRoundAndCentred)
{
    for (auto k : { std::pair<const char*, int> { "knob-drive.webp", sizes::driveKnob }, { "knob-tone.webp", sizes::toneKnob } })
    {
        const auto image = consolePicture (k.first);
        ASSERT_TRUE (image.isValid()) << k.first;
        EXPECT_EQ (image.getWidth(), k.second);
        EXPECT_EQ (image.getHeight(), k.second);
        // The knob fits its opaque part to its square and turns its pointer about the square's
        // centre, so the body must be centred and round.
        const auto body = zephyramp::face::measureOpaqueBounds (image);
        EXPECT_NEAR (body.getCentreX(), k.second / 2.0f, 1.0f) << k.first;
        EXPECT_NEAR (body.getCentreY(), k.second / 2.0f, 1.0f) << k.first;
        EXPECT_NEAR (body.getWidth(), body.getHeight(), 1.0f) << k.first;
        EXPECT_GT (body.getWidth(), k.second * 0.95f) << k.first;
        EXPECT_EQ (image.getPixelAt (k.second / 2, k.second / 2).getAlpha(), 255) << k.first;
        EXPECT_EQ (image.getPixelAt (1, 1).getAlpha(), 0) << k.first;
    }
}

TEST_F (FaceArt, FaderCapLeavesTheFadersTheirTravel)
{
    const auto cap = consolePicture ("fader-cap.webp");
    ASSERT_TRUE (cap.isValid());
    const auto body = zephyramp::face::measureOpaqueBounds (cap);
    ASSERT_FALSE (body.isEmpty());
    // On the face the cap is drawn 16 long and squashed to half its height; the fader keeps that
    // half height plus 3 at each end of a 78-unit column.
    const float shown = body.getHeight() * places::faderCapLength / body.getWidth() * places::faderCapScale;
    EXPECT_GT (shown, 5.0f);
    EXPECT_LT (shown, 14.0f);
    EXPECT_GT (78.0f - 2.0f * (shown / 2.0f + 3.0f), 50.0f);
}

TEST_F (FaceArt, SpriteDescriptionMatchesItsAtlas)
{
    const auto sprites = UnderwaterWorld::parseSprites (textOf ("sprites.txt"));
    const auto atlas = scenePicture ("atlas.webp");
    ASSERT_GT (atlas.width, 0);
    EXPECT_GT (sprites.pxPerMetre, 0.0);
    EXPECT_EQ (atlas.width, static_cast<int> (sprites.cellWidth) * sprites.atlasColumns);
    EXPECT_EQ (atlas.height, static_cast<int> (sprites.cellHeight) * sprites.atlasRows);
    // One lamp list per cell: the renderer takes the number of headings from it.
    ASSERT_EQ (static_cast<int> (sprites.lamps.size()), sprites.atlasColumns * sprites.atlasRows);

    const int cw = static_cast<int> (sprites.cellWidth), ch = static_cast<int> (sprites.cellHeight);
    int lamps = 0;
    for (size_t c = 0; c < sprites.lamps.size(); ++c)
    {
        const int ox = static_cast<int> (c) % sprites.atlasColumns * cw, oy = static_cast<int> (c) / sprites.atlasColumns * ch;
        int opaque = 0, rim = 0;
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x)
            {
                const int a = alphaAt (atlas, ox + x, oy + y);
                opaque += a == 255 ? 1 : 0;
                if (x < 4 || y < 4 || x >= cw - 4 || y >= ch - 4)
                    rim += a;
            }
        EXPECT_GT (opaque, cw * ch / 50) << "cell " << c << " shows no vehicle";
        EXPECT_EQ (rim, 0) << "cell " << c << " runs into its neighbours";
        for (const auto& lamp : sprites.lamps[c])
        {
            ++lamps;
            EXPECT_GE (lamp.x, 0);
            EXPECT_LT (lamp.x, sprites.cellWidth);
            EXPECT_GE (lamp.y, 0);
            EXPECT_LT (lamp.y, sprites.cellHeight);
            EXPECT_GE (lamp.size, 0);
            EXPECT_LE (lamp.size, 1);
            // A lamp sits on the vehicle.
            EXPECT_GT (alphaAt (atlas, ox + static_cast<int> (lamp.x), oy + static_cast<int> (lamp.y)), 128) << "cell " << c;
        }
    }
    EXPECT_GT (lamps, sprites.atlasColumns * sprites.atlasRows);
}

TEST_F (FaceArt, MidiTextFitsThePanelAndNamesTheConsolesCommands)
{
    const auto text = juce::String (textOf ("midi.txt"));
    ASSERT_TRUE (text.isNotEmpty());
    const auto font = zephyramp::face::faceFont (13.0f).withExtraKerningFactor (0.08f);
    std::map<juce::String, std::set<juce::String>> rowsUnder; // heading -> the commands of its table
    juce::String heading;
    for (auto line : juce::StringArray::fromLines (text.trimEnd()))
    {
        line = line.trimEnd();
        if (line.containsChar ('\t'))
        {
            const auto command = line.upToFirstOccurrenceOf ("\t", false, false).trim().toUpperCase();
            const auto what = line.fromFirstOccurrenceOf ("\t", false, false).trim().toUpperCase();
            rowsUnder[heading].insert (command);
            // The panel's two boxes of a table row, 44 and 140 wide; longer texts get cut.
            EXPECT_LE (font.getStringWidthFloat (command), 44.0f) << command;
            EXPECT_LE (font.getStringWidthFloat (what), 140.0f) << what;
        }
        else if (line.isNotEmpty() && ! line.endsWithChar ('.'))
        {
            heading = line.toUpperCase();
            EXPECT_LE (font.getStringWidthFloat (heading), 368.0f) << heading;
        }
    }
    // The console picks the three channels by program change and reads controllers 21 to 26
    // (20 does nothing on this face).
    EXPECT_EQ (rowsUnder["PROGRAM CHANGE"], (std::set<juce::String> { "0", "1", "2" }));
    EXPECT_EQ (rowsUnder["CONTROL CHANGE"], (std::set<juce::String> { "21", "22", "23", "24", "25", "26" }));
    EXPECT_EQ (rowsUnder.size(), 2u);
}

TEST_F (FaceArt, MarksUseOnlyTheBrandFills)
{
    for (const char* name : { "mark.svg", "maker-logo.svg" })
    {
        const auto xml = juce::parseXML (artFolder().getChildFile (name));
        ASSERT_NE (xml, nullptr) << name;
        EXPECT_NE (juce::Drawable::createFromSVG (*xml), nullptr) << name;
        std::set<juce::String> fills;
        int paths = 0;
        for (auto* e : xml->getChildIterator())
        {
            if (! e->hasTagName ("path"))
                continue;
            ++paths;
            fills.insert (e->getStringAttribute ("fill").toLowerCase());
            // Recolouring replaces fills; a stroke would keep its colour.
            EXPECT_FALSE (e->hasAttribute ("stroke")) << name;
        }
        EXPECT_GT (paths, 0) << name;
        EXPECT_EQ (fills, (std::set<juce::String> { "#ffffff", "#999999", "#444444" })) << name;
    }
}

TEST (FacePlaces, LegendsStandClearOfTheLampsAndOfEachOther)
{
    using places::Named;
    const Named lamps[] { { "input clip lamp", places::inClipLamp }, { "output clip lamp", places::outClipLamp },
                          { "gate lamp", places::gateLamp }, { "limiter lamp", places::limiterLamp } };
    const Named legends[] { { "gate legend", places::gateLegend },     { "version", places::versionLegend },
                            { "preset legend", places::presetLegend }, { "load legend", places::loadLegend },
                            { "gate lamp's name", places::inLegend },  { "limiter door", places::outLegend } };
    auto overlap = [] (const zephyramp::art::Box& a, const zephyramp::art::Box& b) {
        return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
    };
    auto inside = [] (const zephyramp::art::Box& inner, const zephyramp::art::Box& outer) {
        return inner.x >= outer.x && inner.y >= outer.y && inner.right() <= outer.right() && inner.bottom() <= outer.bottom();
    };
    for (size_t i = 0; i < std::size (legends); ++i)
    {
        for (const auto& lamp : lamps)
            EXPECT_FALSE (overlap (legends[i].box, lamp.box)) << legends[i].name << " over the " << lamp.name;
        for (size_t j = i + 1; j < std::size (legends); ++j)
            EXPECT_FALSE (overlap (legends[i].box, legends[j].box)) << legends[i].name << " over the " << legends[j].name;
    }
    // Each bottom corner's box holds its lamp and the lamp's name.
    for (const auto* part : { &places::gateLamp, &places::inLegend })
        EXPECT_TRUE (inside (*part, places::inBox));
    for (const auto* part : { &places::limiterLamp, &places::outLegend })
        EXPECT_TRUE (inside (*part, places::outBox));
}
