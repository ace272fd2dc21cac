/*
 * Plays tones through a whole Chain with its EffectStages attached and checks allocations, levels,
 * fades and recovery from bad samples. A Road joins the pieces: its processor's parameter tree is
 * resolved into the chain, the effects are attached, and after prepare the play method copies a
 * mono input to two channels and runs it block by block. Tests change the sound by writing raw
 * parameter values before or between plays. One test skips the chain and hands its own SlotBlock
 * to the drive and phaser slots, and another moves parameters from a second thread during
 * playback.
 */
#include "EffectSignals.h"
#include "dsp/EffectStages.h"

#include <testkit/AllocationGuard.h>
#include <testkit/BareProcessor.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

using namespace zephyramp;
using namespace zephyramp::dsp;
using namespace fxtest;

namespace
{
/** A product of the family as the chain sees it. */
struct TestProduct
{
    const char* id;
    ChainParameters::ProductFlags flags;
    bool isBass() const noexcept { return flags.bass; }
};

// A guitar product of the family: drive, phaser, octave and compressor present, no channels.
const TestProduct guitarProduct { "TestGuitar", { false, true, true, true, true, true } };
const TestProduct bassProduct { "TestBass", { true, false, false, false, false, true } };

class FxProcessor : public mbtest::BareProcessor
{
public:
    // The layout is built before the tree exists, which is why layout is static and takes the
    // product as its argument.
    explicit FxProcessor (const TestProduct& p) : tree (*this, nullptr, "state", layout (p)) {}

    static juce::AudioProcessorValueTreeState::ParameterLayout layout (const TestProduct& p)
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        auto flag = [&l] (const char* id, bool def) { l.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, id, def)); };
        auto value = [&l] (const char* id, float lo, float hi, float def) {
            l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, id, juce::NormalisableRange<float> (lo, hi), def));
        };
        // The octave and chorus amounts start at zero and the delay and reverb start as not
        // present, so a test has to raise what it wants to hear. The guitar's drive and phaser are
        // on from the start.
        flag ("limiter_on", false);
        flag ("gate_on", false);
        value ("gate_threshold", -80.0f, -10.0f, -60.0f);
        flag ("octave_on", true);
        value ("octave", 0.0f, 1.0f, 0.0f);
        value ("octave_tone_hz", 30.0f, 2000.0f, 120.0f);
        flag ("chorus_on", true);
        value ("chorus", 0.0f, 1.0f, 0.0f);
        flag ("delay_on", true);
        flag ("delay_present", false);
        flag ("delay_sync", false);
        value ("delay_time_ms", 1.0f, 2000.0f, 350.0f);
        value ("delay_repeats", 0.0f, 100.0f, 35.0f);
        value ("delay_dark", 0.0f, 100.0f, 45.0f);
        value ("delay_mix", 0.0f, 100.0f, 0.0f);
        flag ("reverb_on", true);
        flag ("reverb_present", false);
        value ("reverb_type", 0.0f, 5.0f, 3.0f);
        value ("reverb_mix", 0.0f, 100.0f, 30.0f);
        value ("preamp_eq_lo_db", -12.0f, 12.0f, 0.0f);
        value ("preamp_eq_b1_db", -12.0f, 12.0f, 0.0f);
        value ("preamp_eq_b2_db", -12.0f, 12.0f, 0.0f);
        value ("preamp_eq_hi_db", -12.0f, 12.0f, 0.0f);
        flag ("cab_on", false);
        flag ("bass_hpf_on", false);
        flag ("bass_lpf_on", false);
        // The two products get different parameter sets. A bass tree has no phaser or drive
        // parameters, and a guitar tree has no filter, so looking up the other's ids finds
        // nothing.
        if (p.isBass())
        {
            flag ("filter_on", true);
            value ("filter", 0.0f, 1.0f, 0.0f);
        }
        else
        {
            value ("stereo_mode", 0.0f, 2.0f, 1.0f);
            value ("phaser_mix", 0.0f, 100.0f, 50.0f);
            flag ("phaser_on", true);
            value ("phaser_depth", 0.0f, 1.0f, 1.0f);
            value ("drive_gain", 0.0f, 10.0f, 5.0f);
            flag ("drive_on", true);
        }
        return l;
    }

    // Writes the plain value in the parameter's own units, such as 40 for a mix of 0 to 100, with
    // no range clamp and no listener call. The store is atomic, so another thread may call this
    // during playback. The id must exist in this product's layout, because the lookup returns null
    // for an unknown one.
    void set (const char* id, float v) { tree.getRawParameterValue (id)->store (v); }

    juce::AudioProcessorValueTreeState tree;
};

