/*
 * Checks what the panel shows against the two embedded catalogue texts, bass and guitar. Captions
 * and lookups are tested directly on recipes and catalogues. For the texts, sectionsOf turns the
 * embedded bytes into named sections of raw key strings, and the later tests work on those:
 * checkAgainstText compares geometry with the panel's cabinets, one test compares chosen sections
 * word for word, and checkForms checks the written form of the values and the links between
 * sections. Inheritance is never applied, so a key counts only where it is written.
 */
#include "synth/Catalog.h"
#include "synth/Recipe.h"

#include <BinaryData.h>
#include <GuitarCabData.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <sstream>

namespace
{
// Marks the recipe as successfully parsed. The flag matters to caption, which gives an empty text
// when it is false, as the last check of the caption test shows.
cabir::RecipeParse valid (cabir::State s)
{
    return cabir::RecipeParse { std::move (s), true };
}

// A back of -1 leaves the choice to the cabinet; 0 to 3 stand for closed, ported, open and half,
// the order checkAgainstText uses for ownBack too. Fields not named here keep the defaults of
// State.
cabir::State recipe (const char* box, int back, const char* a, const char* b, bool aOn = true, bool bOn = true)
{
    cabir::State s;
    s.box = box;
    s.back = back;
    s.a.model = a;
    s.a.on = aOn;
    s.b.model = b;
    s.b.on = bOn;
    return s;
}

// The captions hold a middle dot, two bytes in UTF-8, so they are compared as bytes in that
// encoding.
std::string utf8 (const juce::String& s) { return s.toStdString(); }
} // namespace

