/*
 * Synthesizes the signals that captures are trained, validated and tested on: bass playing, noise,
 * sweeps and tones, computed at sampleRate. play() turns a Playing recipe into random notes, which
 * addNote() mixes into one buffer; longer signals are strung together from such pieces. Most of
 * the work is done in double and clipped to full scale by toFloat() at the end. Random pieces draw
 * from a generator with a given seed in a fixed order, so adding, dropping or reordering a draw
 * changes whatever that generator feeds afterwards. Reported positions are sample indices at
 * sampleRate, for the caller to rescale.
 */
#include "Signals.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace zephyramp::capture::signals
{
namespace
{
constexpr double pi = 3.14159265358979323846;

/** A small deterministic generator (xorshift32 with a scramble), the same on every machine. */
struct Random
{
    // Zero is the one state xorshift never leaves, so a zero seed is replaced.
    explicit Random (std::uint32_t seed) : state (seed != 0 ? seed : 0x9e3779b9u) {}
    std::uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state * 0x9e3779b1u;
    }
    // Keeps the top 24 bits over 2^24, giving 0 up to but not including 1.
    double uniform() { return (next() >> 8) * (1.0 / 16777216.0); }
    double between (double lo, double hi) { return lo + (hi - lo) * uniform(); }
    int below (int n) { return static_cast<int> (uniform() * n) % n; }
    std::uint32_t state;
};

double fromDb (double db)
{
    return std::pow (10.0, db / 20.0);
}

enum class Style
{
    finger,
    pick,
    slap,
    muted,
};

struct Note
{
    double onset, length, hz, peakDb;
    Style style;
};

/** Adds one note as a sum of decaying partials of a stiff string, plucked at one point and heard
    by a pickup at another. */
void addNote (std::vector<double>& out, const Note& note, Random& random)
{
    // How far the partials stretch sharp: 1.5e-4 at 41.2 Hz, half of that an octave up. Partial 10
    // of 41.2 Hz lands at 412 * sqrt(1.015), about 415 Hz.
    const double inharmonicity = 1.5e-4 * (41.2 / note.hz);
    // pluckAt and pickupAt are fractions of the string length. brightness multiplies a partial's
    // amplitude once per octave above the fundamental: at 2.0 partial 4 gets 4 times, at 0.6 only
    // 0.36 times. decay is drawn here whatever the style, so a muted note draws it twice.
    double pluckAt = 0.22, pickupAt = 0.14, decay = random.between (1.2, 2.6), brightness = 1.0, attack = 0.004;
    switch (note.style)
    {
        case Style::finger: pluckAt = random.between (0.18, 0.3); brightness = 0.8; attack = 0.006; break;
        case Style::pick: pluckAt = random.between (0.08, 0.14); brightness = 1.4; attack = 0.0015; break;
        case Style::slap: pluckAt = 0.04; pickupAt = 0.1; brightness = 2.0; attack = 0.001; decay *= 0.7; break;
        case Style::muted: decay = random.between (0.06, 0.15); brightness = 0.6; attack = 0.003; break;
    }

    const auto start = static_cast<long> (note.onset * sampleRate);
    const auto sustain = static_cast<long> (note.length * sampleRate);
    const auto release = static_cast<long> (0.03 * sampleRate);
    // The tail of 6 * 0.03 s is 15 time constants of the 0.012 s release, by when the partials are
    // down to about 3e-7. The end is cut to the buffer, so a late note may stop without its tail.
    const long end = std::min (static_cast<long> (out.size()), start + sustain + 6 * release);
    if (start >= end)
        return;

    struct Partial
    {
        std::complex<double> phasor, turn;
        double amplitude, releaseTurn;
    };
    std::vector<Partial> partials;
    double total = 0.0;
    for (int k = 1; k < 120; ++k)
    {
        const double hz = k * note.hz * std::sqrt (1.0 + inharmonicity * k * k);
        if (hz > 9000.0)
            break;
        // Displacement of a plucked string falls as 1/k^2; the pickup reads velocity (x k).
        const double a = std::abs (std::sin (pi * k * pluckAt) * std::sin (pi * k * pickupAt)) / k
                         * std::pow (brightness, std::log2 (static_cast<double> (k)));
        const double tau = decay / (1.0 + 0.0009 * k * k * note.hz / 41.2);
        const double w = 2.0 * pi * hz / sampleRate;
        partials.push_back ({ std::polar (1.0, random.between (0.0, 2.0 * pi)), std::polar (std::exp (-1.0 / (tau * sampleRate)), w), a,
                              std::exp (-1.0 / (0.012 * sampleRate)) });
        total += a;
    }
    // total is the level if the partials all peaked together, which random phases make unlikely;
    // the 1.6 makes up for some of that. So peakDb is a target, and the partials can come out as
    // much as about 4 dB above it.
    const double scale = fromDb (note.peakDb) / std::max (total, 1e-9) * 1.6;
    const double click = note.style == Style::pick || note.style == Style::slap ? 0.15 : 0.03;

    for (long n = start; n < end; ++n)
    {
        const long t = n - start;
        const double rise = std::min (1.0, static_cast<double> (t) / (attack * sampleRate));
        double v = 0.0;
        for (auto& p : partials)
        {
            v += p.amplitude * p.phasor.imag();
            p.phasor *= p.turn;
            if (t >= sustain)
                p.phasor *= p.releaseTurn; // the fretting hand lets go: every partial dies away
        }
        // A short noisy transient where the finger, pick or thumb meets the string.
        const double transient = t < 0.003 * sampleRate ? click * (random.uniform() * 2.0 - 1.0) * (1.0 - t / (0.003 * sampleRate)) : 0.0;
        out[static_cast<size_t> (n)] += scale * (rise * v + transient * total);
    }
}

// Fades the range [from, to) in and out linearly; its first and last samples become zero. seconds
// has to cover at least one sample, as ramp is a divisor. A range shorter than two ramps peaks
// below full level where they meet.
void fade (std::vector<double>& x, long from, long to, double seconds)
{
    const auto ramp = static_cast<long> (seconds * sampleRate);
    for (long n = from; n < to; ++n)
    {
        const double a = std::min ({ 1.0, static_cast<double> (n - from) / ramp, static_cast<double> (to - 1 - n) / ramp });
        x[static_cast<size_t> (n)] *= std::max (0.0, a);
    }
}

std::vector<float> toFloat (const std::vector<double>& x)
{
    std::vector<float> y (x.size());
    for (size_t i = 0; i < x.size(); ++i)
        y[i] = static_cast<float> (std::clamp (x[i], -1.0, 1.0));
    return y;
}

void append (std::vector<double>& to, const std::vector<float>& from)
{
    to.insert (to.end(), from.begin(), from.end());
}

/** Appends one note scaled so that its peak is peakDb. */
void appendAtPeak (std::vector<double>& to, std::vector<double>& one, double peakDb)
{
    double peak = 0.0;
    for (const double v : one)
        peak = std::max (peak, std::abs (v));
    // The 1e-9 floor keeps a silent buffer from dividing by zero; it stays silent. The caller's
    // buffer is scaled in place.
    for (auto& v : one)
        v *= fromDb (peakDb) / std::max (peak, 1e-9);
    to.insert (to.end(), one.begin(), one.end());
}
} // namespace

