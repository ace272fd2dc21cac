/*
 * Drives the product face through the real processor and editor that FaceFixture builds, then
 * checks what a user would see: which editor the art yields, the layout, the menus, the stored
 * choices and the painted pixels. Most tests build their own fixture in a fresh home, act on the
 * face and read the result back through its members or ConsoleProbe. Some state outlives a
 * fixture: the decoded art, the settings store and the lighting flag, so tests that disturb the
 * last two put them back. Tests that depend on a timer call it by hand, because the fixture stops
 * the processor's own.
 */
#include "FaceFixture.h"

#include "appkit/SettingsStore.h"
#include "panel/ConsoleProbe.h"
#include "panel/FactoryMissingEditor.h"
#include "processor/Presets.h"
#include "underwater/Cabin.h"
#include "underwater/FaceSettings.h"
#include "testkit/Artefacts.h"
#include "testkit/ProcessorProbe.h"

namespace facetests
{
namespace
{
/** Every item of a menu in order: section headers as "# TEXT", items with their tick and enablement. */
struct Item
{
    juce::String text;
    bool header = false, ticked = false, enabled = true;
};

// Flattens the record to plain values in menu order, so a test can address an entry by its
// position and compare it after the face has changed.
std::vector<Item> itemsOf (const face::MenuRecord& menu)
{
    std::vector<Item> items;
    for (const auto& item : menu.items)
        items.push_back ({ item.text, item.header, item.ticked, item.enabled });
    return items;
}
} // namespace

TEST (ProductFace, FactoryBuildsTheProductFaceWhenTheArtFolderHoldsTheDashboard)
{
    FaceFixture f;
    // This has to be an ASSERT: the fixture leaves face null when the factory returns some other
    // editor, and the lines below dereference it.
    ASSERT_NE (f.face, nullptr);
    EXPECT_EQ (f.face->getWidth(), 1024);
    EXPECT_EQ (f.face->getHeight(), 576);
}

TEST (ProductFace, FactoryFallsBackWithoutTheDashboard)
{
    // Declared before the fixture so that the folder is still there while the editor lives; locals
    // are destroyed in reverse order.
    mbtest::TempDir empty;
    FaceFixture f (empty.path().string());
    // A null face does not mean a missing editor. The fixture casts the editor to the underwater
    // type, the cast fails for the fallback, and the fallback itself stays in f.editor.
    EXPECT_EQ (f.face, nullptr);
    ASSERT_NE (dynamic_cast<ui::FactoryMissingEditor*> (f.editor.get()), nullptr);
    EXPECT_EQ (f.editor->getWidth(), 720);
    EXPECT_EQ (f.editor->getHeight(), 420);
}

TEST (ProductFace, FactoryFindsTheShippedArtInTheInstalledFactoryFolder)
{
    const char* share = std::getenv ("MB_INSTALLED_SHARE");
    if (share == nullptr)
        GTEST_SKIP() << "runs under ctest, after the factory folder is installed";
    const std::string installed (share);
    // The callback runs inside the fixture's constructor, before the processor and the editor are
    // made. Setting the search path after construction would be too late for the factory.
    FaceFixture f ("", [&installed] {
        ::setenv ("XDG_DATA_DIRS", installed.c_str(), 1); // the fixture's home puts it back
        EXPECT_TRUE (underwater::productArtInstalled());
    });
    EXPECT_NE (f.face, nullptr) << "the product face from the installed factory folder alone";
}

TEST (ProductFace, ArtIsDecodedOncePerProcess)
{
    {
        FaceFixture first;
        FaceFixture second;
        ASSERT_NE (second.face, nullptr);
    }
    // Read after both faces are gone. The count belongs to the process, so neither a second face
    // alive at the same time nor a face built by an earlier test may raise it above one.
    EXPECT_EQ (underwater::faceArtLoads(), 1);
    const auto& art = underwater::faceArt();
    // Cross-multiplying compares the two ratios exactly, without a division: 1672 x 941 passes,
    // and so does a doubled 3344 x 1882, while a picture one pixel wider fails.
    EXPECT_EQ (art[0].getWidth() * 941, art[0].getHeight() * 1672) << "dashboard of the stage's proportions";
    for (size_t i = 0; i < 4; ++i)
        EXPECT_TRUE (art[i].isValid()) << i;
    EXPECT_TRUE (art[4].isNull());
}

TEST (ProductFace, DbTextRoundsBeforeChoosingTheSign)
{
    // The sign has to come from the rounded tenths, not from the raw value. -0.04 rounds to zero
    // tenths and must not read "-0.0 dB", while -0.06 rounds to one tenth and keeps its minus. The
    // plus behaves alike: 0.04 has none, 0.05 shows "+0.1 dB".
    const std::pair<float, const char*> cases[] {
        { 2.5f, "+2.5 dB" }, { 0.0f, "0.0 dB" },   { 0.04f, "0.0 dB" },  { 0.05f, "+0.1 dB" }, { -6.0f, "-6.0 dB" },
        { -0.04f, "0.0 dB" }, { -0.049f, "0.0 dB" }, { -0.06f, "-0.1 dB" }, { 12.0f, "+12.0 dB" },
    };
    for (auto [db, text] : cases)
        EXPECT_EQ (underwater::dbText (db), juce::String (text)) << db;
}

TEST (ProductFace, GlassIsTheLetterboxedStage)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<int> glass;
    };
    // The height follows from the width as 941 x w / 1672. For 1920 that is 1080.57, which rounds
    // to 1081 and is accepted although the window is one pixel shorter; for 1024 it is 576.3,
    // which rounds to 576. When the height sets the scale, the spare width is halved: (2000 -
    // 1672) / 2 = 164.
    const Case cases[] {
        { 1672, 941, { 0, 0, 1672, 941 } },
        { 1672, 1000, { 0, 30, 1672, 941 } }, // an offset of 29.5 rounds away from zero
        { 2000, 941, { 164, 0, 1672, 941 } },  // 941 x 2000 / 1672 > 942: the height sets the scale
        { 1024, 576, { 0, 0, 1024, 576 } },
        { 1920, 1080, { 0, 0, 1920, 1081 } },  // within the pixel of tolerance: the width sets the scale
    };
    for (const auto& c : cases)
        EXPECT_EQ (underwater::glassRectFor (c.w, c.h), c.glass) << c.w << " x " << c.h;

    FaceFixture f;
    f.face->setSize (2000, 941);
    underwater::UnderwaterEditor::Glass glass {};
    // The resize publishes the new glass through glassArea. The read reports whether it succeeded,
    // and the values below mean something only if it did.
    ASSERT_TRUE (f.face->glassArea.tryRead (glass));
    EXPECT_EQ (glass.x, 164);
    EXPECT_EQ (glass.width, 1672);
    EXPECT_EQ (glass.viewWidth, 2000);

    // At a tie the stage and the glass round alike: the scene sits on the dashboard's pixels.
    for (const auto& [w, h] : { std::pair { 1677, 941 }, std::pair { 1672, 1000 } })
    {
        f.face->setSize (w, h);
        // Both sizes land on half a pixel: the 5 spare columns of 1677 give 2.5, the 59 spare rows
        // of 1000 give 29.5. If the two sides broke the tie differently, the scene would sit one
        // pixel off the dashboard.
        const auto t = face::ConsoleProbe::stage (*f.face).getTransform();
        ASSERT_TRUE (f.face->glassArea.tryRead (glass));
        EXPECT_EQ (glass.x, juce::roundToInt (t.getTranslationX())) << w << " x " << h;
        EXPECT_EQ (glass.y, juce::roundToInt (t.getTranslationY())) << w << " x " << h;
    }
}

