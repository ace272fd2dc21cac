/*
 * Checks a cabinet impulse from file bytes to convolved audio. Decoding accepts or refuses a file,
 * loading keeps its first channel at the file's own rate, and a rebuild then resamples, shapes,
 * trims and levels it into a staged impulse. The engine commits that impulse and fades over to it
 * while blocks are processed. Tests look inside the stage at each of these steps, and most playing
 * tests first run enough blocks to get past the fade, because output during it mixes two impulses.
 */
#include "dsp/CabIrStage.h"

#include "testkit/IrFixtures.h"
#include "testkit/AllocationGuard.h"
#include "testkit/BareProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

namespace
{
using namespace zephyramp;
using irtest::Format;

constexpr double kPi = 3.14159265358979323846;

// Returns a reference into the engine, so a test that compares impulses across a rebuild has to
// take a copy first.
const std::vector<float>& stagedImpulse (const CabIrStage& stage) { return stage.convolver.engine.stagedImpulse(); }

// Sets the IR directly and rebuilds, as a load does after decoding.
void setIr (CabIrStage& stage, std::vector<float> samples, double rate)
{
    // The samples, the rate and the rebuild belong together, so the lock is held across all of
    // them.
    const std::lock_guard<std::mutex> lock (stage.mutex);
    stage.irSamples = std::move (samples);
    stage.irRate = rate;
    // The resampled copy was made from the previous samples and must not outlive them.
    stage.resampledIr.clear();
    stage.prepare();
}

// Evaluates the Fourier sum of the impulse at a single frequency, so hz need not fall on an FFT
// bin. An impulse that sums to zero gives minus infinity.
double magnitudeDb (const std::vector<float>& h, double hz, double rate)
{
    std::complex<double> sum;
    for (size_t n = 0; n < h.size(); ++n)
        sum += static_cast<double> (h[n]) * std::polar (1.0, -2.0 * kPi * hz / rate * static_cast<double> (n));
    return 20.0 * std::log10 (std::abs (sum));
}

// Supplies a parameter tree with every switch on, slopes at position 4 and the high-pass at 120
// Hz, so the test can tell values that were read from values that were ignored.
struct ParamHost final : mbtest::BareProcessor
{
    ParamHost() : tree (*this, nullptr, "state", layout()) {}
    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        for (const char* id : { "cab_trim_on", "cab_hpf_on", "cab_lpf_on", "cab_phase" })
            l.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, id, true));
        // The slope is stored as a position from 0 to 4, not in decibels; the settings test
        // expects position 4 to read back as 48.
        for (const char* id : { "cab_hpf_slope", "cab_lpf_slope" })
            l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, id, juce::NormalisableRange<float> (0.0f, 4.0f), 4.0f));
        l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "cab_hpf_hz", 1 }, "hz", juce::NormalisableRange<float> (0.0f, 1000.0f), 120.0f));
        return l;
    }
    juce::AudioProcessorValueTreeState tree;
};

//==============================================================================
TEST (CabIrDecode, AcceptsWavAndAiffWithinTheRateAndLengthLimits)
{
    struct Case
    {
        Format format;
        int bits, channels;
        double rate;
        int length;
        bool accepted;
    };
    const Case cases[] {
        { Format::wav, 16, 1, 48000, 480, true },
        { Format::wav, 24, 2, 44100, 1000, true },
        { Format::wav, 32, 1, 96000, 100, true }, // 32-bit float
        { Format::aiff, 16, 1, 48000, 480, true },
        { Format::aiff, 24, 2, 8000, 40000, true },
        { Format::wav, 16, 1, 8000, 40000, true },   // exactly five seconds
        { Format::wav, 16, 1, 8000, 40001, false },  // one sample more
        { Format::wav, 16, 1, 7999, 100, false },
        { Format::wav, 16, 1, 768000, 1000, true },
        { Format::wav, 16, 1, 768001, 1000, false },
        { Format::wav, 16, 1, 48000, 0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.length) + " samples, " + juce::String (c.bits) + " bits");
        // At least one sample is generated here, so the size check below proves that the fixture
        // can write this format even for the zero-length case.
        const auto bytes = irtest::audioFile (irtest::testIr (std::max (c.length, 1)), c.rate, c.bits, c.channels, c.format);
        ASSERT_GT (bytes.getSize(), 0u);
        // The zero-length case writes a file with no sample frames.
        const auto file = c.length == 0 ? irtest::audioFile ({}, c.rate, c.bits, c.channels, c.format) : bytes;
        auto reader = decodeIr (file.getData(), file.getSize());
        EXPECT_EQ (reader != nullptr, c.accepted);
        if (reader != nullptr)
        {
            EXPECT_EQ (reader->lengthInSamples, c.length);
            EXPECT_EQ (reader->sampleRate, c.rate);
        }
    }

    // The RIFF and WAVE tags are in place but no usable format chunk follows, so matching the tags
    // alone is not enough to accept a file.
    const char junk[] = "RIFF\x10\0\0\0WAVEnot really a wave file";
    EXPECT_EQ (decodeIr (junk, sizeof junk), nullptr);
    EXPECT_EQ (decodeIr (nullptr, 0), nullptr);
    const auto good = irtest::audioFile (irtest::testIr (100), 48000);
    EXPECT_EQ (decodeIr (good.getData(), 40), nullptr); // truncated inside the header
}

