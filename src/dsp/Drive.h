#pragma once

#include "dsp/ChainSpec.h"
#include "dsp/Oversampler.h"

namespace zephyramp::dsp
{
/** The feedback network of the drive: a resistance in parallel with two anti-parallel silicon
    diodes, solved for its voltage by bracketed Newton steps. */
struct DiodeClipper
{
    static double solve (double current, double resistance, double previousVoltage) noexcept;
};

/** One channel of the overdrive pedal: input network, the diode feedback solved at 8, 4 or 2 times
    the host rate, the fixed tone network, the tone control, a top low-pass, the level with
    gain-dependent compensation and a soft ceiling, then decimation and a -1 dBFS clamp. The
    oversampling round trip delays the signal by 63 host samples. prepare allocates (prepare path);
    process and reset are audio-thread safe. */
class DriveTone
{
public:
    struct Knobs
    {
        float gain = 5.0f, tone = 5.0f, volumeDb = 0.0f;
    };

    static constexpr int latencySamples = 63;

    void prepare (const ChainSpec& spec);
    void design() noexcept;
    /** Clears filter histories, states, the diode voltage and the first-use flags. */
    void reset() noexcept;
    /** Drives numSamples of one channel in place with the pending knobs. Audio thread. */
    void process (float* samples, int numSamples, const Knobs& pending) noexcept;

    bool isReady() const noexcept { return ready; }
    int factor() const noexcept { return L; }
    int prototypeLength() const noexcept { return fir.prototypeLength; }
    double feedbackResistance() const noexcept { return currentR; }
    double toneGainDb() const noexcept { return toneDb; }
    double toneCornerHz() const noexcept { return toneCorner; }
    double outputLevel() const noexcept { return levelNow; }
    static double levelDbAt (double gainPosition) noexcept;

    int factorOverride = 0;

private:
    void processPiece (float* samples, int p) noexcept;

    double fs = 48000.0;
    int L = 8;
    bool ready = false, initialised = false, levelInitialised = false;
    PolyphaseFir fir;
    float inStreams[2][64] {};
    float overStreams[2][512] {};
    Knobs current, pending;
    float slew = 0.0f;
    double s720 = 0.0, sFeedback = 0.0, s12 = 0.0, s600 = 0.0, s1500 = 0.0, sTone = 0.0, s8500 = 0.0, V = 0.0;
    double c720 = 0.0, cFeedback = 0.0, c12 = 0.0, c600 = 0.0, c1500 = 0.0, cTone = 0.0, c8500 = 0.0;
    double toneGain = 1.0, toneDb = 0.0, toneCorner = 300.0;
    bool toneActive = false, topLowPass = false;
    double previousR = 0.0, currentR = 0.0;
    double smoothedVolume = 0.0, volumeCoef = 0.0, levelPrevious = 1.0, levelNow = 1.0;
};
} // namespace zephyramp::dsp
