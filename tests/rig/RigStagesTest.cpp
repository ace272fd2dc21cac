#include "RigFixtures.h"

#include "testkit/AllocationGuard.h"

#include <gtest/gtest.h>

using namespace rigtest;
using brightloom::rigplayer::BandSet;

namespace
{
constexpr int kBlock = 64;

int peakIndex (const std::vector<float>& y)
{
    return static_cast<int> (std::max_element (y.begin(), y.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); }) - y.begin());
}

std::vector<float> impulseAt (size_t n, size_t at)
{
    std::vector<float> x (n, 0.0f);
    x[at] = 1.0f;
    return x;
}
} // namespace

TEST (RigPlayer, ReportedLatencyEqualsTheMeasuredDelay)
{
    mbtest::TempDir dir;
    Harness h (44100.0, kBlock);
    h.captured.addDevice (singleCapture (dir, "id", linearCapture ({ 1.0f })));
    h.prepare();
    h.captured.select (0);
    h.settle();
    const int latency = h.amp.modelLatency();
    EXPECT_EQ (latency, brightloom::nam::NamStage::rateMatch (44100.0, 48000.0).latency);
    ASSERT_GT (latency, 0);

    const size_t at = 1000;
    auto y = h.play (impulseAt (kBlock * 60, at));
    EXPECT_EQ (peakIndex (y), static_cast<int> (at) + latency);

    // The clean blend's dry path lines up with the models: all dry, full band.
    h.captured.setDryAmount (1.0f);
    h.captured.setCrossoverHz (20000.0f);
    h.settle (60);
    y = h.play (impulseAt (kBlock * 60, at));
    EXPECT_EQ (peakIndex (y), static_cast<int> (at) + latency);
    EXPECT_NEAR (y[at + static_cast<size_t> (latency)], 1.0f, 1e-3f);

    // With the amp off the bypass wire delays by the same amount.
    y = h.play (impulseAt (kBlock * 60, at), false);
    EXPECT_EQ (peakIndex (y), static_cast<int> (at) + latency);
    EXPECT_EQ (y[at + static_cast<size_t> (latency)], 1.0f);
}

TEST (RigPlayer, ANewHostRateKeepsThePlayingCaptureAndRetimesIt)
{
    // "a" is captured 48 samples (1 ms at its 48 kHz) ahead of "b": playing "a", the player delays
    // it by 1 ms to line it up with "b".
    mbtest::TempDir dir;
    RigSpec::ChainEntry e;
    e.capture.controls.push_back (control ("Voice", { "a", "b" }, RigSpec::Role::channel));
    e.capture.files = { file ("a.nam", { { "Voice", "a" } }), file ("b.nam", { { "Voice", "b" } }) };
    e.capture.files[0].inputLagSamples = 0;
    e.capture.files[1].inputLagSamples = 48;
    Harness h (48000.0, kBlock);
    h.captured.addDevice (rigFolder (dir, "lagged", { { "a.nam", gainCapture (1.0f) }, { "b.nam", gainCapture (1.0f) } }, e));
    h.prepare();
    h.captured.select (0);
    h.settle();
    const int installs = h.captured.installs();
    ASSERT_GT (installs, 0);
    ASSERT_EQ (h.amp.modelLatency(), 0);
    const size_t at = 1000;
    auto y = h.play (impulseAt (kBlock * 60, at));
    ASSERT_EQ (peakIndex (y), static_cast<int> (at) + 48);

    // At 44.1 kHz the stages resample and the slots keep their model: they play on at once with the
    // new latency and the 1 ms at the new rate, without loading anything.
    zephyramp::dsp::ChainSpec spec;
    spec.sampleRate = 44100.0;
    spec.maxBlock = kBlock;
    spec.bassChannels = 1;
    h.amp.prepare (spec);
    const int latency = h.amp.modelLatency();
    EXPECT_EQ (latency, brightloom::nam::NamStage::rateMatch (44100.0, 48000.0).latency);
    ASSERT_GT (latency, 0);
    // An impulse right after the prepare sounds as one 4410 samples later (a whole number of the
    // resampler's periods), where no lag glide could still run.
    const size_t early = 100, later = early + 4410;
    auto x = impulseAt (kBlock * 80, early);
    x[later] = 1.0f;
    y = h.play (x);
    EXPECT_EQ (peakIndex (y), static_cast<int> (early) + latency + 44);
    EXPECT_LT (maxAbsDiff (std::vector<float> (y.begin() + early, y.begin() + later),
                           std::vector<float> (y.begin() + later, y.end()), 0, 400),
               1e-6f);
    const auto tone = h.play (sine (kBlock * 100, 220.0, 0.5, 44100.0));
    EXPECT_NEAR (*std::max_element (tone.end() - 2000, tone.end()), 0.5f, 2e-3f);
    EXPECT_EQ (h.captured.installs(), installs);
    EXPECT_FALSE (h.captured.player().loadInFlight());
    EXPECT_EQ (h.captured.stageModel (0), "a.nam");
}