// The product is held by reference and must outlive the Road. The effects are declared after the
// chain they attach to and so are destroyed before it.
struct Road
{
    // Leaves the chain unprepared, so that a test can first set parameters or put its own amp slot
    // in place and then call prepare.
    explicit Road (const TestProduct& p, int block = 256) : product (p), processor (p), blockSize (block)
    {
        chain.resolve (processor.tree, p.flags);
        effects.attach (chain);
    }
    void prepare (double rate = 48000.0) { chain.prepare (ChainSpec::forDevice (rate, blockSize, 2, 2)); }

    /** Plays a mono input through the chain (copied to both channels); returns channel `out`. */
    std::vector<float> play (const std::vector<float>& in, int out = 0, int* allocations = nullptr)
    {
        std::vector<float> result;
        result.reserve (in.size());
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (size_t i = 0; i < in.size(); i += static_cast<size_t> (blockSize))
        {
            const int n = static_cast<int> (std::min (in.size() - i, static_cast<size_t> (blockSize)));
            // The last block can be shorter, as 9600 samples in blocks of 256 end with 128. The
            // final argument keeps the memory already held instead of allocating again.
            buffer.setSize (2, n, false, false, true);
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, in.data() + i, n);
            {
                // The guard's scope holds little more than the run call, so the growth of the
                // result and the buffer copies are not counted.
                mbtest::AllocationGuard guard;
                chain.run (buffer, nullptr);
                if (allocations != nullptr)
                    *allocations += guard.count();
            }
            result.insert (result.end(), buffer.getReadPointer (out), buffer.getReadPointer (out) + n);
        }
        return result;
    }

    const TestProduct& product;
    FxProcessor processor;
    Chain chain;
    EffectStages effects;
    int blockSize;
};
} // namespace

TEST (EffectStages, BassRoadWithEveryStageOnAllocatesNothing)
{
    for (double rate : { 48000.0, 44100.0, 96000.0, 192000.0 })
    {
        Road road (bassProduct);
        road.processor.set ("octave", 0.8f);
        road.processor.set ("filter", 0.7f);
        road.processor.set ("chorus", 0.6f);
        road.processor.set ("delay_present", 1.0f);
        road.processor.set ("delay_mix", 40.0f);
        road.processor.set ("reverb_present", 1.0f);
        road.processor.set ("preamp_eq_lo_db", 4.0f);
        road.prepare (rate);
        int allocations = 0;
        // One second of tone at every rate, since the length follows the rate.
        const auto in = sine (static_cast<int> (rate), 82.4, rate, 0.3f);
        const auto out = road.play (in, 1, &allocations);
        EXPECT_EQ (allocations, 0) << rate;
        for (float v : out)
            ASSERT_TRUE (std::isfinite (v)) << rate;
        // These checks show that the stages were really working. Without them, a count of zero
        // allocations could come from stages that were bypassed or asleep.
        EXPECT_TRUE (road.effects.delaySlot.active) << rate;
        EXPECT_TRUE (road.effects.reverbSlot.active) << rate;
        EXPECT_FALSE (road.effects.chorus.isAsleep()) << rate;
        EXPECT_FALSE (road.effects.envelope.isIdle()) << rate;
        EXPECT_TRUE (road.effects.bassOctave.isLocked()) << rate;
        EXPECT_TRUE (road.effects.ampEq.enabled (AmpEq::lowShelf)) << rate;
        EXPECT_GT (road.chain.report.mean[slotReverb].load(), 0.0f) << rate;
    }
    Road road (bassProduct);
    road.prepare();

    // No device channels: time moves on without allocating either.
    mbtest::AllocationGuard guard;
    // 4096 samples are sixteen times the prepared block of 256, so the step must cope with more
    // than one block's worth of time.
    road.chain.advanceWithoutChannels (4096, nullptr);
    EXPECT_EQ (guard.count(), 0);
}