// Lays random notes along a time line until the seconds are used up; the seed and the settings fix
// the result. how.strings has to stay within 0 to 4, the entries of open, and its ranges include
// both ends.
std::vector<float> play (std::uint32_t seed, double seconds, const Playing& how)
{
    Random random (seed);
    std::vector<double> out (static_cast<size_t> (seconds * sampleRate), 0.0);
    const double open[] = { 30.87, 41.20, 55.00, 73.42, 98.00 }; // B0 E1 A1 D2 G2

    double t = 0.05;
    double loudness = random.between (how.startDb[0], how.startDb[1]); // wanders slowly: phrases get louder and softer
    while (t < seconds - 0.2)
    {
        if (random.uniform() < how.restShare)
        {
            t += random.between (0.1, 0.6); // a rest
            continue;
        }
        loudness = std::clamp (loudness + random.between (-4.0, 4.0), how.loudnessDb[0], how.loudnessDb[1]);
        const int string = how.strings[0] + random.below (how.strings[1] - how.strings[0] + 1);
        const auto& frets = random.uniform() < how.firstFretShare ? how.frets[0] : how.frets[1];
        const int fret = frets[0] + random.below (frets[1] - frets[0] + 1);
        Note note;
        note.onset = t;
        note.hz = open[string] * std::pow (2.0, fret / 12.0);
        const double r = random.uniform();
        note.style = ! how.allStyles ? Style::finger
                                     : (r < 0.5 ? Style::finger : (r < 0.75 ? Style::pick : (r < 0.87 ? Style::slap : Style::muted)));
        // A slap is 5 dB louder, but the limit is applied last, so peakDb holds for it too.
        note.peakDb = std::clamp (loudness + random.between (-4.0, 4.0) + (note.style == Style::slap ? 5.0 : 0.0), how.peakDb[0],
                                  how.peakDb[1]);
        double step = 0.125 * (1 + random.below (6)); // sixteenths to dotted quarters at 120 bpm
        note.length = note.style == Style::muted ? 0.1 : step * random.between (0.6, 1.0);
        if (how.ringOut)
        {
            // Replaces the length chosen above, a muted note's included. The step follows from it,
            // so the next note starts after this one has been let go.
            note.length = random.between (1.2, 2.2); // let the note ring, then a breath before the next
            step = note.length + random.between (0.15, 0.5);
        }
        addNote (out, note, random);
        if (how.doubleStops && random.uniform() < 0.1)
        {
            Note second = note; // an octave or a fifth above
            second.hz *= random.uniform() < 0.5 ? 2.0 : 1.5;
            second.peakDb -= 3.0;
            addNote (out, second, random);
        }
        t += step;
    }
    return toFloat (out);
}