TEST (CabIrStage, LoadsTheFirstChannelAndKeepsTheOldIrOnRefusal)
{
    CabIrStage stage;
    stage.prepareToPlay (dsp::ChainSpec::of (48000, 64, 2), false);
    const auto ir = irtest::testIr (500);
    const auto stereo = irtest::audioFile (ir, 44100, 32, 2); // channel 1 holds 2 x the IR
    ASSERT_TRUE (stage.loadFromMemory (stereo.getData(), stereo.getSize()));
    ASSERT_EQ (stage.irSamples.size(), ir.size());
    // Exact equality holds because 32-bit float files store the taps without rounding. Reading the
    // second channel or mixing both would give other values.
    for (size_t i = 0; i < ir.size(); ++i)
        ASSERT_EQ (stage.irSamples[i], ir[i]);
    EXPECT_EQ (stage.irRate, 44100.0);

    // One sample over five seconds at 8000 Hz. The file is well formed, so it is refused for its
    // length, unlike the junk bytes.
    const auto tooLong = irtest::audioFile (irtest::testIr (40001), 8000, 16);
    const char junk[] = "definitely not audio";
    EXPECT_FALSE (stage.loadFromMemory (junk, sizeof junk));
    EXPECT_FALSE (stage.loadFromMemory (tooLong.getData(), tooLong.getSize()));
    EXPECT_EQ (stage.irSamples.size(), ir.size());
    EXPECT_EQ (stage.irRate, 44100.0);
}

TEST (CabIrStage, NonFiniteTapsOfAFloatFileBecomeZero)
{
    CabIrStage stage;
    stage.prepareToPlay (dsp::ChainSpec::of (48000, 64, 1), false);
    auto ir = irtest::testIr (200);
    ir[10] = std::numeric_limits<float>::quiet_NaN();
    ir[11] = std::numeric_limits<float>::infinity();
    // The file has to be 32-bit float, since integer samples cannot carry NaN or infinity.
    const auto bytes = irtest::audioFile (ir, 48000, 32);
    ASSERT_TRUE (stage.loadFromMemory (bytes.getData(), bytes.getSize()));
    EXPECT_EQ (stage.irSamples[10], 0.0f);
    EXPECT_EQ (stage.irSamples[11], 0.0f);
    // A single NaN tap would spoil every output sample it is convolved into, so the built impulse
    // is checked as well as the loaded samples.
    for (float s : stagedImpulse (stage))
        ASSERT_TRUE (std::isfinite (s));
}

//==============================================================================
TEST (CabIrStage, UnitImpulseAtTheHostRateIsOneUnitTap)
{
    CabIrStage stage;
    stage.prepareToPlay (dsp::ChainSpec::of (48000, 64, 2), false);
    const auto bytes = irtest::audioFile ({ 1.0f }, 48000, 32);
    ASSERT_TRUE (stage.loadFromMemory (bytes.getData(), bytes.getSize()));
    EXPECT_EQ (stagedImpulse (stage), std::vector<float> { 1.0f });
    EXPECT_FLOAT_EQ (stage.irSeconds.load(), 1.0f / 48000.0f);
    EXPECT_TRUE (stage.irChanged.load()); // committed at once: the engine was ready

    // Leading and trailing near-silence goes, pre-delay included.
    auto delayed = irtest::impulse (300, 40);
    delayed[41] = 0.5f;
    // 5.0e-5 is about 86 dB below the peak, which counts as silence. What remains is the peak at
    // 40 and the 0.5 at 41.
    delayed[200] = 5.0e-5f;
    setIr (stage, delayed, 48000);
    const auto x = stagedImpulse (stage);
    ASSERT_EQ (x.size(), 2u);
    // Loudness correction scales both taps alike, so their ratio is compared and not their values.
    EXPECT_NEAR (x[1] / x[0], 0.5f, 1e-6f);
}