TEST (EffectStages, BassEchoIsHighPassedAndFadesWithItsPresenceSwitch)
{
    Road road (bassProduct);
    road.processor.set ("delay_present", 1.0f);
    road.processor.set ("delay_mix", 100.0f);
    // With no repeats there is a single echo, 4800 samples after the input.
    road.processor.set ("delay_repeats", 0.0f);
    road.processor.set ("delay_dark", 0.0f);
    road.processor.set ("delay_time_ms", 100.0f);
    road.prepare();
    // The echo of a 50 Hz tone keeps only what the 300 Hz high-pass lets through; 2 kHz comes back whole.
    for (double hz : { 50.0, 2000.0 })
    {
        const auto in = sine (48000, hz, 48000.0, 0.1f);
        auto out = road.play (in);
        const int latency = road.chain.limiterLatency();
        // Shifts the output back by the limiter's latency and subtracts the dry input, which
        // leaves the echo alone. Going forward in place works because each step reads a sample
        // ahead of those already overwritten.
        for (size_t i = 0; i + static_cast<size_t> (latency) < out.size(); ++i)
            out[i] = out[i + static_cast<size_t> (latency)] - in[i];
        // The window from 24000 to 39999 starts long after the first echo at 4800. In the 2 kHz
        // pass it also misses what the delay still held from the 50 Hz tone.
        const double echoDb = db (amplitudeAt (out, hz, 48000.0, 24000, 16000) / 0.1);
        // 50 Hz lies a factor of six below the 300 Hz corner, so a second-order slope leaves about
        // (1/6)^2 = 1/36, or -31.1 dB.
        if (hz < 100.0)
            EXPECT_NEAR (echoDb, -31.0, 2.0);
        else
            EXPECT_NEAR (echoDb, 0.0, 0.5);
    }
    // Presence off: the whole echo fades out within 15 ms and the delay is reset.
    road.processor.set ("delay_present", 0.0f);
    // 768 samples are three blocks, or 16 ms, just longer than the fade of 15 ms (720 samples).
    road.play (std::vector<float> (768, 0.0f));
    EXPECT_FALSE (road.effects.delaySlot.active);
    EXPECT_TRUE (road.effects.delaySlot.woke);
    const auto after = road.play (std::vector<float> (9600, 0.0f));
    // The first samples are skipped because the limiter's delay may still hold sound from before.
    // From there on the output must be exactly zero, so no old echo may return.
    EXPECT_EQ (peak (after, static_cast<size_t> (road.chain.limiterLatency()), after.size()), 0.0f);
}

/** The amp slot of a capture that puts out one bad sample (a model that overflowed once). */
struct OneBadSampleAmp : ChainSlot
{
    explicit OneBadSampleAmp (float v) : value (v) {}
    void process (SlotBlock& b) noexcept override
    {
        // The position counts on across blocks. With blocks of 256, sample 4800 is found in the
        // block that starts at 4608, at j = 192. A position of -1 never matches and leaves the
        // signal as it was.
        for (int j = 0; j < b.numSamples; ++j)
            if (played + j == at)
                b.channels[0][j] = value;
        played += b.numSamples;
    }
    float value;
    int at = 4800, played = 0;
};

TEST (EffectStages, ABadSampleFromTheAmpDoesNotStayInTheBassEffectSlots)
{
    // The slots' high-pass on the added signal keeps no bad value: a tenth of a second after it
    // came, the tone plays at its level again, with the delay or the reverb in the strip.
    for (const char* present : { "delay_present", "reverb_present" })
        for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
        {
            SCOPED_TRACE (juce::String (present) + " " + juce::String (bad));
            std::vector<float> out[2];
            for (const bool withBad : { false, true })
            {
                Road road (bassProduct);
                road.processor.set (present, 1.0f);
                road.processor.set ("delay_mix", 40.0f);
                OneBadSampleAmp amp (bad);
                amp.at = withBad ? 4800 : -1;
                // The chain gets a plain pointer, so the amp has to live for as long as the chain
                // plays.
                road.chain.slots.amp = &amp;
                road.prepare();
                out[withBad] = road.play (sine (14400, 55.0, 48000.0, 0.25f));
            }
            // The clean run is the reference, so the level change made by the effects themselves
            // cancels out. A NaN still present in the window would carry through rms and db and
            // fail the comparison.
            EXPECT_NEAR (db (rms (out[1], 9600, 14400) / rms (out[0], 9600, 14400)), 0.0, 0.5);
        }
}

