// Catalogue text reader, inheritance, the cabinet decoder and section resolution.
#include "synth/CabSynth.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace cabir::synth;

namespace
{
// Returns the first section of that name, or null if there is none. The pointer leads into the
// table, so the table must outlive it; a temporary would leave it dangling.
const Section* find (const Table& t, const std::string& name)
{
    for (const auto& s : t)
        if (s.name == name)
            return &s;
    return nullptr;
}

// Collects a section's keys together with what it inherits, starting at depth 0. An unknown name
// gives an empty map, not an error.
KeyMap resolved (const Table& t, const std::string& name)
{
    KeyMap m;
    layInherit (m, t, name, 0);
    return m;
}
} // namespace

TEST (CabTable, ReadsLinesSectionsAndOptions)
{
    // Each line tries one rule. Text before the first section is dropped, a # starts a comment,
    // and a line without = is ignored. "[bracket = value" has no closing bracket and so counts as
    // a key. "[option plain]" has no colon and "[optionx: one]" no space after "option", so both
    // stay ordinary sections.
    const std::string text = "top = dropped\n"
                             "# [not a section]\n"
                             "[ one ]  # comment\n"
                             "a = 1 # trailing\n"
                             "b=x=y\r\n"
                             "empty =\n"
                             "= anonymous\n"
                             "a = 2\n"
                             "[bracket = value\n"
                             "no equals here\n"
                             "[one]\n"
                             "c = 3\n"
                             "[option plain]\n"
                             "[optionx: one]\n"
                             "[option air: target cap]\n"
                             "label = AIR\n"
                             "k = overlay\n"
                             "[target cap]\n"
                             "k = own\n"
                             "m = kept\n"
                             "[option sky: target cap]\n"
                             "k = later\n";
    const auto t = parseTable (text, {});
    ASSERT_EQ (t.size(), 5u);  // one, one, option plain, optionx: one, target cap
    EXPECT_EQ (t[0].name, "one");
    // b splits at its first = and loses the carriage return, a repeated key keeps its last value,
    // and an empty key or empty value is stored like any other.
    const KeyMap first { { "a", "2" }, { "b", "x=y" }, { "empty", "" }, { "", "anonymous" }, { "[bracket", "value" } };
    EXPECT_EQ (t[0].keys, first);
    EXPECT_EQ (t[1].keys, (KeyMap { { "c", "3" } }));
    EXPECT_NE (find (t, "option plain"), nullptr);
    EXPECT_NE (find (t, "optionx: one"), nullptr);
    // The air overlay stands before its target in the text and still wins, so overlays are laid
    // once all sections are known. Among overlays the later one wins, and the label of air does
    // not end up in the target.
    EXPECT_EQ (find (t, "target cap")->keys, (KeyMap { { "k", "later" }, { "m", "kept" } }));

    // Both sections of one name are laid, the later one's keys winning.
    EXPECT_EQ (resolved (t, "one"), (KeyMap { { "a", "2" }, { "b", "x=y" }, { "empty", "" }, { "", "anonymous" },
                                             { "[bracket", "value" }, { "c", "3" } }));

    // The second argument names the options to leave out. Without sky the value of air shows
    // through, and without both the section's own k = own remains.
    const auto withoutSky = parseTable (text, { "sky" });
    EXPECT_EQ (find (withoutSky, "target cap")->keys, (KeyMap { { "k", "overlay" }, { "m", "kept" } }));
    const auto withoutBoth = parseTable (text, { "sky", "air" });
    EXPECT_EQ (find (withoutBoth, "target cap")->keys, (KeyMap { { "k", "own" }, { "m", "kept" } }));
}

