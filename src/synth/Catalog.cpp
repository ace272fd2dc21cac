/*
 * Builds two constant tables of cabinets, one for bass and one for guitar, each on first use, then
 * answers id lookups from them and condenses a parsed recipe into a one-line caption. String ids
 * are the link throughout: the back lists name cabinets by id, and a cabinet's position in its
 * table is the index that passes from indexOf to micCaption. Several lists run in parallel, ids
 * beside their labels, so they must keep the same order and length. The caption path consults the
 * bass table alone; a box id it lacks is shown as written.
 */
#include "synth/Catalog.h"

#include "synth/Recipe.h"

#include <algorithm>

namespace cabir
{

namespace
{
// The adjacent literals join into one string, so every piece needs its own \n; without it a
// "[key]" header would run on from the line before. A lone \n makes the blank line between
// paragraphs.
const char bassHelp[] =
    "# Answers of the panel's \"?\" spots, one section per spot.\n"
    "# A line \"[key]\" opens the text of a spot; a blank line starts a new paragraph.\n"
    "# The lines of one paragraph are joined, so the text wraps as it reads.\n"
    "[comb]\n"
    "Two microphones at different distances from one speaker hear it a fraction of a\n"
    "millisecond apart. Where the two arrive out of phase they cancel, leaving a row of\n"
    "notches: a comb.\n"
    "\n"
    "On a bass cabinet the first notches fall in the low mids and mids, exactly where a\n"
    "bass is heard in a mix, so Zephyr Bass Cab Builder treats a comb as a fault. The\n"
    "response line turns red wherever the two microphones cancel by 3 dB or more.\n"
    "\n"
    "FIND BEST POSITION moves mic B to the spot where the pair cancels least. Every\n"
    "factory preset keeps its pair within about 3 dB across the whole range.\n"
    "\n"
    "ALIGN, on by default, lines the two microphones up in time before they are mixed,\n"
    "which moves the first notches above about 3 kHz. Turn it off only when you want\n"
    "the true distance between the microphones to be heard.\n";

// Uses the same "[comb]" key as the bass text with different advice; each catalogue carries its
// own text in helpText, so a spot added to one is not added to the other.
const char guitarHelp[] =
    "# Answers of the panel's \"?\" spots, one section per spot.\n"
    "# A line \"[key]\" opens the text of a spot; a blank line starts a new paragraph.\n"
    "# The lines of one paragraph are joined, so the text wraps as it reads.\n"
    "[comb]\n"
    "Two microphones at different distances from one speaker hear it a fraction of a\n"
    "millisecond apart. Where the two arrive out of phase they cancel, leaving a row of\n"
    "notches: a comb.\n"
    "\n"
    "On a guitar cabinet a comb hurts below about 2 kHz, where the body of the tone\n"
    "lives, and is a tone tool above it. Zephyr Guitar Cab Builder lets the pair cancel\n"
    "by at most 3 dB below 2 kHz and by up to 6 dB from 2 to 12 kHz before the\n"
    "response line turns red.\n"
    "\n"
    "FIND BEST POSITION judges by the same rule when it moves mic B. ALIGN is on by\n"
    "default and lines the two microphones up in time before they are mixed.\n"
    "\n"
    "Some metal, modern metal and hard rock presets keep a light comb in the top on\n"
    "purpose: it adds bite without thinning the low mids.\n";

using P = Catalog::Point;

// Lays out two columns of drivers mirrored about x = 0, row by row, left before right. grid
// (0.145f, { 0.145f, -0.145f }) gives (-0.145, 0.145), (0.145, 0.145), (-0.145, -0.145), (0.145,
// -0.145). The order matters because recipe microphone offsets count from the first driver, here
// the left one of the first row listed.
std::vector<P> grid (float a, std::initializer_list<float> ys)
{
    std::vector<P> out;
    for (float y : ys)
    {
        out.push_back ({ -a, y });
        out.push_back ({ a, y });
    }
    return out;
}

// An optional position, shared by horns and ports. The flag is needed because (0, 0) is a real
// place: the horn of 4x10-classic sits at the baffle's centre.
struct HornPort
{
    bool has;
    float x, y;
};
constexpr HornPort none { false, 0.0f, 0.0f };
constexpr HornPort at (float x, float y) { return { true, x, y }; }

// Horn and port have the same type and follow each other, so swapping them still compiles; the
// horn comes first. Bass rows leave out the voicing and get an empty one, which no voicing id
// matches.
Catalog::Cabinet cab (const char* id, int family, float w, float h, std::vector<P> drivers, float radius, HornPort horn,
                      HornPort port, const char* mic, bool hornOn, const char* voicing = "")
{
    Catalog::Cabinet c;
    c.cabinetId = id;
    c.family = family;
    c.baffleWidth = w;
    c.baffleHeight = h;
    c.drivers = std::move (drivers);
    c.driverRadius = radius;
    c.hasHorn = horn.has;
    c.hornX = horn.x;
    c.hornY = horn.y;
    c.hasPort = port.has;
    c.portX = port.x;
    c.portY = port.y;
    c.defaultMic = mic;
    c.hornOn = hornOn;
    c.ownVoicing = voicing;
    return c;
}

Catalog makeBass()
{
    Catalog c;
    // Sizes and positions are metres from the baffle's centre with y up, so a driver must lie
    // within half the width and height. The radius also decides the inch size that caption prints.
    // Ids must be unique, since indexOf stops at the first match.
    c.cabinets = {
        cab ("1x15-classic", 0, 0.61f, 0.56f, { { 0.0f, 0.02f } }, 0.165f, at (0.22f, 0.2f), at (0.0f, -0.22f), "re20", false),
        cab ("2x10-classic-tall", 0, 0.33f, 0.61f, { { 0.0f, 0.14f }, { 0.0f, -0.14f } }, 0.105f, none, none, "md421", true),
        cab ("2x10-classic", 0, 0.61f, 0.46f, { { -0.14f, 0.0f }, { 0.14f, 0.0f } }, 0.105f, at (0.0f, 0.16f), none, "md421", true),
        cab ("4x10-classic", 0, 0.61f, 0.66f, grid (0.145f, { 0.145f, -0.145f }), 0.105f, at (0.0f, 0.0f), none, "md421", true),
        cab ("4x10-classic-tall", 0, 0.61f, 0.76f, grid (0.145f, { 0.19f, -0.1f }), 0.105f, at (0.0f, 0.045f), at (0.0f, -0.31f), "md421", true),
        cab ("6x10-classic", 0, 0.61f, 1.02f, grid (0.145f, { 0.32f, 0.03f, -0.26f }), 0.105f, at (0.0f, 0.175f), at (0.0f, -0.45f), "md421", true),
        cab ("8x10-classic", 0, 0.66f, 1.22f, grid (0.15f, { 0.42f, 0.14f, -0.14f, -0.42f }), 0.105f, at (0.0f, 0.565f), none, "re20", false),
        cab ("1x12-round", 1, 0.52f, 0.4f, { { 0.0f, 0.0f } }, 0.13f, at (0.17f, 0.08f), at (0.17f, -0.12f), "md421", true),
        cab ("1x15-round", 1, 0.56f, 0.58f, { { 0.0f, -0.04f } }, 0.165f, at (0.18f, 0.19f), at (0.0f, -0.25f), "d112", true),
        cab ("2x10-round", 1, 0.56f, 0.42f, { { -0.135f, -0.02f }, { 0.135f, -0.02f } }, 0.105f, at (0.0f, 0.13f), at (0.0f, -0.17f), "md421", true),
        cab ("2x12-round", 1, 0.63f, 0.48f, { { -0.155f, -0.02f }, { 0.155f, -0.02f } }, 0.13f, at (0.0f, 0.16f), at (0.0f, -0.19f), "md421", true),
        cab ("4x10-round", 1, 0.58f, 0.66f, grid (0.14f, { 0.145f, -0.145f }), 0.105f, at (0.0f, 0.0f), at (0.0f, -0.3f), "md421", true),
        cab ("8x8-round", 1, 0.56f, 0.98f, grid (0.13f, { 0.33f, 0.11f, -0.11f, -0.33f }), 0.085f, at (0.0f, 0.0f), at (0.0f, -0.45f), "md421", true),
        cab ("1x15-plain", 2, 0.6f, 0.66f, { { 0.0f, 0.03f } }, 0.165f, none, none, "d112", true),
        cab ("2x10-plain", 2, 0.6f, 0.4f, { { -0.14f, 0.0f }, { 0.14f, 0.0f } }, 0.105f, none, none, "md421", true),
        cab ("4x10-plain", 2, 0.64f, 0.64f, grid (0.15f, { 0.15f, -0.15f }), 0.105f, none, none, "md421", true),
        cab ("8x10-plain", 2, 0.64f, 1.24f, grid (0.15f, { 0.43f, 0.145f, -0.145f, -0.43f }), 0.105f, none, none, "re20", true),
        cab ("4x10-neo", 3, 0.59f, 0.6f, grid (0.14f, { 0.16f, -0.1f }), 0.105f, at (0.0f, 0.03f), at (0.0f, -0.265f), "md421", true),
        cab ("2x10-neo", 3, 0.59f, 0.475f, { { -0.14f, -0.03f }, { 0.14f, -0.03f } }, 0.105f, at (0.0f, 0.16f), at (0.0f, -0.2f), "md421", true),
        cab ("1x15-neo", 3, 0.59f, 0.65f, { { 0.0f, -0.04f } }, 0.165f, at (0.0f, 0.23f), none, "d112", true),
        cab ("4x6-neo", 3, 0.4f, 0.4f, grid (0.09f, { 0.07f, -0.11f }), 0.06f, at (0.0f, 0.165f), none, "md421", true),
        cab ("2x12-neo", 3, 0.72f, 0.39f, { { -0.17f, -0.01f }, { 0.17f, -0.01f } }, 0.13f, at (0.0f, 0.14f), none, "md421", true),
        cab ("1x12-light", 4, 0.49f, 0.39f, { { -0.06f, -0.01f } }, 0.13f, at (0.17f, 0.1f), at (0.17f, -0.13f), "md421", true),
        cab ("1x15-light", 4, 0.49f, 0.49f, { { 0.0f, -0.03f } }, 0.165f, at (0.17f, 0.19f), at (-0.17f, -0.21f), "d112", true),
        cab ("2x10-light", 4, 0.49f, 0.53f, { { -0.11f, 0.12f }, { 0.11f, -0.11f } }, 0.105f, at (0.13f, 0.17f), at (-0.13f, -0.2f), "md421", true),
        cab ("2x12-light", 4, 0.5f, 0.72f, { { 0.0f, 0.13f }, { 0.0f, -0.19f } }, 0.13f, at (0.0f, 0.31f), at (0.17f, -0.3f), "md421", true),
        cab ("4x10-light", 4, 0.56f, 0.58f, grid (0.13f, { 0.15f, -0.11f }), 0.105f, at (0.0f, 0.02f), at (0.0f, -0.26f), "md421", true),
        cab ("2x15-light", 4, 0.49f, 0.87f, { { 0.0f, 0.2f }, { 0.0f, -0.16f } }, 0.165f, at (0.0f, 0.4f), at (0.0f, -0.38f), "d112", true),
    };
    // Each id here must be spelled exactly as in the table above; some cabinets belong to no
    // group.
    c.cabinetGroups = { { "1x15-classic", "1x12-round" }, { "8x10-classic" }, { "4x10-classic", "2x10-round" },
                        { "6x10-classic", "2x12-round" }, { "2x15-light", "4x6-neo" }, { "8x8-round" } };
    c.micIds = { "md421", "sm57", "re20", "d112", "u87", "u47", "ribbon" };
    // Parallel to micIds, entry by entry: "ribbon" is the seventh id and "RIBB" the seventh code.
    c.micCodes = { "MD421", "SM57", "RE20", "D112", "U87", "U47", "RIBB" };
    // ownBack goes by this list and not by the port position, so a bass cabinet left out of it
    // counts as ported even when its row says none, as with 1x15-neo.
    c.closedBacks = { "2x10-classic-tall", "4x10-classic", "8x10-classic", "1x15-plain", "2x10-plain", "4x10-plain", "8x10-plain" };
    c.offersCone = false;
    c.panelFigures[0] = 30.0f;
    c.panelFigures[1] = 0.3f;
    c.pitRedDb = 3.0f;
    c.combTopRedDb = 3.0f;
    c.title = "BASS CAB";
    c.helpText = bassHelp;
    c.isGuitar = false;
    return c;
}

Catalog makeGuitar()
{
    Catalog c;
    // All rows name an own voicing, which must be one of voicingIds below; otherwise a comparison
    // with a chosen voicing could never find them equal.
    c.cabinets = {
        cab ("4x12-closed", 0, 0.76f, 0.76f, grid (0.185f, { 0.185f, -0.185f }), 0.125f, none, none, "sm57", false, "mid"),
        cab ("2x12-vertical", 0, 0.545f, 0.7f, { { 0.0f, 0.165f }, { 0.0f, -0.165f } }, 0.125f, none, none, "sm57", false, "dark"),
        cab ("2x12-open", 0, 0.7f, 0.5f, { { -0.17f, 0.0f }, { 0.17f, 0.0f } }, 0.125f, none, none, "sm57", false, "bright"),
        cab ("1x12-open", 0, 0.6f, 0.48f, { { 0.0f, -0.02f } }, 0.125f, none, none, "sm57", false, "dark"),
        cab ("4x10-open", 0, 0.62f, 0.62f, grid (0.145f, { 0.145f, -0.145f }), 0.105f, none, none, "sm57", false, "snap"),
        cab ("2x10-open", 0, 0.6f, 0.46f, { { -0.14f, 0.0f }, { 0.14f, 0.0f } }, 0.105f, none, none, "sm57", false, "snap"),
        cab ("1x10-open", 0, 0.46f, 0.4f, { { 0.0f, 0.0f } }, 0.105f, none, none, "sm57", false, "snap"),
    };
    c.cabinetGroups = { { "4x12-closed" }, { "2x12-vertical", "1x10-open" }, { "2x12-open", "2x10-open" }, { "4x10-open", "1x12-open" } };
    c.micIds = { "sm57", "e906", "md421", "re20", "u87", "ribbon" };
    c.micCodes = { "SM57", "E906", "MD421", "RE20", "U87", "RIBB" };
    c.closedBacks = { "4x12-closed" };
    c.openBacks = { "2x12-open", "1x12-open", "4x10-open", "2x10-open", "1x10-open" };
    c.voicingIds = { "mid", "bright", "dark", "scoop", "flat", "snap" };
    // Same order as voicingIds, because a label is fetched with the position found in the id list.
    c.voicingLabels = { "MID", "BRIGHT", "DARK", "SCOOP", "FLAT", "SNAP" };
    // Together with the closed and open lists this covers all seven guitar cabinets, so none falls
    // through to "ported" in ownBack. A new cabinet needs an entry in one of the three unless it
    // is ported.
    c.halfBacks = { "2x12-vertical" };
    // Back codes as in State::back: closed, half, open, ported, each once.
    c.backOrder = { 0, 3, 2, 1 };
    c.offersCone = true;
    c.coneId = "paper";
    c.panelFigures[0] = 30.0f;
    c.panelFigures[1] = 0.3f;
    c.pitRedDb = 7.0f;
    c.combTopRedDb = 6.0f;
    c.title = "GUITAR CAB";
    c.helpText = guitarHelp;
    c.isGuitar = true;
    return c;
}

bool contains (const std::vector<std::string>& list, const std::string& s)
{
    return std::find (list.begin(), list.end(), s) != list.end();
}

// First match, or -1 when absent; callers must test the sign before using it as an index.
int positionIn (const std::vector<std::string>& list, const std::string& s)
{
    const auto it = std::find (list.begin(), list.end(), s);
    return it == list.end() ? -1 : static_cast<int> (it - list.begin());
}

// Changes ASCII letters only and ignores the locale, so digits, hyphens and the bytes of
// multi-byte UTF-8 characters stay intact.
std::string upper (std::string s)
{
    for (auto& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char> (c - 'a' + 'A');
    return s;
}
} // namespace

bool Catalog::hasCabinet (const std::string& boxId) const { return indexOf (boxId) >= 0; }

// Exact, case-sensitive comparison; -1 for an unknown or empty id.
int Catalog::indexOf (const std::string& boxId) const
{
    for (size_t i = 0; i < cabinets.size(); ++i)
        if (cabinets[i].cabinetId == boxId)
            return static_cast<int> (i);
    return -1;
}

// Returns a State::back code but never -1, so the result can be compared directly with a recipe's
// explicit choice. The closed list wins if an id stands in more than one, and an id in none gives
// 1, ported.
int32_t Catalog::ownBack (const Cabinet& cabinet) const
{
    if (contains (closedBacks, cabinet.cabinetId))
        return 0;
    if (contains (openBacks, cabinet.cabinetId))
        return 2;
    if (contains (halfBacks, cabinet.cabinetId))
        return 3;
    return 1;
}

// An empty model passes because it stands for the cabinet's default. The on switch is not
// consulted, so an unknown id fails even for a microphone that is off.
bool Catalog::hasMic (const std::vector<std::string>& micIds, const State::Mic& mic)
{
    return mic.model.empty() || contains (micIds, mic.model);
}

const Catalog& bassCatalog()
{
    // A function-local static: the first call builds it, concurrent first calls wait for that one
    // build, and the returned reference stays valid until the program exits.
    static const Catalog catalog = makeBass();
    return catalog;
}

const Catalog& guitarCatalog()
{
    static const Catalog catalog = makeGuitar();
    return catalog;
}

// A named model wins and is not checked against the catalogue. An empty one becomes the default of
// the bass cabinet at that index: 0 gives "RE20". An index out of range, such as the -1 of an
// unknown box, gives an empty string.
std::string micCaption (const State::Mic& mic, int bassCabinet)
{
    if (! mic.model.empty())
        return upper (mic.model);
    const auto& cabinets = bassCatalog().cabinets;
    // The sign is tested before the cast, as -1 would turn into a huge unsigned number.
    if (bassCabinet >= 0 && static_cast<size_t> (bassCabinet) < cabinets.size())
        return upper (cabinets[static_cast<size_t> (bassCabinet)].defaultMic);
    return {};
}

// Names only what departs from the cabinet's own setup. For 4x10-classic with back 2, a wall,
// microphone a on its default and b off, the text is "4x10 OPEN WALL · MD421". An invalid parse
// gives an empty string.
juce::String caption (const RecipeParse& parsed)
{
    if (! parsed.valid)
        return {};
    const auto& catalog = bassCatalog();
    const State& r = parsed.recipe;
    const int c = catalog.indexOf (r.box);
    const int v = positionIn (catalog.voicingIds, r.speaker);

    std::string head;
    if (c < 0)
    {
        head = r.box;
    }
    else
    {
        const auto& cabinet = catalog.cabinets[static_cast<size_t> (c)];
        const float radius = cabinet.driverRadius;
        // The limits fall between the radii in the table: 0.165 gives 15, 0.13 gives 12, 0.105
        // gives 10, 0.085 gives 8 and 0.06 gives 6. The largest is tested first, and a radius
        // equal to a limit takes the smaller size.
        const int inches = radius > 0.15f ? 15 : radius > 0.12f ? 12 : radius > 0.095f ? 10 : radius > 0.07f ? 8 : 6;
        head = std::to_string (cabinet.drivers.size()) + "x" + std::to_string (inches);
        // -1 means the cabinet's own back, and an explicit code equal to it changes nothing, so
        // neither is mentioned.
        if (r.back >= 0 && r.back != catalog.ownBack (cabinet))
        {
            static const char* const words[] = { "CLOSED", "PORTED", "OPEN", "HALF" };
            head += " ";
            // The cap keeps a code above 3 inside the four words; it reads as HALF.
            head += words[std::min (r.back, 3)];
        }
        // A cabinet without a voicing of its own yields -1 here, so any known voicing chosen for
        // it is shown.
        if (v >= 0 && positionIn (catalog.voicingIds, cabinet.ownVoicing) != v)
            head += " " + catalog.voicingLabels[static_cast<size_t> (v)];
        if (r.wall)
            head += " WALL";
        if (! r.cone.empty())
            head += " " + upper (r.cone);
        // An id without a match, which includes an unknown room, is left out rather than printed
        // raw.
        const int room = positionIn (catalog.roomIds, r.room);
        if (room >= 0)
            head += " " + catalog.roomLabels[static_cast<size_t> (room)];
    }
    // The escapes are the two UTF-8 bytes of a middle dot. The separator is added even when both
    // microphones are off.
    head += " \xC2\xB7 ";
    if (r.a.on)
        head += micCaption (r.a, c);
    if (r.a.on && r.b.on)
        head += "+";
    if (r.b.on)
        head += micCaption (r.b, c);
    // The bytes are decoded explicitly as UTF-8 because of the dot and because an unknown box id
    // is copied in unchanged.
    return juce::String::fromUTF8 (head.data(), static_cast<int> (head.size()));
}

} // namespace cabir
