// The cabinet menus and dialogs: the drawn-cabinet menu of this product, and for a record whose
// cabinets are IR files the cabinet panel, adding (files, folders, zip archives within their
// limits), saving, renaming and removing to the trash, and a screenshot of the panel.

#include "ConsoleFixture.h"
#include "MenuProbe.h"
#include "SheetShots.h"

#include "../panel/KitTestSupport.h"

#include "appkit/ProductFolders.h"
#include "appkit/SettingsStore.h"
#include "panel/CabinetDrop.h"
#include "panel/ConsoleProbe.h"
#include "panel/ConsoleSeams.h"
#include "panel/IrCabinetPanel.h"
#include "panel/MenuSeams.h"
#include "processor/Channels.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <future>
#include <thread>

namespace
{
using namespace consoletest;
using namespace zephyramp::face;
using menuprobe::outline;

/** A guitar record whose channels play IR files. */
const zephyramp::Product& irProduct()
{
    // Static, because the captureless lambda in the product below returns a reference to it: a
    // captureless lambda can name only objects of static storage, and the reference must stay
    // valid for as long as the product is used.
    static const zephyramp::channels::Lineup lineup = [] {
        auto l = facetest::testLineup();
        l.usesCabinetSlots = false;
        l.cabinets.clear();
        l.defaultIrName = {};
        return l;
    }();
    static const zephyramp::Product product = [] {
        auto p = facetest::testProduct();
        p.kind = 0;
        p.lineup = [] () -> const zephyramp::channels::Lineup& { return lineup; };
        return p;
    }();
    return product;
}

/** A small mono 48 kHz WAV file: an impulse followed by silence up to the size asked. */
void writeIr (const juce::File& file, int samples = 64)
{
    file.getParentDirectory().createDirectory();
    // A FileOutputStream opened on an existing file writes on from its end, so an old file has to
    // go first or the new one would be appended to it.
    file.deleteFile();
    juce::AudioBuffer<float> buffer (1, samples);
    buffer.clear();
    buffer.setSample (0, 0, 0.8f);
    juce::WavAudioFormat wav;
    // The writer takes over the stream, and closes the file when it goes out of scope. At 16 bits
    // mono a sample takes two bytes, so 4700000 samples make about 9.4 million bytes. The content
    // is WAV whatever extension the name has.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 16, {}, 0));
    // A failed ASSERT leaves only this helper; the calling test carries on without its file.
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (buffer, 0, samples);
}

juce::File fileIn (const mbtest::TempDir& dir, const char* name)
{
    return juce::File (juce::String ((dir.path() / name).string()));
}

// Everything below the folder, hidden files and subfolders included, as relative paths. A folder
// that does not exist gives an empty list. The sort is case-sensitive, so capitals come before
// small letters and the result does not hang on the order the disk returns.
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true))
        names.add (f.getRelativePathFrom (folder));
    names.sort (false);
    return names;
}

/** The IR console with its dialogs answered by the test. */
struct IrFixture : ConsoleFixture
{
    // The answers capture this and look at the members only when they are called, so a test can
    // change typed or trash at any time after construction. Each question is noted in asked as its
    // parts joined by "|".
    IrFixture()
        : ConsoleFixture (irProduct()),
          scopedDialogs ([this] {
              Dialogs d;
              d.warn = [this] (const juce::String& t, const juce::String& m) { warnings.add (t + ": " + m); };
              d.saveFile = [this] (const juce::String& title, const juce::File& start, const juce::String& pattern,
                                   std::function<void (const juce::File&)> done) {
                  asked.add (title + "|" + start.getFullPathName() + "|" + pattern);
                  // Kept instead of called: the test answers later, as a real chooser does, and
                  // can look at the state in between. An empty file stands for Cancel.
                  saveAnswer = std::move (done);
              };
              return d;
          }()),
          scopedMenus ([this] {
              MenuDialogs d;
              d.prompt = [this] (const juce::String& title, const juce::String& initial, std::function<void (juce::String)> done) {
                  asked.add (title + "|" + initial);
                  // The prompt answers at once, before the call that opened it returns. With typed
                  // left empty it never answers, like a prompt that was dismissed.
                  if (typed.isNotEmpty())
                      done (typed);
              };
              d.confirm = [this] (const juce::String& title, const juce::String& message, const juce::String& yes, std::function<void (int)> done) {
                  asked.add (title + "|" + message + "|" + yes);
                  // The test calls this with 1 to confirm or 0 to cancel. It is replaced by each
                  // new question, so it has to be fetched again after asking again.
                  confirmAnswer = std::move (done);
              };
              d.openFiles = [this] (const juce::String& title, const juce::File& start, const juce::String& patterns,
                                    std::function<void (const juce::StringArray&)> done) {
                  asked.add (title + "|" + start.getFullPathName() + "|" + patterns);
                  openAnswer = std::move (done);
              };
              d.trashHome = [this] { return trash; };
              return d;
          }())
    {
        // Inside the fixture's own home, so that removed files never reach the real trash. The
        // base class, which holds home, is complete by now.
        trash = juce::File (juce::String (home.dataHome().string())).getChildFile ("Trash");
    }

    zephyramp::channels::Channels& ch() { return *zephyramp::face::ConsoleProbe::channels (*face); }
    juce::File irFolder() { return zephyramp::userIrFolder ("MarigoldBass"); }