TEST (CabTable, InheritsInOrderAndStopsAtTheDepthLimit)
{
    // The leaf lists its parents with empty pieces between the commas, which are skipped. Its own
    // z stands before the inherit line, so the test also shows that own keys win wherever they are
    // written.
    std::string text = "[base]\nx = base\ny = base\n"
                       "[mid]\ny = mid\nz = mid\n"
                       "[leaf]\nz = own\ninherit = base, , mid ,\n"
                       "[self]\ninherit = self\nq = 1\n"
                       "[tabbed]\ninherit = base,\tmid\n";
    // A chain of ten: level i inherits level i + 1 and sets key i.
    for (int i = 0; i < 10; ++i)
        text += "[c" + std::to_string (i) + "]\ninherit = c" + std::to_string (i + 1) + "\nk" + std::to_string (i) + " = 1\n";
    const auto t = parseTable (text, {});

    const auto leaf = resolved (t, "leaf");
    EXPECT_EQ (leaf.at ("x"), "base");
    // Both parents set y; mid is listed after base, so it is laid later and wins.
    EXPECT_EQ (leaf.at ("y"), "mid");
    EXPECT_EQ (leaf.at ("z"), "own");
    // A section that inherits itself has no natural end; the depth limit is what stops it, and its
    // own keys still come through.
    EXPECT_EQ (resolved (t, "self").at ("q"), "1");
    EXPECT_EQ (resolved (t, "tabbed").count ("x"), 1u);
    EXPECT_EQ (resolved (t, "tabbed").count ("z"), 0u);  // a tab stays part of the piece
    EXPECT_TRUE (resolved (t, "missing").empty());

    // c0 is laid at depth 0, so c8 at depth 8 is the last one taken and k9 is missing. Raising or
    // lowering the limit moves this boundary.
    const auto chain = resolved (t, "c0");
    for (int i = 0; i <= 8; ++i)
        EXPECT_EQ (chain.count ("k" + std::to_string (i)), 1u) << i;
    EXPECT_EQ (chain.count ("k9"), 0u);
}