std::vector<float> bassPhrase (std::uint32_t seed, double seconds)
{
    return play (seed, seconds, Playing {});
}

// Peaks run from -44 to -24 dB, the loudness limits of -40 and -28 widened by the 4 dB a note may
// stray. With finger style only, the slap's extra 5 dB does not arise.
Playing quietPlaying()
{
    Playing how;
    how.startDb = { -36.0, -30.0 };
    how.loudnessDb = { -40.0, -28.0 };
    how.peakDb = { -44.0, -24.0 };
    how.allStyles = false;
    how.restShare = 0.04;
    return how;
}

// Loud separate notes: ringOut without rests or double stops leaves one note held at a time.
// Finger notes could stray to -18 or +2 dB, and peakDb pulls them back to -16 and -2.
Playing pluckedNotes()
{
    Playing how;
    how.startDb = { -10.0, -4.0 };
    how.loudnessDb = { -14.0, -2.0 };
    how.peakDb = { -16.0, -2.0 };
    how.restShare = 0.0;
    how.ringOut = true;
    how.doubleStops = false;
    return how;
}

// The high end runs from 146.84 Hz (fret 12 on the 73.42 Hz string) to 392 Hz (fret 24 on the 98
// Hz string), the low end from 30.87 to about 55 Hz.
Playing neckEnd (bool high)
{
    Playing how;
    how.strings = high ? std::array<int, 2> { 3, 4 } : std::array<int, 2> { 0, 1 };
    how.frets = high ? std::array<std::array<int, 2>, 2> { { { 12, 24 }, { 12, 24 } } }
                     : std::array<std::array<int, 2>, 2> { { { 0, 5 }, { 0, 5 } } };
    how.firstFretShare = 1.0;
    return how;
}