TEST (RigPlayer, MissingOrBrokenCapturesEndSilentWithoutRetrying)
{
    mbtest::TempDir dir;
    for (const char* text : { "", "not a model", "{\"architecture\":\"Linear\"}" })
    {
        Harness h (48000.0, kBlock);
        RigSpec::ChainEntry e;
        e.capture.files.push_back (file ("a.nam"));
        Pack p = std::string (text).empty() ? rigFolder (dir, "missing", {}, e) : rigFolder (dir, "broken", { { "a.nam", text } }, e);
        h.captured.addDevice (p);
        h.prepare();
        h.captured.select (0);
        const auto y = h.play (sine (kBlock * 200, 220.0));
        for (float v : y)
            ASSERT_EQ (v, 0.0f) << text;
        auto& player = h.captured.player();
        EXPECT_FALSE (player.loadInFlight());
        EXPECT_TRUE (h.captured.stageModel (0).empty() && h.captured.stageModel (1).empty());
        // The capture was refused once; it is not asked for again.
        EXPECT_EQ (player.refusedModels(), 1);
        EXPECT_FALSE (player.takeLoadJob().has_value());
    }
}

TEST (RigPlayer, AMissingDeviceMutesUntilTheNextDeviceLands)
{
    mbtest::TempDir dir;
    Harness h (48000.0, kBlock);
    h.captured.addDevice (singleCapture (dir, "id", gainCapture (1.0f)));
    h.captured.addDevice (singleCapture (dir, "half", gainCapture (0.5f)));
    h.prepare();
    h.captured.select (0);
    h.settle();

    const auto silentAfterMissing = [&] {
        h.captured.markMissing ("Gone", 0);
        EXPECT_TRUE (h.captured.muted());
        EXPECT_FALSE (h.captured.player().active());
        const auto y = h.play (sine (kBlock * 50, 220.0));
        for (size_t i = kBlock; i < y.size(); ++i)
            ASSERT_EQ (y[i], 0.0f);
        h.captured.clearMissing();
    };
    silentAfterMissing();
    h.captured.select (1);
    EXPECT_TRUE (h.captured.muted()); // until the first model of the new device is installed
    h.settle();
    EXPECT_FALSE (h.captured.muted());
    const auto x = sine (kBlock * 40, 220.0);
    auto y = h.play (x);
    EXPECT_LT (maxAbsDiff (y, shifted (x, 0, 0.5f), 0, y.size()), 1e-5f);

    // A device read before builds from its bytes: it plays again after its first install.
    silentAfterMissing();
    h.captured.select (0);
    h.settle (200);
    EXPECT_FALSE (h.captured.muted());
    y = h.play (x);
    EXPECT_LT (maxAbsDiff (y, x, 0, y.size()), 1e-5f);
}

TEST (RigPlayer, CleanBlendAlignsAnInvertedCaptureAndCutFiltersShapeTheEntry)
{
    mbtest::TempDir dir;
    // A polarity -1 capture whose stored fit says so: half dry, full band, gives -x, not silence.
    RigSpec::ChainEntry e;
    auto f = file ("a.nam");
    f.match = RigSpec::StoredMatch { 0, -1, {} };
    e.capture.files.push_back (f);
    Harness h (48000.0, kBlock);
    h.captured.addDevice (rigFolder (dir, "inv", { { "a.nam", gainCapture (-1.0f) } }, e));
    h.prepare();
    h.captured.select (0);
    h.settle();
    h.captured.setDryAmount (0.5f);
    h.captured.setCrossoverHz (20000.0f);
    h.settle (40);
    auto x = sine (kBlock * 40, 220.0);
    auto y = h.play (x);
    EXPECT_LT (maxAbsDiff (y, shifted (x, 0, -1.0f), 0, y.size()), 1e-4f);

    // The entry's pre high-pass removes DC; its output trim applies after it.
    RigSpec::ChainEntry cut;
    cut.capture.files.push_back (file ("a.nam"));
    cut.highPass = { 100.0, 24, "pre" };
    cut.outputDb = -6.0;
    Harness c (48000.0, kBlock);
    c.captured.addDevice (rigFolder (dir, "cut", { { "a.nam", gainCapture (1.0f) } }, cut));
    c.prepare();
    c.captured.select (0);
    c.settle();
    std::vector<float> dc (kBlock * 400, 0.5f);
    y = c.play (dc);
    EXPECT_LT (std::abs (y.back()), 1e-4f);
    x = sine (kBlock * 100, 1000.0);
    y = c.play (x);
    EXPECT_NEAR (*std::max_element (y.end() - 1000, y.end()), 0.5f * 0.501187f, 2e-3f);
}

