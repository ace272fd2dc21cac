/*
 * Checks how option texts become positions and how a selection leads to capture files, with plain
 * calls on small specs and no player, audio or model behind them. File order matters, because
 * results are indexes into it and ties go to the earlier file. pickFiles takes a position on a
 * swept control and answers with the files on either side and the mix between them. matchFiles
 * looks for a file with one wanted setting and updates the selection it is passed.
 */
#include "rig/RigPlayer.h"

#include <gtest/gtest.h>

#include <cmath>

using brightloom::rigplayer::RigPlayer;
using brightloom::rigplayer::RigSpec;
namespace rp = brightloom::rigplayer;

namespace
{
RigSpec::Control control (const std::string& name, std::vector<std::string> values, RigSpec::Role role, int sweep = 0)
{
    RigSpec::Control c;
    c.name = name;
    c.values = std::move (values);
    c.role = role;
    c.sweep = sweep;
    return c;
}

// File i sits at positions[i], so an expected index such as fileLower 1 can be read straight off
// the list in the test.
RigSpec::Capture sweepCapture (std::vector<int> positions)
{
    RigSpec::Capture cap;
    std::vector<std::string> values;
    for (int p : positions)
        values.push_back (std::to_string (p));
    cap.controls.push_back (control ("Gain", values, RigSpec::Role::gain, 10));
    for (int p : positions)
    {
        RigSpec::File f;
        f.file = "g" + std::to_string (p) + ".nam";
        f.settings = { { "Gain", std::to_string (p) } };
        cap.files.push_back (f);
    }
    return cap;
}
} // namespace

TEST (ControlPositions, DefaultOptionAndNumericTexts)
{
    // Upper case and a trailing space do not hide an off option, and the text comes back exactly
    // as stored.
    EXPECT_EQ (rp::defaultOption (control ("B", { "1", "OFF " }, RigSpec::Role::boost)), "OFF ");
    EXPECT_EQ (rp::defaultOption (control ("B", { "1", "2" }, RigSpec::Role::boost)), "1");
    EXPECT_EQ (rp::defaultOption (control ("G", { "0", "2", "5", "10" }, RigSpec::Role::gain)), "5");
    EXPECT_EQ (rp::defaultOption (control ("G", { "0", "2", "5", "10" }, RigSpec::Role::gain, 8)), "5");
    EXPECT_EQ (rp::defaultOption (control ("G", { "lo", "hi" }, RigSpec::Role::gain)), "lo");
    EXPECT_EQ (rp::defaultOption (control ("C", { "x", "y" }, RigSpec::Role::channel)), "x");
    EXPECT_EQ (rp::defaultOption (control ("C", {}, RigSpec::Role::generic)), "");

    // A result of -1 stands for no position. A leading space is tolerated but not one between
    // digits, and six digits pass where seven do not.
    for (const auto& [text, value] : std::vector<std::pair<std::string, int>> {
             { " 7", 7 }, { "007", 7 }, { "123456", 123456 }, { "1234567", -1 }, { "-1", -1 }, { "7.5", -1 }, { "", -1 }, { "1 2", -1 } })
        EXPECT_EQ (rp::numericPosition (text), value) << '"' << text << '"';
}

TEST (ControlPositions, PickFilesAroundASweepPosition)
{
    const auto cap = sweepCapture ({ 0, 3, 6, 10 });
    const RigSpec::Settings sel { { "Gain", "3" } };

    // 4.5 lies halfway between 3 and 6, which are files 1 and 2, hence a mix of 0.5.
    auto p = RigPlayer::pickFiles (cap, sel, "Gain", 4.5, 0.5, 1.0, 0.05);
    EXPECT_EQ (p.lower, 1);
    EXPECT_EQ (p.upper, 2);
    EXPECT_DOUBLE_EQ (p.mix, 0.5);
    EXPECT_EQ (p.fileLower, 1);
    EXPECT_EQ (p.fileUpper, 2);

    // With 0 instead of 1 as the sixth argument the mix goes wholly to the nearer file: 4.4 is
    // (4.4 - 3) / 3 = 0.47 of the way and gives 0, while 4.6 is 0.53 and gives 1.
    EXPECT_DOUBLE_EQ (RigPlayer::pickFiles (cap, sel, "Gain", 4.4, 0.5, 0.0, 0.05).mix, 0.0);
    EXPECT_DOUBLE_EQ (RigPlayer::pickFiles (cap, sel, "Gain", 4.6, 0.5, 0.0, 0.05).mix, 1.0);

    const auto cap2 = sweepCapture ({ 2, 4, 6, 8 });
    auto hi = RigPlayer::pickFiles (cap2, sel, "Gain", 10.0, 0.5, 1.0, 0.05);
    EXPECT_EQ (hi.fileLower, 3);
    EXPECT_EQ (hi.fileUpper, 3);
    // Past the last file there is nothing to mix, so the excess becomes level: (10 - 8) x 0.05 =
    // 0.1 dB. Below the first file, (0 - 2) x 0.05 gives -0.1.
    EXPECT_NEAR (hi.overshootDb, 0.1, 1e-12);
    auto lo = RigPlayer::pickFiles (cap2, sel, "Gain", 0.0, 0.5, 1.0, 0.05);
    EXPECT_EQ (lo.fileLower, 0);
    EXPECT_NEAR (lo.overshootDb, -0.1, 1e-12);

    // Two files at the same sweep number: only the earlier one is a candidate.
    auto dup = sweepCapture ({ 0, 5, 10 });
    dup.files.insert (dup.files.begin() + 2, dup.files[1]);
    dup.files[2].file = "late.nam";
    EXPECT_EQ (RigPlayer::pickFiles (dup, sel, "Gain", 5.0, 0.5, 1.0, 0.05).candidates.size(), 3u);
}

TEST (ControlPositions, MatchFilesScoresAndRestores)
{
    RigSpec::Capture cap;
    cap.controls = { control ("Ch", { "clean", "drive" }, RigSpec::Role::channel), control ("Bright", { "off", "on" }, RigSpec::Role::boost) };
    auto add = [&] (std::string name, std::string ch, std::string bright) {
        RigSpec::File f;
        f.file = std::move (name);
        f.settings = { { "Ch", std::move (ch) } };
        if (! bright.empty())
            f.settings["Bright"] = bright;
        cap.files.push_back (f);
    };
    add ("clean.nam", "clean", "off");
    add ("drive-on.nam", "drive", "on");
    add ("drive.nam", "drive", ""); // names no "Bright": a default match ties lower

    RigSpec::Settings sel { { "Ch", "clean" }, { "Bright", "off" } };
    auto f = RigPlayer::matchFiles (cap, sel, "Ch", "drive");
    ASSERT_TRUE (f);
    EXPECT_EQ (f->file, "drive-on.nam"); // equal scores: the earlier file wins
    // The selection takes over the found file's settings as a whole, so Bright goes from off to on
    // along with the channel.
    EXPECT_EQ (sel, cap.files[1].settings);

    RigSpec::Settings before = sel;
    EXPECT_FALSE (RigPlayer::matchFiles (cap, sel, "Ch", "crunch"));
    // A failed search must leave the selection as it was, with no half-applied "crunch" in it.
    EXPECT_EQ (sel, before);
}