TEST (CabModel, ReadsValueForms)
{
    // Reads the number at the start of the text and ignores the rest, so a range gives its lower
    // end. Text without a finite number gives 0.
    EXPECT_EQ (numberOf (" 4..12"), 4.0);
    EXPECT_EQ (numberOf ("-0.35x"), -0.35);
    EXPECT_EQ (numberOf ("abc"), 0.0);
    EXPECT_EQ (numberOf ("nan"), 0.0);
    // Commas, slashes and spaces separate, tabs do not. The last piece is therefore tab, 7, tab,
    // 8, of which the leading number 7 is read and the 8 is lost.
    EXPECT_EQ (numbersOf ("46, 0.38/60 \t7\t8"), (std::vector<double> { 46, 0.38, 60, 7 }));
    EXPECT_EQ (rangeOf ({ { "r", "3..8" } }, "r", { 1, 2 }), std::make_pair (3.0, 8.0));
    EXPECT_EQ (rangeOf ({ { "r", "5" } }, "r", { 1, 2 }), std::make_pair (5.0, 5.0));
    // A key that is present but empty reads as 0..0; the fallback applies when the key is absent.
    // Many of the decoder's defaults depend on this difference.
    EXPECT_EQ (rangeOf ({ { "r", "" } }, "r", { 1, 2 }), std::make_pair (0.0, 0.0));
    EXPECT_EQ (rangeOf ({}, "r", { 1, 2 }), std::make_pair (1.0, 2.0));
    // The 3 has no partner, so the incomplete pair is dropped.
    EXPECT_EQ (pairsOf ({ { "p", "1/2, 3" } }, "p").size(), 1u);

    struct Echo
    {
        const char* text;
        double gain;
        int rounds;
    };
    // The fourth number is not the round count itself: 1 gives 1 round, 5 gives 3 and 9 gives 7,
    // and leaving it out gives 3. With fewer than three numbers the echo is off, which shows as a
    // gain of 0.
    for (const auto& e : { Echo { "-0.35/400/2000/1", -0.35, 1 }, Echo { "-0.35/400/2000", -0.35, 3 },
                           Echo { "-0.35/400/2000/5", -0.35, 3 }, Echo { "-0.35/400/2000/9", -0.35, 7 },
                           Echo { "-0.35/400", 0.0, 3 } })
    {
        const auto c = readCab ({ { "box_echo", e.text } });
        EXPECT_EQ (c.echoGain, e.gain) << e.text;
        EXPECT_EQ (c.echoRounds, e.rounds) << e.text;
    }
    EXPECT_EQ (readCab ({ { "box_echo", "-0.35/400/2000/1" } }).echoLowHz, 400.0);

    // The first and last numbers are levels in dB, stored as amplitude ratios: -9 dB becomes about
    // 0.355 and -17 dB about 0.141. All five numbers are needed; with four the tail stays off with
    // a gain of 0.
    const auto tail = readCab ({ { "box_tail", "-9/200/1500/20/-17" } }).boxTail;
    EXPECT_DOUBLE_EQ (tail.gain, std::pow (10.0, -9.0 / 20.0));
    EXPECT_DOUBLE_EQ (tail.openGain, std::pow (10.0, -17.0 / 20.0));
    EXPECT_EQ (tail.lowHz, 200.0);
    EXPECT_EQ (tail.highHz, 1500.0);
    EXPECT_EQ (tail.ms, 20.0);
    EXPECT_EQ (readCab ({ { "box_tail", "-9/200/1500/20" } }).boxTail.gain, 0.0);

    EXPECT_TRUE (readCab ({ { "mic_presence_eq", "none" } }).micEq.empty());
    EXPECT_EQ (readCab ({ { "mic_presence_eq", "1/2/3/4" } }).micEq.size(), 1u);
    EXPECT_DOUBLE_EQ (readCab ({ { "port_face", "rear" } }).portAreaCm2, 52.5);

    // "absent" beats a given position, which is then not even read. Without that word, horn_xy
    // alone is enough to switch the horn on.
    const auto absent = readCab ({ { "horn", "absent" }, { "horn_xy", "0.1/0.2" } });
    EXPECT_FALSE (absent.horn);
    EXPECT_EQ (absent.hornX, 0.0);
    EXPECT_TRUE (readCab ({ { "horn_xy", "0.1/0.2" } }).horn);
    // Again empty and absent differ: an empty level gives -10 dB, a missing key 0 dB.
    EXPECT_EQ (readCab ({ { "horn_at_mic_db", "" } }).hornDb, -10.0);
    EXPECT_EQ (readCab ({}).hornDb, 0.0);

    // Missing trailing numbers are filled in one by one: fs is taken from the text, while the
    // absent third value becomes 30 litres. An empty ts falls back to 50 Hz for fs.
    const auto ts = readCab ({ { "ts", "40, 0.3" }, { "chamber", "" } });
    EXPECT_EQ (ts.fs, 40.0);
    EXPECT_EQ (ts.vasLitres, 30.0);
    EXPECT_EQ (ts.chamberLitres, 60.0);
    EXPECT_EQ (readCab ({ { "ts", "" } }).fs, 50.0);

    // A floor of 0 Hz does not mean a cut at 0; it falls back to the woofer's own low pass.
    const auto floor = readCab ({ { "cone_floor_lowpass_hz", "0" }, { "woofer_lowpass_hz", "4200" } });
    EXPECT_EQ (floor.coneFloorLowpassHz, 4200.0);
    // The cone decouples at the lower end of the breakup range, or at 1200 Hz when no range is
    // given.
    EXPECT_EQ (readCab ({ { "breakup_hz", "900..5000" } }).coneDecoupleHz, 900.0);
    EXPECT_EQ (readCab ({}).coneDecoupleHz, 1200.0);

    // The empty mic_distance_m does not count as a distance of 0 here; the distance from the cap
    // plane takes its place.
    const auto home = readCab ({ { "mic_distance_m", "" }, { "mic_distance_from_cap_plane_m", "0.2" },
                                 { "mic_radial_offset_fraction", "0.4" }, { "mic_axis_tilt_deg", "10" } });
    EXPECT_EQ (home.homeDistance, 0.2);
    EXPECT_EQ (home.homeRadial, 0.4);
    EXPECT_EQ (home.homeAngle, 10.0);
}