TEST (ProductFace, WindowMenuListsTheSceneSections)
{
    FaceFixture f;
    face::MenuRecord menu;
    f.face->addWindowSections (menu);
    const auto items = itemsOf (menu);
    const char* texts[] { "LANDSCAPE", "The sea", "1993", "Still", "60 frames a second", "30 frames a second", "Lit by the bass" };
    // The size is asserted first because the loop and the fixed indices below would otherwise run
    // past a shorter menu. Index 0 is the header, 1 to 3 are the landscapes, 4 and 5 the frame
    // rates, 6 the lighting.
    ASSERT_EQ (items.size(), std::size (texts));
    for (size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ (items[i].text, juce::String (texts[i])) << i;
    EXPECT_TRUE (items[0].header);
    // Ticks and enablement follow the view: "The sea" needs OpenGL, the frame rates a moving landscape.
    const auto& view = *f.face->windscreen;
    // The landscape numbers start at 0 and the header takes the first place in the menu, hence the
    // offset of one below.
    const int shown = view.currentLandscape();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (items[static_cast<size_t> (1 + i)].ticked, shown == i) << i;
    EXPECT_EQ (items[1].enabled, ! view.stats().glFailed);
    EXPECT_EQ (items[4].enabled, shown != 2);
    EXPECT_EQ (items[4].ticked, view.frameRate() == 60);
    EXPECT_EQ (items[6].ticked, viewLitByGuitarFlag (f.processor->product));

    // The checks above hold for whichever landscape the machine can show. Choosing the still makes
    // sure the disabled frame rates are tested too.
    f.face->chooseLandscape (2);
    face::MenuRecord still;
    f.face->addWindowSections (still);
    const auto stillItems = itemsOf (still);
    EXPECT_TRUE (stillItems[3].ticked);
    EXPECT_FALSE (stillItems[4].enabled);
    EXPECT_FALSE (stillItems[5].enabled);
}

TEST (ProductFace, StoredWindowChoicesAreReadBack)
{
    // The choices are written before the editor exists, inside the fixture's fresh home, so the
    // face meets them as it would those of an earlier session.
    FaceFixture f (MB_FACE_ART, [] {
        auto& store = brightloom::appkit::SettingsStore::forProduct ("MarigoldBass");
        store.set ("landscape", "still");
        // 45 is neither of the two rates on the menu; the face is expected to come up at 30 rather
        // than to take the number as it stands.
        store.set ("landscape_fps", 45);
    });
    EXPECT_EQ (f.face->windscreen->currentLandscape(), bramble::Windscreen::stillLandscape);
    EXPECT_EQ (f.face->windscreen->frameRate(), 30);

    // This home is nested in that of the first fixture. The later object is destroyed first, so
    // the environment is unwound in the right order.
    FaceFixture other (MB_FACE_ART, [] { brightloom::appkit::SettingsStore::forProduct ("MarigoldBass").set ("landscape", "moon"); });
    EXPECT_NE (other.face->windscreen->currentLandscape(), bramble::Windscreen::stillLandscape) << "an unknown id is the sea (or its fallback)";
}

TEST (ProductFace, WindowChoicesAreStored)
{
    FaceFixture f;
    auto& store = brightloom::appkit::SettingsStore::forProduct ("MarigoldBass");
    // The face takes a menu position, but the store keeps an id: position 1 is written as "1993".
    f.face->chooseLandscape (1);
    EXPECT_EQ (store.get ("landscape", {}).toString(), "1993");
    f.face->chooseFrameRate (30);
    EXPECT_EQ (static_cast<int> (store.get ("landscape_fps", 0)), 30);
    EXPECT_EQ (f.face->windscreen->frameRate(), 30);
    // The test flips whatever it finds instead of assuming a default, so it holds for either
    // starting state.
    const bool lit = viewLitByGuitarFlag (f.processor->product);
    f.face->turnLighting (! lit);
    EXPECT_EQ (viewLitByGuitarFlag (f.processor->product), ! lit);
    EXPECT_EQ (static_cast<bool> (store.get ("view_lit_by_guitar", lit)), ! lit);
    // The flag is reached through the product, and faceProduct hands one static record to the
    // fixtures, so the test leaves the flag as it found it.
    f.face->turnLighting (lit);
}

TEST (ProductFace, AWindowChoiceTheSettingsFileCannotTakeSaysNotSaved)
{
    FaceFixture f;
    juce::StringArray warnings;
    face::Dialogs seen;
    // Keeps the title and the first line of the message, which is enough to tell which choice was
    // refused. The lambda refers to warnings, which is declared earlier and so outlives the
    // dialogs.
    seen.warn = [&] (const juce::String& title, const juce::String& message) { warnings.add (title + ": " + message.upToFirstOccurrenceOf ("\n", false, false)); };
    const face::ScopedDialogs scoped (seen);
    auto& store = brightloom::appkit::SettingsStore::forProduct ("MarigoldBass");
    // The control case: with a writable file the same kind of call must stay silent, otherwise the
    // warnings counted later would prove nothing.
    f.face->chooseLandscape (2);
    EXPECT_TRUE (warnings.isEmpty()) << "a written choice says nothing";

    // A folder where the file should be: no write can replace it (as a read-only folder refuses one).
    // The store outlives the test's home, so the folder goes again whatever happens.
    store.file().deleteFile();
    ASSERT_TRUE (store.file().createDirectory());
    // A destructor does the removal because a failed ASSERT returns early. Declared after the
    // fixture, it also runs before the fixture's home is taken down.
    struct Remove
    {
        juce::File folder;
        ~Remove() { folder.deleteRecursively(); }
    } remove { store.file() };
    const bool lit = viewLitByGuitarFlag (f.processor->product);
    f.face->chooseLandscape (1);
    f.face->chooseFrameRate (30);
    f.face->turnLighting (! lit);
    // The joined text checks number, order and wording at once. The last warning names the state
    // being switched to, so a face that was lit reports "Not lit by the bass".
    EXPECT_EQ (warnings.joinIntoString (" | "), "Not saved: 1993 | Not saved: 30 frames a second | Not saved: "
                                                   + juce::String (lit ? "Not lit by the bass" : "Lit by the bass"));
    EXPECT_EQ (f.face->windscreen->currentLandscape(), bramble::Windscreen::softwareLandscape) << "the choice holds all the same";
    EXPECT_EQ (f.face->windscreen->frameRate(), 30);
    // This may warn once more, which no longer matters because the list has already been compared.
    f.face->turnLighting (lit);
}

TEST (ProductFace, SceneHearsThePublishedLevel)
{
    FaceFixture f;
    auto& meters = probe (*f.processor).chain.meters;
    // Negative values stand for nothing published. The scene then falls back on the input level:
    // -95 dB counts as silence and gives exactly 0, -20 dB gives 10^(-20/20) = 0.1, and the ratio
    // rests at 1.
    meters.learnPeak = -1.0f;
    meters.learnRatio = -1.0f;
    meters.inputLevelDb = -95.0f;
    EXPECT_EQ (f.face->heard().level, 0.0f);
    meters.inputLevelDb = -20.0f;
    const auto quiet = f.face->heard();
    EXPECT_NEAR (quiet.level, 0.1f, 1e-6f);
    EXPECT_EQ (quiet.ratio, 1.0f);
    meters.learnPeak = 0.5f;
    meters.learnRatio = 3.0f;
    // heard() takes the published peak as it reads it, so the result is kept in a variable. A
    // second call here would already return the fallback level.
    const auto loud = f.face->heard();
    EXPECT_EQ (loud.level, 0.5f);
    EXPECT_EQ (loud.ratio, 3.0f);
    EXPECT_NEAR (f.face->heard().level, 0.1f, 1e-6f) << "each peak is heard once";
}

TEST (ProductFace, ScalesWithoutOverlap)
{
    FaceFixture f;
    // Every control of the face: no two overlap on the stage, and all lie on it.
    using Probe = face::ConsoleProbe;
    auto& c = *f.face;
    std::vector<juce::Component*> controls { &f.face->blendFader,   &f.face->octaveFader,   &f.face->chorusFader,  &f.face->reverbFader,
                                             &f.face->compFader,    &f.face->squeeze,       &f.face->lever,        &f.face->stringsSwitch,
                                             &f.face->touchSwitch,  &f.face->cabinetScreen, &Probe::driveKnob (c), &Probe::inFader (c),
                                             &Probe::outFader (c),  Probe::undoKey (c).get(), Probe::redoKey (c).get() };
    for (auto& key : Probe::registerKeys (c))
        controls.push_back (key.get());
    // The lamps and the legends of the upper tier and of the bottom corners.
    for (auto& lamp : Probe::lamps (c))
        controls.push_back (lamp.get());
    for (auto* legend : { &Probe::gateCaption (c), &Probe::versionCaption (c), &Probe::presetCaption (c), &Probe::loadCaption (c), &f.face->gateName,
                          &Probe::limiterCaption (c) })
        controls.push_back (legend);
    // Hidden tone knobs are left out, since they are not on show and need no room of their own.
    for (auto& knob : face::ConsoleProbe::toneKnobs (*f.face))
        if (knob->isVisible())
            controls.push_back (knob.get());
    const juce::Rectangle<int> stage (0, 0, 1672, 941);
    for (size_t i = 0; i < controls.size(); ++i)
    {
        EXPECT_TRUE (stage.contains (controls[i]->getBounds())) << controls[i]->getComponentID();
        // Starting at i + 1 visits each pair once and keeps a control from being compared with
        // itself.
        for (size_t j = i + 1; j < controls.size(); ++j)
            EXPECT_FALSE (controls[i]->getBounds().intersects (controls[j]->getBounds()))
                << i << " (" << controls[i]->getBounds().toString() << ") and " << j << " (" << controls[j]->getBounds().toString() << ")";
    }

    // At every size the stage keeps its proportions inside the window.
    for (auto [w, h] : { std::pair { 960, 540 }, std::pair { 1672, 941 }, std::pair { 2048, 1153 }, std::pair { 1920, 1200 } })
    {
        f.face->setSize (w, h);
        // These bounds include the stage's transform and are whole pixels, hence the one-pixel
        // allowance below and the tolerance of 0.01 on the proportions.
        const auto shown = face::ConsoleProbe::stage (*f.face).getBoundsInParent().toFloat();
        EXPECT_LE (shown.getRight(), static_cast<float> (f.face->getWidth()) + 1.0f) << w << " x " << h;
        EXPECT_LE (shown.getBottom(), static_cast<float> (f.face->getHeight()) + 1.0f) << w << " x " << h;
        EXPECT_NEAR (shown.getWidth() / shown.getHeight(), 1672.0f / 941.0f, 0.01f);
    }
}

TEST (ProductFace, PicturesTheDashboardWithItsControls)
{
    FaceFixture f;
    f.face->chooseLandscape (2); // the still sea
    // At this size the stage is neither scaled nor shifted, so design coordinates can be used
    // directly as pixels of the picture.
    f.face->setSize (1672, 941);
    const auto shot = f.face->createComponentSnapshot (f.face->getLocalBounds(), true, 1.0f);
    mbtest::saveArtefact (shot, "product-face-snapshot.png");

    // The still sea shows through the open glass, the panel below is dark, and the readouts are lit.
    const auto glass = shot.getPixelAt (836, 300);
    // Asks for blue-green, not just for light. Any grey fails, because green plus blue then equals
    // twice the red, and the extra 40 also turns away near-black.
    EXPECT_GT (glass.getGreen() + glass.getBlue(), 2 * glass.getRed() + 40) << glass.toDisplayString (true);
    const auto panel = shot.getPixelAt (20, 930);
    EXPECT_LT (panel.getBrightness(), 0.35f);
    int lit = 0;
    const auto box = f.readoutAt (289, 888)->getBounds(); // the comp readout: "-24 dB" and so on
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x)
            lit += shot.getPixelAt (x, y).getBrightness() > 0.5f ? 1 : 0;
    EXPECT_GT (lit, 20);
}

