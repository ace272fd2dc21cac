/*
 * Turns a set of tone settings into 13 biquad sections and runs the enabled ones in series, in
 * place. prepare fixes the rate and channel count and redesigns with cleared states; later
 * redesigns replace coefficients but keep the states, so audio continues through a change. The
 * settings of the latest design are kept in last, which update compares against to skip needless
 * work.
 */
#include "dsp/AmpEq.h"

#include <algorithm>
#include <cmath>

namespace zephyramp::dsp
{
namespace
{
bool same (double a, double b) noexcept { return a == b; } // NaN never equal

// Limits a corner to 10 Hz up to 0.49 of the rate, 23520 Hz at 48000. The argument order of
// std::min matters: it returns its first argument when the comparison with NaN fails.
double cornerOf (double hz, double rate) noexcept
{
    // A NaN corner stays NaN; the design then yields a non-finite set that the state cleaner absorbs.
    return hz < 10.0 ? 10.0 : std::min (hz, 0.49 * rate);
}

constexpr auto order = biquad::MatchedOrder::termwise;
} // namespace

// A NaN in the settings makes this false even against a copy, so update then redesigns on each
// call.
bool AmpEqSettings::sameAs (const AmpEqSettings& o) const noexcept
{
    return hpfOn == o.hpfOn && same (hpfHz, o.hpfHz) && hpfSlope == o.hpfSlope && same (loDb, o.loDb) && same (loHz, o.loHz)
           && same (b1Db, o.b1Db) && same (b1Hz, o.b1Hz) && same (b1Q, o.b1Q) && same (b2Db, o.b2Db) && same (b2Hz, o.b2Hz)
           && same (b2Q, o.b2Q) && b3On == o.b3On && same (b3Db, o.b3Db) && same (b3Hz, o.b3Hz) && same (b3Q, o.b3Q)
           && same (hiDb, o.hiDb) && same (hiHz, o.hiHz) && lpfOn == o.lpfOn && same (lpfHz, o.lpfHz) && lpfSlope == o.lpfSlope;
}

// Zeroing the band 2 gain is enough to switch it off, because design enables a band by its
// non-zero gain. The shelves and the gain and Q of band 1 are kept.
AmpEqSettings AmpEqSettings::bassForm() const noexcept
{
    AmpEqSettings s = *this;
    s.hpfOn = s.lpfOn = s.b3On = false;
    s.b2Db = 0.0;
    s.b3Db = 0.0;
    s.b1Hz = std::clamp (s.b1Hz, 200.0, 3000.0);
    return s;
}

std::int32_t AmpEqSettings::slopeOfChoice (float index) noexcept
{
    static constexpr std::int32_t slopes[] = { 6, 12, 18, 24, 48 };
    if (std::isnan (index))
        return slopes[0];
    // The first clamp makes infinities finite, the second keeps the array index in range. For
    // example, 2.5 rounds to 2 and gives 18, while 4.6 rounds to 5, is cut to 4 and gives 48.
    const double r = std::nearbyint (std::clamp (static_cast<double> (index), -1.0, 5.0)); // ties to even
    return slopes[static_cast<int> (std::clamp (r, 0.0, 4.0))];
}

void AmpEq::prepare (const ChainSpec& spec) noexcept
{
    const double sampleRate = spec.sampleRate;
    const int numChannels = spec.channels;
    rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    channels = numChannels < 2 ? 1 : 2;
    design (last, true);
}

void AmpEq::set (int section, const BiquadCoeffs& c, bool on) noexcept
{
    auto& s = sections[section];
    s.on = on;
    s.c = c;
    s.ch[0].coeffs = c;
    s.ch[1].coeffs = c;
}

BiquadCoeffs AmpEq::designSecondOrder (double fc, double fs, double q, bool highPass) noexcept
{
    return biquad::matchedSecondOrder (fc, fs, q, highPass, order);
}

BiquadCoeffs AmpEq::designFirstOrder (double fc, double fs, bool highPass) noexcept
{
    return biquad::matchedFirstOrder (fc, fs, highPass, order);
}

// Fills a group of four slots. A slope of 24 needs two sections, so the last two slots are
// switched off and reset to pass-through, which also removes what a steeper slope left there.
void AmpEq::designSection (int first, bool on, bool highPass, int slope, double hz) noexcept
{
    const auto cut = biquad::matchedCut (slope, highPass, cornerOf (hz, rate), rate, order);
    for (int k = 0; k < 4; ++k)
    {
        if (k >= cut.count)
            set (first + k, BiquadCoeffs {}, false);
        else
            set (first + k, cut.sections[k], on);
    }
}

BiquadCoeffs AmpEq::designBell (double hz, double fs, double q, double gain) noexcept
{
    return biquad::matchedBell (hz, fs, q, gain);
}

BiquadCoeffs AmpEq::designShelf (double db, double hz, double fs, bool high) noexcept
{
    return biquad::matchedShelf (db, hz, fs, high);
}

void AmpEq::design (const AmpEqSettings& s, bool resetStates) noexcept
{
    designSection (hp0, s.hpfOn, true, s.hpfSlope, s.hpfHz);
    designSection (lp0, s.lpfOn, false, s.lpfSlope, s.lpfHz);
    set (lowShelf, designShelf (s.loDb, s.loHz, rate, false), s.loDb != 0.0);
    // The bell design does not limit its corner, so it is done here; the shelf design limits its
    // own. Gain goes in as a linear factor, about 1.995 for 6 dB.
    auto bell = [this] (double db, double hz, double q) {
        return designBell (cornerOf (hz, rate), rate, q, std::pow (10.0, db / 20.0));
    };
    set (band1, bell (s.b1Db, s.b1Hz, s.b1Q), s.b1Db != 0.0);
    set (band2, bell (s.b2Db, s.b2Hz, s.b2Q), s.b2Db != 0.0);
    set (band3, bell (s.b3Db, s.b3Hz, s.b3Q), s.b3Db != 0.0 && s.b3On);
    set (highShelf, designShelf (s.hiDb, s.hiHz, rate, true), s.hiDb != 0.0);
    last = s;
    if (resetStates)
        for (auto& sec : sections)
            for (auto& ch : sec.ch)
                ch.clear();
}

void AmpEq::process (float* const* io, int numChannels, int numSamples) noexcept
{
    const int nc = std::min (channels, numChannels);
    if (nc <= 0 || io == nullptr)
        return;
    for (auto& sec : sections)
    {
        if (! sec.on)
            continue;
        for (int c = 0; c < nc; ++c)
        {
            auto& ch = sec.ch[c];
            if (numSamples > 0)
                ch.process (io[c], numSamples);
            // The state outlives the block, so a NaN or infinity left in it would spoil the
            // following blocks too. Tiny remainders are zeroed so that a decaying tail ends.
            ch.state.clean (1e-15f);
        }
    }
}
} // namespace zephyramp::dsp