TEST (CabModel, GeneratesSeededModes)
{
    const KeyMap keys { { "driver_xy", "-0.1/0, 0.1/0" }, { "breakup_hz", "1000..8000" }, { "mode_count", "5" } };
    // Decoding the same keys twice has to give identical modes, so the random numbers may depend
    // on nothing but the keys and the seed. Any state carried over between calls would break the
    // exact comparisons below.
    const auto a = readCab (keys);
    const auto b = readCab (keys);
    ASSERT_EQ (a.driverModes.size(), 2u);
    ASSERT_EQ (a.driverModes[0].size(), 5u);
    ASSERT_EQ (a.driverGains.size(), 2u);
    for (size_t d = 0; d < 2; ++d)
        for (size_t i = 0; i < 5; ++i)
        {
            EXPECT_EQ (a.driverModes[d][i].hz, b.driverModes[d][i].hz);
            EXPECT_EQ (a.driverModes[d][i].residue, b.driverModes[d][i].residue);
            EXPECT_GE (a.driverModes[d][i].circles, 0);
            EXPECT_LE (a.driverModes[d][i].circles, 6);
        }
    // The spread makes the drivers differ.
    EXPECT_NE (a.driverModes[0][0].hz, a.driverModes[1][0].hz);

    auto other = keys;
    other["seed"] = "2";
    EXPECT_NE (readCab (other).driverModes[0][0].hz, a.driverModes[0][0].hz);

    // One mode without spreads sits at bLo exp (jitter (2 r1 - 1) ln (bHi / bLo)); a single
    // breakup number puts every mode there.
    const KeyMap flat { { "driver_xy", "0/0" }, { "driver_mode_frequency_spread_percent", "0" },
                        { "breakup_hz", "1500" }, { "mode_count", "4" } };
    // Both ends are 1500 here, so ln (bHi / bLo) is 0 and the exponent vanishes whatever the
    // random number: 1500 * exp (0) = 1500.
    const auto flatCab = readCab (flat);
    for (const auto& m : flatCab.driverModes[0])
        EXPECT_DOUBLE_EQ (m.hz, 1500.0);

    const KeyMap none { { "driver_xy", "0/0, 1/1, 2/2" }, { "mode_count", "0" } };
    const auto zero = readCab (none);
    // Each driver keeps its own list of modes even when it is empty, and its gain as well, so
    // indexing by driver stays valid with no modes.
    EXPECT_TRUE (zero.driverModes[0].empty());
    EXPECT_EQ (zero.driverGains.size(), 3u);

    // Level mode: residues are levels against the piston; a negative level never flips sign.
    const KeyMap level { { "driver_xy", "0/0" }, { "mode_count", "6" }, { "mode_level_rel_piston_db_first3", "-6..-3" },
                         { "mode_level_rel_piston_db_rest", "-6..-3" }, { "driver_mode_residue_spread_db", "0" } };
    const auto levelCab = readCab (level);
    ASSERT_EQ (levelCab.driverModes[0].size(), 6u);
    for (const auto& m : levelCab.driverModes[0])
    {
        EXPECT_LT (m.residue, 0.0);
        // A residue is the level as an amplitude ratio minus 1. -6 dB gives 0.501 - 1 = -0.499 and
        // -3 dB gives 0.708 - 1 = -0.292, so levels below the piston stay negative. The spread is
        // set to 0 above because it could push values out of this range.
        EXPECT_GT (m.residue, std::pow (10.0, -6.0 / 20.0) - 1.0 - 1e-12);
    }
}