std::vector<float> pinkNoise (std::uint32_t seed, double rmsDb, double seconds)
{
    // Seven first-order sections of one white source whose sum lies within 0.05 dB of -3 dB per
    // octave from 10 Hz up (the well-known refined economy filter).
    Random random (seed);
    std::vector<double> x (static_cast<size_t> (seconds * sampleRate));
    double b[7] {};
    for (auto& v : x)
    {
        const double white = random.uniform() * 2.0 - 1.0;
        b[0] = 0.99886 * b[0] + white * 0.0555179;
        b[1] = 0.99332 * b[1] + white * 0.0750759;
        b[2] = 0.96900 * b[2] + white * 0.1538520;
        b[3] = 0.86650 * b[3] + white * 0.3104856;
        b[4] = 0.55000 * b[4] + white * 0.5329522;
        b[5] = -0.7616 * b[5] - white * 0.0168980;
        // Uses b[6] from the sample before; it is set afterwards, and swapping the two lines would
        // change the filter.
        v = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + white * 0.5362;
        b[6] = white * 0.115926;
    }
    double sum = 0.0;
    for (const double v : x)
        sum += v * v;
    // Scales by the measured level, so the noise has the asked RMS whatever the seed. The fade
    // comes after and takes a little off.
    const double scale = fromDb (rmsDb) / std::sqrt (std::max (sum / static_cast<double> (x.size()), 1e-30));
    for (auto& v : x)
        v *= scale;
    fade (x, 0, static_cast<long> (x.size()), 0.02);
    return toFloat (x);
}

std::vector<double> probeFrequencies()
{
    // A twelfth of an octave apart, offset from the exact divisors of 48 kHz (2, 4, 6, 8 kHz), whose
    // folded harmonics would land on harmonics and hide.
    std::vector<double> hz;
    for (int i = 0; i < 24; ++i)
        hz.push_back (2000.0 * std::pow (2.0, (i + 0.37) / 12.0));
    return hz;
}

// Each tone is a fade-in, a steady part, a fade-out and a gap. probeFrameEnd() repeats this
// layout, so a change to one needs the same change in the other.
std::vector<float> steppedSweep (const std::vector<double>& hz, double peak)
{
    std::vector<double> out;
    for (const double f : hz)
    {
        const auto from = static_cast<long> (out.size());
        const auto n = static_cast<long> ((probeSteadySeconds + 2.0 * probeFadeSeconds) * sampleRate);
        for (long i = 0; i < n; ++i)
            out.push_back (peak * std::sin (2.0 * pi * f * static_cast<double> (i) / sampleRate));
        fade (out, from, static_cast<long> (out.size()), probeFadeSeconds);
        out.insert (out.end(), static_cast<size_t> (probeGapSeconds * sampleRate), 0.0);
    }
    return toFloat (out);
}

long probeFrameEnd (int step)
{
    // The two lengths are cut to whole samples separately, as steppedSweep() does; cutting their
    // sum once could drift by a sample per step.
    const auto period = static_cast<long> ((probeSteadySeconds + 2.0 * probeFadeSeconds) * sampleRate)
                        + static_cast<long> (probeGapSeconds * sampleRate);
    // The index just past the steady part of the given tone, counted from 0, where its fade-out
    // begins.
    return step * period + static_cast<long> ((probeFadeSeconds + probeSteadySeconds) * sampleRate);
}

std::vector<float> tone (double hz, double peak, double seconds)
{
    std::vector<float> x (static_cast<size_t> (seconds * sampleRate));
    for (size_t n = 0; n < x.size(); ++n)
    {
        const double rise = std::min (1.0, static_cast<double> (n) / (0.01 * sampleRate));
        x[n] = static_cast<float> (peak * rise * std::sin (2.0 * pi * hz * static_cast<double> (n) / sampleRate));
    }
    return x;
}