TEST (CabIrStage, LoudnessCorrectionIsLimitedToThirtyDecibels)
{
    struct Case
    {
        float amplitude, tap;
    };
    // 30 dB is a factor of about 31.6. An amplitude of 0.5 needs a gain of 2 and reaches 1.0,
    // while 0.001 stops at 0.0316 and 100 comes down no further than 3.16.
    const float limit = std::pow (10.0f, 30.0f / 20.0f);
    const Case cases[] { { 0.5f, 1.0f }, { 1.0e-3f, 1.0e-3f * limit }, { 100.0f, 100.0f / limit } };
    for (int weighting = 0; weighting < 2; ++weighting)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.amplitude) + (weighting ? " bass" : " cabinet"));
            CabIrStage stage;
            stage.prepareToPlay (dsp::ChainSpec::of (48000, 64, 1), weighting == 1);
            setIr (stage, irtest::impulse (1, 0, c.amplitude), 48000);
            const auto x = stagedImpulse (stage);
            ASSERT_EQ (x.size(), 1u);
            EXPECT_NEAR (x[0], c.tap, 2e-3f * c.tap);
        }

    // Too quiet even after +30 dB: a single 0.0 tap, so the stage plays silence.
    CabIrStage stage;
    stage.prepareToPlay (dsp::ChainSpec::of (48000, 64, 1), false);
    // Even multiplied by 31.6 these taps reach only about 3.2e-6.
    setIr (stage, std::vector<float> (100, 1.0e-7f), 48000);
    EXPECT_EQ (stagedImpulse (stage), std::vector<float> { 0.0f });
}

TEST (CabIrStage, TrimKeepsAtLeast64SamplesAndFadesTheCut)
{
    CabIrStage stage;
    stage.settings.trimOn = true;
    stage.settings.trim = 0.1f;
    std::vector<float> x (100, 1.0f);
    stage.shape (x, 48000);
    ASSERT_EQ (x.size(), 64u); // round(10) is raised to 64; fade min(64 / 4, 192) = 16
    EXPECT_EQ (x[47], 1.0f);
    // The fade is a raised cosine whose first step is already below one: index 48 gives about
    // 0.990, and the sixteenth step, index 63, lands on zero.
    EXPECT_FLOAT_EQ (x[48], 0.5f + 0.5f * std::cos (static_cast<float> (kPi) / 16.0f));
    EXPECT_EQ (x[63], 0.0f);

    std::vector<float> longer (48000, 1.0f);
    stage.settings.trim = 0.5f;
    stage.shape (longer, 48000);
    ASSERT_EQ (longer.size(), 24000u);
    // The last untouched sample sits just before the 192 faded ones. A quarter of 24000 is 6000,
    // so the time limit decides the fade length here.
    EXPECT_EQ (longer[24000 - 193], 1.0f); // fade of round(0.004 * 48000) = 192 samples
    EXPECT_LT (longer[24000 - 192], 1.0f);

    // A trim of 1.0 cuts nothing, so there is no edge to fade and the last sample keeps its full
    // value.
    stage.settings.trim = 1.0f;
    std::vector<float> whole (100, 1.0f);
    stage.shape (whole, 48000);
    EXPECT_EQ (whole, std::vector<float> (100, 1.0f));

    stage.settings = {};
    stage.settings.phaseInvert = true;
    std::vector<float> signs { 0.0f, 1.0f, -2.0f };
    stage.shape (signs, 48000);
    // Inversion negates each sample, so positive zero becomes negative zero.
    EXPECT_TRUE (std::signbit (signs[0]));
    EXPECT_EQ (signs[1], -1.0f);
    EXPECT_EQ (signs[2], 2.0f);
}

