#include "dsp/NoiseGate.h"

#include <testkit/AllocationGuard.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace zephyramp::dsp;

namespace
{
constexpr double fs = 48000.0;
const float floorGain = std::pow (10.0f, -90.0f / 20.0f);

float dbToGain (float db) { return std::pow (10.0f, db / 20.0f); }

// A 1 kHz tone whose amplitude follows `levels` (dB, one entry per `segment` samples; -200 = silence).
std::vector<float> toneBursts (std::initializer_list<float> levels, int segment)
{
    std::vector<float> v;
    for (float db : levels)
        for (int i = 0; i < segment; ++i)
        {
            const auto n = static_cast<double> (v.size());
            v.push_back (db <= -200.0f ? 0.0f : dbToGain (db) * static_cast<float> (std::sin (6.283185307179586 * 1000.0 * n / fs)));
        }
    return v;
}

// Runs the gate over the signal in blocks and returns the concatenated gain curve.
std::vector<float> gateCurve (NoiseGate& gate, const std::vector<float>& in, float thresholdDb, bool enabled = true, int block = 256)
{
    std::vector<float> curve;
    for (int i = 0; i < static_cast<int> (in.size()); i += block)
    {
        const int n = std::min (block, static_cast<int> (in.size()) - i);
        const float* ch[] = { in.data() + i };
        gate.process (ch, 1, n, enabled, thresholdDb);
        EXPECT_EQ (gate.gainSamples(), n);
        curve.insert (curve.end(), gate.gains(), gate.gains() + n);
    }
    return curve;
}

int firstIndex (const std::vector<float>& v, int from, auto pred)
{
    for (int i = from; i < static_cast<int> (v.size()); ++i)
        if (pred (v[static_cast<size_t> (i)]))
            return i;
    return -1;
}
} // namespace

TEST (NoiseGate, ToneBurstOpensHoldsAndClosesOnTime)
{
    for (int decay = 0; decay < 2; ++decay)
    {
        NoiseGate gate;
        gate.prepare (ChainSpec::of (fs, 512, 2), 1.0f);
        NoiseGate::Settings s;
        s.closeMs = NoiseGate::closeTimesMs[decay];
        gate.configure (s);

        // 100 ms silence, 100 ms at -20 dB, then silence: threshold -40 dB.
        const auto in = toneBursts ({ -200.0f, -20.0f, -200.0f, -200.0f, -200.0f }, 4800);
        const auto curve = gateCurve (gate, in, -40.0f);

        EXPECT_NEAR (curve[4799], floorGain, 1e-6f) << "closed on silence";
        const int opening = firstIndex (curve, 4800, [] (float g) { return g > 1e-4f; });
        const int fullyOpen = firstIndex (curve, 4800, [] (float g) { return g == 1.0f; });
        EXPECT_GE (opening, 4800);
        EXPECT_LT (opening, 4800 + 48) << "opens within 1 ms of the burst";
        EXPECT_LE (fullyOpen - opening, 14) << "floor to 1 in 15 samples (0.3 ms)";

        // After the burst: the envelope releases (20 ms) below the close threshold (-46 dB), the
        // hold runs 1920 samples, then the gain falls to the floor in the close time.
        const int closing = firstIndex (curve, 9600, [] (float g) { return g < 1.0f; });
        const int closed = firstIndex (curve, 9600, [] (float g) { return g < floorGain * 1.01f; });
        const float envelopeDrop = 960.0f * std::log (dbToGain (-20.0f) / dbToGain (-46.0f)); // samples
        EXPECT_NEAR (closing - 9600, envelopeDrop + 1920.0f, 100.0f);
        EXPECT_NEAR (closed - closing, decay == 0 ? 4800 : 1680, 10);
    }
}

