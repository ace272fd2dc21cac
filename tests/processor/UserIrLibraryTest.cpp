/*
 * Follows a user impulse response from disk to the channel: files are listed and ordered, named,
 * imported, loaded within limits and matched to the IR in use. The tests work on real files in
 * temporary folders, with plain text as content where only names and copying matter. Loading
 * writes the content key, the display name and the path relative to the IR folder into the state
 * tree. The channel reads them back to find its list entry, so a file must be loaded before it can
 * be reported as in use or stale.
 */
#include "ChannelFixture.h"

#include "dsp/EmbeddedIrStore.h"
#include "appkit/ProductFolders.h"
#include "processor/CabRequests.h"
#include "processor/Channels.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
using namespace zephyramp::channels;

juce::File fileOf (const std::filesystem::path& p)
{
    return juce::File (juce::String (p.string()));
}

/** A 16-bit PCM WAV of `frames` frames; `fill` varies the content. */
std::string wavBytes (int frames, int channels = 1, int rate = 48000, char fill = 1)
{
    // Two bytes per sample: 8 mono frames give 16 data bytes, and 60 bytes in all with the 44-byte
    // header.
    const auto data = static_cast<uint32_t> (frames * channels * 2);
    std::string s;
    // WAV numbers are little-endian, so the low byte goes first: 52 is written as the hex bytes 34
    // 00 00 00.
    const auto u32 = [&] (uint32_t v) { for (int i = 0; i < 4; ++i) s.push_back (static_cast<char> ((v >> (8 * i)) & 0xff)); };
    const auto u16 = [&] (uint16_t v) { s.push_back (static_cast<char> (v & 0xff)); s.push_back (static_cast<char> (v >> 8)); };
    s += "RIFF";
    // The RIFF size counts what follows this field: 4 bytes of "WAVE", 24 of format chunk and 8 of
    // data chunk header make 36, plus the samples.
    u32 (36 + data);
    s += "WAVEfmt ";
    u32 (16);
    u16 (1);
    u16 (static_cast<uint16_t> (channels));
    u32 (static_cast<uint32_t> (rate));
    u32 (static_cast<uint32_t> (rate * channels * 2));
    u16 (static_cast<uint16_t> (channels * 2));
    u16 (16);
    s += "data";
    u32 (data);
    s.append (data, fill);
    return s;
}

TEST (UserIrLibrary, OrderAndFilter)
{
    mbtest::TempDir dir;
    const auto base = fileOf (dir.path());
    const auto files = juce::Array<juce::File> {
        fileOf (dir.write ("Z/b.wav", "x")), fileOf (dir.write ("Y/a.WAV", "x")),
        fileOf (dir.write ("Y/IR 10.aif", "x")), fileOf (dir.write ("Y/IR 2.aiff", "x")),
        fileOf (dir.write ("Y/.hidden.wav", "x")), fileOf (dir.write ("Y/notes.txt", "x")),
        base.getChildFile ("gone.wav"),
    };

    juce::StringArray byName;
    // Without a base folder the file name alone decides. Case is ignored and digits compare as
    // numbers, so 2 comes before 10; the hidden, non-audio and missing files drop out.
    for (const auto& f : sortedIrFiles (files, {}))
        byName.add (f.getFileName());
    EXPECT_EQ (byName, juce::StringArray ({ "a.WAV", "b.wav", "IR 2.aiff", "IR 10.aif" }));

    juce::StringArray grouped;
    // With a base folder the containing folder is compared first, which moves Z/b.wav from second
    // place to last.
    for (const auto& f : sortedIrFiles (files, base))
        grouped.add (f.getRelativePathFrom (base));
    EXPECT_EQ (grouped, juce::StringArray ({ "Y/a.WAV", "Y/IR 2.aiff", "Y/IR 10.aif", "Z/b.wav" }));

    // One byte more than 8 MiB (8 * 1024 * 1024 = 8388608). The name would pass, so the size alone
    // excludes it.
    const auto big = fileOf (dir.write ("big.wav", std::string (8388609, 'x')));
    EXPECT_TRUE (sortedIrFiles ({ big }, {}).isEmpty());
}