namespace
{
void appendTones (std::vector<double>& out, const std::vector<double>& hz, const std::vector<double>& peakDb, double seconds,
                  std::vector<SteadyTone>* steady = nullptr)
{
    for (const double db : peakDb)
        for (const double f : hz)
        {
            const auto from = static_cast<long> (out.size());
            // The ranges are indices into out, so out has to begin at the signal's first sample. A
            // 0.4 s tone is marked from 0.05 to 0.39 s, ending where its 10 ms fade-out begins.
            if (steady != nullptr) // past the fade-in, and a little time for the device to settle
                steady->push_back ({ from + static_cast<long> (0.05 * sampleRate), from + static_cast<long> ((seconds - 0.01) * sampleRate), f });
            for (long n = 0; n < static_cast<long> (seconds * sampleRate); ++n)
                out.push_back (fromDb (db) * std::sin (2.0 * pi * f * static_cast<double> (n) / sampleRate));
            fade (out, from, static_cast<long> (out.size()), 0.01);
            out.insert (out.end(), static_cast<size_t> (0.02 * sampleRate), 0.0);
        }
}

// The offset is in sixths of an octave. Training uses 0 (1500 Hz, 1684 Hz and so on) and
// validation 0.5, which puts its tones halfway between the trained ones, starting at 1589 Hz.
std::vector<double> highTones (double offset)
{
    // A sixth of an octave apart from 1.5 to 11 kHz: where a capture's own distortion would fold back.
    std::vector<double> hz;
    for (int i = 0; 1500.0 * std::pow (2.0, (i + offset) / 6.0) < 11000.0; ++i)
        hz.push_back (1500.0 * std::pow (2.0, (i + offset) / 6.0));
    return hz;
}
} // namespace

