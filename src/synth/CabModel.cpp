/*
 * Reads cabinet text into sections of keys and turns a chosen set of them into a Cab. parseTable
 * makes the table, and resolveCab stacks the sections for box, speaker, cone, room and microphone
 * with layInherit, where later layers win. readCab then converts the merged keys into numbers with
 * defaults and finally draws the cone modes from a seeded generator, so equal keys give equal
 * modes. The placement and switches of the Shot go on last, because readCab fills the whole Cab
 * from the table.
 */
#include "synth/CabSynth.h"

#include <charconv>
#include <cmath>
#include <random>

namespace cabir::synth
{
namespace
{
std::string trimmed (const std::string& s, const char* blanks)
{
    // Text made up of blanks alone gives an empty string; blanks inside the text stay.
    const auto first = s.find_first_not_of (blanks);
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of (blanks);
    return s.substr (first, last - first + 1);
}

// Lines are split at the newline alone, so the carriage return of Windows line ends has to be
// trimmed here.
const char* const lineBlanks = " \t\r";

bool has (const KeyMap& keys, const std::string& key) { return keys.find (key) != keys.end(); }

// Null means the key is absent, which callers can tell from a key with an empty value. The pointer
// leads into the map and holds while that entry exists.
const std::string* valueOf (const KeyMap& keys, const std::string& key)
{
    const auto it = keys.find (key);
    return it == keys.end() ? nullptr : &it->second;
}

// Form 1: present and non-empty reads as a number, else the default.
double number (const KeyMap& keys, const std::string& key, double fallback)
{
    const auto* v = valueOf (keys, key);
    // Text that does not read as a number gives 0 through numberOf, not the default.
    return v == nullptr || v->empty() ? fallback : numberOf (*v);
}

// Form 2: an absent key compares as empty.
bool word (const KeyMap& keys, const std::string& key, const char* w)
{
    const auto* v = valueOf (keys, key);
    return (v == nullptr ? std::string() : *v) == w;
}

// The default is text too and goes through the same reader. A key that is present but empty gives
// an empty list rather than the default, so callers check the size before they index.
std::vector<double> listOf (const KeyMap& keys, const std::string& key, const char* fallback)
{
    const auto* v = valueOf (keys, key);
    return numbersOf (v == nullptr ? std::string (fallback) : *v);
}

// Decibels to an amplitude factor: 20 dB is 10, 6 dB about 1.995, 0 dB is 1.
double linear (double db) { return std::pow (10.0, db / 20.0); }
} // namespace

//==============================================================================
Table parseTable (const std::string& text, const std::vector<std::string>& off)
{
    // Sections are first gathered in file order and the options applied afterwards, so an option
    // may stand before the section it changes.
    struct Working
    {
        Section section;
        bool option = false;
        std::string optionName, target;
    };

    std::vector<Working> working;
    size_t start = 0;
    // The comparison includes the end of the text, so a last line without a newline is read as
    // well; start then moves past the size and the loop ends.
    while (start <= text.size())
    {
        auto end = text.find ('\n', start);
        if (end == std::string::npos)
            end = text.size();
        auto line = text.substr (start, end - start);
        start = end + 1;

        // A hash cuts the line wherever it stands, so neither a name nor a value can contain one.
        if (const auto hash = line.find ('#'); hash != std::string::npos)
            line.erase (hash);
        line = trimmed (line, lineBlanks);
        if (line.empty())
            continue;

        if (line.front() == '[' && line.back() == ']')
        {
            Working w;
            w.section.name = trimmed (line.substr (1, line.size() - 2), lineBlanks);
            // A header such as [option bright: speaker-x] gives the option name bright and the
            // target speaker-x. Without the colon it stays an ordinary section under its full
            // name.
            const std::string prefix = "option ";
            const auto& name = w.section.name;
            if (name.compare (0, prefix.size(), prefix) == 0)
            {
                if (const auto colon = name.find (':'); colon != std::string::npos)
                {
                    w.option = true;
                    w.optionName = trimmed (name.substr (prefix.size(), colon - prefix.size()), " ");
                    w.target = trimmed (name.substr (colon + 1), " ");
                }
            }
            working.push_back (std::move (w));
            continue;
        }

        const auto eq = line.find ('=');
        // Text before the first header and lines without an equals sign are skipped. The split is
        // at the first equals sign, so a value may hold more of them, and a key repeated in one
        // section keeps its last value.
        if (eq == std::string::npos || working.empty())
            continue;
        working.back().section.keys[trimmed (line.substr (0, eq), lineBlanks)] = trimmed (line.substr (eq + 1), lineBlanks);
    }

    Table table;
    // Points into working, which must not change from here on.
    std::vector<const Working*> overlays;
    for (const auto& w : working)
    {
        if (! w.option)
            table.push_back (w.section);
        else if (std::find (off.begin(), off.end(), w.optionName) == off.end())
            overlays.push_back (&w);
    }

    // Options apply in file order, so a later one wins, and they reach each section that bears the
    // target name. The values become the section's own keys and so also beat inherited ones in
    // layInherit. The label stays the section's own.
    for (const auto* overlay : overlays)
        for (auto& section : table)
            if (section.name == overlay->target)
                for (const auto& [key, value] : overlay->section.keys)
                    if (key != "label")
                        section.keys[key] = value;

    return table;
}

void layInherit (KeyMap& out, const Table& table, const std::string& name, int depth)
{
    // Starts from an empty map, so an unknown name yields no keys. Sections that share the name
    // are laid over one another in table order.
    out.clear();
    for (const auto& section : table)
    {
        if (section.name != name)
            continue;

        // Parents go in first and the section's own keys last. For "inherit = a, b" the keys of b
        // override those of a, and the section overrides both. Below depth 7 parents are no longer
        // followed, which ends a loop of sections that inherit from each other.
        if (depth <= 7)
        {
            const auto* inherit = valueOf (section.keys, "inherit");
            const std::string list = inherit == nullptr ? std::string() : *inherit;
            size_t from = 0;
            while (from <= list.size())
            {
                auto comma = list.find (',', from);
                if (comma == std::string::npos)
                    comma = list.size();
                const auto piece = trimmed (list.substr (from, comma - from), " ");
                from = comma + 1;
                if (piece.empty())
                    continue;
                KeyMap inherited;
                layInherit (inherited, table, piece, depth + 1);
                for (auto& [key, value] : inherited)
                    out[key] = std::move (value);
            }
        }

        for (const auto& [key, value] : section.keys)
            out[key] = value;
    }
}

//==============================================================================
double numberOf (const std::string& text)
{
    // from_chars accepts neither leading blanks nor a plus sign, so both are stepped over first.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i < text.size() && text[i] == '+')
        ++i;
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    // from_chars also takes "inf" and "nan"; a catalogue number starts with a digit or a point.
    const char* digits = (first < last && *first == '-') ? first + 1 : first;
    if (digits >= last || ! (std::isdigit (static_cast<unsigned char> (*digits)) || *digits == '.'))
        return 0.0;
    double value = 0.0;
    // Reads with a point as the decimal mark whatever the locale. Text after the number is
    // ignored, so "12mm" gives 12, while a value out of range such as 1e999 gives 0.
    const auto result = std::from_chars (first, last, value);
    if (result.ec != std::errc())
        return 0.0;
    return value;
}

std::vector<double> numbersOf (const std::string& text)
{
    std::vector<double> numbers;
    std::string piece;
    for (size_t i = 0; i <= text.size(); ++i)
    {
        // One made-up blank past the end closes the last piece. Runs of separators count as one,
        // so "50, 0.4/30" gives 50, 0.4 and 30. An unreadable piece still adds a 0, which keeps
        // the numbers after it in their places.
        const char c = i < text.size() ? text[i] : ' ';
        if (c == ' ' || c == ',' || c == '/')
        {
            if (! piece.empty())
                numbers.push_back (numberOf (piece));
            piece.clear();
        }
        else
        {
            piece += c;
        }
    }
    return numbers;
}

std::vector<std::pair<double, double>> pairsOf (const KeyMap& keys, const std::string& key)
{
    std::vector<std::pair<double, double>> pairs;
    if (const auto* v = valueOf (keys, key))
    {
        const auto n = numbersOf (*v);
        // A last number without a partner is dropped.
        for (size_t i = 0; i + 1 < n.size(); i += 2)
            pairs.emplace_back (n[i], n[i + 1]);
    }
    return pairs;
}

std::vector<Cab::Band> bandsOf (const KeyMap& keys, const std::string& key)
{
    std::vector<Cab::Band> bands;
    const auto* v = valueOf (keys, key);
    // The word none lets a later layer cancel the bands of an earlier one. Numbers are taken in
    // threes, and an incomplete group at the end is left out.
    if (v == nullptr || *v == "none")
        return bands;
    const auto n = numbersOf (*v);
    for (size_t i = 0; i + 2 < n.size(); i += 3)
        bands.push_back ({ n[i], n[i + 1], n[i + 2] });
    return bands;
}

std::pair<double, double> rangeOf (const KeyMap& keys, const std::string& key, std::pair<double, double> fallback)
{
    const auto* v = valueOf (keys, key);
    if (v == nullptr)
        return fallback;
    // An empty value means zero at both ends, not the default. "1200..7000" gives both bounds and
    // a single number serves as both, which fixes the value.
    if (v->empty())
        return { 0.0, 0.0 };
    const auto dots = v->find ("..");
    if (dots == std::string::npos)
    {
        const double x = numberOf (*v);
        return { x, x };
    }
    return { numberOf (v->substr (0, dots)), numberOf (v->substr (dots + 2)) };
}

//==============================================================================
namespace
{
// Uniform in [0, 1) from two consecutive 32-bit outputs.
double uniform (std::mt19937& g)
{
    // Two statements fix which output is drawn first; inside one expression the order would be
    // open. The second output forms the upper half: 2147483648 there with 0 in the first gives
    // 0.5.
    const double a = static_cast<double> (g());
    const double b = static_cast<double> (g());
    return (a + b * 4294967296.0) * 0x1p-64;
}

// Draws one shared list of modes, then gives each driver a slightly varied copy. All draws come
// from one generator in sequence, so adding, removing or reordering a call to uniform changes the
// values after it and with them the sound of existing seeds.
void generateModes (Cab& cab, const KeyMap& keys)
{
    // Out-of-range numbers are held inside the integer types before the casts.
    const auto seedNumber = std::clamp (number (keys, "seed", 1.0), -9.2e18, 9.2e18);
    const auto seed64 = std::isfinite (seedNumber) ? static_cast<int64_t> (std::trunc (seedNumber)) : int64_t (0);
    // Only the low 32 bits seed the generator: -1 becomes 4294967295, and seeds 4294967296 apart
    // give the same sequence.
    std::mt19937 g (static_cast<uint32_t> (static_cast<uint64_t> (seed64) & 0xffffffffu));

    const auto [bLo, bHi] = rangeOf (keys, "breakup_hz", { 1200.0, 7000.0 });
    const auto [qLo, qHi] = rangeOf (keys, "mode_Q", { 3.0, 9.0 });
    const auto [rLo, rHi] = rangeOf (keys, "mode_residue_abs", { 0.08, 0.4 });
    const double count = number (keys, "mode_count", 16.0);
    // A fraction is cut off, so 16.9 gives 16 modes; zero or less gives none.
    const int n = std::isfinite (count) ? static_cast<int> (std::clamp (count, -1.0, 1.0e6)) : 0;
    const double gain = number (keys, "mode_gain", 1.0);
    const double jitter = number (keys, "mode_spacing_jitter_fraction", 0.2);
    const bool levelMode = has (keys, "mode_level_rel_piston_db_first3");
    const auto first3 = rangeOf (keys, "mode_level_rel_piston_db_first3", { 4.0, 8.0 });
    const auto rest = rangeOf (keys, "mode_level_rel_piston_db_rest", { -2.0, 4.0 });
    const double share = number (keys, "mode_axisymmetric_share", 0.25);
    const double eps = number (keys, "mode_asymmetry_eps", 0.0);
    const auto [fLo, fHi] = rangeOf (keys, "driver_mode_frequency_spread_percent", { -1.5, 1.5 });
    const auto [gLo, gHi] = rangeOf (keys, "driver_mode_residue_spread_db", { -1.0, 1.0 });
    const auto [sLo, sHi] = rangeOf (keys, "driver_sensitivity_spread_db", { -0.5, 0.5 });

    std::vector<Cab::Mode> base;
    if (n >= 1)
    {
        // Spaces the modes evenly in pitch. From 1200 to 7000 Hz with 16 modes the step is
        // ln(5.833) / 15, about 0.1176, so each centre is some 12.5 percent above the one before.
        // A single mode would divide by zero, hence the fixed divisor.
        const double step = std::log (bHi / bLo) / (n < 3 ? 1.0 : static_cast<double> (n - 1));
        for (int k = 0; k < n; ++k)
        {
            Cab::Mode m;
            const double r1 = uniform (g);
            // The jitter is a fraction of the step: 0.2 moves a mode by at most a fifth of the gap
            // either way.
            m.hz = bLo * std::exp (step * (k + jitter * (2.0 * r1 - 1.0)));
            const double r2 = uniform (g);
            // Interpolates by ratio, so the middle of 3 to 9 is about 5.2, not 6.
            m.q = qLo * std::pow (qHi / qLo, r2);
            const double r3 = uniform (g);
            const double magnitude = (rLo + r3 * (rHi - rLo)) * gain;
            const double r4 = uniform (g);
            m.residue = r4 < 0.5 ? -magnitude : magnitude;
            // The factors just below 7 and 4 make the truncated results run from 0 to 6 and from 0
            // to 3.
            m.circles = static_cast<int32_t> (uniform (g) * 6.999);
            m.diameters = static_cast<int32_t> (uniform (g) * 3.999);
            const double r7 = uniform (g);
            const double r8 = uniform (g);
            m.azimuth = r7 * 2.0 * juce::MathConstants<double>::pi;
            m.phase = r8 * juce::MathConstants<double>::pi;
            m.eps = 0.0;

            // Here the levels from the table replace the residue and the diameters drawn above.
            // Those earlier draws are still made, so frequency and Q of the first mode are the
            // same with or without this branch.
            if (levelMode)
            {
                const auto& range = k < 3 ? first3 : rest;
                const double level = range.first + uniform (g) * (range.second - range.first);
                // Subtracting 1 makes 1 + residue equal to the wanted level: 6 dB gives 0.995 and
                // -2 dB gives -0.206.
                m.residue = linear (level) - 1.0;
                // The second draw happens only for a level above 0 dB, so the number of draws per
                // mode depends on the levels.
                if (level > 0.0 && uniform (g) < 0.3)
                    m.residue = -m.residue;
                // The share sets how often a mode has no diameters; the others get 1 to 3.
                if (uniform (g) < share)
                    m.diameters = 0;
                else
                    m.diameters = 1 + static_cast<int32_t> (uniform (g) * 2.999);
                m.eps = uniform (g) < 0.5 ? -eps : eps;
            }
            base.push_back (m);
        }
    }

    // driverModes and driverGains grow in step with drivers, so one index fits all three. With the
    // default spread of 1.5 percent a 1200 Hz mode lands between 1182 and 1218 Hz.
    for (size_t d = 0; d < cab.drivers.size(); ++d)
    {
        auto modes = base;
        for (auto& m : modes)
        {
            m.hz *= 1.0 + 0.01 * (fLo + uniform (g) * (fHi - fLo));
            m.residue *= linear (gLo + uniform (g) * (gHi - gLo));
        }
        cab.driverModes.push_back (std::move (modes));
        cab.driverGains.push_back (linear (sLo + uniform (g) * (sHi - sLo)));
    }
}
} // namespace

Cab readCab (const KeyMap& keys)
{
    Cab c;
    c.drivers = pairsOf (keys, "driver_xy");
    c.radius = number (keys, "effective_radius_m", 0.105);
    c.coneDepth = number (keys, "cone_depth_fraction_of_radius", 0.25);

    const auto baffle = listOf (keys, "baffle", "0.6,0.6,0.4");
    // The list may be shorter than three, so each place has its own default: "0.8" alone gives
    // 0.8, 0.6 and 0.4.
    c.baffleWidth = baffle.size() > 0 ? baffle[0] : 0.6;
    c.baffleHeight = baffle.size() > 1 ? baffle[1] : 0.6;
    c.baffleDepth = baffle.size() > 2 ? baffle[2] : 0.4;

    // The word half sets both openBack and halfBack. A word other than ported, open or half leaves
    // all three flags false.
    c.ported = word (keys, "alignment", "ported");
    c.openBack = word (keys, "alignment", "open") || word (keys, "alignment", "half");
    c.halfBack = word (keys, "alignment", "half");
    c.openLowpassHz = number (keys, "open_back_lowpass_hz", 150.0);
    c.openLoss = number (keys, "open_back_loss", 0.48);
    c.halfClosed = number (keys, "half_back_closed_fraction", 0.5);
    c.halfQ = number (keys, "half_back_Q", 1.2);
    c.openFullBelowStep = number (keys, "open_back_full_below_step", 0.0) > 0.0;
    c.backWall = number (keys, "back_wall_m", 0.0);
    c.backWallReflection = number (keys, "back_wall_reflection", 0.0);
    c.openCavityShare = number (keys, "open_back_cavity_share", 1.0);
    c.boxQ = number (keys, "box_q_factor", 1.0);
    c.openQ = number (keys, "open_q_factor", 1.0);

    if (const auto* v = valueOf (keys, "box_echo"))
    {
        const auto e = numbersOf (*v);
        // Fewer than three numbers leave the echo fields as they were. A fourth number is brought
        // down to 7, 3 or 1 rounds, so 5 gives 3, and without it there are 3.
        if (e.size() >= 3)
        {
            c.echoGain = e[0];
            c.echoLowHz = e[1];
            c.echoHighHz = e[2];
            if (e.size() == 3)
                c.echoRounds = 3;
            else
                c.echoRounds = e[3] >= 7.0 ? 7 : (e[3] >= 2.0 ? 3 : 1);
        }
    }

    const auto ts = listOf (keys, "ts", "50,0.4,30");
    c.fs = ts.size() > 0 ? ts[0] : 50.0;
    c.qts = ts.size() > 1 ? ts[1] : 0.4;
    c.vasLitres = ts.size() > 2 ? ts[2] : 30.0;
    const auto chamber = listOf (keys, "chamber", "60,1,1");
    c.chamberLitres = chamber.size() > 0 ? chamber[0] : 60.0;
    c.chamberDrivers = chamber.size() > 1 ? chamber[1] : 1.0;
    c.chambers = chamber.size() > 2 ? chamber[2] : 1.0;

    c.fbHz = number (keys, "fb_hz", 45.0);
    c.portQ = number (keys, "port_loss_Q", 8.0);
    c.portRear = word (keys, "port_face", "rear");
    // The mere presence of the key decides how the horn level is read further down.
    c.hornAtMic = has (keys, "horn_at_mic_db");
    c.coneMassFraction = number (keys, "cone_fixed_mass_fraction", 0.0);
    c.coilCornerHz = number (keys, "coil_corner_hz", 0.0);
    c.proximity = number (keys, "proximity_strength", 1.0);
    c.proximityCornerHz = number (keys, "proximity_corner_hz", 0.0);
    c.micTopHz = number (keys, "mic_top_corner_hz", 0.0);
    c.figure8 = word (keys, "mic_pattern", "figure8");

    if (const auto port = pairsOf (keys, "equivalent_port_xy"); ! port.empty())
    {
        c.portX = port[0].first;
        c.portY = port[0].second;
    }
    c.portAreaCm2 = number (keys, "equivalent_port_area_cm2", 150.0);
    // A rear port counts with 35 percent of its area, so the default 150 becomes 52.5.
    if (c.portRear)
        c.portAreaCm2 *= 0.35;
    c.portLeakHz = number (keys, "port_high_frequency_leakage_lowpass_hz", 700.0);
    c.wooferLowpassHz = number (keys, "woofer_lowpass_hz", 5000.0);
    c.wooferQ = number (keys, "woofer_envelope_Q", 0.707);
    // Without its own key this starts at the lower end of the breakup range.
    c.coneDecoupleHz = number (keys, "cone_decouple_hz", rangeOf (keys, "breakup_hz", { 1200.0, 7000.0 }).first);

    if (const auto* v = valueOf (keys, "woofer_lowpass_second"))
        if (const auto n = numbersOf (*v); n.size() >= 2)
        {
            c.wooferSecondHz = n[0];
            c.wooferSecondQ = n[1];
        }
    if (const auto* v = valueOf (keys, "cap_top"))
        if (const auto n = numbersOf (*v); n.size() >= 4)
            c.capTop = { linear (n[0]), n[1], n[2], n[3] };
    if (const auto* v = valueOf (keys, "top_tail"))
        if (const auto n = numbersOf (*v); n.size() >= 3)
            c.tailTop = { linear (n[0]), n[1], n[2] };
    // The first and the fifth number are levels in dB and go into the first two fields, so the
    // order in the text differs from the order in the struct.
    if (const auto* v = valueOf (keys, "box_tail"))
        if (const auto n = numbersOf (*v); n.size() >= 5)
            c.boxTail = { linear (n[0]), linear (n[4]), n[1], n[2], n[3] };

    c.coneFloor = number (keys, "cone_decouple_floor", 0.0);
    c.coneFloorJitterMs = number (keys, "cone_floor_jitter_ms", 0.3);
    const double floorLowpass = number (keys, "cone_floor_lowpass_hz", 0.0);
    // Zero or a missing key falls back to the woofer low pass, which therefore has to be read
    // before this point.
    c.coneFloorLowpassHz = floorLowpass > 0.0 ? floorLowpass : c.wooferLowpassHz;

    c.bodyEq = bandsOf (keys, "body_eq");
    for (const auto& b : bandsOf (keys, "top_eq"))
        c.bodyEq.push_back (b);
    // The per-chamber list is read only when the first list gives no bands.
    c.cavityModes = bandsOf (keys, "cavity_modes");
    if (c.cavityModes.empty())
        c.cavityModes = bandsOf (keys, "cavity_modes_per_chamber");
    c.panelModes = bandsOf (keys, "panel_modes");

    // A horn needs a position as well as the absence of the word absent; without a full pair it
    // stays off.
    if (! word (keys, "horn", "absent"))
    {
        if (const auto horn = pairsOf (keys, "horn_xy"); ! horn.empty())
        {
            c.horn = true;
            c.hornX = horn[0].first;
            c.hornY = horn[0].second;
        }
    }
    c.hornCrossoverHz = number (keys, "horn_crossover_hz", 4000.0);
    c.hornQ = number (keys, "horn_filter_Q", 0.707);
    // A level given at the microphone is used as it is. Otherwise sensitivity and attenuator add
    // up in dB; the defaults 6 and -6 give 0.
    c.hornDb = c.hornAtMic ? number (keys, "horn_at_mic_db", -10.0)
                           : number (keys, "horn_sensitivity_relative_one_woofer_db", 6.0)
                                 + number (keys, "horn_attenuator_db", -6.0);
    c.hornLowpassHz = number (keys, "horn_lowpass_hz", 17000.0);
    c.hornDepth = number (keys, "horn_extra_acoustic_depth_m", 0.04);
    c.hornEq = bandsOf (keys, "horn_response_eq");

    c.diffractionDb = number (keys, "diffraction_total_amplitude_db", -24.0);
    c.diffractionHz = number (keys, "diffraction_lowpass_hz", 4000.0);
    c.micHighpassHz = number (keys, "mic_highpass_hz", 35.0);
    c.micLowpassHz = number (keys, "mic_lowpass_hz", 12000.0);
    if (const auto* v = valueOf (keys, "mic_off_axis"))
        if (const auto n = numbersOf (*v); n.size() >= 2)
        {
            c.offAxisDb = n[0];
            c.offAxisHz = n[1];
        }
    c.micEq = bandsOf (keys, "mic_presence_eq");
    // The first key wins, then the distance from the cap plane, then 0.05.
    c.micDistance = number (keys, "mic_distance_m", number (keys, "mic_distance_from_cap_plane_m", 0.05));
    c.micX = number (keys, "mic_radial_offset_fraction", 0.0);
    c.micY = 0.0;
    c.micAngle = number (keys, "mic_axis_tilt_deg", 0.0);
    // Keeps the microphone placement from the table, since resolveCab later overwrites the working
    // values with those of the shot.
    c.homeDistance = c.micDistance;
    c.homeRadial = c.micX;
    c.homeAngle = c.micAngle;

    c.baffleStepDb = number (keys, "baffle_step_depth_db", 0.5);
    c.floorGap = number (keys, "floor_gap_m", 0.0);
    c.floorReflection = number (keys, "floor_reflection", 0.0);
    c.roomWidth = number (keys, "room_width_m", 0.0);
    c.roomLength = number (keys, "room_length_m", 0.0);
    c.roomHeight = number (keys, "room_height_m", 0.0);
    c.roomBack = number (keys, "room_back_m", 1.0);
    c.roomSide = number (keys, "room_side_m", 0.0);
    c.roomAbsorption = number (keys, "room_absorption", 0.3);
    // Uses the absorption read one line earlier as its default, so a room with one figure absorbs
    // alike in both.
    c.roomAbsorptionHigh = number (keys, "room_absorption_high", c.roomAbsorption);
    c.roomTail = number (keys, "room_tail", 1.0);
    c.lengthMs = number (keys, "length_ms", 200.0);
    c.tailFadeMs = number (keys, "tail_fade_ms", 30.0);

    // Must follow the reading of the drivers, because it makes one set of modes and one gain for
    // each.
    generateModes (c, keys);
    return c;
}

//==============================================================================
Shot shotFor (const State& recipe, const State::Mic& mic)
{
    // Position, angle and model come from the microphone, the rest from the recipe, so two shots
    // from one recipe share cabinet and room.
    Shot s;
    s.x = mic.x;
    s.y = mic.y;
    s.distance = mic.distance;
    s.horn = recipe.horn;
    s.model = mic.model;
    s.angle = mic.angle;
    s.horn_db = recipe.horn_db;
    s.back = recipe.back;
    s.speaker = recipe.speaker;
    s.wall = recipe.wall;
    s.cone = recipe.cone;
    s.room = recipe.room;
    return s;
}

void resolveCab (Cab& out, const Table& table, const std::string& box, const Shot& shot)
{
    KeyMap merged;
    // The box is looked up under its name plus " cap". If that section is missing, the map starts
    // empty and the later layers and the defaults of readCab fill in.
    layInherit (merged, table, box + " cap", 0);

    // Resolves the named section with its own parents first, then lays the result over what is
    // there. A missing section changes nothing.
    const auto layOver = [&] (const std::string& name)
    {
        KeyMap laid;
        layInherit (laid, table, name, 0);
        for (auto& [key, value] : laid)
            merged[key] = std::move (value);
    };

    if (! shot.speaker.empty())
        layOver ("speaker-" + shot.speaker);
    if (! shot.cone.empty())
    {
        // Without a speaker in the shot, the name comes from the keys merged so far, so this has
        // to run after the speaker layer.
        std::string voicing = shot.speaker;
        if (voicing.empty())
            if (const auto* v = valueOf (merged, "speaker_name"))
                voicing = *v;
        layOver ("speaker-" + voicing + "-" + shot.cone);
    }
    if (! shot.room.empty())
        layOver ("room-" + shot.room);
    if (! shot.model.empty())
        layOver ("mic-" + shot.model);

    out = readCab (merged);
    out.rate = 48000.0;
    out.micX = shot.x;
    out.micY = shot.y;
    out.micDistance = shot.distance;
    out.micAngle = shot.angle;
    // The switch in the shot can silence a horn but cannot add one to a cabinet without it.
    out.horn = out.horn && shot.horn;

    // With a room, the wall distance becomes the room's back distance and backWall is cleared, so
    // the wall is not counted twice. The copy has to come before the clearing. Without a room
    // backWall stays, and without the wall switch it is 0.
    if (shot.wall && out.roomWidth > 0.0)
        out.roomBack = out.backWall;
    if (! (shot.wall && out.roomWidth <= 0.0))
        out.backWall = 0.0;

    out.hornDb += shot.horn_db;

    // 0 closes the back, 2 opens it and 3 makes it half open. 1 asks for a port and acts only if
    // the cabinet has none; other values keep what the table says.
    if (shot.back == 0 || shot.back == 2 || shot.back == 3)
    {
        out.ported = false;
        out.openBack = shot.back != 0;
        out.halfBack = shot.back == 3;
    }
    else if (shot.back == 1 && ! out.ported)
    {
        out.ported = true;
        out.openBack = false;
        out.portRear = false;
        // Looks at the merged keys, because the Cab no longer shows whether a value came from the
        // table or from a default. For a height of 0.6 the port goes to 0.045 - 0.3 = -0.255.
        if (! has (merged, "equivalent_port_xy"))
        {
            out.portX = 0.0;
            out.portY = 0.045 - out.baffleHeight / 2.0;
        }
        // Tunes the new port to 85 percent of fs within 35 to 55 Hz: an fs of 50 gives 42.5, 30
        // gives 35 and 80 gives 55.
        if (! has (merged, "fb_hz"))
            out.fbHz = std::clamp (0.85 * out.fs, 35.0, 55.0);
    }
}

} // namespace cabir::synth