TEST (CabIrCut, ButterworthCornersAndSlopes)
{
    const double rate = 48000, fc = 1000;
    for (auto type : { CabIrStage::Cut::lowPass, CabIrStage::Cut::highPass })
        for (int slope : { 6, 12, 18, 24, 48 })
        {
            const bool low = type == CabIrStage::Cut::lowPass;
            SCOPED_TRACE ((low ? "low-pass " : "high-pass ") + juce::String (slope));
            // The impulse is long enough for the filter's ringing to die away, so the measured
            // response is not distorted by a cut tail.
            auto h = irtest::impulse (16384);
            CabIrStage::applyCut (h, rate, type, slope, static_cast<float> (fc));
            // A Butterworth filter is at half power at its corner whatever its order, so one
            // expected value serves all slopes.
            EXPECT_NEAR (magnitudeDb (h, fc, rate), -3.01, 0.5);
            // Two octaves into the stop band a Butterworth response is down about 12 dB per order.
            EXPECT_NEAR (magnitudeDb (h, low ? 4 * fc : fc / 4, rate), -2.0 * slope, 1.5);
            EXPECT_NEAR (magnitudeDb (h, low ? 20.0 : 12000.0, rate), 0.0, 0.2);
        }

    // Corners are clamped to 10 Hz .. 0.49 x rate; unknown slopes act as 12 dB per octave.
    const auto run = [] (CabIrStage::Cut type, int slope, float hz) {
        // Results can be compared exactly: once a corner is clamped or a slope replaced, both runs
        // filter the same samples with the same values.
        auto h = irtest::testIr (4096);
        CabIrStage::applyCut (h, 48000, type, slope, hz);
        return h;
    };
    EXPECT_EQ (run (CabIrStage::Cut::highPass, 12, 5.0f), run (CabIrStage::Cut::highPass, 12, 10.0f));
    // 0.49 x 48000 is 23520, so a request for 30000 Hz ends up there.
    EXPECT_EQ (run (CabIrStage::Cut::lowPass, 24, 30000.0f), run (CabIrStage::Cut::lowPass, 24, 23520.0f));
    EXPECT_EQ (run (CabIrStage::Cut::lowPass, 36, 3000.0f), run (CabIrStage::Cut::lowPass, 12, 3000.0f));
    // NaN passes no ordinary range comparison, so it needs a defined outcome: it acts as the
    // lowest corner.
    EXPECT_EQ (run (CabIrStage::Cut::highPass, 24, std::numeric_limits<float>::quiet_NaN()),
               run (CabIrStage::Cut::highPass, 24, 10.0f));
}

TEST (CabIrStage, ResamplesToTheHostRateKeepingPhaseAndLevel)
{
    CabIrStage stage;
    stage.prepareToPlay (dsp::ChainSpec::of (48000, 64, 2), false);
    // Two taps suffice to check timing: sample 441 at 44100 Hz is 10 ms, which is sample 480 at
    // 48000 Hz.
    auto ir = irtest::impulse (4410, 0);
    ir[441] = 0.5f; // 10 ms in
    setIr (stage, ir, 44100);
    ASSERT_EQ (stage.resampledIr.size(), 4800u); // llround (4410 x 48000 / 44100)
    // Searches a half-open range but returns the index from the start of the whole impulse.
    const auto peak = [&] (size_t from, size_t to) {
        return static_cast<size_t> (std::max_element (stage.resampledIr.begin() + static_cast<long> (from),
                                                      stage.resampledIr.begin() + static_cast<long> (to))
                                    - stage.resampledIr.begin());
    };
    EXPECT_EQ (peak (0, 200), 0u);
    EXPECT_EQ (peak (300, 700), 480u);
    // Resampling spreads the tap over its neighbours, so the sum around 480 is measured. Without
    // the rate scaling it would come to about 0.544.
    double sum = 0;
    for (size_t i = 380; i < 580; ++i)
        sum += stage.resampledIr[i];
    EXPECT_NEAR (sum, 0.5, 0.005); // scaled by 44100 / 48000: the convolution keeps its level
    EXPECT_FLOAT_EQ (stage.irSeconds.load(), 0.1f);

    // A new host rate drops the IR; the owner loads it again and it is resampled for that rate.
    stage.prepareToPlay (dsp::ChainSpec::of (44100, 64, 2), false);
    EXPECT_TRUE (stage.irSamples.empty());
    EXPECT_TRUE (stage.resampledIr.empty());
    setIr (stage, ir, 44100);
    // File and host rates now agree, so no resampled copy is kept and the impulse is built from
    // the file's samples.
    EXPECT_TRUE (stage.resampledIr.empty());
    // The last non-zero tap is at 441, and the silence after it is trimmed.
    EXPECT_EQ (stagedImpulse (stage).size(), 442u);
}