// Builds the training signal piece after piece in one buffer and reports where the steady notes
// and the pink noise lie. Either pointer may be null when the caller does not need the positions.
std::vector<float> trainingSignal (std::uint32_t seed, std::vector<SteadyTone>* steadyNotes, std::array<long, 2>* pinkNoise)
{
    Random random (seed ^ 0xa5a5a5a5u);
    // Mixes the piece number into the upper half of the seed, so the pieces get different random
    // streams. Playing uses 1 to 4 and the noise 16 to 23, so a new piece needs a free number.
    const auto piece = [seed] (std::uint32_t k) { return seed ^ (k << 16); };
    std::vector<double> out;
    append (out, bassPhrase (seed, 60.0));
    append (out, play (piece (1), 20.0, quietPlaying()));
    append (out, play (piece (2), 20.0, pluckedNotes()));
    append (out, play (piece (3), 12.0, neckEnd (false)));
    append (out, play (piece (4), 12.0, neckEnd (true)));

    // Exponential sweeps, 20 Hz to 12 kHz in 2 s, at four levels.
    for (const double db : { -30.0, -18.0, -10.0, -4.0 })
    {
        const auto from = static_cast<long> (out.size());
        const double seconds = 2.0, f0 = 20.0, f1 = 12000.0, k = std::log (f1 / f0);
        for (long n = 0; n < static_cast<long> (seconds * sampleRate); ++n)
        {
            const double t = n / sampleRate;
            // The phase is the integral of a frequency growing as f0 * exp(k * t / seconds), so
            // half way, at 1 s, the sweep passes sqrt(20 * 12000), about 490 Hz.
            out.push_back (fromDb (db) * std::sin (2.0 * pi * f0 * seconds / k * (std::exp (t / seconds * k) - 1.0)));
        }
        fade (out, from, static_cast<long> (out.size()), 0.02);
        out.insert (out.end(), static_cast<size_t> (0.25 * sampleRate), 0.0);
    }

    // Pink noise from very quiet to loud.
    std::uint32_t noiseSeed = 16;
    const auto pinkFrom = static_cast<long> (out.size());
    for (const double db : { -44.0, -36.0, -30.0, -26.0, -22.0, -18.0, -14.0, -10.0 })
    {
        // The namespace is needed because the parameter pinkNoise hides the function of that name.
        append (out, signals::pinkNoise (piece (noiseSeed++), db, 3.0));
        out.insert (out.end(), static_cast<size_t> (0.1 * sampleRate), 0.0);
    }
    if (pinkNoise != nullptr)
        *pinkNoise = { pinkFrom, static_cast<long> (out.size()) };

    // Noise bursts weighted towards the bass (a gentle low-pass), eight levels.
    double low = 0.0;
    for (const double db : { -36.0, -30.0, -24.0, -18.0, -14.0, -10.0, -7.0, -5.0 })
        for (int burst = 0; burst < 2; ++burst)
        {
            const auto from = static_cast<long> (out.size());
            const auto length = static_cast<long> (0.4 * sampleRate);
            std::vector<double> noise (static_cast<size_t> (length));
            double peak = 1e-9;
            for (auto& v : noise)
            {
                // low follows the white noise by 8% per sample, which keeps the bass; the 15% of
                // fresh noise added next puts some treble back. It is not reset between bursts.
                low += 0.08 * ((random.uniform() * 2.0 - 1.0) - low);
                v = low + 0.15 * (random.uniform() * 2.0 - 1.0);
                peak = std::max (peak, std::abs (v));
            }
            for (auto v : noise)
                out.push_back (fromDb (db) * v / peak);
            fade (out, from, static_cast<long> (out.size()), 0.05);
            out.insert (out.end(), static_cast<size_t> (0.1 * sampleRate), 0.0);
        }

    // Steady high tones at four levels, then steady notes across the bass range at eight: the open
    // strings and their octaves among them, and the levels where a mild channel starts to distort
    // closer together, since a capture's harmonics between two trained notes are only a guess.
    appendTones (out, highTones (0.0), { -30.0, -18.0, -10.0, -4.0 }, 0.2);
    // appendTones() only adds to the list, so old entries would otherwise stay. The high tones
    // above were not given the list; 13 notes at 8 levels leave 104 ranges.
    if (steadyNotes != nullptr)
        steadyNotes->clear();
    appendTones (out, { 41.2, 55.0, 73.42, 82.4, 98.0, 110.0, 123.47, 146.83, 164.8, 196.0, 220.0, 246.94, 392.0 },
                 { -36.0, -26.0, -18.0, -14.0, -12.0, -10.0, -8.0, -3.0 }, 0.4, steadyNotes);

    // Held tones that swell from quiet to loud and back.
    for (const double hz : { 41.2, 55.0, 82.4, 110.0, 164.8, 220.0 })
    {
        const auto from = static_cast<long> (out.size());
        const double seconds = 2.0;
        for (long n = 0; n < static_cast<long> (seconds * sampleRate); ++n)
        {
            const double t = n / sampleRate;
            const double swell = -34.0 + 30.0 * std::sin (pi * t / seconds);
            out.push_back (fromDb (swell) * std::sin (2.0 * pi * hz * t));
        }
        fade (out, from, static_cast<long> (out.size()), 0.02);
    }
    out.insert (out.end(), static_cast<size_t> (sampleRate), 0.0);
    return toFloat (out);
}

// RenderMain.cpp pairs its weights with the sections by this order and finds the pink noise by its
// name, so both matter beyond this function.
std::vector<Piece> validationPieces()
{
    const auto seed = [] (std::uint32_t k) { return validationSeed ^ (k << 16); };
    std::vector<double> high;
    appendTones (high, highTones (0.5), { -24.0, -12.0, -6.0 }, 0.1);
    std::vector<Piece> set;
    set.push_back ({ "phrase", bassPhrase (validationSeed, 6.0) });
    set.push_back ({ "pink noise", pinkNoise (seed (1), -20.0, 2.0) });
    set.push_back ({ "quiet DI", play (seed (2), 4.0, quietPlaying()) });
    set.push_back ({ "plucks", play (seed (3), 4.0, pluckedNotes()) });
    set.push_back ({ "low neck", play (seed (4), 3.0, neckEnd (false)) });
    set.push_back ({ "high neck", play (seed (5), 3.0, neckEnd (true)) });
    set.push_back ({ "high tones", toFloat (high) });
    return set;
}

