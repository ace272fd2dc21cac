/*
 * Checks a reverb's tail length, its decay to zero, reset, predelay, limits and input switch by
 * listening to its output. A test takes a configured reverb from prepared, sends it an impulse
 * through impulseResponse and measures the returned wet signal. The reverb keeps its tail between
 * calls, so a second response from the same object also holds what still rings from the first.
 */
#include "EffectSignals.h"
#include "dsp/Reverb.h"

#include <testkit/AllocationGuard.h>

#include <gtest/gtest.h>

using namespace zephyramp::dsp;
using namespace fxtest;

namespace
{
// Runs at 48 kHz with blocks of up to 512 samples, full mix and a 120 Hz high-pass. prepare comes
// before configure.
Reverb prepared (int type, float decay = 1.0f, float predelay = 0.0f, int channels = 2)
{
    Reverb r;
    EXPECT_TRUE (r.prepare (ChainSpec::of (48000.0, 512, channels)));
    r.configure (type, 100.0f, decay, predelay, 120.0f);
    return r;
}

/** Wet response of channel 0 to an impulse, over n samples. */
std::vector<float> impulseResponse (Reverb& r, int n, int channels = 2)
{
    std::vector<float> l (static_cast<size_t> (n), 0.0f), rr = l;
    l[0] = rr[0] = 0.5f;
    // 12000 samples make 23 full blocks and a last one of 224, so no call exceeds the prepared
    // block size.
    for (int i = 0; i < n; i += 512)
    {
        float* p[] = { l.data() + i, rr.data() + i };
        r.process (p, channels, std::min (512, n - i), true);
    }
    // The dry impulse passes at full level even at mix 100, so taking its 0.5 away leaves the wet
    // part alone.
    l[0] -= 0.5f;
    return l;
}

/** Seconds until the 50 ms RMS falls 60 dB below its loudest. */
double measuredDecay (const std::vector<float>& x)
{
    const size_t w = 2400;
    double loudest = 0.0;
    std::vector<double> env;
    for (size_t i = 0; i + w <= x.size(); i += w)
    {
        env.push_back (rms (x, i, i + w));
        loudest = std::max (loudest, env.back());
    }
    // Walks back from the end to the last window above a thousandth of the loudest, which is 60 dB
    // down, and returns that window's end: k = 9 gives 10 * 2400 / 48000 = 0.5 s. A silent signal
    // has no such window and gives 0.
    for (size_t k = env.size(); k-- > 0;)
        if (env[k] > loudest * 1e-3)
            return static_cast<double> ((k + 1) * w) / 48000.0;
    return 0.0;
}
} // namespace

TEST (Reverb, TailLengthPerType)
{
    struct Case { int type; float decay; float tail; };
    for (const auto& c : { Case { 3, 1.0f, 1.852f }, Case { 2, 2.0f, 9.943f }, Case { 0, 0.5f, 0.800f }, Case { 4, 0.5f, 0.800f } })
    {
        auto r = prepared (c.type, c.decay);
        EXPECT_NEAR (r.tailSeconds(), c.tail, 0.002) << c.type;
    }
    // 100 ms of predelay add 0.1 s to the 1.852 s of the same type above.
    EXPECT_NEAR (prepared (3, 1.0f, 100.0f).tailSeconds(), 1.952f, 0.002);

    // The measured decays follow the estimates and the order of the types.
    double previous = 0.0;
    // Ordered from the shortest tail to the longest, since each measured decay must exceed the one
    // before it.
    for (int type : { 0, 4, 1, 3, 5, 2 })
    {
        auto r = prepared (type);
        const double t = measuredDecay (impulseResponse (r, 6 * 48000));
        EXPECT_LE (t, r.tailSeconds() * 1.1) << type;
        EXPECT_GE (t, r.tailSeconds() * 0.4) << type;
        EXPECT_GT (t, previous) << type;
        previous = t;
    }
}

TEST (Reverb, SilenceDecaysToExactZeroWithoutDenormals)
{
    auto r = prepared (2, 2.0f);
    auto tail = impulseResponse (r, 40 * 48000); // runs with denormals enabled: the flushes must do the work
    EXPECT_EQ (peak (tail, tail.size() - 48000, tail.size()), 0.0f);
    // Keeps the zero check above from passing on a reverb that made no sound at all.
    EXPECT_GT (peak (tail, 0, 48000), 0.0f);
}

