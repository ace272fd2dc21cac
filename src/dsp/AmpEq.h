#pragma once

#include "dsp/Biquad.h"
#include "dsp/ChainSpec.h"
#include <cstdint>

namespace zephyramp::dsp
{
/** The effective settings of the amp EQ. */
struct AmpEqSettings
{
    bool hpfOn = false;
    double hpfHz = 80.0;
    std::int32_t hpfSlope = 12;
    double loDb = 0.0;
    double loHz = 100.0;
    double b1Db = 0.0, b1Hz = 400.0, b1Q = 1.0;
    double b2Db = 0.0, b2Hz = 2500.0, b2Q = 1.0;
    bool b3On = false;
    double b3Db = 0.0, b3Hz = 3000.0, b3Q = 8.0;
    double hiDb = 0.0;
    double hiHz = 8000.0;
    bool lpfOn = false;
    double lpfHz = 10000.0;
    std::int32_t lpfSlope = 12;

    /** Field-by-field equality; a NaN never equals anything. */
    bool sameAs (const AmpEqSettings& o) const noexcept;

    /** The bass form: no cut filters, no band 2 or 3, band 1 between 200 and 3000 Hz. */
    AmpEqSettings bassForm() const noexcept;

    /** Slope choice index (rounded, ties to even, clamped to 0..4) to dB per octave. */
    static std::int32_t slopeOfChoice (float index) noexcept;
};

/** The tone equaliser after the amp: 13 fixed biquad sections (4 high-pass, 4 low-pass, low shelf,
    three peaking bands, high shelf) for one or two channels. Designs use magnitude-matched
    digital forms. Everything is audio-thread safe: no allocation, no locks. */
class AmpEq
{
public:
    static constexpr int numSections = 13;
    enum Section { hp0 = 0, lp0 = 4, lowShelf = 8, band1 = 9, band2 = 10, band3 = 11, highShelf = 12 };

    /** Prepare path: rate (48000 when not positive), channels 1 or 2; redesigns with cleared states. */
    void prepare (const ChainSpec& spec) noexcept;

    /** Redesigns when the settings differ from the last designed; states carry over. */
    void update (const AmpEqSettings& s) noexcept
    {
        if (! s.sameAs (last))
            design (s, false);
    }

    void design (const AmpEqSettings& s, bool resetStates) noexcept;
    void designSection (int first, bool on, bool highPass, int slope, double hz) noexcept;
    static BiquadCoeffs designBell (double hz, double rate, double q, double gain) noexcept;
    static BiquadCoeffs designShelf (double db, double hz, double rate, bool high) noexcept;
    static BiquadCoeffs designSecondOrder (double hz, double rate, double q, bool highPass) noexcept;
    static BiquadCoeffs designFirstOrder (double hz, double rate, bool highPass) noexcept;

    /** The cascade in place on min(channels, numChannels) channels. Audio thread. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    bool enabled (int section) const noexcept { return sections[section].on; }
    const BiquadCoeffs& coeffs (int section) const noexcept { return sections[section].c; }
    const AmpEqSettings& lastSettings() const noexcept { return last; }
    double sampleRate() const noexcept { return rate; }

private:
    struct Filter
    {
        bool on = false;
        BiquadCoeffs c;
        Biquad<BiquadForm::floatState> ch[2];
    };

    void set (int section, const BiquadCoeffs& c, bool on) noexcept;

    Filter sections[numSections];
    AmpEqSettings last;
    double rate = 48000.0;
    int channels = 2;
};
} // namespace zephyramp::dsp