// Sections are half-open [start, end) ranges that touch: pieces of 100 and 50 samples give { 0,
// 100 } and { 100, 150 }. Old entries are cleared.
std::vector<float> joined (const std::vector<Piece>& pieces, std::vector<std::array<long, 2>>& sections)
{
    std::vector<float> out;
    sections.clear();
    for (const auto& p : pieces)
    {
        sections.push_back ({ static_cast<long> (out.size()), static_cast<long> (out.size() + p.samples.size()) });
        out.insert (out.end(), p.samples.begin(), p.samples.end());
    }
    return out;
}

std::vector<float> validationSignal()
{
    std::vector<std::array<long, 2>> sections;
    return joined (validationPieces(), sections);
}

std::vector<float> heldOutPhrase()
{
    return bassPhrase (heldOutSeed, 10.0);
}

std::vector<float> loudnessReference()
{
    return play (loudnessSeed, 10.0, pluckedNotes());
}

std::vector<float> singlePlucks (double peakDb, bool ringing)
{
    Random random (singlePluckSeed ^ (ringing ? 1u << 16 : 0u));
    const double open[] = { 30.87, 41.20, 55.00, 73.42, 98.00 };
    const std::vector<Style> styles = ringing ? std::vector<Style> { Style::pick } : std::vector<Style> { Style::finger, Style::pick, Style::slap };
    const double each = ringing ? 1.5 : 1.0;
    std::vector<double> out;
    for (const int fret : { 0, 5, 12 })
        for (const double hz : open)
            for (const Style style : styles)
            {
                std::vector<double> one (static_cast<size_t> (each * sampleRate), 0.0);
                // The level is 0 here because appendAtPeak() rescales the note anyway. A length of
                // at most 0.8 s plus the 0.18 s tail fits the 1 s slot; a ringing note fills its
                // slot and gets no release.
                Note note { 0.0, ringing ? each : random.between (0.3, 0.8), hz * std::pow (2.0, fret / 12.0), 0.0, style };
                addNote (one, note, random);
                appendAtPeak (out, one, peakDb);
            }
    return toFloat (out);
}

namespace
{
/** A partial of a string: its phase turning and dying away each sample, and its amplitude. */
struct Partial
{
    std::complex<double> phasor, turn;
    double amplitude;
};

/** The partials summed over `length` samples, faded in over the first millisecond. */
std::vector<double> sounded (std::vector<Partial>& partials, size_t length)
{
    // The loop moves the phasors in partials on, so a second call would continue the notes instead
    // of starting them again.
    std::vector<double> one (length, 0.0);
    for (size_t n = 0; n < length; ++n)
    {
        double v = 0.0;
        for (auto& p : partials)
        {
            v += p.amplitude * p.phasor.imag();
            p.phasor *= p.turn;
        }
        // With random phases the sum rarely starts at zero; the ramp avoids a step at the first
        // sample.
        one[n] = v * std::min (1.0, static_cast<double> (n) / (0.001 * sampleRate));
    }
    return one;
}
} // namespace