TEST (Reverb, ResetSoundsLikeANewReverbWithoutClearingItsLines)
{
    for (int type : { 3, 5 })
    {
        auto used = prepared (type, 1.0f, 40.0f);
        auto fresh = prepared (type, 1.0f, 40.0f);
        // 48128 is 94 * 512, so the fixed block size below reads no sample past the end. The two
        // channels get different tones, which leaves both sides of the used reverb ringing before
        // the reset.
        auto noise = sine (48128, 311.0);
        std::vector<float> other = sine (48128, 187.0);
        for (size_t i = 0; i < noise.size(); i += 512)
        {
            float* p[] = { noise.data() + i, other.data() + i };
            used.process (p, 2, 512, true);
        }
        {
            mbtest::AllocationGuard guard;
            used.reset();
            EXPECT_EQ (guard.count(), 0);
        }
        EXPECT_EQ (impulseResponse (used, 12000), impulseResponse (fresh, 12000)) << type;
    }
}

TEST (Reverb, PredelayMixAndHighPassLimits)
{
    auto plain = prepared (1);
    auto late = prepared (1, 1.0f, 100.0f);
    // 100 ms are 4800 samples at 48 kHz; the ring is 8 samples longer than that.
    EXPECT_EQ (late.predelayRingLength(), 4808);
    const auto a = impulseResponse (plain, 12000), b = impulseResponse (late, 12000);
    for (size_t i = 0; i < 4800; ++i)
        ASSERT_EQ (b[i], 0.0f) << i;
    for (size_t i = 0; i + 4800 < b.size(); ++i)
        ASSERT_NEAR (b[i + 4800], a[i], 1e-6f) << i;

    Reverb r = prepared (1);
    // A mix of 250 is held at full mix, while a corner of 0 is kept as given. The second configure
    // shows that mix 0 adds nothing to the dry signal.
    r.configure (1, 250.0f, 1.0f, 0.0f, 0.0f);
    EXPECT_EQ (r.mixValue(), 1.0f);
    EXPECT_EQ (r.hpfCorner(), 0.0f);
    r.configure (1, 0.0f, 1.0f, 0.0f, 30000.0f);
    EXPECT_EQ (r.hpfCorner(), 30000.0f);
    const auto silent = impulseResponse (r, 4800);
    EXPECT_EQ (peak (silent, 0, silent.size()), 0.0f);
    EXPECT_EQ (prepared (5).modulationRingLength(), 968);
    EXPECT_EQ (prepared (1).combLength (0, 7), 1760);
    EXPECT_EQ (prepared (1).combLength (1, 0), 1239);
}

TEST (Reverb, InputSwitchNaNAndDroppedChannels)
{
    // Input off: the tail still rings, nothing new enters after the 5 ms fade.
    auto r = prepared (3);
    impulseResponse (r, 4800);
    std::vector<float> l (48000, 0.0f), rr = l;
    for (size_t i = 0; i < l.size(); i += 512)
    {
        // Each block starts with a new impulse although the input is closed. If these still
        // entered after the fade, the late peak could not fall below a tenth of the early one.
        l[i] = rr[i] = 0.5f;
        float* p[] = { l.data() + i, rr.data() + i };
        r.process (p, 2, static_cast<int> (std::min<size_t> (512, l.size() - i)), false);
        l[i] -= 0.5f;
    }
    EXPECT_GT (peak (l, 0, 4800), 1e-3f);
    EXPECT_LT (peak (l, 36000, 48000), peak (l, 0, 4800) * 0.1f);

    // A NaN sample keeps its NaN, enters the network as 0 and spoils nothing else.
    auto n = prepared (3);
    auto in = sine (4096, 440.0);
    in[1000] = std::nanf ("");
    std::vector<float> x = in, y = sine (4096, 440.0);
    int allocations = 0;
    for (size_t i = 0; i < x.size(); i += 512)
    {
        float* p[] = { x.data() + i, y.data() + i };
        mbtest::AllocationGuard guard;
        n.process (p, 2, 512, true);
        // Read inside the loop because each block has its own guard, which ends with the block.
        allocations += guard.count();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_TRUE (std::isnan (x[1000]));
    for (size_t i = 0; i < x.size(); ++i)
    {
        if (i != 1000)
        {
            ASSERT_TRUE (std::isfinite (x[i])) << i;
        }
    }
    EXPECT_GT (peak (x, 2000, 4096), 0.5f);

    // One channel after two clears the right channel: with the full width of Plate nothing crosses
    // over, so once the input is closed the right channel stays exactly silent while the left rings.
    auto s = prepared (3);
    impulseResponse (s, 24000);
    std::vector<float> mono (512, 0.0f);
    float* pm[] = { mono.data() };
    s.process (pm, 1, 512, false);
    std::vector<float> zl (24000, 0.0f), zr = zl;
    // The buffers hold zeros and the input is closed, so whatever appears in them comes from the
    // tail already in the network.
    for (size_t i = 0; i < zl.size(); i += 512)
    {
        float* p[] = { zl.data() + i, zr.data() + i };
        s.process (p, 2, static_cast<int> (std::min<size_t> (512, zl.size() - i)), false);
    }
    EXPECT_GT (peak (zl, 0, 4800), 1e-4f);
    EXPECT_EQ (peak (zr, 0, zr.size()), 0.0f);
}
