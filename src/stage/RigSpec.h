#pragma once

// The rig description carried by every rig package and rig folder (rig.json), and its reader.
//
// parseRigJson is a pure function of the text: it opens no file, keeps no state, throws nothing
// and may run on any thread. Every record here is a plain value type owning its members; texts are
// the UTF-8 bytes exactly as written in the JSON text and every list keeps the JSON order.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace brightloom::rigplayer
{

struct RigSpec
{
    /** Kind of a chain entry, from "kind" compared exactly. */
    enum class Kind : std::int32_t { nam = 0, ir = 1, eq = 2, other = 3 };

    /** Role of a capture control, from "role" compared exactly. */
    enum class Role : std::int32_t { channel = 0, gain = 1, boost = 2, topology = 3, generic = 4 };

    /** Type of an EQ section or swept band: "low_shelf", "bell", "high_shelf", "tilt". */
    enum class BandType : std::int32_t { lowShelf = 0, bell = 1, highShelf = 2, tilt = 3 };

    using Settings = std::map<std::string, std::string>;

    /** A pass filter of a chain entry; hz 0 means no filter. */
    struct FilterSpec
    {
        double hz = 0.0;
        std::int32_t dbPerOct = 0;
        std::string placement = "post";
    };

    /** One control of the captured device. */
    struct Control
    {
        std::string name;
        Role role = Role::generic;
        std::vector<std::string> values;
        std::vector<std::string> labels;
        std::int32_t sweep = 0;
    };

    /** A fit of a capture against the clean signal, stored in the package. */
    struct StoredMatch
    {
        std::int32_t lagSamples = 0;      // 0 .. 48000
        std::int32_t polarity = 1;        // -1 or 1
        std::vector<double> allpassHz;    // at most two corners, each finite and >= 1
    };

    /** One capture file of the played device. */
    struct File
    {
        std::string file;                          // name inside the package, never empty
        Settings settings;                         // control values at which it was captured
        double inputDb = 0.0;
        std::optional<std::int32_t> lagSamples;       // -48000 .. 48000
        std::optional<std::int32_t> inputLagSamples;  // -48000 .. 48000
        std::optional<std::int32_t> polarity;         // -1 or 1
        std::optional<std::int32_t> epochs;           // 0 .. 2147483647
        std::optional<double> esr;                    // finite, not negative
        std::optional<StoredMatch> match;             // "clean_match"
        double outputDb = 0.0;
    };

    /** The played device of a "nam" entry. */
    struct Capture
    {
        std::string name;    // gear model, or the rig's name when that is empty
        std::string rigId;   // copy of the rig's id
        std::string slot;    // copy of the entry's slot
        std::vector<Control> controls;
        std::vector<File> files;
    };

    /** Frequency grid of measured curves; no grid when points is 0. A grid in use holds
        1 to maxGridPoints points between corners minGridHz <= fLo < fHi <= maxGridHz (the reader
        refuses a rig with any other, and with a curve longer than maxGridPoints). */
    struct Grid
    {
        static constexpr std::int32_t maxGridPoints = 4096;
        static constexpr double minGridHz = 1.0;
        static constexpr double maxGridHz = 1.0e6;

        double fLo = 20.0;
        double fHi = 20000.0;
        std::int32_t points = 0;

        /** Why the grid is out of range; empty when it has no points or is within range. */
        std::string problem() const;
    };

    /** Range in which measured data can be trusted; all 0 when absent. */
    struct TrustRange
    {
        double loHz = 0.0;
        double hiHz = 0.0;
        std::int32_t loIndex = 0;
        std::int32_t hiIndex = 0;
        double spanDb = 0.0;
        std::int32_t levels = 0;
    };

    /** One EQ section of a section-map position. */
    struct Section
    {
        BandType type = BandType::bell;
        double hz = 0.0;
        double q = 0.0;
        double gainDb = 0.0;
        double pivot = 0.5;   // tilt only, clamped to 0..1
    };

    /** One position of a position map (hz, db or section map). */
    struct Position
    {
        std::string value;    // never empty in a stored position
        std::string label;
        double norm = 0.0;    // swept maps only
        double levelDb = 0.0; // db maps
        std::vector<double> db;          // db maps: one level per grid point
        std::vector<Section> sections;   // section maps
        double hz = 0.0;      // hz maps
        double q = 0.0;       // hz maps; 0 when the map carries no Q
    };

    /** One swept band of a band map. */
    struct Band
    {
        BandType type = BandType::bell;
        double hz = 0.0;
        double q = 0.0;
        std::array<double, 2> rangeDb { 0.0, 0.0 };
        double pivot = 0.5;
        std::array<double, 2> hzAt { 0.0, 0.0 };  // 0 = the nominal frequency
        std::array<double, 2> qAt { 0.0, 0.0 };   // 0 = the nominal Q
        std::string hzBy;                         // hz map moving this band; empty = none
    };

    /** One tone map ("tone"): a position map or a band map. A swept map's knob runs 0..sweep, and
        the player designs its sections for every one of those positions: the reader refuses a rig
        with a sweep above maxSweep (rigs step their tone knobs 10 or 100 times). */
    struct Curve
    {
        static constexpr std::int32_t maxSweep = 4096;

        std::string name;
        std::int32_t sweep = 0;
        std::string placement = "post";
        std::string reference;
        Settings operatingPoint;
        std::string defaultValue;
        Grid grid;
        TrustRange trusted;
        std::vector<Position> positions;
        std::vector<Band> bands;
    };

    /** One position of a blend map. */
    struct BlendPosition
    {
        std::string value;
        std::string label;
        double norm = 0.0;
        double dryDb = -120.0;
        double wetDb = 0.0;
    };

    /** One dry/wet blend map ("blend"). */
    struct Blend
    {
        std::string name;
        std::int32_t sweep = 0;
        std::string reference;
        std::string dryEnd;
        std::string law = "linear";
        bool gainsMeasured = false;
        std::int32_t polarity = 1;
        std::string defaultValue;
        Settings operatingPoint;
        Grid grid;
        TrustRange trusted;
        std::vector<double> dry;
        double dryLevelDb = 0.0;
        std::vector<BlendPosition> positions;
    };

    /** One device of the rig's chain. The groups after the filters are filled only for their kind. */
    struct ChainEntry
    {
        Kind kind = Kind::other;
        std::string kindText;
        std::string slot;
        std::string make;
        std::string model;
        std::string type;
        std::int32_t year = 0;
        std::string serialNumber;
        std::string designedIn;
        std::string madeIn;
        std::string gearUrl;
        std::string toneType;
        std::string voicing;
        std::string circuit;
        double inputDb = 0.0;
        double outputDb = 0.0;
        FilterSpec highPass;
        FilterSpec lowPass;
        // nam
        Capture capture;
        std::vector<Curve> curves;
        std::vector<Blend> blends;
        // ir
        std::vector<std::string> irFiles;
        // eq
        std::string eqModel;
        Settings eqDefaults;
        std::vector<std::string> eqHidden;
        bool toneOnly = false;
        bool showCurve = true;
    };

    std::string rigId;
    std::string name;
    std::string modeledBy;
    std::string familyId;
    std::string picture;
    std::string url;
    std::vector<ChainEntry> chain;
};

/** Reads a rig.json text. ok is cleared on entry and set only when the text is a valid rig
    description; a RigSpec whose reading failed is empty except that a missing or malformed "chain"
    keeps the identity texts. When given, problem receives why a rig the reader could parse was
    refused (a grid or curve out of range), naming the map; otherwise it is emptied. Never throws
    (short of memory exhaustion). Any thread. */
RigSpec parseRigJson (std::string_view text, bool& ok, std::string* problem = nullptr);

/** The text without leading and trailing white space (space, \t, \n, \v, \f, \r). */
std::string trimmed (std::string_view text);

/** "low_shelf", "bell", "high_shelf" or "tilt", compared exactly; no value for any other text. */
std::optional<RigSpec::BandType> bandTypeFromText (std::string_view text);

// Typed getters over a JSON object: each answers the default when the object is not an object,
// the key is missing or the value has another JSON type.
std::string jsonString (const nlohmann::json& object, const char* key, const std::string& fallback);
std::int32_t jsonInt (const nlohmann::json& object, const char* key, std::int32_t fallback);
double jsonDouble (const nlohmann::json& object, const char* key, double fallback);
bool jsonBool (const nlohmann::json& object, const char* key, bool fallback);
/** A pair only when the value is an array of exactly two numbers. */
std::optional<std::pair<double, double>> jsonPair (const nlohmann::json& object, const char* key);
/** -1, 0 or 1 when the value is an integer of that value (an unsigned one only 0 or 1). */
std::optional<std::int32_t> jsonSign (const nlohmann::json& value);
/** Fills the FilterSpec when the filter at key has a finite hz above 0 and an integer slope above 0;
    otherwise leaves it as it was. */
void readFilterSpec (const nlohmann::json& object, const char* key, RigSpec::FilterSpec& spec);

} // namespace brightloom::rigplayer