TEST (ProductFace, PresetNamesStayReadableAndClearOfTheLoad)
{
    FaceFixture f;
    f.face->setSize (1672, 941); // one pixel a design unit
    auto& legend = face::ConsoleProbe::presetCaption (*f.face);
    const juce::String longName ("THE DEEPEST REEF OF THE NIGHT SEA"); // 33 characters
    // Built from its character code so that the source stays plain ASCII.
    const juce::String ellipsis = juce::String::charToString (static_cast<juce::juce_wchar> (0x2026));
    struct Case
    {
        juce::String preset, name, value;
    };
    const Case cases[] {
        { {}, "PRESET", {} },
        { "REEF", "PRESET", "REEF" },
        { "DEEP REEF", {}, "DEEP REEF" }, // without the word "PRESET" rather than squeezed unreadable
        { longName, {}, "THE DEEPEST" + ellipsis },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.preset);
        // Only the name is marked, no preset is loaded; the hand-called timer below then carries
        // it to the legend.
        face::ConsoleProbe::presets (*f.face)->markApplied (c.preset);
        f.face->timerCallback();
        const auto [name, value] = legend.fittedTexts();
        EXPECT_EQ (name, c.name);
        EXPECT_EQ (value, c.value);
        // A second legend of the same text height measures the text at its natural width. The box
        // divided by that width is the squeeze: a box of 100 holds a text of 160 at 0.625 and
        // passes, one of 170 at 0.588 and fails.
        face::Legend drawn (legend.getTextHeight());
        drawn.setTexts (name, value);
        EXPECT_GE (static_cast<float> (legend.getWidth()) / drawn.measure().total, 0.6f) << "squeezed no narrower than CPU beside it";

        // On the picture, the preset's letters end well before those of "CPU".
        const auto band = legend.getBounds().getUnion (face::ConsoleProbe::loadCaption (*f.face).getBounds());
        const auto shot = f.face->createComponentSnapshot (band, true, 1.0f);
        auto inked = [&] (int x) {
            for (int y = 0; y < shot.getHeight(); ++y)
                if (shot.getPixelAt (x, y).getBrightness() > 0.5f)
                    return true;
            return false;
        };
        // The picture starts at the band's left edge, so the load caption's position is shifted by
        // it to give the column where the two texts are divided.
        const int split = face::ConsoleProbe::loadCaption (*f.face).getX() - band.getX();
        int presetEnd = 0, loadStart = shot.getWidth();
        for (int x = 0; x < split; ++x)
            presetEnd = inked (x) ? x : presetEnd;
        // Scanning from the right leaves the leftmost lit column of the load text, as the scan
        // above leaves the rightmost of the preset. The gap is thus measured between letters, not
        // between boxes.
        for (int x = shot.getWidth() - 1; x >= split; --x)
            loadStart = inked (x) ? x : loadStart;
        EXPECT_GE (loadStart - presetEnd, 10) << "the preset's text runs into CPU";
        if (c.preset == longName)
            mbtest::saveArtefact (shot, "product-face-preset-legend.png");
    }
}
} // namespace facetests