TEST (CabIrStage, SettingsRebuildTheImpulseOnlyWhenTheyChange)
{
    CabIrStage stage;
    stage.prepareToPlay (dsp::ChainSpec::of (48000, 64, 1), false);
    setIr (stage, irtest::testIr (2000), 48000);
    const auto before = stagedImpulse (stage);

    CabIrSettings s;
    // Default settings match those the stage was built with, so there is nothing to rebuild.
    EXPECT_FALSE (stage.updateSettings (s));
    s.hpfHz = 80.0f * (1.0f + std::ldexp (1.0f, -24));
    EXPECT_FALSE (stage.updateSettings (s));
    s.phaseInvert = true;
    EXPECT_TRUE (stage.updateSettings (s));
    const auto flipped = stagedImpulse (stage);
    ASSERT_EQ (flipped.size(), before.size());
    // The sign flip leaves the measured loudness unchanged, so the correction gain is the same and
    // the taps match exactly.
    for (size_t i = 0; i < before.size(); ++i)
        ASSERT_EQ (flipped[i], -before[i]);
    EXPECT_FALSE (stage.updateSettings (s));

    ParamHost host;
    const auto guitar = CabIrSettings::fromParameters (host.tree, false);
    EXPECT_TRUE (guitar.trimOn && guitar.hpfOn && guitar.lpfOn && guitar.phaseInvert);
    EXPECT_EQ (guitar.hpfSlope, 48);
    EXPECT_EQ (guitar.hpfHz, 120.0f);
    // In bass mode the trim and both cuts stay off although their parameters are on; the phase
    // switch is still read.
    const auto bass = CabIrSettings::fromParameters (host.tree, true);
    EXPECT_FALSE (bass.trimOn || bass.hpfOn || bass.lpfOn);
    EXPECT_TRUE (bass.phaseInvert);
}

//==============================================================================
struct PlayingStage
{
    CabIrStage stage;
    std::vector<float> ir;

    // Loads an impulse and runs 9600 samples, 200 ms at 48000 Hz, before a test begins. With
    // 64-sample blocks that is 150 calls, well past the 2400-sample crossfade.
    PlayingStage (int channels, int block = 64, std::vector<float> samples = irtest::testIr (300))
        : ir (std::move (samples))
    {
        stage.prepareToPlay (dsp::ChainSpec::of (48000, block, channels), false);
        const auto bytes = irtest::audioFile (ir, 48000, 32);
        EXPECT_TRUE (stage.loadFromMemory (bytes.getData(), bytes.getSize()));
        // Let the switch from the empty slot to this IR finish.
        std::vector<float> a (static_cast<size_t> (block)), b (static_cast<size_t> (block));
        float* ch[] { a.data(), b.data() };
        for (int i = 0; i < 9600 / block; ++i)
            stage.process (ch, channels, block, true);
    }
};

// Direct convolution as a slow reference, summed in double to keep rounding well below the test
// tolerances. Input past the end of x counts as zero, and output beyond n samples is dropped.
std::vector<float> convolve (const std::vector<float>& x, const std::vector<float>& h, size_t n)
{
    std::vector<float> y (n, 0.0f);
    for (size_t i = 0; i < n; ++i)
    {
        double acc = 0;
        for (size_t k = 0; k < h.size() && k <= i; ++k)
            if (i - k < x.size())
                acc += static_cast<double> (h[k]) * x[i - k];
        y[i] = static_cast<float> (acc);
    }
    return y;
}