TEST (NoiseGate, HysteresisKeepsEitherStateBetweenTheThresholds)
{
    // -43 dB lies between the open threshold (-40) and the close threshold (-46).
    NoiseGate closedGate;
    closedGate.prepare (ChainSpec::of (fs, 512, 2), 1.0f);
    const auto between = toneBursts ({ -43.0f, -43.0f, -43.0f, -43.0f }, 4800);
    const auto c1 = gateCurve (closedGate, between, -40.0f);
    EXPECT_FALSE (closedGate.isOpen());
    EXPECT_NEAR (c1.back(), floorGain, 1e-6f);

    NoiseGate openGate;
    openGate.prepare (ChainSpec::of (fs, 512, 2), 1.0f);
    const auto openedThenBetween = toneBursts ({ -20.0f, -43.0f, -43.0f, -43.0f, -43.0f, -43.0f }, 4800);
    const auto c2 = gateCurve (openGate, openedThenBetween, -40.0f);
    EXPECT_TRUE (openGate.isOpen());
    for (size_t i = 4800; i < c2.size(); ++i)
        ASSERT_EQ (c2[i], 1.0f) << i;
}

TEST (NoiseGate, SwitchingOffFadesOutWhileTheDetectorKeepsRunning)
{
    NoiseGate gate;
    gate.prepare (ChainSpec::of (fs, 2400, 1), 1.0f);
    const auto silence = toneBursts ({ -200.0f }, 2400);
    gateCurve (gate, silence, -40.0f);
    const auto curve = gateCurve (gate, toneBursts ({ -200.0f }, 2400), -40.0f, false, 2400);
    // 25 ms fade: from the floor back to unity over 1200 samples.
    EXPECT_LT (curve[600], 0.6f);
    EXPECT_GT (curve[600], 0.4f);
    EXPECT_NEAR (curve[1199], 1.0f, 1e-5f);
    EXPECT_EQ (curve[1210], 1.0f);
    EXPECT_EQ (gate.fadeValue(), 0.0f);

    // Off, a burst still opens the state machine.
    gateCurve (gate, toneBursts ({ -10.0f }, 960), -40.0f, false);
    EXPECT_TRUE (gate.isOpen());
}

TEST (NoiseGate, FaultyInputsAndSizes)
{
    NoiseGate gate;
    gate.prepare (ChainSpec::of (fs, 256, 2), 1.0f);

    // NaN threshold means -50 dB: -45 dB opens it, which -40 dB would not.
    const auto tone = toneBursts ({ -45.0f }, 256);
    gateCurve (gate, tone, std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE (gate.isOpen());

    // Non-finite and huge samples never poison the detector.
    std::vector<float> bad (256, 0.0f);
    bad[3] = std::numeric_limits<float>::quiet_NaN();
    bad[4] = std::numeric_limits<float>::infinity();
    bad[5] = 1e30f;
    gateCurve (gate, bad, -40.0f);
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE (std::isfinite (gate.gains()[i]));

    // Too long a block, too many channels: no curve.
    std::vector<float> longBlock (512, 0.1f);
    const float* ch[] = { longBlock.data(), longBlock.data(), longBlock.data() };
    gate.process (ch, 1, 512, true, -40.0f);
    EXPECT_EQ (gate.gainSamples(), 0);
    gate.process (ch, 3, 128, true, -40.0f);
    EXPECT_EQ (gate.gainSamples(), 0);

    NoiseGate unprepared;
    unprepared.process (ch, 1, 16, true, -40.0f);
    EXPECT_EQ (unprepared.gainSamples(), 0);
}

TEST (NoiseGate, SilentAdvanceClosesLikeSilenceWithoutAllocating)
{
    NoiseGate a, b;
    a.prepare (ChainSpec::of (fs, 512, 2), 1.0f);
    b.prepare (ChainSpec::of (fs, 512, 2), 1.0f);
    const auto burst = toneBursts ({ -20.0f }, 512);
    gateCurve (a, burst, -40.0f);
    gateCurve (b, burst, -40.0f);

    std::vector<float> zeros (512, 0.0f);
    mbtest::AllocationGuard guard;
    for (int i = 0; i < 40; ++i)
    {
        const float* ch[] = { zeros.data() };
        a.process (ch, 1, 512, true, -40.0f);
        b.process (nullptr, 0, 512, true, -40.0f); // no channels: silent advance
    }
    EXPECT_EQ (guard.count(), 0u);
    EXPECT_FALSE (b.isOpen());
    EXPECT_EQ (b.publishedGain(), floorGain);
    EXPECT_EQ (a.publishedGain(), b.publishedGain());
}