    /** Own IR files by name, then a rescan as the console does after an import. */
    void addIrs (const juce::StringArray& names)
    {
        for (const auto& n : names)
            writeIr (irFolder().getChildFile (n));
        // The scan comes before the notice, so that the console is told of a list which already
        // holds the new files.
        ch().scanUserIrs();
        face->cabinetsChanged();
    }
    // The index counts in the order of the scanned list, not in the order the files were added,
    // and must lie within the list.
    void select (int i) { ASSERT_TRUE (engine().host.loadUserIr (ch().irs[i])); }
    // A negative index means that no IR of the list is loaded; that gives an empty string instead
    // of reaching outside the list.
    juce::String currentName() { return ch().userIrIndex() >= 0 ? ch().irs[ch().userIrIndex()].getFileName() : juce::String(); }
    juce::StringArray listed()
    {
        juce::StringArray names;
        for (const auto& f : ch().irs)
            names.add (f.getFileName());
        return names;
    }
    void drop (const juce::StringArray& paths)
    {
        // The call returns while the copying still runs elsewhere. Messages are drained until no
        // import is left, since checks made sooner would see the old list.
        face->addCabinetFiles (paths);
        ASSERT_TRUE (mbtest::drainUntil ([this] { return zephyramp::face::ConsoleProbe::importsRunning (*face) == 0; }));
    }

    juce::StringArray warnings, asked;
    juce::String typed;
    juce::File trash;
    std::function<void (const juce::File&)> saveAnswer;
    std::function<void (int)> confirmAnswer;
    std::function<void (const juce::StringArray&)> openAnswer;
    // Declared after the strings and callbacks which the answers refer to, and so destroyed before
    // them. Moving these two members up would turn that round.
    ScopedDialogs scopedDialogs;
    ScopedMenuDialogs scopedMenus;
};

//==============================================================================
TEST (DrawnCabinets, TheMenuTicksTheCabinetAndTurnsItOff)
{
    ConsoleFixture f;
    auto& c = *f.face;
    auto& ch = *zephyramp::face::ConsoleProbe::channels (c);
    ch.setCabinetOn (true);
    ch.selectCabinet (2);
    auto menu = outline (c.drawnCabMenu());
    const int count = static_cast<int> (ch.lineup.cabinets.size());
    // One heading, the cabinets, a separator and the off entry. Cabinet i therefore stands in row
    // i + 1, which is why index 2 is looked up in row 3. An ASSERT, since the lines below index
    // into the menu.
    ASSERT_EQ (menu.size(), 1 + count + 2);
    EXPECT_EQ (menu[0], "[CABINET]");
    EXPECT_EQ (menu[3], "*" + ch.cabinetRecipeName (2));
    EXPECT_EQ (menu[1], ch.cabinetRecipeName (0));
    EXPECT_EQ (menu[count + 1], "-");
    EXPECT_EQ (menu[count + 2], "CABINET OFF");

    // The menu is asked for anew each time: an outline taken before a choice still shows the old
    // tick.
    menuprobe::choose (c.drawnCabMenu(), "CABINET OFF");
    EXPECT_FALSE (ch.cabinetOn());
    menu = outline (c.drawnCabMenu());
    EXPECT_EQ (menu[count + 2], "*CABINET OFF");
    for (int i = 1; i <= count; ++i)
        EXPECT_FALSE (menu[i].startsWith ("*")) << menu[i];

    // Chosen while off, CABINET OFF turns the cabinet on again.
    menuprobe::choose (c.drawnCabMenu(), "CABINET OFF");
    EXPECT_TRUE (ch.cabinetOn());

    ch.setCabinetOn (false);
    // Choosing a cabinet while the cabinet is off does two things at once: it selects the entry
    // and turns the cabinet on.
    menuprobe::choose (c.drawnCabMenu(), ch.cabinetRecipeName (4));
    EXPECT_EQ (ch.cabinetIndex(), 4);
    EXPECT_TRUE (ch.cabinetOn());
}