TEST (CabIrStage, ConvolvesInPlaceWithoutAllocating)
{
    PlayingStage p (2);
    // The reference uses the staged impulse and not the loaded samples, because level correction
    // may have scaled them.
    const auto h = stagedImpulse (p.stage);
    const auto burst = irtest::testIr (256, 7);
    std::vector<float> left (1024, 0.0f), right (1024, 0.0f);
    std::copy (burst.begin(), burst.end(), left.begin());
    // A scaled and inverted copy on the right shows up swapped or mixed channels.
    for (size_t i = 0; i < burst.size(); ++i)
        right[i] = -0.5f * burst[i];

    {
        // The guard's scope covers just the processing calls, since the reference convolution and
        // the test's own vectors do allocate.
        mbtest::AllocationGuard guard;
        for (int start = 0; start < 1024; start += 64)
        {
            float* ch[] { left.data() + start, right.data() + start };
            p.stage.process (ch, 2, 64, true);
        }
        EXPECT_EQ (guard.count(), 0u);
    }
    const auto want = convolve (burst, h, 1024);
    for (size_t i = 0; i < 1024; ++i)
    {
        ASSERT_NEAR (left[i], want[i], 1e-4f) << i;
        ASSERT_NEAR (right[i], -0.5f * want[i], 1e-4f) << i;
    }

    // Switched off, the block passes untouched.
    std::vector<float> dry (64, 0.25f);
    float* ch[] { dry.data(), dry.data() };
    p.stage.process (ch, 2, 64, false);
    EXPECT_EQ (dry, std::vector<float> (64, 0.25f));
}

TEST (CabIrStage, ChannelCountsOtherThanPreparedUseTheFirstChannels)
{
    const auto burst = irtest::testIr (64, 3);
    // Prepared for one channel, called with two: the second channel is left alone.
    PlayingStage mono (1);
    std::vector<float> a = burst, b (64, 0.3f);
    float* two[] { a.data(), b.data() };
    mono.stage.process (two, 2, 64, true);
    EXPECT_EQ (b, std::vector<float> (64, 0.3f));
    const auto want = convolve (burst, stagedImpulse (mono.stage), 64);
    for (size_t i = 0; i < 64; ++i)
        ASSERT_NEAR (a[i], want[i], 1e-4f);

    // Prepared for two, called with one: silence convolves as the second input.
    PlayingStage stereo (2);
    std::vector<float> c = burst;
    float* one[] { c.data() };
    mbtest::AllocationGuard guard;
    stereo.stage.process (one, 1, 64, true);
    EXPECT_EQ (guard.count(), 0u);
    // The reference from the mono stage still applies, because both stages load the same default
    // impulse.
    for (size_t i = 0; i < 64; ++i)
        ASSERT_NEAR (c[i], want[i], 1e-4f);
}

TEST (CabIrStage, NonFiniteInputIsScrubbedAndNonFiniteOutputMutes)
{
    PlayingStage p (1, 64, { 1.0f, 1.0f });
    std::vector<float> x (64, 0.0f);
    x[5] = std::numeric_limits<float>::quiet_NaN();
    x[9] = -std::numeric_limits<float>::infinity();
    float* ch[] { x.data() };
    p.stage.process (ch, 1, 64, true);
    // The bad samples become zero before the convolution, so they leave no trace in the engine's
    // history and no mute starts.
    EXPECT_EQ (x, std::vector<float> (64, 0.0f));
    EXPECT_EQ (p.stage.muteCount, 0);

    // Finite input whose convolution overflows: a silent block, then the IR length + block + 1.
    std::fill (x.begin(), x.end(), std::numeric_limits<float>::max());
    p.stage.process (ch, 1, 64, true);
    EXPECT_EQ (x, std::vector<float> (64, 0.0f));
    // The mute has to last until the overflowed samples have left the engine: 2 taps + 64 + 1
    // gives 67 samples.
    EXPECT_EQ (p.stage.muteCount, 2 + 64 + 1);

    mbtest::AllocationGuard guard;
    float mutedPeak = 0.0f;
    // The first block uses up 64 of the 67 muted samples. The 3 left over silence the whole second
    // block, so sound returns in the third.
    for (int block = 0; block < 2; ++block)
    {
        std::fill (x.begin(), x.end(), 0.5f);
        p.stage.process (ch, 1, 64, true);
        for (float s : x)
            mutedPeak = std::max (mutedPeak, std::fabs (s));
    }
    std::fill (x.begin(), x.end(), 0.5f);
    p.stage.process (ch, 1, 64, true);
    EXPECT_EQ (guard.count(), 0u);
    EXPECT_EQ (mutedPeak, 0.0f);
    EXPECT_NE (x[40], 0.0f);
    for (float s : x)
        ASSERT_TRUE (std::isfinite (s));
}