// The user's clean blend taken away under a held low note (as a switch to the CLEAN channel does):
// the crossover swept down through the note and swung its level by several dB. The level moves
// only from the blend's to the amp's, and the blend lets go once the signal is quiet.
TEST (RigPlayer, CleanBlendLeavesAHeldLowNoteSmoothly)
{
    mbtest::TempDir dir;
    for (const double hz : { 30.87, 55.0, 98.0 })
    {
        SCOPED_TRACE (hz);
        Harness h (48000.0, kBlock);
        h.captured.addDevice (singleCapture (dir, "half", gainCapture (0.5f)));
        h.prepare();
        h.captured.select (0);
        h.settle();
        h.captured.setDryAmount (0.5f);
        h.captured.setCrossoverHz (150.0f);
        h.settle (40);

        // Amplitude at the note over one period from each 10 ms step, in dB.
        const auto amplitudeDb = [hz] (const std::vector<float>& y, size_t from) {
            const auto period = static_cast<size_t> (std::lround (48000.0 / hz));
            double re = 0.0, im = 0.0;
            for (size_t i = from; i < from + period; ++i)
            {
                const double phase = 2.0 * juce::MathConstants<double>::pi * hz * static_cast<double> (i) / 48000.0;
                re += y[i] * std::cos (phase);
                im += y[i] * std::sin (phase);
            }
            return 20.0 * std::log10 (2.0 / static_cast<double> (period) * std::hypot (re, im));
        };
        const int before = kBlock * 300, after = kBlock * 600;
        const auto x = sine (before + after, hz, 0.5);
        auto y = h.play ({ x.begin(), x.begin() + before });
        h.captured.setDryAmount (0.0f);
        const auto rest = h.play ({ x.begin() + before, x.end() });
        y.insert (y.end(), rest.begin(), rest.end());

        const double blended = amplitudeDb (y, static_cast<size_t> (before) - 2000);
        const double plain = 20.0 * std::log10 (0.25);
        const double lo = std::min (blended, plain) - 0.5, hi = std::max (blended, plain) + 0.5;
        for (size_t at = static_cast<size_t> (before); at + 2000 < y.size(); at += 480)
        {
            const double level = amplitudeDb (y, at);
            EXPECT_GE (level, lo) << "at " << at - static_cast<size_t> (before);
            EXPECT_LE (level, hi) << "at " << at - static_cast<size_t> (before);
        }
        EXPECT_NEAR (amplitudeDb (y, y.size() - 2000), plain, 0.1);

        // After a rest the next note plays the amp alone, as before the blend was on.
        h.play (std::vector<float> (kBlock * 100, 0.0f));
        const auto next = sine (kBlock * 100, hz, 0.5);
        auto amp = next;
        for (auto& s : amp)
            s *= 0.5f;
        // A crossover still held in place leaves its all-pass sum, 0.15 to 0.4 off the amp alone.
        EXPECT_LT (maxAbsDiff (h.play (next), amp, 0, amp.size()), 1e-3f);
    }
}

TEST (RigPlayer, PublishedBandSetsGlideInAndShrinkAtOnce)
{
    mbtest::TempDir dir;
    Harness h (48000.0, kBlock);
    h.captured.addDevice (singleCapture (dir, "id", gainCapture (1.0f)));
    h.prepare();
    h.captured.select (0);
    h.settle();

    BandSet set;
    set.count = 2;
    set.sections[0].b0 = 2.0; // a plain gain section
    set.sections[1].b0 = 1.0;
    h.captured.player().publishBands (1, set);
    set.sections[0].b0 = 0.5; // published twice before the audio side looks: the newer one plays
    h.captured.player().publishBands (1, set);
    auto x = sine (kBlock * 40, 220.0);
    auto y = h.play (x);
    EXPECT_LT (maxAbsDiff (y, [&] { auto v = x; for (auto& s : v) s *= 0.5f; return v; }(), 0, y.size()), 1e-5f);

    set.count = 1;
    set.sections[0].b0 = 1.5;
    h.captured.player().publishBands (1, set);
    y = h.play (x);
    // The kept section glides from 0.5 toward 1.5 over at least fs / 750 samples.
    EXPECT_LT (std::abs (y[10]) , std::abs (1.5f * x[10]) - 1e-3f);
    EXPECT_LT (maxAbsDiff (y, [&] { auto v = x; for (auto& s : v) s *= 1.5f; return v; }(), 2048, y.size()), 1e-5f);
}