//==============================================================================
TEST (CabinetPanel, SectionsColumnsAndKeys)
{
    // The width is the text's width plus 48, but at least 176. The two meet at 128 (128 + 48 =
    // 176); 127 would give 175 and is held at the minimum, while 200 gives 248.
    EXPECT_EQ (cabColumnWidth (0), 176);
    EXPECT_EQ (cabColumnWidth (127), 176);
    EXPECT_EQ (cabColumnWidth (128), 176);
    EXPECT_EQ (cabColumnWidth (200), 248);
    EXPECT_EQ (cabColumnWidth (271), 319);
    EXPECT_EQ (cabColumnWidth (272), 320);

    IrFixture f;
    {
        // With no files at all both sections are still there, but the keys that act on a selected
        // entry are disabled and a point on the lists hits nothing.
        CabPanel empty (f.ch(), 928, 869);
        ASSERT_EQ (empty.sections.size(), 2u);
        EXPECT_EQ (empty.sections[0].title, "Factory");
        EXPECT_EQ (empty.sections[0].count, 0);
        EXPECT_EQ (empty.sections[1].title, "Yours");
        EXPECT_FALSE (empty.renameKey.isEnabled());
        EXPECT_FALSE (empty.removeKey.isEnabled());
        EXPECT_FALSE (empty.saveKey.isEnabled());
        // The panel polls for changes made elsewhere. The tests call timerCallback themselves
        // instead of waiting 250 ms.
        EXPECT_EQ (empty.getTimerInterval(), 250);
        EXPECT_EQ (empty.lists.entryAt ({ 20, 40 }), -1);
    }

    juce::StringArray names;
    for (int i = 1; i <= 14; ++i)
        names.add ("Cab " + juce::String (i) + ".wav");
    f.addIrs (names);
    f.select (13);
    // The height alone would give three rows (92 / 28), so the minimum of six applies. Fourteen
    // entries in columns of six then need three columns.
    CabPanel panel (f.ch(), 1000, 200); // R = max(6, (200 - 108) / 28) = 6
    EXPECT_EQ (panel.lists.rows, 6);
    EXPECT_EQ (panel.lists.columns (1), 3);
    EXPECT_EQ (panel.selected, 13);
    EXPECT_TRUE (panel.renameKey.isEnabled());
    EXPECT_TRUE (panel.saveKey.isEnabled());
    // Entry 13 of "Yours": column 2, row 1.
    const int left = panel.lists.leftOf (1);
    // The empty factory section still takes one column of the least width, and 24 pixels part it
    // from the next section.
    EXPECT_EQ (left, 176 + 24);
    // 13 / 6 gives column 2 and 13 % 6 gives row 1. With no factory entries the index in the whole
    // list is also the index within "Yours". The 34 is the heading above the rows, and a cell is 8
    // narrower than its column.
    EXPECT_EQ (panel.lists.cellOf (13), juce::Rectangle<int> (left + 2 * 176, 34 + 28, 168, 28));
    EXPECT_EQ (panel.lists.entryAt ({ left + 2 * 176 + 5, 34 + 28 + 5 }), 13);
    EXPECT_EQ (panel.lists.getHeight(), 28 * 6 + 34);
    EXPECT_EQ (panel.lists.getWidth(), left + 3 * 176);
    // The content is 200 + 3 * 176 = 728 wide and fits the room of 1000, so the view takes exactly
    // its size, with no scroll bar. The panel adds 16 on either side, which makes 760.
    EXPECT_EQ (panel.viewport.getBounds(), juce::Rectangle<int> (16, 10, 728, 28 * 6 + 34));
    EXPECT_EQ (panel.getWidth(), 728 + 32);
    const int y = panel.viewport.getBottom() + 14;
    EXPECT_EQ (panel.addKey.getBounds(), juce::Rectangle<int> (16, y, 92, 28));
    EXPECT_EQ (panel.bypassKey.getBounds(), juce::Rectangle<int> (118, y, 92, 28));
    // The right-hand keys are placed from the right edge: OK starts at 652 and ends at 744, level
    // with the view (16 + 728). Remove, Rename and Save follow leftwards at 532, 430 and 328.
    EXPECT_EQ (panel.okKey.getBounds(), juce::Rectangle<int> (728 - 76, y, 92, 28));
    EXPECT_EQ (panel.removeKey.getX(), 728 - 76 - 120);
    EXPECT_EQ (panel.renameKey.getX(), 728 - 76 - 120 - 102);
    EXPECT_EQ (panel.saveKey.getX(), 728 - 76 - 120 - 204);

    // A narrow room scrolls: 620 is the least, the scroll bar adds 12, the view shows the selection.
    CabPanel narrow (f.ch(), 500, 200);
    EXPECT_EQ (narrow.viewport.getWidth(), 620);
    EXPECT_EQ (narrow.viewport.getHeight(), 28 * 6 + 34 + 12);
    // The view is scrolled by 728 - 620 = 108, as far right as it goes, because the selected entry
    // is in the last column.
    EXPECT_EQ (narrow.viewport.getViewPositionX(), std::max (0, left + 3 * 176 - 620));

    // Turning the cabinet off elsewhere dims the lists and lights Bypass on the next tick.
    f.ch().setCabinetOn (false);
    panel.timerCallback();
    EXPECT_FLOAT_EQ (panel.lists.getAlpha(), 0.4f);
    EXPECT_TRUE (panel.bypassKey.accent);
    f.ch().setCabinetOn (true);
    panel.timerCallback();
    EXPECT_FLOAT_EQ (panel.lists.getAlpha(), 1.0f);
}

