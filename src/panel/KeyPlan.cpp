/*
 * Works out where a channel's knobs and keys stand, which switches get keys and what curve each
 * knob shows. switchSpots turns the device's switches into an ordered list of keys; keyLayout
 * takes that list with the console's places and the channel's knobs and builds the KeyLayout. It
 * calls layRow once for the knobs and once for the switch keys, and toneCurve for each knob that
 * has a control. The functions keep no state between calls, so equal input gives an equal layout.
 */
#include "panel/KeyPlan.h"

#include <algorithm>
#include <cmath>

namespace zephyramp::face
{
// Fits up to n keys into the row's strip by shrinking them first and, at the smallest scale,
// dropping keys from the end. The result may hold fewer centres than n, so callers must count the
// centres. A row without keys or with a zero key size gives the default placement.
RowPlacement layRow (const ConsoleRow& row, int n)
{
    RowPlacement placed;
    const float k = row.keyWidth, e = row.keyHeight, m = row.minScale;
    if (n <= 0 || k <= 0.0f || e <= 0.0f)
        return placed;

    const float x = row.area.getX(), w = row.area.getWidth();
    const float y = row.area.getCentreY();

    if (row.evenCells)
    {
        // Even cells divide the whole strip. With w = 400, keyWidth 100 and n = 5 the scale is
        // 0.8; if minScale is 0.9, 400 / 90 leaves 4 keys at 0.9, each in a cell of 100.
        float f = std::min (1.0f, w / (k * static_cast<float> (n)));
        int c = n;
        if (f < m)
        {
            // The small addition keeps a key that fits exactly from being lost to float rounding.
            c = std::clamp (static_cast<int> (std::floor (w / (k * m) + 0.0001f)), 0, n);
            // At least one key is placed here even when the strip is too narrow for it; the other
            // mode below can end up with none.
            c = std::max (c, 1);
            f = m;
        }
        for (int i = 0; i < c; ++i)
            placed.centres.push_back ({ x + (static_cast<float> (i) + 0.5f) * (w / static_cast<float> (c)), y });
        placed.scale = f;
        return placed;
    }

    // keyWidth is the distance between centres and keyHeight the size of the key itself, so n keys
    // need n - 1 distances plus one key. Five keys of 60 at a distance of 100 span 460, and a
    // strip of 400 gives a fit of about 0.87.
    const float span = static_cast<float> (n - 1) * k + e;
    const float fit = span <= w + 0.001f ? 1.0f : w / span;
    // How many keys fit at the smallest scale (j + 1); a row without a smallest scale never runs short.
    const int j = m > 0.0f ? std::max (-1, static_cast<int> (std::floor ((w / m - e) / k + 0.0001f))) : n - 1;
    const int capacity = j + 1;

    float scale = fit;
    int c = n;
    // The fit is below the smallest scale, so keys are dropped instead. In the example above, a
    // minimum of 0.9 leaves room for 4 keys, which span 3 * 90 + 54 = 324.
    if (! (m <= fit))
    {
        scale = m;
        c = std::min (n, capacity);
    }
    float distance = k * scale;
    // Spreading happens at scale 1, so the room is counted at scale 1: counted at the smallest
    // scale it would push the outer keys out of the strip.
    const int roomy = std::max (-1, static_cast<int> (std::floor ((w - e) / k + 0.0001f)));
    if (scale >= 1.0f && row.spread && c >= 2 && roomy + 1 > c)
        distance = k * static_cast<float> (roomy) / static_cast<float> (c - 1);
    for (int i = 0; i < c; ++i)
        placed.centres.push_back (
            { x + w / 2.0f + (static_cast<float> (i) - static_cast<float> (c - 1) / 2.0f) * distance, y });
    placed.scale = scale;
    return placed;
}

// Compares the whole trimmed word without regard to case, so "0" counts as off but "0.0" does not.
bool isOffWord (const juce::String& value)
{
    const auto v = value.trim().toLowerCase();
    return v == "off" || v == "0" || v == "false" || v == "no";
}

// True for a value that says little without its switch's name, such as "On" or "4.5". This looks
// at the characters only and does not parse a number; an empty value is not plain.
bool isPlainValue (const juce::String& value)
{
    const auto v = value.trim().toLowerCase();
    if (v == "off" || v == "on")
        return true;
    return v.isNotEmpty() && v.containsOnly ("0123456789.+-");
}

// With channelWords, the channel's own list decides the keys and their order, even when that list
// is empty. Without it, keys are dealt out to the switches in device order. Both ways stop at six
// keys, number them from 2 and leave out held switches.
std::vector<SwitchSpot> switchSpots (const std::vector<juce::StringArray>& channelWords, int channel,
                                     const std::vector<DeviceSwitch>& switches)
{
    constexpr int freeKeys = 6;
    std::vector<SwitchSpot> spots;

    if (! channelWords.empty())
    {
        // A channel outside the list uses the nearest entry.
        const auto index = std::min (std::max (channel, 0), static_cast<int> (channelWords.size()) - 1);
        const auto& names = channelWords[static_cast<size_t> (index)];
        for (int j = 0; j < std::min (names.size(), freeKeys); ++j)
        {
            const auto wanted = names[j].trim();
            SwitchSpot spot;
            spot.button = 2 + j;
            spot.text = wanted.toUpperCase();
            const auto found = std::find_if (switches.begin(), switches.end(), [&] (const DeviceSwitch& s) {
                return ! s.held && s.values.size() >= 2 && s.name.trim().equalsIgnoreCase (wanted);
            });
            if (found != switches.end())
            {
                spot.control = found->control;
                // Position 0 serves as off when no value is an off word. The lit position is then
                // the first one that is not off: "On", "Off" gives off 1 and lit 0.
                spot.offIndex = 0;
                for (int u = 0; u < found->values.size(); ++u)
                    if (isOffWord (found->values[u]))
                    {
                        spot.offIndex = u;
                        break;
                    }
                spot.litValue = spot.offIndex == 0 ? 1 : 0;
                spot.label = found->name;
            }
            else
            {
                // A name without a usable switch keeps its key, so the keys after it stay in their
                // places.
                spot.dead = true;
            }
            spots.push_back (spot);
        }
        return spots;
    }

    int used = 0;
    for (const auto& s : switches)
    {
        if (s.held)
            continue;
        const int v = s.values.size();
        int offWords = 0;
        for (const auto& value : s.values)
            offWords += isOffWord (value) ? 1 : 0;

        // A switch with one off word among two values needs a single key that toggles it. Any
        // other switch gets one key per value.
        if (v == 2 && offWords == 1)
        {
            if (used >= freeKeys)
                continue;
            const bool firstIsOff = isOffWord (s.values[0]);
            SwitchSpot spot;
            spot.button = 2 + used++;
            spot.control = s.control;
            spot.litValue = firstIsOff ? 1 : 0;
            spot.offIndex = firstIsOff ? 0 : 1;
            spot.label = s.name;
            spot.text = s.name.trim().toUpperCase();
            spots.push_back (spot);
            continue;
        }

        // A switch is shown with all its values or not at all. With 4 keys used, a switch of three
        // values is passed over, while a later on/off switch can still take the fifth key.
        if (v < 1 || used + v > freeKeys)
            continue;
        const bool allPlain = std::all_of (s.values.begin(), s.values.end(), [] (const juce::String& value) { return isPlainValue (value); });
        for (int u = 0; u < v; ++u)
        {
            const auto value = s.values[u].trim();
            SwitchSpot spot;
            spot.button = 2 + used++;
            spot.control = s.control;
            spot.litValue = u;
            // Such a key stands for one position and has no off state of its own.
            spot.offIndex = -1;
            spot.label = s.name;
            // If all values are plain, the keys carry just the values and the name goes to sub,
            // which keyLayout draws once over the group. Otherwise the name is added to plain
            // values only: "Speed" with "Off", "Slow" and "Fast" reads "SPEED OFF", "SLOW",
            // "FAST".
            if (allPlain)
            {
                spot.text = value.toUpperCase();
                spot.sub = s.name.trim().toUpperCase();
            }
            else
            {
                spot.text = (isPlainValue (value) ? s.name.trim() + " " + value : value).toUpperCase();
            }
            spots.push_back (spot);
        }
    }
    return spots;
}

namespace
{
/** The response in dB of one band at f; 0 for a band that cannot be used. */
double bandDb (const ToneBandView& band, double gainDb, double f)
{
    if (band.hz <= 0.0 || band.q <= 0.0 || band.type < 0 || band.type > 3)
        return 0.0;
    // The formulas below are squared magnitudes of second-order shelf and peak filters. The full
    // boost is A to the fourth power, hence the division by 40: for 12 dB, A is about 2 and its
    // fourth power about 15.85, which is 12 dB again.
    const double A = std::pow (10.0, gainDb / 40.0);
    const double x = f / band.hz, x2 = x * x, Q = band.q;
    const double g = std::pow (std::sqrt (A) * x / Q, 2.0);
    auto db = [] (double numerator, double denominator) {
        // Written as a negation so that a NaN denominator also ends here.
        if (! (denominator > 0.0))
            return 0.0;
        const double r = numerator / denominator;
        return r > 0.0 ? 10.0 * std::log10 (r) : 0.0;
    };
    auto highShelf = [&] { return db (A * A * ((1.0 - A * x2) * (1.0 - A * x2) + g), (A - x2) * (A - x2) + g); };
    switch (band.type)
    {
        case 0: return db (A * A * ((A - x2) * (A - x2) + g), (1.0 - A * x2) * (1.0 - A * x2) + g);
        case 1:
        {
            const double a = (1.0 - x2) * (1.0 - x2);
            return db (a + std::pow (x * A / Q, 2.0), a + std::pow (x / (A * Q), 2.0));
        }
        case 2: return highShelf();
        // A high shelf moved down by a share of its gain. With 6 dB and a tilt of 0.5 it runs from
        // -3 dB far below hz to +3 dB far above.
        default: return highShelf() - gainDb * band.tilt;
    }
}
} // namespace

// Takes the first source that has data: the control's own bands, the last position's bands, then
// the last position's table. With none of them the values stay 0 and the curve is flat. Band
// responses are added in dB, as for filters in series.
std::vector<float> toneCurve (const ToneControlView& control)
{
    constexpr int points = 40;
    std::vector<double> values (points, 0.0);
    // Points are spaced evenly in pitch, from 30 Hz at p = 0 to 16 kHz at p = 39.
    auto frequency = [] (int p) { return 30.0 * std::pow (16000.0 / 30.0, static_cast<double> (p) / 39.0); };

    const ToneControlView::Position* last = control.positions.empty() ? nullptr : &control.positions.back();
    if (! control.bands.empty())
    {
        for (int p = 0; p < points; ++p)
            for (const auto& band : control.bands)
                values[static_cast<size_t> (p)]
                    += bandDb (band, std::abs (band.altGainDb) > 1e-6 ? band.altGainDb : band.gainDb, frequency (p));
    }
    else if (last != nullptr && ! last->bands.empty())
    {
        for (int p = 0; p < points; ++p)
            for (const auto& band : last->bands)
                values[static_cast<size_t> (p)] += bandDb (band, band.gainDb, frequency (p));
    }
    else if (last != nullptr && last->tableDb.size() >= 2)
    {
        const double lo = control.tableLowHz > 0.0 ? control.tableLowHz : 20.0;
        // A high end at or below the low one is replaced, since the logarithm of hi / lo is a
        // divisor below.
        const double hi = control.tableHighHz > lo ? control.tableHighHz : 20000.0;
        const auto& table = last->tableDb;
        const int count = static_cast<int> (table.size());
        for (int p = 0; p < points; ++p)
        {
            const double t = std::clamp (std::log (frequency (p) / lo) / std::log (hi / lo), 0.0, 1.0);
            const double q = t * (count - 1);
            // Stops one short of the last index so that i + 1 exists. At the top of a table of 5,
            // q is 4 and i is 3, and the full step reaches entry 4.
            const int i = std::min (static_cast<int> (q), count - 2);
            values[static_cast<size_t> (p)] = table[static_cast<size_t> (i)]
                                              + (q - i) * (table[static_cast<size_t> (i + 1)] - table[static_cast<size_t> (i)]);
        }
    }

    const auto [lowest, highest] = std::minmax_element (values.begin(), values.end());
    const double lo = *lowest, span = *highest - *lowest;
    std::vector<float> curve (points, 0.5f);
    // Scales the curve to fill 0 to 1, so it shows shape and not level. A range under 0.1 dB stays
    // at 0.5, which avoids dividing by zero and blowing up tiny ripples.
    if (span >= 0.1)
        for (int p = 0; p < points; ++p)
            curve[static_cast<size_t> (p)] = static_cast<float> ((values[static_cast<size_t> (p)] - lo) / span);
    return curve;
}

KeyLayout keyLayout (const ConsolePlaces& places, const ChannelKnobs& knobs, const std::vector<SwitchSpot>& spots)
{
    KeyLayout layout;
    const auto& tg = places.toneGeometry;

    // Tone knobs.
    const auto toneRow = layRow (places.toneRow, knobs.names.size());
    layout.toneScale = toneRow.scale;
    layout.toneExtra = tg[4];
    const float d = tg[0] * toneRow.scale;
    // The caption takes the scaled key width less 8 pixels, so captions of neighbouring knobs do
    // not touch.
    const float cw = places.toneRow.keyWidth * toneRow.scale - 8.0f;
    for (size_t i = 0; i < toneRow.centres.size(); ++i)
    {
        const auto c = toneRow.centres[i];
        KeyLayout::Tone tone;
        tone.box = { c.x - d / 2.0f, c.y - d / 2.0f, d, d };
        tone.label = { c.x - cw / 2.0f, tg[1] + tg[3] - 14.0f, cw, 28.0f };
        tone.text = knobs.names[static_cast<int> (i)].toUpperCase();
        tone.tone = static_cast<int> (i);
        tone.param = knobs.parameterIds[static_cast<int> (i)];
        if (i < knobs.controls.size())
            tone.curve = toneCurve (knobs.controls[i]);
        layout.tones.push_back (std::move (tone));
    }

    // Filter keys.
    if (places.hasFilterKeys)
    {
        const float w = places.keyWidth > 0.0f ? places.keyWidth : places.keySize;
        const float h = places.keyHeight > 0.0f ? places.keyHeight : places.keySize;
        const char* names[] { "HPF", "LPF" };
        for (int i = 0; i < 2; ++i)
        {
            const auto p = places.keys[static_cast<size_t> (i)];
            KeyLayout::Key key;
            key.box = key.label = { p.x - w / 2.0f, p.y - h / 2.0f, w, h };
            key.text = names[i];
            key.live = true;
            key.capsOnly = true;
            layout.keys.push_back (key);
        }
    }
    // Must be read before the switch keys are added: 2 with filter keys, 0 without.
    layout.firstSwitch = static_cast<int> (layout.keys.size());

    // Switch keys.
    const auto& geometry = places.keyGeometry;
    const auto keyRow = layRow (places.keyRow, static_cast<int> (spots.size()));
    const float t = keyRow.scale;
    layout.keyScale = t;
    const float kd = places.keySize * t;
    // layRow may have dropped keys; the spots beyond its centres get no key, caption or plate.
    const size_t placed = std::min (spots.size(), keyRow.centres.size());
    for (size_t i = 0; i < placed; ++i)
    {
        const auto c = keyRow.centres[i];
        const auto& spot = spots[i];
        KeyLayout::Key key;
        key.box = { c.x - kd / 2.0f, c.y - kd / 2.0f, kd, kd };
        key.text = spot.text;
        key.live = ! spot.dead;
        key.capsOnly = geometry.onKey;
        if (geometry.onKey)
        {
            key.label = key.box;
        }
        else
        {
            const float width = geometry.values[5];
            // With staggering, every second key takes the other caption line so that wide
            // neighbours do not collide. Keys with a group word stay on the normal line, since the
            // group caption may use the other one.
            const float line = geometry.staggerOdd && (i % 2) == 1 && spot.sub.isEmpty() ? geometry.values[3] : geometry.values[4];
            key.label = { c.x - width / 2.0f, line - 10.0f, width, 20.0f };
        }
        layout.keys.push_back (key);
    }

    // One caption over each run of keys that share a switch and a group word.
    for (size_t i = 0; i < placed;)
    {
        size_t end = i + 1;
        while (end < placed && spots[end].control == spots[i].control && spots[end].sub == spots[i].sub)
            ++end;
        if (spots[i].sub.isNotEmpty())
        {
            const auto a = keyRow.centres[i], b = keyRow.centres[end - 1];
            // From the outer edge of the first key's cell to that of the last: three keys 80 apart
            // at scale 1 give 160 + 80 = 240.
            const float gw = (b.x - a.x) + t * places.keyRow.keyWidth;
            // Without a caption line of its own, the group word is centred 12 pixels above the
            // keys.
            const float line = ! geometry.onKey && geometry.values[3] > 0.0f ? geometry.values[3] : a.y - kd / 2.0f - 12.0f;
            layout.groupCaptions.push_back ({ { (a.x + b.x) / 2.0f - gw / 2.0f, line - 10.0f, gw, 20.0f }, spots[i].sub });
        }
        i = end;
    }

    // The plate behind the switch keys.
    const float frameHeight = geometry.values[2];
    if (placed >= 1 && frameHeight > 0.0f)
    {
        const auto a = keyRow.centres.front(), b = keyRow.centres[placed - 1];
        const float kw = places.keyRow.keyWidth, left = geometry.values[0], right = geometry.values[1];
        // The margins scale with the keys. Centres at 100 and 260 with keyWidth 80, margins 10 and
        // 20 and scale 1 give a plate from 50 to 320.
        layout.frame = { a.x - (kw / 2.0f + left) * t, places.keyRow.area.getCentreY() - frameHeight * t / 2.0f,
                         (b.x - a.x) + (kw + left + right) * t, frameHeight * t };
    }
    return layout;
}
} // namespace zephyramp::face