TEST (RigPlayer, AudioBlocksAllocateNothing)
{
    mbtest::TempDir dir;
    Harness h (44100.0, kBlock, 2);
    RigSpec::ChainEntry e;
    e.capture.controls.push_back (control ("Voice", { "a", "b" }, RigSpec::Role::channel));
    e.capture.files = { file ("a.nam", { { "Voice", "a" } }), file ("b.nam", { { "Voice", "b" } }) };
    e.highPass = { 40.0, 12, "pre" };
    e.lowPass = { 8000.0, 12, "post" };
    h.captured.addDevice (rigFolder (dir, "two", { { "a.nam", linearCapture ({ 0.5f, 0.25f }) }, { "b.nam", gainCapture (0.8f) } }, e));
    // A second device kept built, with a swept gain control the audio side follows itself.
    RigSpec::ChainEntry swept;
    swept.capture.controls.push_back (control ("Gain", { "0", "5", "10" }, RigSpec::Role::gain, 10));
    swept.capture.files = { file ("g0.nam", { { "Gain", "0" } }), file ("g5.nam", { { "Gain", "5" } }), file ("g10.nam", { { "Gain", "10" } }) };
    h.captured.addDevice (rigFolder (dir, "swept", { { "g0.nam", gainCapture (0.2f) }, { "g5.nam", gainCapture (0.5f) }, { "g10.nam", gainCapture (0.9f) } }, swept));
    std::atomic<float> gain { 5.0f }, blend { 0.7f };
    auto& controls = h.captured.controls();
    controls.gain = &gain;
    controls.blendWet = &blend;
    h.captured.useControls();
    h.prepare();
    h.captured.keepBuilt ({ 0, 1 });
    h.captured.select (0);
    h.captured.setDryAmount (0.3f);
    h.captured.setCrossoverHz (150.0f);
    h.settle();
    BandSet set;
    set.count = 3;
    set.sections[0] = { 0.9, 0.1, 0.0, -0.2, 0.0 };
    h.captured.player().publishBands (0, set);
    h.captured.player().chooseOption ("Voice", "b");

    std::vector<float> left = sine (kBlock, 110.0), right = sine (kBlock, 90.0);
    float* ch[2] { left.data(), right.data() };
    for (int i = 0; i < 450; ++i)
    {
        h.sync(); // message side between blocks, outside the guard
        if (i % 300 == 20) // while the amp is on, long enough for the switch to cross over
            h.captured.select (h.captured.selected() == 0 ? 1 : 0);
        if (i < 380)
            gain.store (static_cast<float> (i % 11));
        blend.store (i % 2 == 0 ? 0.7f : 1.0f);
        if (i == 380) // the last blocks silent, the knob still: the settled captures are held
        {
            std::fill (left.begin(), left.end(), 0.0f);
            std::fill (right.begin(), right.end(), 0.0f);
        }
        zephyramp::dsp::SlotBlock b;
        b.channels = ch;
        b.numChannels = 2;
        b.numSamples = kBlock;
        b.enabled = (i / 150) % 2 == 0;
        b.ramp = { 1.0f, 0.5f, (i % 50) == 0, kBlock };
        mbtest::AllocationGuard guard;
        h.amp.process (b);
        h.amp.finish (b);
        ASSERT_EQ (guard.count(), 0u) << "block " << i;
    }
    EXPECT_EQ (h.captured.mixer().heardDeck(), h.captured.currentDeck());
    EXPECT_EQ (h.captured.player().audio().modelRuns(), 0) << "the silence holds the settled captures";
}

TEST (RigPlayer, AmpSwitchCrossfadesAgainstTheDryCopy)
{
    mbtest::TempDir dir;
    Harness h (48000.0, kBlock);
    h.captured.addDevice (singleCapture (dir, "half", gainCapture (0.5f)));
    h.prepare();
    h.captured.select (0);
    h.settle();

    auto x = sine (kBlock, 220.0);
    auto y = x;
    float* ch[1] { y.data() };
    zephyramp::dsp::SlotBlock b;
    b.channels = ch;
    b.numChannels = 1;
    b.numSamples = kBlock;
    b.enabled = false;
    b.ramp = { 1.0f, 0.0f, true, kBlock }; // switching off over this block
    h.amp.process (b);
    h.amp.finish (b);
    for (int k = 0; k < kBlock; ++k)
    {
        const float w = 1.0f - static_cast<float> (k) / kBlock;
        ASSERT_NEAR (y[static_cast<size_t> (k)], x[static_cast<size_t> (k)] + (0.5f * x[static_cast<size_t> (k)] - x[static_cast<size_t> (k)]) * w, 1e-6f) << k;
    }
    // Off afterwards: the input passes unchanged (no model latency at the host rate).
    y = h.play (x, false);
    EXPECT_EQ (y, x);
}
