#pragma once

// The factory devices' levels as a player meets them: each device on the channel that plays it, from
// a fresh start at that channel's defaults, through the product's whole default chain with the
// limiter off (what reaches the limiter), and the output trim of each device that levels the
// channels and keeps the limiter's headroom.

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace zephyramp::capture
{
struct ChannelLevel
{
    std::string device; // the device's name
    int channel = -1;   // its place in the product's channel lineup
    // RMS in dBFS of the output. The channels are matched on the first six: plucked playing and a
    // phrase, each note or phrase peaking at -12 dBFS or about.
    double shortPlucksDb = 0.0;    // signals::singlePlucks (-12, false)
    double ringingPicksDb = 0.0;   // signals::singlePlucks (-12, true)
    double ringingStringsDb = 0.0; // signals::ringingStrings (-12)
    double firmPlucksDb = 0.0;     // signals::loudnessReference
    double phraseDb = 0.0;         // signals::heldOutPhrase
    double synthPlucksDb = 0.0;    // signals::synthPlucks (-12)
    double lineDb = 0.0;           // a louder bass line, peaks to -4 dBFS
    double quietDb = 0.0;          // a quiet DI line
    double pinkDb = 0.0;           // pink noise at -20 dBFS RMS
    // The highest output peak in dBFS for inputs that peak at -12 dBFS: steady notes on the open
    // strings (B0 to G2), each starting at once from silence, and the plucked notes.
    double heldPeakDb = 0.0;
    double pluckPeakDb = 0.0;

    std::vector<double> matched() const { return { shortPlucksDb, ringingPicksDb, ringingStringsDb, firmPlucksDb, phraseDb, synthPlucksDb }; }
    /** The spread each matched signal may show between the channels: 2 dB where short notes meet
        notes that ring for seconds (a channel that distorts hard lifts a tail), else 1.5. */
    static std::vector<double> allowedSpreads() { return { 2.0, 2.0, 2.0, 1.5, 1.5, 1.5 }; }
    double peakDb() const { return std::max (heldPeakDb, pluckPeakDb); }
};

/** Every factory device of the folder on its channel. Needs the message manager (a JUCE
    initialiser in scope); points this process's home at a temporary folder that sees only `factory`. */
std::vector<ChannelLevel> channelLevels (const juce::File& factory);

/** The highest output peak the channels may reach for a -12 dBFS peak input: 3 dB below full scale
    with half a dB to spare. */
constexpr double peakCeilingDb = -3.5;

/** The gain in dB to add to each channel (in the order given), to 0.01 dB: the smallest spread of
    the channels' levels over the matched signals, each signal's spread taken as a share of what it
    is allowed, all of them as loud as the peak ceiling lets the loudest-peaking channel be. */
std::vector<double> levelTrims (const std::vector<ChannelLevel>& levels);

/** The widest spread between the channels over the matched signals, with these trims added. */
double matchedSpread (const std::vector<ChannelLevel>& levels, const std::vector<double>& trims);

std::string levelHeader();
std::string levelLine (const ChannelLevel& level);
} // namespace zephyramp::capture
