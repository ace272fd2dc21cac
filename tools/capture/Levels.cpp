/*
 * Renders a fixed set of test signals through the product's processor, with a fresh processor for
 * each factory device, and turns the output into levels and output trims. channelLevels does the
 * playing; levelTrims and matchedSpread work on its numbers alone. Levels and trims are parallel
 * lists: entry c of one belongs to entry c of the other, in the order of factoryDevices(). The
 * measure the search makes small is the spread of a signal, its loudest channel minus its quietest
 * with the trims added.
 */
#include "Levels.h"

#include "Devices.h"
#include "Signals.h"

#include "OfflineHost.h"
#include "product/MarigoldBass.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace zephyramp::capture
{
namespace
{
juce::AudioBuffer<float> bufferOf (const std::vector<float>& x)
{
    juce::AudioBuffer<float> b (1, static_cast<int> (x.size()));
    b.copyFrom (0, 0, x.data(), b.getNumSamples());
    return b;
}

// Reads the first channel only. Silence gives -200 dB, which keeps the sums and differences made
// from it finite.
double rmsDb (const juce::AudioBuffer<float>& b)
{
    return juce::Decibels::gainToDecibels (static_cast<double> (b.getRMSLevel (0, 0, b.getNumSamples())), -200.0);
}

double peakDb (const juce::AudioBuffer<float>& b)
{
    return juce::Decibels::gainToDecibels (static_cast<double> (b.getMagnitude (0, b.getNumSamples())), -200.0);
}

// Pairs a device with its channel by the rig's id and throws when none fits, so a caller never
// gets an index that plays nothing.
int channelOf (const Device& device)
{
    const auto& channels = underwater::lineup().channels;
    for (size_t c = 0; c < channels.size(); ++c)
        if (channels[c].modelId == juce::String (device.rigId))
            return static_cast<int> (c);
    throw std::runtime_error (std::string ("no channel plays ") + device.name);
}

// Needs a trim for every level. Levels of -20 and -21.5 dB with trims of 0 and 1 become -20 and
// -20.5, a spread of 0.5. An empty list would give -2e9 from the start values, hence the callers'
// test for it.
double spreadOf (const std::vector<ChannelLevel>& levels, const std::vector<double>& trims, size_t signal)
{
    double lo = 1e9, hi = -1e9;
    for (size_t c = 0; c < levels.size(); ++c)
    {
        const double v = levels[c].matched()[signal] + trims[c];
        lo = std::min (lo, v);
        hi = std::max (hi, v);
    }
    return hi - lo;
}

/** The largest spread over the matched signals as a share of what each is allowed. */
double worstShare (const std::vector<ChannelLevel>& levels, const std::vector<double>& trims)
{
    const auto allowed = ChannelLevel::allowedSpreads();
    // A spread of 1 dB is a share of 0.5 where 2 dB is allowed and 0.67 where 1.5 is, so the
    // tighter signal weighs more.
    double worst = 0.0;
    for (size_t s = 0; ! levels.empty() && s < allowed.size(); ++s)
        worst = std::max (worst, spreadOf (levels, trims, s) / allowed[s]);
    return worst;
}
} // namespace

std::vector<ChannelLevel> channelLevels (const juce::File& factory)
{
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("mb-capture-levels", "");
    const struct Cleanup
    {
        // Runs on a throw as well as on return, after the loop's processors are gone.
        juce::File folder;
        ~Cleanup() { folder.deleteRecursively(); }
    } cleanup { home };
    offline::useHome (home, {}, factory);

    const auto shortPlucks = bufferOf (signals::singlePlucks (-12.0, false));
    const auto ringingPicks = bufferOf (signals::singlePlucks (-12.0, true));
    const auto ringingStrings = bufferOf (signals::ringingStrings (-12.0));
    const auto synthPlucks = bufferOf (signals::synthPlucks (-12.0));
    const auto firmPlucks = bufferOf (signals::loudnessReference());
    const auto phrase = bufferOf (signals::heldOutPhrase());
    const auto line = bufferOf (signals::bassPhrase (0x91ec0002u, 10.0));
    const auto quiet = bufferOf (signals::play (signals::heldOutSeed ^ (2u << 16), 10.0, signals::quietPlaying()));
    const auto pink = bufferOf (signals::pinkNoise (signals::heldOutSeed ^ (1u << 16), -20.0, 6.0));
    const auto held = bufferOf (signals::heldNotes (-12.0));

    std::vector<ChannelLevel> levels;
    for (const auto& device : factoryDevices())
    {
        ChannelLevel level;
        level.device = device.name;
        level.channel = channelOf (device);
        auto processor = std::make_unique<AmpProcessor> (underwater::product);
        offline::Options options;
        options.settleSeconds = 1.0;
        if (! offline::setParameter (*processor, "underwater_channel", static_cast<float> (level.channel)))
            throw std::runtime_error ("the processor has no channel parameter");
        offline::render (*processor, juce::AudioBuffer<float> (1, 4800), options); // the switch lands
        // Without this test a channel that plays something else would be measured under this
        // device's name.
        if (processor->capturedBlock().deviceName() != juce::String (device.name))
            throw std::runtime_error (std::string ("the channel of ") + device.name + " plays "
                                      + processor->capturedBlock().deviceName().toStdString());
        // The peaks must be those that reach the limiter, since levelTrims sets the headroom by
        // them.
        offline::setParameter (*processor, "limiter_on", 0.0f);
        const auto play = [&] (const juce::AudioBuffer<float>& input) {
            const auto result = offline::render (*processor, input, options);
            if (! result.settled)
                throw std::runtime_error (std::string ("the channel of ") + device.name + " did not settle");
            return result.output;
        };
        const auto plucked = play (shortPlucks);
        const auto picked = play (ringingPicks);
        const auto rung = play (ringingStrings);
        const auto synth = play (synthPlucks);
        level.shortPlucksDb = rmsDb (plucked);
        level.ringingPicksDb = rmsDb (picked);
        level.ringingStringsDb = rmsDb (rung);
        level.synthPlucksDb = rmsDb (synth);
        level.pluckPeakDb = std::max ({ peakDb (plucked), peakDb (picked), peakDb (rung), peakDb (synth) });
        level.firmPlucksDb = rmsDb (play (firmPlucks));
        level.phraseDb = rmsDb (play (phrase));
        level.lineDb = rmsDb (play (line));
        level.quietDb = rmsDb (play (quiet));
        level.pinkDb = rmsDb (play (pink));
        level.heldPeakDb = peakDb (play (held));
        levels.push_back (level);
    }
    return levels;
}

double matchedSpread (const std::vector<ChannelLevel>& levels, const std::vector<double>& trims)
{
    // Counts dB, not shares: 1.6 dB on the short plucks outranks 1.4 dB on the phrase, though the
    // phrase has used up more of its allowance.
    double worst = 0.0;
    for (size_t s = 0; ! levels.empty() && s < levels.front().matched().size(); ++s)
        worst = std::max (worst, spreadOf (levels, trims, s));
    return worst;
}

std::vector<double> levelTrims (const std::vector<ChannelLevel>& levels)
{
    // The first channel stays where it is while the others search a 0.01 dB grid, one after
    // another, each around the place that centres it on the first over the matched signals, for
    // the smallest share of the allowed spreads; two rounds settle three channels.
    std::vector<double> trims (levels.size(), 0.0);
    for (size_t c = 1; c < levels.size(); ++c)
    {
        double lo = 1e9, hi = -1e9;
        for (size_t s = 0; s < levels[c].matched().size(); ++s)
        {
            const double d = levels[0].matched()[s] - levels[c].matched()[s];
            lo = std::min (lo, d);
            hi = std::max (hi, d);
        }
        // Differences that run from 1 to 3 dB give a trim of 2, which leaves at most 1 dB either
        // way.
        trims[c] = 0.5 * (lo + hi);
    }
    // The second round lets a channel move again after those behind it have found their places.
    for (int round = 0; round < 2; ++round)
        for (size_t c = 1; c < levels.size(); ++c)
        {
            const double centre = trims[c];
            double best = worstShare (levels, trims), bestTrim = centre;
            for (int step = -300; step <= 300; ++step)
            {
                trims[c] = centre + 0.01 * step;
                const double spread = worstShare (levels, trims);
                // The margin makes a tie, or a gain of mere rounding size, keep the trim found
                // first.
                if (spread < best - 1e-9)
                {
                    best = spread;
                    bestTrim = trims[c];
                }
            }
            // The search ends with centre + 3 dB in the list, so the best trim has to go back
            // before the next channel is searched.
            trims[c] = bestTrim;
        }
    double loudest = -1e9;
    for (size_t c = 0; c < levels.size(); ++c)
        loudest = std::max (loudest, levels[c].peakDb() + trims[c]);
    // One shift for all keeps the spreads, but for the rounding. With the loudest peak at -1.2
    // dBFS the shift is -2.3 dB, so trims of 0 and 1.5 become -2.3 and -0.8.
    for (auto& t : trims)
        t = std::round ((t + peakCeilingDb - loudest) * 100.0) / 100.0;
    return trims;
}

std::string levelHeader()
{
    return "levels at the defaults, dBFS  RMS: short plucks  ringing picks  ringing strings  firm plucks  phrase  synth plucks    line  quiet DI  pink noise"
           "   peak, -12 dBFS in: held  plucks";
}

std::string levelLine (const ChannelLevel& l)
{
    // The arguments follow the columns of levelHeader, not the order of the struct; a line too
    // long for the array is cut.
    char line[320];
    std::snprintf (line, sizeof (line), "%-30s      %8.2f       %8.2f         %8.2f     %8.2f  %6.2f  %12.2f  %6.2f  %8.2f  %10.2f                     %6.2f  %6.2f",
                   l.device.c_str(), l.shortPlucksDb, l.ringingPicksDb, l.ringingStringsDb, l.firmPlucksDb, l.phraseDb, l.synthPlucksDb, l.lineDb, l.quietDb, l.pinkDb,
                   l.heldPeakDb, l.pluckPeakDb);
    return line;
}
} // namespace zephyramp::capture