TEST (CabIrStage, UnitImpulsePassesTheInputAtEveryRate)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        CabIrStage stage;
        stage.prepareToPlay (dsp::ChainSpec::of (rate, 64, 1), true);
        stage.resetToUnit();
        std::vector<float> x (64);
        float* ch[] { x.data() };
        float worst = 0.0f;
        for (int block = 0; block < 200; ++block)
        {
            for (int i = 0; i < 64; ++i)
                x[static_cast<size_t> (i)] = 0.5f * std::sin (0.01f * static_cast<float> (block * 64 + i));
            // Processing overwrites the block, so the input is copied for the comparison.
            const auto in = x;
            stage.process (ch, 1, 64, true);
            // Block 150 starts at sample 9600, which is 100 ms even at 96000 Hz.
            if (block >= 150) // past the switch from the empty slot (50 ms)
                for (int i = 0; i < 64; ++i)
                    worst = std::max (worst, std::fabs (x[static_cast<size_t> (i)] - in[static_cast<size_t> (i)]));
        }
        EXPECT_LT (worst, 1e-6f);
        EXPECT_TRUE (stage.impulseSettled());
    }
}

TEST (CabIrStage, UnpreparedEngineOutputsSilenceInsteadOfTheDrySignal)
{
    // One rate is missing and the other is too high for the engine; neither leaves the stage
    // ready.
    for (double rate : { 0.0, 3000001.0 })
    {
        CabIrStage stage;
        stage.prepareToPlay (dsp::ChainSpec::of (rate, 64, 2), false);
        EXPECT_FALSE (stage.ready);
        if (rate == 0.0)
        {
            stage.resetToSilence();
            EXPECT_TRUE (stage.convolver.engine.isStaged()); // stays staged: nothing to commit into
            EXPECT_FALSE (stage.commitStaged());
        }
        std::vector<float> a (64, 0.5f), b (64, 0.5f);
        float* ch[] { a.data(), b.data() };
        stage.process (ch, 2, 64, true);
        EXPECT_EQ (a, std::vector<float> (64, 0.0f));
        EXPECT_EQ (b, std::vector<float> (64, 0.0f));
        // A rate of zero falls back to 48000, while the excessive rate is kept as given even
        // though the engine refused it.
        EXPECT_EQ (stage.hostRate, rate > 0 ? rate : 48000.0);
    }
}

TEST (CabIrStage, FlushDrainsTheTailThenIdlesUntilANewImpulse)
{
    PlayingStage p (2);
    auto& stage = p.stage;
    // A pending change flag would make the flush allow time for a new impulse, so it is cleared to
    // measure the plain drain.
    stage.irChanged.store (false);
    int blocks = 0;
    {
        mbtest::AllocationGuard guard;
        // The cap ends the loop if the stage never goes idle, so a failure shows up as a wrong
        // count and not as a hang.
        while (! stage.idle && blocks < 10000)
        {
            stage.flush (64);
            ++blocks;
        }
        EXPECT_EQ (guard.count(), 0u);
    }
    // 244097 samples in blocks of 64 round up to 3815 calls.
    EXPECT_EQ (blocks, (240000 + 4097 + 63) / 64); // ceil (5 s x rate) + 4097 samples
    stage.flush (64);
    EXPECT_TRUE (stage.idle);

    // A committed impulse while off switches in with crossfade + tail partition + block + 1 samples.
    setIr (stage, irtest::testIr (500, 9), 48000);
    ASSERT_TRUE (stage.irChanged.load());
    stage.flush (64);
    EXPECT_FALSE (stage.idle);
    // The count is set to 4513 and this call already takes its 64 samples off, leaving 4449. The
    // 2400 is the 50 ms crossfade at 48000 Hz.
    EXPECT_EQ (stage.flushCount, 2400 + 2048 + 64 + 1 - 64);
    // The flush consumes the flag, so the next call goes on counting down and does not start over.
    EXPECT_FALSE (stage.irChanged.load());

    // Switching on again clears the flush.
    std::vector<float> a (64), b (64);
    float* ch[] { a.data(), b.data() };
    stage.process (ch, 2, 64, true);
    EXPECT_EQ (stage.flushCount, 0);
    EXPECT_FALSE (stage.idle);
}
} // namespace