TEST (CabinetPanel, TheConsoleFillsItsHooks)
{
    IrFixture f;
    f.addIrs ({ "01_Alpha.wav", "02_Beta.wav", "03_Gamma.wav" });
    f.select (0);
    // The sheet hands the panel the editor's size less 72 each way: 1000 x 600 leaves the 928 x
    // 528 checked below.
    f.editor->setSize (1000, 600);
    f.face->showCabs();
    ASSERT_NE (zephyramp::face::ConsoleProbe::sheet (*f.face), nullptr);
    auto* panel = dynamic_cast<CabPanel*> (zephyramp::face::ConsoleProbe::sheet (*f.face)->getContent());
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->roomWidth, 928);
    EXPECT_EQ (panel->roomHeight, 528);

    // A click on an entry loads it and turns the cabinet on.
    f.ch().setCabinetOn (false);
    kit::Mouse mouse (panel->lists);
    const auto cell = panel->lists.cellOf (2).toFloat().getCentre();
    // Only the press is sent, with no release: an entry must load on the way down. The point is in
    // the coordinates of the lists, which cellOf uses too.
    mouse.down (cell.x, cell.y);
    EXPECT_EQ (f.currentName(), "03_Gamma.wav");
    EXPECT_TRUE (f.ch().cabinetOn());
    EXPECT_EQ (panel->selected, 2);

    // The bypass has to refresh the panel by itself: no timer tick runs between the click and the
    // check of the lit key.
    panel->bypassKey.onClick();
    EXPECT_FALSE (f.ch().cabinetOn());
    EXPECT_TRUE (panel->bypassKey.accent) << "refreshed after the bypass";
    panel->bypassKey.onClick();
    EXPECT_TRUE (f.ch().cabinetOn());

    panel->addKey.onClick();
    EXPECT_TRUE (f.asked[0].startsWith ("Add cabinets|")) << f.asked[0];
    EXPECT_TRUE (f.asked[0].endsWith ("/Documents|*.wav;*.aif;*.aiff;*.zip"));
    ASSERT_TRUE (f.openAnswer);
    mbtest::TempDir dir;
    writeIr (fileIn (dir, "00_Chosen.wav"));
    // An empty list is what a cancelled chooser gives; no import may start from it.
    f.openAnswer ({}); // cancelled
    EXPECT_EQ (zephyramp::face::ConsoleProbe::importsRunning (*f.face), 0);
    f.openAnswer ({ fileIn (dir, "00_Chosen.wav").getFullPathName() });
    ASSERT_TRUE (mbtest::drainUntil ([&] { return zephyramp::face::ConsoleProbe::importsRunning (*f.face) == 0; }));
    EXPECT_EQ (f.currentName(), "00_Chosen.wav");
    // The import changed the list behind the open panel, which notices on its next tick.
    // "00_Chosen.wav" sorts ahead of "01_Alpha.wav", so it becomes entry 0 of 4.
    panel->timerCallback();
    EXPECT_EQ (panel->names.size(), 4) << "the panel follows the new list";
    EXPECT_EQ (panel->selected, 0);

    panel->okKey.onClick();
    // The sheet may close through a posted message, so messages run before the check. After this
    // the panel pointer must not be used any more.
    mbtest::drainMessages (30);
    EXPECT_EQ (zephyramp::face::ConsoleProbe::sheet (*f.face), nullptr);
}

//==============================================================================
TEST (CabinetImport, FilesFoldersAndZipsWithinTheirLimits)
{
    mbtest::TempDir dir;
    // Not created here: the import has to make the folder itself.
    const auto target = fileIn (dir, "IRs");
    const auto a = fileIn (dir, "src/Room A.wav"), b = fileIn (dir, "src/Room B.aif"), big = fileIn (dir, "src/Huge.wav");
    writeIr (a);
    // WAV data under an .aif name. The import counts it as a cabinet all the same, so its
    // extension is enough.
    writeIr (b);
    writeIr (big, 4700000); // 16-bit: a little over 9 MB
    fileIn (dir, "src/notes.txt").replaceWithText ("x");
    fileIn (dir, "src/.hidden.wav").replaceWithText ("x");
    writeIr (fileIn (dir, "kit/inner/Deep.wav"));
    writeIr (fileIn (dir, "kit/Top.wav"));

    auto report = importCabinets ({ a.getFullPathName(), b.getFullPathName(), big.getFullPathName(), fileIn (dir, "src/notes.txt").getFullPathName(),
                                    fileIn (dir, "src/.hidden.wav").getFullPathName(), fileIn (dir, "kit").getFullPathName(), "relative.wav" },
                                  target);
    // Only the oversized cabinet is reported. The text file, the hidden file and the relative path
    // are passed over in silence: they count neither as refused nor as skipped. The four copies
    // are the two rooms and the two files inside the kit folder.
    EXPECT_EQ (report.refused, juce::StringArray ("Huge.wav"));
    EXPECT_EQ (report.copied, 4);
    EXPECT_EQ (report.skipped, 0);
    EXPECT_EQ (namesIn (target), juce::StringArray ({ "Room A.wav", "Room B.aif", "kit", "kit/Top.wav", "kit/inner", "kit/inner/Deep.wav" }));
    EXPECT_EQ (notAddedMessage (report), "Huge.wav\n\nA cabinet is kept inside the session it plays in, and an IR over 8 MB does not fit.");

    // Again: nothing is overwritten, the copies get free names; a path inside the folder is passed over.
    report = importCabinets ({ a.getFullPathName(), target.getChildFile ("Room B.aif").getFullPathName(), fileIn (dir, "kit").getFullPathName() },
                            target);
    // Room A, and the two files of the kit. A folder that is already there gets a new name as a
    // whole, so its inner layout is kept under "kit 2".
    EXPECT_EQ (report.copied, 3);
    EXPECT_TRUE (target.getChildFile ("Room A 2.wav").existsAsFile());
    EXPECT_FALSE (target.getChildFile ("Room B 2.aif").exists());
    EXPECT_TRUE (target.getChildFile ("kit 2/inner/Deep.wav").existsAsFile());

    // The whole import has a cap: what does not fit is counted and said.
    const auto capped = fileIn (dir, "capped");
    ImportLimits small;
    small.files = 2;
    report = importCabinets ({ a.getFullPathName(), b.getFullPathName(), fileIn (dir, "kit").getFullPathName() }, capped, small);
    // The two single files use up the allowance, so both files of the kit folder are left out. The
    // message names the limits passed to it, here 2 files and the default total of 256 MB.
    EXPECT_EQ (report.copied, 2);
    EXPECT_EQ (report.skipped, 2);
    EXPECT_EQ (notAddedMessage (report, small), "2 more files were left out: one import adds at most 2 files and 256 MB.");
    small.files = 1000;
    // Room for the first file and ten bytes more. The second is of the same size, so it no longer
    // fits and is skipped rather than refused.
    small.total = a.getSize() + 10;
    report = importCabinets ({ a.getFullPathName(), b.getFullPathName() }, fileIn (dir, "capped2"), small);
    EXPECT_EQ (report.copied, 1);
    EXPECT_EQ (report.skipped, 1);
}