TEST (UserIrLibrary, NameForms)
{
    struct Case
    {
        const char* file;
        const char* stripped;
        const char* shown;
    };
    // A leading number goes together with its separator, but a name that is nothing but digits is
    // kept, and "-12 Big" does not start with a digit. The shown form also turns hyphens into
    // spaces and trims the ends, which makes "-12 Big" into "12 Big".
    for (const auto& c : { Case { "12 - Big.wav", "Big", "Big" }, Case { "-12 Big.wav", "-12 Big", "12 Big" },
                           Case { "03_Deep-Room.wav", "Deep-Room", "Deep Room" }, Case { "2024.wav", "2024", "2024" },
                           Case { "Plain.aif", "Plain", "Plain" } })
    {
        const juce::File f ("/tmp/" + juce::String (c.file));
        EXPECT_EQ (stripNumberPrefix (f), c.stripped) << c.file;
        EXPECT_EQ (irDisplayName (f), c.shown) << c.file;
    }
}

TEST (UserIrLibrary, UniqueNamesStayInTheFolder)
{
    mbtest::TempDir dir;
    const auto folder = fileOf (dir.path());
    dir.write ("room", "x");
    dir.write ("name.wav", "x");
    // Numbering starts at 2, goes before the extension and counts up until a name is free.
    EXPECT_EQ (uniqueChildFile (folder, "room").getFileName(), "room 2");
    EXPECT_EQ (uniqueChildFile (folder, "name.wav").getFileName(), "name 2.wav");
    dir.write ("name 2.wav", "x");
    EXPECT_EQ (uniqueChildFile (folder, "name.wav").getFileName(), "name 3.wav");
    EXPECT_EQ (uniqueChildFile (folder, "free.wav").getFileName(), "free.wav");

    // Names with parent steps, and the empty name, must still give a direct child of the folder,
    // hence the check of the parent rather than of the name.
    for (const auto* hostile : { "../escape.wav", "..", "a/../../b.wav", "" })
    {
        const auto f = uniqueChildFile (folder, hostile);
        EXPECT_EQ (f.getParentDirectory(), folder) << hostile;
    }
}

TEST (UserIrLibrary, ImportKeepsStructureAndExistingFiles)
{
    mbtest::TempDir dir;
    dir.write ("src/a.wav", "new");
    dir.write ("src/b.txt", "x");
    dir.write ("src/.c.wav", "x");
    dir.write ("src/sub/d.aiff", "x");
    const auto source = fileOf (dir.path() / "src");
    const auto target = fileOf (dir.path() / "irs");
    dir.write ("irs/a.wav", "mine");

    // The count covers a.wav and sub/d.aiff. The text file and the hidden file are left out, and
    // the clash on a.wav is settled by a numbered copy, so the existing "mine" survives.
    EXPECT_EQ (importIrFiles (source, target), 2);
    EXPECT_EQ (target.getChildFile ("a.wav").loadFileAsString(), "mine");
    EXPECT_EQ (target.getChildFile ("a 2.wav").loadFileAsString(), "new");
    EXPECT_TRUE (target.getChildFile ("sub/d.aiff").existsAsFile());
    EXPECT_FALSE (target.getChildFile (".c.wav").exists());

    // A link back to the source and a target inside the source are not followed for ever.
    std::filesystem::create_directory_symlink (dir.path() / "src", dir.path() / "src" / "sub" / "loop");
    const auto inner = source.getChildFile ("inner");
    // Still two files: neither the looping link nor the copies already lying in the target are
    // counted as source files. The second run finds both names taken and adds numbered copies
    // instead of skipping or overwriting.
    EXPECT_EQ (importIrFiles (source, inner), 2);
    EXPECT_EQ (importIrFiles (source, inner), 2);
    EXPECT_TRUE (inner.getChildFile ("a 2.wav").existsAsFile());
    EXPECT_EQ (importIrFiles (fileOf (dir.path() / "none"), target), 0);
}