std::vector<float> ringingStrings (double peakDb)
{
    Random random (ringingStringSeed);
    const auto length = static_cast<size_t> (3.0 * sampleRate);
    std::vector<double> out;
    for (const double f0 : { 30.87, 41.20, 55.00, 73.42, 98.00 })
    {
        // The two lowest partials strongest, the rest some 12 dB below them and falling above 1 kHz;
        // every partial dies away in about a second, the upper ones a little sooner.
        std::vector<Partial> partials;
        // The partials are exact multiples here, without the stretch used in addNote(): 64 of them
        // for 30.87 Hz, 20 for 98 Hz.
        for (int k = 1; k * f0 < 2000.0; ++k)
        {
            const double f = k * f0;
            const double tau = 1.1 * random.between (0.9, 1.1) / (1.0 + f / 2000.0);
            partials.push_back ({ std::polar (1.0, random.between (0.0, 2.0 * pi)), std::polar (std::exp (-1.0 / (tau * sampleRate)), 2.0 * pi * f / sampleRate),
                                  (k <= 2 ? 1.0 : 0.25 * random.between (0.7, 1.0)) / (1.0 + f / 1000.0) });
        }
        auto one = sounded (partials, length);
        // The body's peak has to be taken before the strike is mixed in, as the strike is sized
        // from it.
        double body = 0.0;
        for (const double v : one)
            body = std::max (body, std::abs (v));
        // The strike: a burst of noise dying away in 12 ms, which sets the note's peak above its body.
        for (size_t n = 0; n < static_cast<size_t> (0.08 * sampleRate); ++n)
            one[n] += 0.6 * body * (random.uniform() * 2.0 - 1.0) * std::exp (-static_cast<double> (n) / (0.012 * sampleRate));
        appendAtPeak (out, one, peakDb);
    }
    return toFloat (out);
}

std::vector<float> synthPlucks (double peakDb)
{
    Random random (synthPluckSeed);
    const auto length = static_cast<size_t> (3.0 * sampleRate);
    std::vector<double> out;
    for (const double f0 : { 30.87, 41.20, 55.00, 73.42, 98.00 })
    {
        std::vector<Partial> partials;
        for (int k = 1; k * f0 < 8000.0; ++k)
        {
            const double f = k * f0;
            // Treble dies much faster than in ringingStrings(): at 1500 Hz the time is halved, and
            // at 7500 Hz it is divided by 26, leaving about 42 ms.
            const double tau = 1.1 * random.between (0.9, 1.1) / (1.0 + (f / 1500.0) * (f / 1500.0));
            partials.push_back ({ std::polar (1.0, random.between (0.0, 2.0 * pi)), std::polar (std::exp (-1.0 / (tau * sampleRate)), 2.0 * pi * f / sampleRate),
                                  std::pow (static_cast<double> (k), -0.7) * random.between (0.3, 1.0) });
        }
        auto one = sounded (partials, length);
        appendAtPeak (out, one, peakDb);
    }
    return toFloat (out);
}

std::vector<float> heldNotes (double peakDb)
{
    std::vector<double> out;
    for (const double hz : { 30.87, 41.20, 55.00, 73.42, 98.00 })
    {
        // The silence comes before each note, so the last tone runs to the end of the signal. The
        // tones start at phase zero and stop without a fade.
        out.insert (out.end(), static_cast<size_t> (sampleRate), 0.0);
        for (long n = 0; n < static_cast<long> (2.0 * sampleRate); ++n)
            out.push_back (fromDb (peakDb) * std::sin (2.0 * pi * hz * static_cast<double> (n) / sampleRate));
    }
    return toFloat (out);
}

std::vector<Piece> heldOutSet()
{
    // The same recipes as validationPieces() but longer, 52 s in total, and without the high
    // tones. The numbers 1 to 5 are mixed into heldOutSeed in the same way.
    const auto seed = [] (std::uint32_t k) { return heldOutSeed ^ (k << 16); };
    std::vector<Piece> set;
    set.push_back ({ "phrase", heldOutPhrase() });
    set.push_back ({ "pink noise", pinkNoise (seed (1), -20.0, 6.0) });
    set.push_back ({ "quiet DI", play (seed (2), 10.0, quietPlaying()) });
    set.push_back ({ "plucks", play (seed (3), 10.0, pluckedNotes()) });
    set.push_back ({ "low neck", play (seed (4), 8.0, neckEnd (false)) });
    set.push_back ({ "high neck", play (seed (5), 8.0, neckEnd (true)) });
    return set;
}
} // namespace zephyramp::capture::signals