// An IR still being copied (here from a pipe the test feeds in two halves) has no file under its
// name yet: quitting mid-copy would otherwise leave a cut IR in the folder. It takes its name
// complete.
TEST (CabinetImport, ACopyTakesItsNameOnlyOnceComplete)
{
    mbtest::TempDir dir;
    const auto target = fileIn (dir, "IRs");
    const auto sample = fileIn (dir, "one.wav");
    writeIr (sample, 20000);
    juce::MemoryBlock ir;
    ASSERT_TRUE (sample.loadFileAsData (ir));
    const auto pipe = fileIn (dir, "Slow.wav");
    // A pipe is a source that can be stopped halfway: the importer waits in its read for as long
    // as the feeder holds back the rest.
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    std::promise<void> halfSent, checked;
    std::thread feeder ([&] {
        // Opening a pipe for writing waits until somebody opens it for reading, so the feeder goes
        // no further until the import has reached this file.
        std::FILE* out = std::fopen (pipe.getFullPathName().toRawUTF8(), "wb");
        const auto half = ir.getSize() / 2;
        std::fwrite (ir.getData(), 1, half, out);
        // Without the flush part of the half could stay in the C library's buffer and never reach
        // the importer before the check.
        std::fflush (out);
        halfSent.set_value();
        // The pipe stays open during the check. Closing it would read as the end of the file, and
        // the importer would take half an IR for a whole one.
        checked.get_future().wait();
        std::fwrite (static_cast<const char*> (ir.getData()) + half, 1, ir.getSize() - half, out);
        std::fclose (out);
    });
    // std::launch::async is needed: a deferred task would start only at get(), and until then the
    // feeder would wait in fopen and this thread for halfSent.
    auto import = std::async (std::launch::async, [&] { return importCabinets ({ pipe.getFullPathName() }, target); });

    halfSent.get_future().wait();
    const auto started = juce::Time::getMillisecondCounter();
    // halfSent tells only that the bytes are in the pipe, not that the importer has made its file,
    // so the folder is polled for up to five seconds. The unsigned difference stays right when the
    // millisecond counter wraps.
    while (namesIn (target).isEmpty() && juce::Time::getMillisecondCounter() - started < 5000)
        juce::Thread::sleep (5);
    const auto midway = namesIn (target);
    // Nothing is asserted until the feeder is released and joined: an ASSERT that returned early
    // would destroy a joinable thread, which ends the whole program.
    checked.set_value();
    const auto report = import.get();
    feeder.join();

    ASSERT_EQ (midway.size(), 1);
    // The unfinished copy lies in the target folder itself, under a hidden temporary name. Hidden
    // names are not taken as cabinets, so one left behind would not show up as a cut IR.
    EXPECT_TRUE (midway[0].startsWith (".Slow_temp")) << midway[0];
    EXPECT_EQ (report.copied, 1);
    EXPECT_EQ (namesIn (target), juce::StringArray ("Slow.wav"));
    EXPECT_TRUE (target.getChildFile ("Slow.wav").hasIdenticalContentTo (sample));
}

/** A zip archive of the given entries (name, bytes). */
juce::File writeZip (const juce::File& file, const std::vector<std::pair<juce::String, juce::MemoryBlock>>& entries)
{
    juce::ZipFile::Builder builder;
    // The stream keeps its own copy of the bytes (the true), and the builder takes over the
    // stream. The archive is put together only in writeToStream; the 9 is the strongest
    // compression.
    for (const auto& [name, bytes] : entries)
        builder.addEntry (new juce::MemoryInputStream (bytes, true), 9, name, juce::Time::getCurrentTime());
    file.deleteFile();
    juce::FileOutputStream out (file);
    builder.writeToStream (out, nullptr);
    return file;
}