TEST (UserIrLibrary, ListFindsTheIrInUseByNameOrContent)
{
    mbtest::ScopedHome home;
    const juce::String id ("MarigoldBass");
    const auto factory = zephyramp::factoryFolder (id);
    factory.getChildFile ("IRs/Classic/4x10").createDirectory();
    // Data and size come from two separate temporaries with equal content; both live until the end
    // of the full expression, so the pointer stays valid during the write.
    factory.getChildFile ("IRs/Classic/4x10/01-4x10-classic.wav").replaceWithData (wavBytes (8).data(), wavBytes (8).size());
    factory.getChildFile ("x.wav").replaceWithText ("x");
    factory.getChildFile ("sets").createDirectory();
    factory.getChildFile ("sets/MarigoldBass.txt")
        .replaceWithText ("# factory set\nIRs/Classic/4x10/01-4x10-classic.wav\nirs/Classic/4x10/01-4x10-classic.wav\nx.wav\n");

    const auto user = zephyramp::userIrFolder (id);
    const auto mine = user.getChildFile ("deep/Mine.wav");
    mine.getParentDirectory().createDirectory();
    // Length and fill differ from the factory IR, so a match by content cannot land on the factory
    // entry.
    const auto bytes = wavBytes (16, 1, 48000, 7);
    mine.replaceWithData (bytes.data(), bytes.size());

    // This takes a copy, so switching the cabinet slots off does not alter the lineup that other
    // callers share.
    auto lineup = zephyramp::underwater::lineup();
    lineup.usesCabinetSlots = false;
    mbtest::FakeHost host;
    Channels ch (host, lineup);
    // Three paths in the set give only one factory entry. Factory entries come first in the list,
    // so the user file has index 1.
    ASSERT_EQ (ch.irs.size(), 2);
    EXPECT_EQ (ch.factoryIrCount, 1);
    EXPECT_EQ (ch.factoryIrGroup (0), "Classic/4x10");
    EXPECT_TRUE (ch.factoryIrGroup (1).isEmpty());
    EXPECT_EQ (ch.defaultIrIndex(), 0);

    // The user IR in use, named in the state.
    zephyramp::EmbeddedIrStore store;
    // A ValueTree is a handle to shared data, so what the loader writes here is what the channel
    // sees in the host's state.
    auto state = host.apvts.state;
    ASSERT_TRUE (zephyramp::loadUserIrFile (mine, store, state, user));
    EXPECT_EQ (state["cab_ir_from"].toString(), "deep/Mine.wav");
    EXPECT_EQ (ch.userIrIndex(), 1);
    EXPECT_FALSE (ch.userIrIsStale());

    // Renamed on disk: found again by its key, stale, and re-pointed when the channel applies.
    ASSERT_TRUE (mine.moveFileTo (user.getChildFile ("Renamed.wav")));
    // After the move the state still names deep/Mine.wav, so only the content key can match. Stale
    // means just this: the entry is found, but the stored path is no longer its own.
    ch.scanUserIrs();
    EXPECT_EQ (ch.userIrIndex(), 1);
    EXPECT_TRUE (ch.userIrIsStale());
    ch.setUserIr (ch.irs[1]);
    EXPECT_EQ (state["cab_ir_name"].toString(), "Renamed");
    EXPECT_EQ (state["cab_ir_from"].toString(), "Renamed.wav");
    EXPECT_FALSE (ch.userIrIsStale());

    ch.setCabinetOn (true); // already on: no write
    EXPECT_TRUE (ch.cabinetOn());
    ch.setCabinetOn (false);
    EXPECT_FALSE (ch.cabinetOn());
}

TEST (UserIrLibrary, UserIrFileLimits)
{
    mbtest::TempDir dir;
    zephyramp::EmbeddedIrStore store;
    juce::ValueTree state ("state");
    const auto folder = fileOf (dir.path());

    // 8 MiB exactly: 16-bit stereo at 768 kHz, under 5 s.
    const auto limit = wavBytes ((8388608 - 44) / 4, 2, 768000);
    // (8388608 - 44) / 4 is 2097141 frames with no remainder, so the file lands exactly on the
    // limit. At 768000 frames per second it lasts about 2.7 s.
    ASSERT_EQ (limit.size(), 8388608u);
    // Whether the platform takes the backslash as a separator or as part of the name, the stored
    // path must use forward slashes.
    const auto taken = fileOf (dir.write ("sub\\dir/limit.wav", limit));
    EXPECT_TRUE (zephyramp::loadUserIrFile (taken, store, state, folder));
    EXPECT_EQ (state["cab_ir_user"].toString(), zephyramp::irKey (limit.data(), limit.size()));
    EXPECT_EQ (state["cab_ir_name"].toString(), "limit");
    EXPECT_EQ (state["cab_ir_from"].toString(), "sub/dir/limit.wav");

    juce::ValueTree untouched ("state");
    auto over = limit;
    over.push_back ('x');
    // One case for each limit: a byte too many, no WAV header, and 6 s of audio that at 576044
    // bytes is far below the size limit.
    for (const auto& bytes : { over, std::string ("not a wav at all"), wavBytes (6 * 48000) })
    {
        const auto f = fileOf (dir.write ("bad.wav", bytes));
        EXPECT_FALSE (zephyramp::loadUserIrFile (f, store, untouched, folder)) << bytes.size();
    }
    // A rejected file must leave no trace, not even one property written before the failure.
    EXPECT_EQ (untouched.getNumProperties(), 0);
    EXPECT_FALSE (zephyramp::loadUserIrFile (folder.getChildFile ("missing.wav"), store, untouched, folder));
}
} // namespace