TEST (CabinetCaption, Examples)
{
    struct Case
    {
        cabir::State recipe;
        const char* caption;
    };
    // Wall and cone aren't parameters of the helper, so this recipe is completed by hand before it
    // joins the table.
    auto walled = recipe ("2x10-round", -1, "sm57", "", true, false);
    walled.wall = true;
    walled.cone = "paper";
    // An empty model is captioned with the cabinet's default microphone: RE20 for 1x15-classic,
    // D112 for 2x15-light. The second microphone follows the same rule, hence RIBBON+MD421.
    // 4x12-closed isn't in the bass catalogue, so it keeps its full name, gets no default and
    // shows a bare plus sign. With both microphones off the text ends after the dot and space. A
    // back adds a word for some cabinets only: 0 gives CLOSED on 2x10-round and nothing on
    // 8x10-classic. The space after \xB7 also ends the hex escape.
    const Case cases[] = {
        { recipe ("4x10-classic", 1, "md421", "u47"), "4x10 PORTED \xC2\xB7 MD421+U47" },
        { recipe ("8x10-classic", 0, "re20", "u87", true, false), "8x10 \xC2\xB7 RE20" },
        { recipe ("1x15-classic", -1, "", "u87", true, false), "1x15 \xC2\xB7 RE20" },
        { recipe ("4x12-closed", -1, "sm57", "e906"), "4x12-closed \xC2\xB7 SM57+E906" },
        { recipe ("4x12-closed", -1, "", "", true, true), "4x12-closed \xC2\xB7 +" },
        { recipe ("2x10-round", -1, "md421", "u87", false, false), "2x10 \xC2\xB7 " },
        { recipe ("2x10-round", -1, "md421", "u87", false, true), "2x10 \xC2\xB7 U87" },
        { recipe ("2x10-round", 1, "ribbon", "", true, true), "2x10 \xC2\xB7 RIBBON+MD421" },
        { recipe ("2x10-round", 0, "sm57", "", true, false), "2x10 CLOSED \xC2\xB7 SM57" },
        { recipe ("2x10-plain", 2, "sm57", "", true, false), "2x10 OPEN \xC2\xB7 SM57" },
        { recipe ("4x6-neo", 3, "sm57", "", true, false), "4x6 HALF \xC2\xB7 SM57" },
        { recipe ("8x8-round", -1, "", "", true, false), "8x8 \xC2\xB7 MD421" },
        { recipe ("2x15-light", -1, "", "", true, false), "2x15 \xC2\xB7 D112" },
        { walled, "2x10 WALL PAPER \xC2\xB7 SM57" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (utf8 (cabir::caption (valid (c.recipe))), c.caption);

    EXPECT_EQ (utf8 (cabir::caption (cabir::RecipeParse { recipe ("4x10-classic", 1, "md421", "u47"), false })), "");
}

TEST (PanelCatalog, LookupsAreExact)
{
    const auto& bass = cabir::bassCatalog();
    const auto& guitar = cabir::guitarCatalog();
    // The counts are pinned, so adding or removing a cabinet means changing them here.
    EXPECT_EQ (bass.cabinets.size(), 28u);
    EXPECT_EQ (guitar.cabinets.size(), 7u);
    // Names match byte for byte: another case, a trailing space or a cabinet of the other
    // catalogue all miss.
    EXPECT_TRUE (bass.hasCabinet ("4x10-classic"));
    EXPECT_FALSE (bass.hasCabinet ("4X10-CLASSIC"));
    EXPECT_FALSE (bass.hasCabinet ("4x10-classic "));
    EXPECT_FALSE (bass.hasCabinet ("4x12-closed"));
    EXPECT_TRUE (guitar.hasCabinet ("4x12-closed"));

    // An empty model counts as present, since it asks for the cabinet's default. Otherwise the id
    // must be in the list passed in, in the same case: u47 is found for bass but not for guitar.
    cabir::State::Mic m;
    m.model = "";
    EXPECT_TRUE (cabir::Catalog::hasMic (bass.micIds, m));
    m.model = "u47";
    EXPECT_TRUE (cabir::Catalog::hasMic (bass.micIds, m));
    EXPECT_FALSE (cabir::Catalog::hasMic (guitar.micIds, m));
    m.model = "U47";
    EXPECT_FALSE (cabir::Catalog::hasMic (bass.micIds, m));

    // Ids and their display texts are separate lists that belong together entry by entry, so their
    // sizes must agree.
    EXPECT_EQ (bass.micIds.size(), bass.micCodes.size());
    EXPECT_EQ (guitar.voicingIds.size(), guitar.voicingLabels.size());
    for (const char* help : { bass.helpText, guitar.helpText })
    {
        // Three note lines, then the one section.
        std::istringstream lines (help);
        std::string line;
        for (int i = 0; i < 3; ++i)
        {
            std::getline (lines, line);
            EXPECT_EQ (line.front(), '#');
        }
        std::getline (lines, line);
        EXPECT_EQ (line, "[comb]");
    }
    EXPECT_NE (std::string (bass.helpText).find ("Zephyr Bass Cab Builder treats a comb as a fault"), std::string::npos);
    EXPECT_NE (std::string (guitar.helpText).find ("Zephyr Guitar Cab Builder"), std::string::npos);
}

// ---------------------------------------------------------------- catalogue texts against the panel

namespace
{
// One bracketed section with its keys as written. A key repeated within a section keeps its last
// value, because the map entry is overwritten.
struct Section
{
    std::string name;
    std::map<std::string, std::string> keys;
};

// Carriage returns are stripped too, so a text with Windows line ends reads the same. A line of
// blanks only gives an empty string.
std::string trim (const std::string& s)
{
    const auto a = s.find_first_not_of (" \t\r");
    if (a == std::string::npos)
        return "";
    const auto b = s.find_last_not_of (" \t\r");
    return s.substr (a, b - a + 1);
}

// Sections and keys of a catalogue text, read by its line rules (no inheritance, no options).
std::vector<Section> sectionsOf (const char* data, int size)
{
    std::vector<Section> out;
    // The length is passed on explicitly, so the reading doesn't depend on a terminating zero.
    std::istringstream in (std::string (data, static_cast<size_t> (size)));
    std::string line;
    while (std::getline (in, line))
    {
        // Comments go first, so a # cuts the rest of the line even inside a value, and a line
        // holding only a comment becomes empty and is skipped.
        if (const auto hash = line.find ('#'); hash != std::string::npos)
            line.erase (hash);
        line = trim (line);
        if (line.empty())
            continue;
        // A line in brackets opens a section. Other lines are split at their first equals sign, so
        // "ts = 46, 0.38, 60" stores "46, 0.38, 60" under ts. Lines without one, or ahead of the
        // first section, are dropped.
        if (line.front() == '[' && line.back() == ']')
            out.push_back ({ trim (line.substr (1, line.size() - 2)), {} });
        else if (const auto eq = line.find ('='); eq != std::string::npos && ! out.empty())
            out.back().keys[trim (line.substr (0, eq))] = trim (line.substr (eq + 1));
    }
    return out;
}

// Splits at blanks, commas and slashes alike: "-0.17/0, 0.17/0" gives four numbers in order. The
// space added to the value flushes the last piece. A piece that doesn't start as a number makes
// stod throw and fails the test, so words such as "absent" must not come here.
std::vector<double> numbers (const std::string& value)
{
    std::vector<double> out;
    std::string piece;
    for (char c : value + " ")
    {
        if (c == ' ' || c == ',' || c == '/')
        {
            if (! piece.empty())
                out.push_back (std::stod (piece));
            piece.clear();
        }
        else
            piece.push_back (c);
    }
    return out;
}

// Gives the first section of that name, or null. The pointer leads into the vector passed in, so
// that vector must outlive it and stay unchanged.
const Section* find (const std::vector<Section>& sections, const std::string& name)
{
    for (const auto& s : sections)
        if (s.name == name)
            return &s;
    return nullptr;
}

// The panel holds floats and the text is read as doubles. 0.4 as a float is off by about 6e-9, so
// equality would fail where this tolerance passes.
bool near (double a, float b) { return std::fabs (a - static_cast<double> (b)) < 1e-6; }

// Walks from the panel to the text: each microphone and cabinet of the catalogue needs its
// section. Text sections without a panel entry aren't reported here; the callers catch those by
// pinning the number of sections.
void checkAgainstText (const cabir::Catalog& catalog, const std::vector<Section>& sections)
{
    std::set<std::string> names;
    // A repeated name has to be caught here, since find stops at the first match and would hide
    // the second.
    for (const auto& s : sections)
        EXPECT_TRUE (names.insert (s.name).second) << "section twice: " << s.name;
    for (const auto& mic : catalog.micIds)
        EXPECT_NE (find (sections, "mic-" + mic), nullptr) << mic;

    // For these cabinets the text gives a port position although the panel may draw none. The
    // check below demands the port key for them, so a name must leave this list if its key is
    // removed.
    const std::set<std::string> panelWithoutPort = { "2x10-classic", "1x15-neo", "4x6-neo", "2x12-neo" };
    for (const auto& cab : catalog.cabinets)
    {
        SCOPED_TRACE (cab.cabinetId);
        // The cap section carries the cabinet's own geometry, and the other positions build on it.
        // Without it nothing below can be compared, so the check ends the function.
        const auto* cap = find (sections, cab.cabinetId + " cap");
        ASSERT_NE (cap, nullptr);
        const auto& k = cap->keys;
        // A missing key reads as an empty string, which numbers turns into an empty list. The at
        // calls below then throw and fail the test instead of reading past the end.
        auto value = [&] (const char* key) { return k.count (key) ? k.at (key) : std::string(); };

        // Width, height and depth in metres. The panel has only the first two, so the depth is
        // just held above 0.15.
        const auto baffle = numbers (value ("baffle"));
        ASSERT_EQ (baffle.size(), 3u);
        EXPECT_TRUE (near (baffle[0], cab.baffleWidth));
        EXPECT_TRUE (near (baffle[1], cab.baffleHeight));
        EXPECT_GT (baffle[2], 0.15);
        EXPECT_TRUE (near (numbers (value ("effective_radius_m")).at (0), cab.driverRadius));

        // Two numbers for each driver, x before y, so driver i sits at 2i and 2i + 1. The size
        // check also catches a driver missing on either side and keeps the indexing within range.
        const auto drivers = numbers (value ("driver_xy"));
        ASSERT_EQ (drivers.size(), cab.drivers.size() * 2);
        // The panel draws the 1x12-round's driver centred; the text keeps it off centre.
        for (size_t i = 0; i < cab.drivers.size() && cab.cabinetId != "1x12-round"; ++i)
            EXPECT_TRUE (near (drivers[2 * i], cab.drivers[i].x) && near (drivers[2 * i + 1], cab.drivers[i].y)) << i;

        // A horn needs a position and must not be declared absent; the word wins over coordinates
        // that may still be written.
        const bool textHorn = k.count ("horn_xy") && value ("horn") != "absent";
        EXPECT_EQ (textHorn, cab.hasHorn);
        if (cab.hasHorn)
        {
            const auto h = numbers (value ("horn_xy"));
            EXPECT_TRUE (near (h.at (0), cab.hornX) && near (h.at (1), cab.hornY));
        }

        // The text must have a port wherever the panel has one, and in the listed exceptions. The
        // position is compared only when the panel has a port, as there is nothing to compare
        // otherwise.
        const bool textPort = k.count ("equivalent_port_xy") != 0;
        EXPECT_EQ (textPort, cab.hasPort || panelWithoutPort.count (cab.cabinetId) != 0);
        if (cab.hasPort)
        {
            const auto p = numbers (value ("equivalent_port_xy"));
            EXPECT_TRUE (near (p.at (0), cab.portX) && near (p.at (1), cab.portY));
        }

        const std::string alignment = value ("alignment");
        // ownBack is used as an index into the four words, so their order must follow its
        // numbering. The tuning key fb_hz must be there for 1, ported, and for no other value.
        const int own = catalog.ownBack (cab);
        const char* expected[] = { "sealed", "ported", "open", "half" };
        EXPECT_EQ (alignment, expected[own]);
        EXPECT_EQ (k.count ("fb_hz") != 0, own == 1);

        // The cap inherits the defaults, the cabinet's default microphone and, for guitar, its voicing.
        const std::string inherit = value ("inherit");
        EXPECT_NE (inherit.find ("defaults"), std::string::npos);
        EXPECT_NE (inherit.find ("mic-" + cab.defaultMic), std::string::npos);
        if (! cab.ownVoicing.empty())
        {
            EXPECT_NE (inherit.find ("speaker-" + cab.ownVoicing), std::string::npos);
        }
        EXPECT_NE (find (sections, cab.cabinetId + " edge"), nullptr);

        // Physically plausible drivers and boxes.
        const auto ts = numbers (value ("ts").empty() ? "0 0 0" : value ("ts"));
        // A cap may leave ts out, as the guitar section 2x12-open does, and is then not checked.
        // The zeros above only stand in for the missing text and never reach the limits.
        if (! value ("ts").empty())
        {
            EXPECT_GT (ts.at (0), 25.0);
            EXPECT_LT (ts.at (0), 130.0);
            EXPECT_GT (ts.at (1), 0.2);
            EXPECT_LT (ts.at (1), 1.3);
        }
        // The first number is litres per chamber and the third the number of chambers. For
        // 2x12-open, 70 * 1 litres over two drivers makes 35 each, well within the limits.
        const auto chamber = numbers (value ("chamber"));
        ASSERT_EQ (chamber.size(), 3u);
        const double litresPerDriver = chamber[0] * chamber[2] / static_cast<double> (cab.drivers.size());
        EXPECT_GT (litresPerDriver, 4.0);
        EXPECT_LT (litresPerDriver, 140.0);
        // The box's inside cannot exceed its outside.
        EXPECT_LT (chamber[0] * chamber[2], baffle[0] * baffle[1] * baffle[2] * 1000.0);
    }
}
} // namespace

TEST (CatalogueText, BassGeometryAgreesWithThePanel)
{
    const auto sections = sectionsOf (BinaryData::cabinets_txt, BinaryData::cabinets_txtSize);
    // Pins the whole text's size, so a section that is lost, or one added without thought for the
    // panel, shows up here.
    EXPECT_EQ (sections.size(), 108u);
    checkAgainstText (cabir::bassCatalog(), sections);
    // Shared position sections and special variants that the walk over the cabinets doesn't ask
    // for.
    for (const char* name : { "defaults", "pos-cap", "pos-edge", "pos-offaxis", "pos-distance", "1x12-round cap horn-off",
                              "8x8-round cap horn-off", "8x10-classic distance", "4x6-neo offaxis" })
        EXPECT_NE (find (sections, name), nullptr) << name;
    // Values are compared as written, so "100.0" would fail. The first two are the 100 ms and 15
    // ms on which the render tests base their sample numbers.
    EXPECT_EQ (find (sections, "defaults")->keys.at ("length_ms"), "100");
    EXPECT_EQ (find (sections, "defaults")->keys.at ("tail_fade_ms"), "15");
    EXPECT_EQ (find (sections, "defaults")->keys.at ("cone_fixed_mass_fraction"), "0.4");
}

TEST (CatalogueText, GuitarGeometryAgreesWithThePanel)
{
    const auto sections = sectionsOf (GuitarCabData::guitarcabinets_txt, GuitarCabData::guitarcabinets_txtSize);
    EXPECT_EQ (sections.size(), 59u);
    checkAgainstText (cabir::guitarCatalog(), sections);
    // Each voicing needs three sections: the speaker itself, its paper variant and the option that
    // offers it. The speaker must also carry its own id as speaker_name.
    for (const auto& v : cabir::guitarCatalog().voicingIds)
    {
        const auto* speaker = find (sections, "speaker-" + v);
        ASSERT_NE (speaker, nullptr) << v;
        EXPECT_EQ (speaker->keys.at ("speaker_name"), v);
        ASSERT_NE (find (sections, "speaker-" + v + "-paper"), nullptr) << v;
        EXPECT_NE (find (sections, "option speakers: speaker-" + v), nullptr) << v;
    }
    // The option's section name also holds the cabinet section it belongs to, after the colon,
    // while its keys carry the label and the values it changes.
    const auto* air = find (sections, "option air: 4x12-closed cap");
    ASSERT_NE (air, nullptr);
    EXPECT_EQ (air->keys.at ("label"), "4X12 AIR");
    EXPECT_EQ (air->keys.at ("cap_top"), "-22/6500/11000/0.7");
    const auto* defaults = find (sections, "defaults");
    EXPECT_EQ (defaults->keys.at ("pit_red_db"), "7");
    EXPECT_EQ (defaults->keys.at ("comb_top_red_db"), "6");
}

// The bass "1x12-round" and guitar "2x12-open" sections as the cabinet's design gives them, key for
// key and in the values' own writing: the factory cabinets "1x12 SQUAT" and "1x12 CLUB" stand on
// the first.
TEST (CatalogueText, TheDesignedSectionsAreTheCataloguesOwn)
{
    // Read with the same rules as the catalogue, so spacing around the signs and blank lines don't
    // count. The value strings do: 0.40 and 0.4 are the same number but would fail.
    const std::string bass = R"([1x12-round cap]
inherit = defaults, mic-md421, pos-cap
seed = 11201
alignment = ported
ts = 46, 0.38, 60
chamber = 58, 1, 1
fb_hz = 43
baffle = 0.52, 0.40, 0.40
driver_xy = -0.09/0
effective_radius_m = 0.13
equivalent_port_xy = 0.17/-0.12
horn_xy = 0.17/0.08
horn_crossover_hz = 4000
horn_at_mic_db = -12
coil_corner_hz = 1800
breakup_hz = 1300..6500
woofer_lowpass_hz = 5500
body_eq = 300/0.8/-1.5, 900/1/1.5
cavity_modes = 330/5/0.10, 520/4/-0.08, 700/5/0.06
panel_modes = 180/3/0.06
[1x12-round edge]
inherit = 1x12-round cap, pos-edge
[1x12-round offaxis]
inherit = 1x12-round cap, mic-sm57, pos-offaxis
)";
    const std::string guitar = R"([2x12-open cap]
open_q_factor = 0.45
inherit = defaults, speaker-bright, mic-sm57, pos-cap
seed = 21201
alignment = open
chamber = 70, 2, 1
baffle = 0.70, 0.50, 0.27
driver_xy = -0.17/0, 0.17/0
effective_radius_m = 0.125
horn = absent
cavity_modes = 245/5/0.16, 343/4/-0.12, 635/5/0.16
panel_modes = 130/3/0.06
cap_top = -22/8500/9500/1.4

[option air: 4x12-closed cap]
label = 4X12 AIR
cap_top = -22/6500/11000/0.7
)";
    // The design is held by reference, so the two strings above must outlive the table; the parsed
    // catalogue is owned by the case.
    struct Case
    {
        const std::string& designed;
        std::vector<Section> catalogue;
    };
    const Case cases[] = {
        { bass, sectionsOf (BinaryData::cabinets_txt, BinaryData::cabinets_txtSize) },
        { guitar, sectionsOf (GuitarCabData::guitarcabinets_txt, GuitarCabData::guitarcabinets_txtSize) },
    };
    // The walk starts from the designed sections, so the rest of the catalogue may grow freely
    // without touching this test.
    for (const auto& c : cases)
        for (const auto& designed : sectionsOf (c.designed.data(), static_cast<int> (c.designed.size())))
        {
            SCOPED_TRACE (designed.name);
            const auto* own = find (c.catalogue, designed.name);
            ASSERT_NE (own, nullptr);
            // Both maps must match entirely, so an extra key in the catalogue fails just as a
            // missing or changed one does.
            EXPECT_EQ (own->keys, designed.keys);
        }
}