TEST (EffectStages, GuitarDriveDryPathAndPhaserOnlyWhereTheProductHasThem)
{
    Road road (guitarProduct);
    road.prepare();
    auto* driveSlot = road.chain.slots.drive;
    ASSERT_NE (driveSlot, nullptr);

    // Switched off, the drive stage is the input delayed by exactly 63 samples.
    auto in = sine (1024, 440.0, 48000.0, 0.5f);
    std::vector<float> x = in;
    float* ch[] = { x.data() };
    ChainSettings s;
    // A block filled in by hand shows the drive's output alone, without the limiter or the other
    // slots. It points to the settings, the parameters and the channel array, which must all stay
    // alive while it is used.
    SlotBlock b;
    b.channels = ch;
    b.numChannels = 1;
    b.numSamples = 256;
    b.settings = &s;
    b.params = &road.chain.params;
    b.enabled = false;
    b.ramp = { 0.0f, 0.0f, false, 0 };
    for (int k = 0; k < 4; ++k)
    {
        // b.channels points at this array, so changing its entry moves the block forward through
        // x. Four blocks of 256 cover all 1024 samples.
        ch[0] = x.data() + 256 * k;
        driveSlot->process (b);
    }
    // The delay line starts empty, so the first 63 samples are exact zeros.
    for (size_t i = 0; i < 63; ++i)
        ASSERT_EQ (x[i], 0.0f);
    // Exact equality shows that no filter or gain touches the bypassed path and that the delay
    // holds across block edges.
    for (size_t i = 63; i < x.size(); ++i)
        ASSERT_EQ (x[i], in[i - 63]) << i;

    // On: bounded, and it runs through the chain without allocating.
    road.processor.set ("drive_gain", 10.0f);
    int allocations = 0;
    // The input peaks at 2.0, twice full scale, so the bound below is really put to work.
    const auto driven = road.play (sine (9600, 110.0, 48000.0, 2.0f), 0, &allocations);
    EXPECT_EQ (allocations, 0);
    EXPECT_LE (peak (driven, 0, driven.size()), 0.8912509f);
    EXPECT_GT (peak (driven, 4800, 9600), 0.1f);

    // The whole guitar road, drive and phaser included, at 192 kHz.
    {
        Road fast (guitarProduct);
        fast.processor.set ("drive_gain", 7.0f);
        fast.processor.set ("delay_mix", 30.0f);
        fast.prepare (192000.0);
        EXPECT_EQ (fast.effects.drive[0].factor(), 2);
        int fastAllocations = 0;
        const auto out = fast.play (sine (19200, 220.0, 192000.0, 0.5f), 1, &fastAllocations);
        EXPECT_EQ (fastAllocations, 0);
        EXPECT_GT (peak (out, 9600, 19200), 0.05f);
    }

    // The phaser changes the guitar's sound; a bass product's phaser never touches the audio.
    for (const TestProduct* p : { &guitarProduct, &bassProduct })
    {
        Road r (*p);
        r.prepare();
        // The bass tree has no phaser mix, so the bass pass ends here. The bass rule is tested
        // further down by turning the guitar road's own flag.
        if (! r.chain.params.has (ChainParameters::phaserMix))
            continue;
        std::vector<float> y = sine (512, 1000.0, 48000.0, 0.5f), dry = y;
        float* yc[] = { y.data() };
        // Copying the block keeps the single channel and the settings. The parameters have to be
        // replaced, since those in b belong to the other Road.
        SlotBlock pb = b;
        pb.channels = yc;
        pb.numSamples = 512;
        pb.params = &r.chain.params;
        pb.enabled = true;
        pb.ramp = { 1.0f, 1.0f, false, 0 };
        r.chain.slots.phaser->process (pb);
        EXPECT_NE (y, dry);
        // pb.params points at these same parameters, so the next call sees the product as a bass
        // and must leave every sample alone.
        r.chain.params.product.bass = true;
        y = dry;
        r.chain.slots.phaser->process (pb);
        EXPECT_EQ (y, dry);
    }
}

TEST (EffectStagesConcurrency, ParameterMovesWhilePlaying)
{
    Road road (bassProduct, 128);
    road.processor.set ("delay_present", 1.0f);
    road.processor.set ("reverb_present", 1.0f);
    road.processor.set ("delay_mix", 30.0f);
    road.prepare();
    std::atomic<bool> stop { false };
    std::thread mover ([&] {
        // Each pass raises f by 0.01 and wraps after 0.99, so the values sweep up and then jump
        // back. The delay time runs from 20 to 515 ms, and the reverb type steps through all six
        // values from 0 to 5.
        for (int k = 0; ! stop.load(); ++k)
        {
            const float f = static_cast<float> (k % 100) / 100.0f;
            road.processor.set ("octave", f);
            road.processor.set ("filter", 1.0f - f);
            road.processor.set ("chorus", f);
            road.processor.set ("delay_time_ms", 20.0f + 500.0f * f);
            road.processor.set ("reverb_type", static_cast<float> (k % 6));
            road.processor.set ("preamp_eq_b1_db", 12.0f * f - 6.0f);
            std::this_thread::yield();
        }
    });
    const auto in = sine (128, 82.4, 48000.0, 0.3f);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (300);
    int blocks = 0;
    bool finite = true;
    // Runs for at least 300 ms and at least 50 blocks, so a slow machine still plays enough of
    // them.
    while (std::chrono::steady_clock::now() < until || blocks < 50)
    {
        const auto out = road.play (in);
        for (float v : out)
            finite = finite && std::isfinite (v);
        ++blocks;
    }
    stop.store (true);
    // The mover uses road and stop by reference, so it has to finish before they go out of scope.
    mover.join();
    EXPECT_TRUE (finite);
}