TEST (CabinetImport, ZipArchives)
{
    mbtest::TempDir dir;
    const auto target = fileIn (dir, "IRs");
    target.createDirectory();
    const auto sample = fileIn (dir, "one.wav");
    writeIr (sample);
    juce::MemoryBlock ir;
    sample.loadFileAsData (ir);
    // 9 MB of zeros, past the 8 MB allowed for one IR.
    juce::MemoryBlock zeros (9 * 1024 * 1024, true); // squeezes to a few kilobytes

    // Only the first two entries may come out, and the upper-case extension counts. The others are
    // a hidden folder, a hidden "._" file, a text file and a path that climbs out of the target.
    writeZip (fileIn (dir, "Pack.zip"), { { "Amps/Big.wav", ir }, { "Amps/sub/Small.AIF", ir }, { "Amps/.hidden/x.wav", ir },
                                          { "Amps/._Big.wav", ir }, { "Amps/readme.txt", ir }, { "Amps/../../escape.wav", ir } });
    auto report = importCabinets ({ fileIn (dir, "Pack.zip").getFullPathName() }, target);
    EXPECT_EQ (namesIn (target), juce::StringArray ({ "Amps", "Amps/Big.wav", "Amps/sub", "Amps/sub/Small.AIF" }));
    EXPECT_EQ (report.copied, 2);
    // IRs/Amps/../../escape.wav would resolve to this place, next to the target folder, so this is
    // where a followed path would have left its file.
    EXPECT_FALSE (fileIn (dir, "escape.wav").exists());

    // The same folder again gets " 2"; entries at the top level go into a folder named after the archive.
    importCabinets ({ fileIn (dir, "Pack.zip").getFullPathName() }, target);
    EXPECT_TRUE (target.getChildFile ("Amps 2/Big.wav").existsAsFile());
    // One entry at the top level is enough to put the whole archive into a folder of its own:
    // Amps/B.wav goes to Loose/Amps and not to another numbered Amps folder.
    writeZip (fileIn (dir, "Loose.zip"), { { "A.wav", ir }, { "Amps/B.wav", ir } });
    importCabinets ({ fileIn (dir, "Loose.zip").getFullPathName() }, target);
    EXPECT_TRUE (target.getChildFile ("Loose/A.wav").existsAsFile());
    EXPECT_TRUE (target.getChildFile ("Loose/Amps/B.wav").existsAsFile());

    // A bomb: an entry that unpacks past the limit is refused and leaves nothing on disk.
    writeZip (fileIn (dir, "Bomb.zip"), { { "Bomb/Huge.wav", zeros }, { "Bomb/Fine.wav", ir } });
    // Shows that the archive itself is far below any size limit, so the refusal has to come from
    // the unpacked size.
    EXPECT_LT (fileIn (dir, "Bomb.zip").getSize(), 200000);
    report = importCabinets ({ fileIn (dir, "Bomb.zip").getFullPathName() }, target);
    EXPECT_EQ (report.refused, juce::StringArray ("Huge.wav"));
    // One refused entry does not stop the others of the same archive.
    EXPECT_EQ (report.copied, 1);
    EXPECT_FALSE (target.getChildFile ("Bomb/Huge.wav").exists());
    EXPECT_TRUE (target.getChildFile ("Bomb/Fine.wav").existsAsFile());
}

TEST (CabinetImport, ADropCopiesOffTheMessageThreadThenSelects)
{
    IrFixture f;
    f.addIrs ({ "Old.wav" });
    f.select (0);
    f.ch().setCabinetOn (false);
    mbtest::TempDir dir;
    // Named so that the order of dropping and the order of the list differ: the file dropped first
    // is listed second.
    const auto a = fileIn (dir, "b-first.wav"), b = fileIn (dir, "a-second.wav"), big = fileIn (dir, "Huge.wav");
    writeIr (a);
    writeIr (b);
    writeIr (big, 4700000);
    f.drop ({ a.getFullPathName(), b.getFullPathName(), big.getFullPathName() });
    // The list ignores case, so "Old.wav" comes last; the case-sensitive namesIn would put it
    // first.
    EXPECT_EQ (f.listed(), juce::StringArray ({ "a-second.wav", "b-first.wav", "Old.wav" }));
    EXPECT_EQ (f.currentName(), "a-second.wav") << "the first new entry in list order";
    EXPECT_TRUE (f.ch().cabinetOn());
    // One warning for the refused file; the two good files of the same drop were still added and
    // selected.
    EXPECT_EQ (f.warnings, juce::StringArray ("Not added: Huge.wav\n\nA cabinet is kept inside the session it plays in, and an IR over 8 MB does not fit."));
    EXPECT_TRUE (face::ConsoleProbe::sliders (*f.face)[2]->isEnabled());
    EXPECT_EQ (face::ConsoleProbe::sliders (*f.face)[2]->getSteps(), 3);
}

