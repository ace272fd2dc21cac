#pragma once

// Test signals for taking captures: synthesised bass playing across the neck and the dynamics,
// sine sweeps, noise bursts and held tones, all from fixed seeds so that every run makes the same
// samples. 48 kHz mono. Capture tools and their tests.

#include <array>
#include <cstdint>
#include <vector>

namespace zephyramp::capture::signals
{
constexpr double sampleRate = 48000.0;

/** How a synthesised player plays: which strings and frets, how loud, in which styles. */
struct Playing
{
    std::array<int, 2> strings { 0, 4 };                                     // B = 0 .. G = 4, inclusive
    std::array<std::array<int, 2>, 2> frets { { { 0, 11 }, { 12, 21 } } }; // two fret ranges, inclusive
    double firstFretShare = 0.7;                                             // notes in the first range
    std::array<double, 2> startDb { -20.0, -8.0 };                          // loudness at the start
    std::array<double, 2> loudnessDb { -26.0, -6.0 };                       // where the loudness wanders
    std::array<double, 2> peakDb { -30.0, -4.0 };                           // note peaks
    bool allStyles = true;                                                   // else fingers only
    double restShare = 0.08;
    bool ringOut = false;                                                    // single notes left to ring
    bool doubleStops = true;
};

/** Notes played as described, from a seed: sums of decaying partials of a stiff string. */
std::vector<float> play (std::uint32_t seed, double seconds, const Playing& how);

/** Plucked, picked, slapped and muted notes on a five-string bass (B0 to about G4), peaks from
    -30 to -4 dBFS, with rests and the odd double stop. */
std::vector<float> bassPhrase (std::uint32_t seed, double seconds);

/** A quiet DI line: fingered notes, peaks -44 to -24 dBFS. */
Playing quietPlaying();
/** Single notes that ring out for one to two seconds, struck firmly: note peaks -16 to -2 dBFS. */
Playing pluckedNotes();
/** One end of the neck: B and E strings at frets 0 to 5, or D and G at frets 12 to 24. */
Playing neckEnd (bool high);

/** Pink noise at an RMS level, with 20 ms fades. */
std::vector<float> pinkNoise (std::uint32_t seed, double rmsDb, double seconds);

/** The aliasing probe: steady sines from 2 to 8 kHz, a twelfth of an octave apart. */
std::vector<double> probeFrequencies();
/** One steady tone per frequency (with fades and a gap), at a peak level. */
std::vector<float> steppedSweep (const std::vector<double>& hz, double peak);
/** Sample index where the steady part of probe step `step` ends: the frames are measured before it. */
long probeFrameEnd (int step);
constexpr double probeSteadySeconds = 0.4, probeFadeSeconds = 0.01, probeGapSeconds = 0.1;

/** One named test signal. */
struct Piece
{
    const char* name;
    std::vector<float> samples;
};

/** What a capture is trained on (about 200 s): 60 s of playing, 20 s each of quiet playing and of
    single plucks, 12 s at each end of the neck, sine sweeps at four levels, pink noise at eight,
    noise bursts, steady high tones and bass notes at several levels, held tones with slow swells
    and a second of silence. Where the steady bass notes lie goes to steadyNotes, and where the pink
    noise lies ([start, end) samples) to pinkNoise, when they are given. */
struct SteadyTone
{
    long start, end; // samples of its steady part
    double hz;
};
std::vector<float> trainingSignal (std::uint32_t seed, std::vector<SteadyTone>* steadyNotes = nullptr,
                                   std::array<long, 2>* pinkNoise = nullptr);

/** Scored while training, never trained on: a phrase, pink noise, a quiet line, plucks, both ends of
    the neck and high tones, each a section of its own. */
std::vector<Piece> validationPieces();
/** The pieces one after the other, and where each one lies ([start, end) samples). */
std::vector<float> joined (const std::vector<Piece>& pieces, std::vector<std::array<long, 2>>& sections);
std::vector<float> validationSignal();

/** The 10 s phrase the fidelity test plays: neither trained on nor used for validation. */
std::vector<float> heldOutPhrase();

/** What every capture is held to, none of it trained on or validated with: the 10 s phrase, pink
    noise at -20 dBFS RMS, a quiet DI line, single plucks, and the low and the high end of the neck. */
std::vector<Piece> heldOutSet();

/** The playing a device's level is taken on (the "loudness" of its captures): 10 s of firm plucks. */
std::vector<float> loudnessReference();

/** Single notes on the open strings, their fifth and twelfth frets, each brought to one peak level:
    `ringing` false, fingered, picked and slapped notes let go after 0.3 to 0.8 s, one a second;
    `ringing` true, picked notes left to ring, one each 1.5 s. */
std::vector<float> singlePlucks (double peakDb, bool ringing);

/** The open strings (B0 to G2) struck once and left to ring for 3 s each, every note brought to one
    peak level: a noisy strike over a body that dies away in about a second, the most of it in the
    two lowest partials. Unlike the notes of `play`, the body decays slowly from the first moment, so
    its tail, not its attack, carries most of the level. */
std::vector<float> ringingStrings (double peakDb);

/** Plucks as a synthesiser makes them: the open strings (B0 to G2) for 3 s each, every note
    brought to one peak level, with no strike on top: every harmonic sounds from the first sample,
    falling about 4 dB an octave, and dies away in about a second, those above 1.5 kHz sooner. The
    level lies in the first second, which a channel that compresses lifts less than a long tail. */
std::vector<float> synthPlucks (double peakDb);

/** Steady sines on the open strings of a five-string bass (B0 to G2) at a peak level, each starting
    at once after a second of silence and held for 2 s. */
std::vector<float> heldNotes (double peakDb);

/** A steady sine with a 10 ms fade-in. */
std::vector<float> tone (double hz, double peak, double seconds);

/** Seeds of the four signals above, distinct by construction; the pieces of each signal take
    seed ^ (k << 16), which keeps them apart. */
constexpr std::uint32_t trainingSeed = 0x5eed0001u;
constexpr std::uint32_t validationSeed = 0x5eed0002u;
constexpr std::uint32_t heldOutSeed = 0x5eed0003u;
constexpr std::uint32_t loudnessSeed = 0x5eed0004u;
constexpr std::uint32_t singlePluckSeed = 0x5eed0005u;
constexpr std::uint32_t ringingStringSeed = 0x5eed0006u;
constexpr std::uint32_t synthPluckSeed = 0x5eed0007u;
} // namespace zephyramp::capture::signals