namespace
{
// stod stops quietly at the first character it can't use, so the used length is compared with the
// whole: "5k" reads as 5 but uses one character of two and is refused. Text that isn't a number,
// or is out of a double's range, throws and becomes false.
bool isNumber (const std::string& s)
{
    if (s.empty())
        return false;
    size_t used = 0;
    try
    {
        std::stod (s, &used);
    }
    catch (...)
    {
        return false;
    }
    return used == s.size();
}

// "1300..6500" is split at the dots and both ends must be numbers. A single number passes as well,
// so a range key may hold one fixed value.
bool isRange (const std::string& s)
{
    const auto dots = s.find ("..");
    return dots == std::string::npos ? isNumber (s) : isNumber (s.substr (0, dots)) && isNumber (s.substr (dots + 2));
}

// Splits like numbers but reports a bad piece through the flag instead of throwing, and still
// counts it. An empty value gives 0 with the flag true, so callers have to check the count as
// well.
size_t countNumbers (const std::string& value, bool& allNumbers)
{
    std::string piece;
    size_t n = 0;
    allNumbers = true;
    for (char c : value + " ")
    {
        if (c == ' ' || c == ',' || c == '/')
        {
            if (! piece.empty())
            {
                allNumbers = allNumbers && isNumber (piece);
                ++n;
            }
            piece.clear();
        }
        else
            piece.push_back (c);
    }
    return n;
}

// Sorts the keys by the form of their value and tests each against its group. A key in no group
// fails as unknown, so a new key must be entered in one of the tables below before a text can use
// it.
void checkForms (const std::vector<Section>& sections)
{
    const std::set<std::string> numberKeys = {
        "effective_radius_m", "cone_depth_fraction_of_radius", "open_back_lowpass_hz", "open_back_loss",
        "open_back_full_below_step", "back_wall_m", "back_wall_reflection", "open_back_cavity_share", "box_q_factor",
        "open_q_factor", "fb_hz", "port_loss_Q", "cone_fixed_mass_fraction", "coil_corner_hz", "proximity_strength",
        "proximity_corner_hz", "mic_top_corner_hz", "woofer_lowpass_hz", "woofer_envelope_Q", "cone_decouple_hz",
        "cone_decouple_floor", "cone_floor_jitter_ms", "horn_crossover_hz", "horn_at_mic_db", "diffraction_total_amplitude_db",
        "diffraction_lowpass_hz", "mic_highpass_hz", "mic_lowpass_hz", "mic_distance_m", "mic_radial_offset_fraction",
        "mic_axis_tilt_deg", "floor_gap_m", "floor_reflection", "length_ms", "tail_fade_ms", "seed", "mode_count",
        "mode_spacing_jitter_fraction", "mode_axisymmetric_share", "mode_asymmetry_eps", "pit_red_db", "comb_top_red_db",
    };
    const std::set<std::string> rangeKeys = { "breakup_hz", "mode_Q", "mode_level_rel_piston_db_first3", "mode_level_rel_piston_db_rest",
                                              "driver_mode_frequency_spread_percent", "driver_mode_residue_spread_db",
                                              "driver_sensitivity_spread_db" };
    // Lists of a fixed length, with the number of values each must have. box_echo may also come
    // with three, which the check below allows.
    const std::map<std::string, size_t> listKeys = {
        { "ts", 3 }, { "chamber", 3 }, { "baffle", 3 }, { "box_echo", 4 }, { "woofer_lowpass_second", 2 }, { "cap_top", 4 },
        { "top_tail", 3 }, { "box_tail", 5 }, { "mic_off_axis", 2 },
    };
    // Bands and modes come in groups of three: "300/0.8/-1.5, 900/1/1.5" counts six and so holds
    // two. These keys alone may say "none".
    const std::set<std::string> tripleKeys = { "body_eq", "top_eq", "cavity_modes", "cavity_modes_per_chamber", "panel_modes", "mic_presence_eq" };
    const std::set<std::string> pairKeys = { "driver_xy", "horn_xy", "equivalent_port_xy" };
    // Keys that take a word from a closed set. A new word must be entered here as well.
    const std::map<std::string, std::set<std::string>> wordKeys = {
        { "alignment", { "sealed", "ported", "open", "half" } }, { "port_face", { "rear" } }, { "horn", { "absent" } },
        { "mic_pattern", { "figure8" } },
    };
    const std::set<std::string> otherKeys = { "inherit", "speaker_name", "label" };

    // All names are gathered before any link is checked, because a section may refer to one that
    // stands further down.
    std::set<std::string> names;
    for (const auto& s : sections)
        names.insert (s.name);
    for (const auto& s : sections)
    {
        for (const auto& [key, value] : s.keys)
        {
            SCOPED_TRACE (s.name + " / " + key + " = " + value);
            // Starts false and is set by countNumbers only. For "none" nothing is counted, which
            // is why that word is tested separately and not through this flag.
            bool numeric = false;
            if (numberKeys.count (key))
                EXPECT_TRUE (isNumber (value));
            else if (rangeKeys.count (key))
                EXPECT_TRUE (isRange (value));
            else if (listKeys.count (key))
            {
                const size_t n = countNumbers (value, numeric);
                EXPECT_TRUE (numeric);
                EXPECT_TRUE (n == listKeys.at (key) || (key == "box_echo" && n == 3));
            }
            else if (tripleKeys.count (key))
            {
                const size_t n = value == "none" ? 0 : countNumbers (value, numeric);
                EXPECT_TRUE (value == "none" || (numeric && n % 3 == 0 && n > 0));
            }
            else if (pairKeys.count (key))
            {
                const size_t n = countNumbers (value, numeric);
                EXPECT_TRUE (numeric && n % 2 == 0 && n > 0);
            }
            else if (wordKeys.count (key))
                EXPECT_EQ (wordKeys.at (key).count (value), 1u);
            else
                EXPECT_EQ (otherKeys.count (key), 1u) << "unknown key";
        }
        // Each name between the commas is trimmed and must be a section of the same text; an empty
        // piece, as a doubled comma would leave, fails too.
        if (s.keys.count ("inherit"))
        {
            std::istringstream pieces (s.keys.at ("inherit"));
            std::string piece;
            while (std::getline (pieces, piece, ','))
                EXPECT_EQ (names.count (trim (piece)), 1u) << s.name << " inherits " << piece;
        }
        // rfind at position 0 tests for the prefix. From "option air: 4x12-closed cap" the part
        // after the first colon, "4x12-closed cap", must be a section.
        if (s.name.rfind ("option ", 0) == 0)
        {
            const auto colon = s.name.find (':');
            ASSERT_NE (colon, std::string::npos);
            EXPECT_EQ (names.count (trim (s.name.substr (colon + 1))), 1u) << s.name;
        }
    }
}
} // namespace

// Every key of both texts is one the decoder reads (or a bookkeeping key), in its value form, and
// every inherited or optioned section exists.
TEST (CatalogueText, KeysHaveTheirForms)
{
    // The texts are checked one at a time, so a bass section can't satisfy a link in the guitar
    // text or the other way round.
    checkForms (sectionsOf (BinaryData::cabinets_txt, BinaryData::cabinets_txtSize));
    checkForms (sectionsOf (GuitarCabData::guitarcabinets_txt, GuitarCabData::guitarcabinets_txtSize));
}