TEST (CabModel, ResolvesPlacementsVoicingsAndBacks)
{
    const auto& guitar = guitarTable();
    Shot shot;
    shot.speaker = "dark";
    shot.cone = "paper";
    shot.model = "md421";
    shot.x = 0.25;
    shot.distance = 0.1;
    shot.angle = 15;
    Cab c;
    resolveCab (c, guitar, "4x12-closed", shot);
    // speaker-dark-paper over speaker-dark over the cap (which inherits speaker-mid).
    KeyMap expected = resolved (guitar, "4x12-closed cap");
    for (const auto* name : { "speaker-dark", "speaker-dark-paper", "mic-md421" })
        for (const auto& [k, v] : resolved (guitar, name))
            expected[k] = v;
    auto reference = readCab (expected);
    EXPECT_EQ (c.coneDecoupleHz, reference.coneDecoupleHz);
    EXPECT_EQ (c.wooferLowpassHz, reference.wooferLowpassHz);
    EXPECT_EQ (c.proximity, reference.proximity);
    EXPECT_EQ (c.micX, 0.25);
    EXPECT_EQ (c.micDistance, 0.1);
    EXPECT_EQ (c.micAngle, 15.0);
    // The shot moves the microphone itself, but the home position still comes from the keys. It
    // has to stay separate from the placement, or the reference would move along with the
    // microphone.
    EXPECT_EQ (c.homeDistance, reference.homeDistance);
    EXPECT_EQ (c.capTop.fromHz, 6500.0);  // the air option is laid over the cap
    EXPECT_FALSE (c.horn);

    // An empty speaker with a cone takes the cap's own voicing; on a bass box the cone does nothing.
    Shot paper;
    paper.cone = "paper";
    Cab own, plain;
    resolveCab (own, guitar, "4x12-closed", paper);
    KeyMap mid = resolved (guitar, "4x12-closed cap");
    for (const auto& [k, v] : resolved (guitar, "speaker-mid-paper"))
        mid[k] = v;
    EXPECT_EQ (own.coneFloor, readCab (mid).coneFloor);
    resolveCab (own, bassTable(), "4x10-classic", paper);
    resolveCab (plain, bassTable(), "4x10-classic", Shot {});
    EXPECT_EQ (own.coneDecoupleHz, plain.coneDecoupleHz);

    // A forced port on a sealed box: near the bottom edge, tuned to 0.85 fs within 35..55 Hz.
    for (const auto& [fs, fb] : { std::pair { 36.0, 35.0 }, std::pair { 50.0, 42.5 }, std::pair { 70.0, 55.0 } })
    {
        Table t = parseTable ("[b cap]\nalignment = sealed\ndriver_xy = 0/0\nbaffle = 0.5, 0.8, 0.3\nts = " + std::to_string (fs) + ", 0.4, 40\n", {});
        Shot ported;
        ported.back = 1;
        Cab box;
        resolveCab (box, t, "b", ported);
        EXPECT_TRUE (box.ported);
        EXPECT_DOUBLE_EQ (box.fbHz, fb);
        // Heights are measured from the centre of the baffle. It is 0.8 m high, so its bottom edge
        // lies at -0.4 and the port 4.5 cm above that, at -0.355.
        EXPECT_DOUBLE_EQ (box.portY, 0.045 - 0.4);
        EXPECT_EQ (box.portX, 0.0);
    }

    Shot closed;
    closed.back = 0;
    resolveCab (c, guitar, "2x12-open", closed);
    EXPECT_FALSE (c.openBack);
    EXPECT_FALSE (c.halfBack);
    Shot half;
    half.back = 3;
    resolveCab (c, guitar, "2x12-open", half);
    // A half-open back sets both flags, so code that tests openBack alone treats it as open too.
    EXPECT_TRUE (c.openBack && c.halfBack);

    // The wall switch: a separate wall without a room, none when off.
    Shot wall;
    wall.wall = true;
    resolveCab (c, guitar, "2x12-open", wall);
    EXPECT_GT (c.backWall, 0.0);
    // The same Cab is reused on purpose: the wall from the call before must not linger in it.
    resolveCab (c, guitar, "2x12-open", Shot {});
    EXPECT_EQ (c.backWall, 0.0);

    // The horn switch ands with the cabinet's horn; horn_db adds.
    Shot horn;
    horn.horn_db = -6;
    resolveCab (c, bassTable(), "4x10-classic", horn);
    EXPECT_TRUE (c.horn);
    // The cabinet brings -12 dB of its own, and the shot's -6 is added to it, giving -18.
    EXPECT_EQ (c.hornDb, -18.0);
    horn.horn = false;
    resolveCab (c, bassTable(), "4x10-classic", horn);
    EXPECT_FALSE (c.horn);

    // An unknown box resolves to the decoder's defaults with the shot applied.
    resolveCab (c, bassTable(), "no-such-box", shot);
    EXPECT_TRUE (c.drivers.empty());
    EXPECT_EQ (c.micDistance, 0.1);
    EXPECT_EQ (c.rate, 48000.0);
}