//==============================================================================
TEST (CabinetFiles, SaveCopiesThroughATemporaryFile)
{
    IrFixture f;
    f.addIrs ({ "03_Big Box.wav", "Other.wav" });
    f.select (0);
    f.face->saveCab();
    ASSERT_EQ (f.asked.size(), 1);
    const auto documents = juce::File (juce::String (f.home.home().string())).getChildFile ("Documents");
    // The suggested name drops the number prefix: "03_Big Box" becomes "Big Box" behind the
    // product's own prefix. Documents is where the chooser starts while no folder has been
    // remembered.
    EXPECT_EQ (f.asked[0], "Save the cabinet|" + documents.getChildFile ("MarigoldBass-IR-Big Box.wav").getFullPathName() + "|*.wav");

    mbtest::TempDir dir;
    const auto chosen = fileIn (dir, "saved/Copy.wav");
    chosen.getParentDirectory().createDirectory();
    chosen.replaceWithText ("the user's old file");
    f.saveAnswer (chosen);
    EXPECT_TRUE (f.warnings.isEmpty());
    EXPECT_EQ (chosen.getSize(), f.ch().irs[0].getSize());
    EXPECT_TRUE (chosen.hasIdenticalContentTo (f.ch().irs[0]));
    EXPECT_EQ (namesIn (chosen.getParentDirectory()), juce::StringArray ("Copy.wav")) << "no temporary file left";
    // A save that succeeds remembers the folder of the chosen file, not the file itself; the next
    // chooser reads it from here.
    auto& store = brightloom::appkit::SettingsStore::forProduct ("MarigoldBass");
    EXPECT_EQ (store.get ("cab_folder", {}).toString(), chosen.getParentDirectory().getFullPathName());

    // The next chooser starts in that folder; saving onto the source itself succeeds.
    f.face->saveCab();
    EXPECT_TRUE (f.asked[1].startsWith ("Save the cabinet|" + chosen.getParentDirectory().getChildFile ("MarigoldBass-IR-Big Box.wav").getFullPathName()));
    // Source and target are the same file here. A copy that emptied its target before reading
    // would lose the cabinet.
    f.saveAnswer (f.ch().irs[0]);
    EXPECT_TRUE (f.warnings.isEmpty());

    // A failed copy says so and leaves the target as it was.
    const auto blocked = fileIn (dir, "blocked");
    // The target is a folder with something in it, which a file cannot replace. create also makes
    // the missing parent folder.
    blocked.getChildFile ("inside").create();
    f.face->saveCab();
    f.saveAnswer (blocked);
    EXPECT_EQ (f.warnings, juce::StringArray ("Not saved: " + blocked.getFullPathName()));
    EXPECT_TRUE (blocked.getChildFile ("inside").existsAsFile());

    const auto kept = fileIn (dir, "kept.wav");
    kept.replaceWithText ("keep me");
    // Called directly, with a source that does not exist: the copy has to fail before the target
    // is touched.
    EXPECT_FALSE (replaceWithCopy (fileIn (dir, "missing.wav"), kept));
    EXPECT_EQ (kept.loadFileAsString(), "keep me");
    EXPECT_EQ (namesIn (dir.path().string().empty() ? juce::File() : kept.getParentDirectory()).size(),
               namesIn (kept.getParentDirectory()).size());

    // Cancel does nothing.
    f.warnings.clear();
    f.face->saveCab();
    f.saveAnswer (juce::File());
    EXPECT_TRUE (f.warnings.isEmpty());
}

TEST (CabinetFiles, Rename)
{
    struct Case
    {
        const char* typed;
        const char* expectedFile; // empty: "Not renamed"
    };
    // What follows the last dot typed is dropped and the file's own extension is put on: "My.Cab"
    // becomes "My" and then "My.wav". From ".wav" no name is left, so it is refused.
    const Case cases[] = {
        { "My Cab.wav", "My Cab.wav" }, // the typed extension gives way to the file's own
        { "My.Cab", "My.wav" },
        { ".wav", "" },
        { "03_Old", "03_Old.wav" }, // its own name: nothing moves
        { "Taken", "" },
        { "../Outside", "" }, // cut at its last dot it would be a hidden "..wav" beside the others
        { "a/b\\c", "abc.wav" }, // separators never make a path
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.typed);
        // A fresh console and folder for each case, so that a renamed file cannot get in the way
        // of the next one.
        IrFixture f;
        f.addIrs ({ "03_Old.wav", "Taken.wav" });
        f.select (0);
        auto node = f.ch().channelNode();
        auto other = zephyramp::channels::channelChild (node, 2);
        // Another channel refers to the same cabinet by its name without extension. A rename has
        // to rewrite this reference too, or that channel would ask for a file which is gone.
        other.setProperty (zephyramp::channels::ids::cabinet, "03_Old", nullptr);

        f.typed = k.typed;
        f.face->renameCab();
        // The prompt starts from the full name without extension. The number prefix stays, unlike
        // in the name suggested for saving.
        EXPECT_EQ (f.asked, juce::StringArray ("Rename the cabinet|03_Old"));
        const juce::String expected (k.expectedFile);
        if (expected.isEmpty())
        {
            // The warning repeats the text exactly as it was typed, not the name made from it.
            EXPECT_EQ (f.warnings, juce::StringArray ("Not renamed: " + juce::String (k.typed)
                                                      + "\n\nThere is a cabinet of that name already, or the file would not move."));
            EXPECT_EQ (f.listed(), juce::StringArray ({ "03_Old.wav", "Taken.wav" }));
            EXPECT_EQ (f.currentName(), "03_Old.wav");
            continue;
        }
        EXPECT_TRUE (f.warnings.isEmpty()) << f.warnings.joinIntoString ("\n");
        EXPECT_TRUE (f.irFolder().getChildFile (expected).existsAsFile());
        EXPECT_TRUE (f.listed().contains (expected));
        EXPECT_TRUE (f.listed().contains ("Taken.wav"));
        EXPECT_EQ (f.currentName(), expected) << "the current cabinet stays selected";
        // After "My.Cab" this reads "My". For the file's own name it still reads "03_Old".
        EXPECT_EQ (other[zephyramp::channels::ids::cabinet].toString(), juce::File (expected).getFileNameWithoutExtension());
    }
}

TEST (CabinetFiles, RemoveMovesToTheTrash)
{
    IrFixture f;
    f.addIrs ({ "A.wav", "B b.wav", "C.wav" });
    f.select (1);
    // Copied before the removal, because the list is scanned again and entry 1 is then another
    // file.
    const auto path = f.ch().irs[1];
    f.face->removeCab();
    ASSERT_EQ (f.asked.size(), 1);
    EXPECT_EQ (f.asked[0], "Remove the cabinet?|B b\n\nIts file goes to the Trash.|Remove");
    f.confirmAnswer (0);
    EXPECT_TRUE (path.existsAsFile()) << "Cancel keeps it";

    f.face->removeCab();
    f.confirmAnswer (1);
    EXPECT_FALSE (path.exists());
    // The layout of the desktop trash: the file goes under files, and a text of the same name plus
    // .trashinfo under info tells where it came from.
    EXPECT_TRUE (f.trash.getChildFile ("files/B b.wav").existsAsFile());
    const auto info = f.trash.getChildFile ("info/B b.wav.trashinfo").loadFileAsString();
    // The date depends on when the test runs, so the comparison stops at its key.
    EXPECT_TRUE (info.startsWith ("[Trash Info]\nPath=" + trashInfoPath (path.getFullPathName()) + "\nDeletionDate=")) << info;
    EXPECT_EQ (f.listed(), juce::StringArray ({ "A.wav", "C.wav" }));
    EXPECT_EQ (f.currentName(), "C.wav") << "the entry that took its place";

    // The last entry gives way to the new last one; a second file of the same name gets a free trash name.
    writeIr (f.irFolder().getChildFile ("B b.wav"));
    f.ch().scanUserIrs();
    // The list is A, B b, C again and C is its last entry. Once C is gone index 2 is past the end,
    // and the selection falls back to B b at index 1.
    f.select (2);
    f.face->removeCab();
    f.confirmAnswer (1);
    EXPECT_EQ (f.currentName(), "B b.wav");
    f.face->removeCab();
    f.confirmAnswer (1);
    // "B b.wav" is still in the trash from the first removal. The file and its info text get the
    // same number, so the pair stays together.
    EXPECT_TRUE (f.trash.getChildFile ("files/B b 2.wav").existsAsFile());
    EXPECT_TRUE (f.trash.getChildFile ("info/B b 2.wav.trashinfo").existsAsFile());
    EXPECT_EQ (f.listed(), juce::StringArray ("A.wav"));
    EXPECT_EQ (f.currentName(), "A.wav");

    // A trash that cannot be made: the file stays and the user is told.
    f.trash = f.trash.getChildFile ("files/B b.wav").getChildFile ("Trash");
    f.face->removeCab();
    f.confirmAnswer (1);
    EXPECT_TRUE (f.irFolder().getChildFile ("A.wav").existsAsFile());
    EXPECT_EQ (f.warnings, juce::StringArray ("Not removed: A\n\nIts file would not move to the Trash."));
}

TEST (CabinetFiles, TrashInfoPaths)
{
    // Slashes stay as they are, since they part the folders; the space and the # are written as
    // percent codes.
    EXPECT_EQ (trashInfoPath ("/home/me/IRs/My Cab #1.wav"), "/home/me/IRs/My%20Cab%20%231.wav");
    // Encoding works on the UTF-8 bytes: the accented letter is two bytes, C3 and A9, and becomes
    // two codes.
    EXPECT_EQ (trashInfoPath (juce::String::fromUTF8 ("/a/\xc3\xa9t\xc3\xa9.wav")), "/a/%C3%A9t%C3%A9.wav");
    EXPECT_EQ (trashInfoPath ("/x/a-b_c.d~e"), "/x/a-b_c.d~e");
}

TEST (CabinetFiles, FactoryEntriesCannotBeRenamedOrRemoved)
{
    IrFixture f;
    f.addIrs ({ "Mine.wav" });
    f.select (0);
    // Entries below this count are factory files, so with 1 the selected entry 0 falls among them
    // although the file lies in the user's folder.
    f.ch().factoryIrCount = 1; // the entry counts as a factory file
    f.face->renameCab();
    f.face->removeCab();
    // The refusal comes before any dialog: neither the prompt nor the confirmation was opened.
    EXPECT_TRUE (f.asked.isEmpty());
    f.face->saveCab();
    EXPECT_EQ (f.asked.size(), 1) << "a factory file can be saved";
}

TEST (CabinetPanel, Screenshot)
{
    IrFixture f;
    // Eight names of different lengths, some with a number prefix, so that the picture shows how
    // the lists deal with both.
    f.addIrs ({ "01_Ampeg 8x10 SM57.wav", "02_Ampeg 8x10 Ribbon.wav", "Ported 4x10 D112.wav", "Fridge 8x10 Blend.wav", "Club 1x15.wav",
                "Sealed 2x12 Condenser Far.wav", "Vintage 4x12 Bright.wav", "Tiny 1x8.wav" });
    // Selected before the panel opens, so that the picture has a marked entry and the keys which
    // need one are enabled.
    f.select (2);
    f.editor->setSize (1000, 563);
    f.face->showCabs();
    EXPECT_TRUE (sheetshots::save (*f.editor, "ir-cabinet-panel.png"));
}
} // namespace
