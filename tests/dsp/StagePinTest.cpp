// Bit pins: every stage and kernel of the chain runs a fixed input and its output is hashed bit for
// bit. The stored hashes are the outputs these stages gave when they were written; a change of any
// single bit of any sample fails the pin. The inputs sweep the stages through their switches, fades,
// glides and channel counts so that every arithmetic path of a stage is hashed.

#include "dsp/AlignDelay.h"
#include "dsp/AmpEq.h"
#include "dsp/BypassAndMeters.h"
#include "dsp/CabIrStage.h"
#include "dsp/Chain.h"
#include "dsp/Chorus.h"
#include "dsp/Compressor.h"
#include "dsp/DryAlignment.h"
#include "dsp/EffectStages.h"
#include "dsp/FilterKit.h"
#include "dsp/InputMixer.h"
#include "dsp/Limiter.h"
#include "dsp/Octave.h"
#include "dsp/Reverb.h"
#include "dsp/TempoDelay.h"

#include <testkit/BareProcessor.h>
#include <testkit/BitHash.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using namespace zephyramp;
using namespace zephyramp::dsp;
using mbtest::bassLine;
using mbtest::BitHash;
using mbtest::inBlocks;
using mbtest::pinBlockCycle;

TEST (StagePins, CutPairGlidesAndFades)
{
    CutPair cut;
    cut.prepare (ChainSpec::of (48000.0, 512, 2));
    auto a = bassLine (48000, 1), b = bassLine (48000, 2);
    BitHash h;
    inBlocks (48000, [&] (int at, int n, int k) {
        float* ch[] = { a.data() + at, b.data() + at };
        // The high-pass flips every 20 blocks, while the low-pass rests for 13 blocks and then
        // runs for 26, so one filter fades while the other holds.
        const bool hp = (k / 20) % 2 == 0, lp = (k / 13) % 3 != 0;
        const double hz = 20.0 + 15.0 * (k % 17);
        // Every fifth block hands over one channel, so the second channel's filter state has to
        // survive a gap. The corners move each block, from 20 to 260 Hz in 15 Hz steps and from
        // 1500 to 4500 Hz in 300 Hz steps.
        cut.process (ch, k % 5 == 4 ? 1 : 2, n, { hp, hz, lp, 1500.0 + 300.0 * (k % 11) });
    });
    h.add (a);
    h.add (b);
    EXPECT_PIN (h, 0xcb9145ce65e403d0);
}

TEST (StagePins, AmpEqEverySectionAndSlope)
{
    BitHash h;
    // Each slope gets a new equaliser, settings and input, so no filter state carries over from
    // one slope to the next.
    for (int slope : { 6, 12, 18, 24, 48 })
    {
        AmpEq eq;
        eq.prepare (ChainSpec::of (44100.0, 512, 2));
        AmpEqSettings s;
        s.hpfOn = s.lpfOn = s.b3On = true;
        s.hpfSlope = slope;
        s.lpfSlope = slope;
        s.hpfHz = 70.0;
        s.lpfHz = 6000.0;
        s.loDb = 4.0;
        s.b1Db = -5.0;
        s.b2Db = 6.0;
        s.b2Q = 0.7;
        s.b3Db = 3.0;
        s.hiDb = -3.0;
        auto a = bassLine (22050, 3), b = bassLine (22050, 4);
        inBlocks (22050, [&] (int at, int n, int k) {
            // One bell swings from -5 to 4 dB and the low band moves to 180 Hz in the middle of
            // the signal. The lambda holds s by reference, so the change lasts for the blocks that
            // follow.
            if (k == 40)
                s.b1Db = 4.0, s.loHz = 180.0;
            eq.update (s);
            float* ch[] = { a.data() + at, b.data() + at };
            eq.process (ch, 2, n);
        });
        h.add (a);
        h.add (b);
        // The coefficients left after the last block are hashed beside the audio, so a section's
        // design is pinned even where its effect on the samples is small.
        for (int sec = 0; sec < AmpEq::numSections; ++sec)
            h.add (eq.coeffs (sec));
    }
    EXPECT_PIN (h, 0xb2f16f43f2d90297);
}

TEST (StagePins, AmpEqDesigns)
{
    BitHash h;
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (double hz : { 10.0, 63.0, 400.0, 2500.0, 9000.0, 20000.0 })
        {
            for (double q : { 0.5411961, 0.70710678, 1.0, 2.56291545, 8.0 })
            {
                h.add (AmpEq::designSecondOrder (hz, rate, q, true));
                h.add (AmpEq::designSecondOrder (hz, rate, q, false));
                // designBell takes a linear amplitude, so 6 dB becomes about 1.995 and 0 dB
                // becomes 1. designShelf below takes decibels directly.
                for (double db : { -12.0, -3.0, 0.0, 6.0 })
                    h.add (AmpEq::designBell (hz, rate, q, std::pow (10.0, db / 20.0)));
            }
            h.add (AmpEq::designFirstOrder (hz, rate, true));
            h.add (AmpEq::designFirstOrder (hz, rate, false));
            for (double db : { -12.0, -1.0, 0.0, 9.0 })
            {
                h.add (AmpEq::designShelf (db, hz, rate, true));
                h.add (AmpEq::designShelf (db, hz, rate, false));
            }
        }
    EXPECT_PIN (h, 0xc06188917af3e14b);
}

TEST (StagePins, CabinetCutsOfEverySlope)
{
    BitHash h;
    for (double rate : { 44100.0, 48000.0, 192000.0 })
        for (auto type : { CabIrStage::Cut::highPass, CabIrStage::Cut::lowPass })
            for (int slope : { 6, 12, 18, 24, 48, 7 })
                for (float hz : { 5.0f, 80.0f, 3000.0f, 90000.0f })
                {
                    auto x = bassLine (2048, 5);
                    CabIrStage::applyCut (x, rate, type, slope, hz);
                    h.add (x);
                }
    EXPECT_PIN (h, 0xdbed73684152b731);
}

TEST (StagePins, CompressorEveryCharacter)
{
    BitHash h;
    for (int character = 0; character < 5; ++character)
    {
        Compressor c;
        ASSERT_TRUE (c.prepare (ChainSpec::of (48000.0, 512, 1)));
        StageFade fade;
        fade.step = StageFade::stepFor (48000.0);
        // The fade starts at 0 while the switch is on from block 0, so the first samples already
        // run through a fade-in.
        fade.value = 0.0f;
        auto x = bassLine (48000, 6 + static_cast<std::uint32_t> (character));
        inBlocks (48000, [&] (int at, int n, int k) {
            // On for 90 blocks, then off for 30. advance moves the fade by n samples, so it is
            // called once per block, and the ramp it returns covers exactly the samples given to
            // process.
            const FadeRamp ramp = fade.advance ((k / 30) % 4 != 3, n);
            c.process (x.data() + at, n, ramp, k % 3, (k / 7) % 3, k < 60 ? 0.8f : 0.4f, -30.0f, 6.0f, character);
            // Taken after each block, so the meter's path through the signal is pinned and not
            // just its last value.
            h.add (c.publishedReduction());
        });
        h.add (x);
    }
    EXPECT_PIN (h, 0xda1fe0b68f12e1e7);
}

TEST (StagePins, LimiterAndItsDryDelay)
{
    BitHash h;
    for (int channels : { 1, 2 })
    {
        Limiter limiter;
        ASSERT_TRUE (limiter.prepare (ChainSpec::of (48000.0, 512, channels)));
        FixedDelay dry;
        // The delay length comes from the limiter, so the limiter is prepared first.
        dry.prepare (ChainSpec::of (48000.0, 512, channels), limiter.latencySamples());
        auto a = bassLine (24000, 7, 1.6f), b = bassLine (24000, 8, 1.2f);
        std::vector<float> da (a.size()), db (b.size());
        inBlocks (24000, [&] (int at, int n, int k) {
            limiter.configure ({ k < 50 ? -1.3 : -6.0, 60.0 });
            float* ch[] = { a.data() + at, b.data() + at };
            float* d[] = { da.data() + at, db.data() + at };
            // The limiter overwrites ch in place, so the dry copy has to be taken before it runs.
            dry.process (ch, d, channels, n);
            limiter.process (ch, channels, n);
            h.add (limiter.gainDb());
        });
        // With one channel, b should still be its input and db all zeros. Both are hashed anyway,
        // so a write to a channel that was not handed over would show.
        h.add (a);
        h.add (b);
        h.add (da);
        h.add (db);
    }
    FixedDelay inPlace;
    inPlace.prepare (ChainSpec::of (48000.0, 512, 3), 17);
    auto x = bassLine (1000, 9);
    inBlocks (1000, [&] (int at, int n, int) {
        // Source and destination are the same memory, so the delay must take in a sample before it
        // writes over it. The line was prepared for three channels but gets one here.
        float* ch[] = { x.data() + at };
        inPlace.process (ch, ch, 1, n);
    });
    h.add (x);
    EXPECT_PIN (h, 0xb4d571796ebd9c82);
}

TEST (StagePins, LimiterOnTwinChannelsThroughQuietStretches)
{
    // Loud, then long enough below the ceiling for the release to end, then loud again; the two
    // channels the same but for a stretch where the second is halved, at blocks that fit the
    // lookahead ring and at blocks that wrap it.
    const int total = 3 * 48000;
    std::vector<float> x (static_cast<size_t> (total));
    {
        const auto loud = bassLine (total, 31, 1.2f), quiet = bassLine (total, 32, 0.2f);
        // The loud parts are the first and the last half second; the quiet part between them lasts
        // 96000 samples, or 2 s.
        for (int i = 0; i < total; ++i)
            x[static_cast<size_t> (i)] = (i < 24000 || i >= 120000) ? loud[static_cast<size_t> (i)] : quiet[static_cast<size_t> (i)];
    }
    BitHash h;
    for (const int maxBlock : { 512, 2048 })
        for (int channels : { 1, 2 })
        {
            Limiter limiter;
            ASSERT_TRUE (limiter.prepare (ChainSpec::of (48000.0, maxBlock, channels)));
            auto a = x, b = x;
            int at = 0;
            for (int k = 0; at < total; ++k)
            {
                // The small setup steps through the shared cycle of block sizes. The large one
                // uses 1500 samples throughout, which divides the total into 96 even blocks.
                const int n = std::min (maxBlock == 512 ? pinBlockCycle[k % std::size (pinBlockCycle)] : 1500, total - at);
                // Blocks 60 to 119 of each 180 use -6.0. With 1500-sample blocks k ends at 95, so
                // that setup sees one change of the first value and keeps 60.0 for the second.
                limiter.configure ({ (k / 60) % 3 == 1 ? -6.0 : -1.3, k < 200 ? 60.0 : 20.0 });
                // Decided by where a block starts, so the halved stretch can run past 70000: the
                // 1500-sample block at 69000 is halved up to 70500. It falls in the quiet part,
                // and the channels are equal again before the loud part returns.
                if (at >= 60000 && at < 70000)
                    for (int i = at; i < at + n; ++i)
                        b[static_cast<size_t> (i)] *= 0.5f;
                float* ch[] = { a.data() + at, b.data() + at };
                limiter.process (ch, channels, n);
                h.add (limiter.gainDb());
                at += n;
            }
            h.add (a);
            // With one channel the limiter is not asked to process b, so b would only add the
            // test's own input to the hash.
            if (channels == 2)
                h.add (b);
        }
    EXPECT_PIN (h, 0xceaa031b79f8c6b8);
}

TEST (StagePins, ConvolverOnTwinChannelsAcrossImpulseChanges)
{
    // Both channels the same but for a stretch where the second is halved; impulses that change
    // while the delay lines hold signal; delay lines sized for five seconds and for less than one.
    auto decaying = [] (int n, std::uint32_t seed) {
        std::vector<float> ir (static_cast<size_t> (n));
        std::uint32_t r = seed;
        for (int i = 0; i < n; ++i)
        {
            // Unsigned arithmetic wraps modulo 2^32 by definition, so the same seed gives the same
            // noise on every platform.
            r = r * 1664525u + 1013904223u;
            // The top 24 bits divided by 2^23 lie in 0 to just under 2, and less 1 in -1 to just
            // under 1. The envelope falls from 1 to about 0.018, which is exp (-4), at the end.
            ir[static_cast<size_t> (i)] = static_cast<float> ((static_cast<double> (r >> 8) / 8388608.0 - 1.0) * std::exp (-4.0 * i / n));
        }
        return ir;
    };
    BitHash h;
    for (const int capacity : { 240000, 20000 })
    {
        PartitionedConvolver conv;
        ASSERT_TRUE (conv.prepare (ChainSpec::of (48000.0, 512, 2), capacity, 2400));
        const int total = 4 * 48000;
        auto a = bassLine (total, 33), b = a;
        // Both lengths are below the smaller capacity, so the two runs use identical impulses and
        // differ in the size of their delay lines. The third impulse is far shorter, so most of
        // the response drops away at that change.
        const std::vector<float> irs[] = { decaying (std::min (capacity, 12000), 1), decaying (std::min (capacity, 19000), 2),
                                           decaying (300, 3) };
        int next = 0;
        inBlocks (total, [&] (int at, int n, int) {
            // Stages one impulse at the first block that starts at or after 0, 60000 and 120000.
            // The first is therefore in place before any signal is processed, and the others
            // arrive while it flows.
            if (next < 3 && at >= next * 60000)
            {
                conv.stageImpulse (irs[next]);
                ++next;
            }
            // Committed in the same block and before process, so the new impulse takes part from
            // this block on.
            if (conv.isStaged())
                conv.commitImpulse();
            // Touches only samples from this block on, which the in-place convolver has not yet
            // overwritten.
            if (at >= 40000 && at < 50000)
                for (int i = at; i < at + n; ++i)
                    b[static_cast<size_t> (i)] *= 0.5f;
            const float* in[] = { a.data() + at, b.data() + at };
            // The outputs are the input buffers, so the convolver has to be done with an input
            // sample before it writes there.
            float* out[] = { a.data() + at, b.data() + at };
            conv.process (in, out, 2, n);
        });
        h.add (a);
        h.add (b);
    }
    EXPECT_PIN (h, 0x79748e75f8d54c65);
}

TEST (StagePins, CutsAndDryAlignmentOnTwinChannels)
{
    // Both channels the same but for a stretch where the second is halved, through glides and
    // fades of the cuts and through alignments that change while the signal flows.
    const int total = 48000;
    auto a = bassLine (total, 34), b = a;
    auto c = bassLine (total, 35), d = c;
    CutPair cut;
    cut.prepare (ChainSpec::of (48000.0, 512, 2));
    DryAligner aligner;
    aligner.prepare (480);
    DryAlignment turn;
    // Only as many sections as this count says are meant to run, so it must match the two filled
    // in below.
    turn.count = 2;
    const BiquadCoeffs poles = biquad::butterworth (true, 90.0, 48000.0);
    // The numerator is the denominator in reverse order: a2, a1, 1 over 1, a1, a2. Such a filter
    // has gain 1 at every frequency and changes only the phase.
    turn.sections[0] = { poles.a2, poles.a1, 1.0, poles.a1, poles.a2 }; // all-pass on the cut's poles
    // The same reversal with one pole: -0.9, 1 over 1, -0.9. At 0 Hz this gives 0.1 / 0.1 = 1.
    turn.sections[1] = { -0.9, 1.0, 0.0, -0.9, 0.0 };                    // first-order all-pass
    turn.polarity = -1.0f;
    inBlocks (total, [&] (int at, int n, int k) {
        if (at >= 15000 && at < 16000)
            for (int i = at; i < at + n; ++i)
                b[static_cast<size_t> (i)] *= 0.5f, d[static_cast<size_t> (i)] *= 0.5f;
        float* ch[] = { a.data() + at, b.data() + at };
        cut.process (ch, 2, n, { (k / 20) % 2 == 0, 20.0 + 15.0 * (k % 17), (k / 13) % 3 != 0, 1500.0 + 300.0 * (k % 11) });
        // The alignment arrives at block 10, while the flag passed to process is true, and is
        // replaced by a default one at block 70, while that flag is false. Both kinds of change
        // are therefore in the hash.
        if (k == 10 || k == 70)
            aligner.publish (k == 10 ? turn : DryAlignment {});
        float* dry[] = { c.data() + at, d.data() + at };
        aligner.process (dry, 2, n, (k / 50) % 2 == 0);
    });
    BitHash h;
    h.add (a);
    h.add (b);
    h.add (c);
    h.add (d);
    EXPECT_PIN (h, 0x2fed798846ddc4e8);
}

TEST (StagePins, BypassDelayAndAlignDelay)
{
    BitHash h;
    BypassDelay bypass;
    bypass.prepare (ChainSpec::of (48000.0, 512, 2), 63, false);
    auto a = bassLine (24000, 10), b = bassLine (24000, 11);
    inBlocks (24000, [&] (int at, int n, int k) {
        // The delay grows from 100 to 1234 samples at block 30, when the line already holds
        // signal, so the move between the two lengths is pinned as well.
        bypass.setDelay (k < 30 ? 100 : 1234);
        juce::AudioBuffer<float> buffer (2, n);
        buffer.copyFrom (0, 0, a.data() + at, n);
        buffer.copyFrom (1, 0, b.data() + at, n);
        // Written before the gain, so the bypass keeps the untouched signal. The halved buffer
        // plays the part of the processed one and gives the crossfade two sides that differ in
        // level.
        bypass.write (buffer, 2);
        buffer.applyGain (0.5f);
        bypass.crossfade (buffer, (k / 25) % 2 == 1);
        h.add (buffer.getReadPointer (0), n);
        h.add (buffer.getReadPointer (1), n);
        h.add (bypass.fadeValue());
    });

    AlignDelay align;
    align.prepare (300);
    auto c = bassLine (24000, 12), d = bassLine (24000, 13);
    inBlocks (24000, [&] (int at, int n, int k) {
        // The line is prepared for 300 samples and has to grow before block 40 asks for 4100.
        // Growing at block 20 happens with signal in the line, so what it keeps of the past
        // reaches the hash.
        if (k == 20)
            align.grow (5000);
        float* in[] = { c.data() + at, d.data() + at };
        // Every fourth block passes no output: the line takes in the samples, and c and d keep
        // their input there. The blocks after it read a past that includes this one.
        if (k % 4 == 3)
            align.process (in, nullptr, 2, n, 0);
        else
            align.process (in, in, 2, n, k < 40 ? 250 : 4100);
    });
    h.add (c);
    h.add (d);
    EXPECT_PIN (h, 0xba7dbbae36ebc186);
}

TEST (StagePins, TempoDelayChorusAndReverb)
{
    BitHash h;
    {
        TempoDelay delay;
        ASSERT_TRUE (delay.prepare (ChainSpec::of (48000.0, 512, 2)));
        auto a = bassLine (48000, 14), b = bassLine (48000, 15);
        inBlocks (48000, [&] (int at, int n, int k) {
            // The settings change from block to block while the line holds signal, with larger
            // switches after block 60 and at block 70. One argument then turns negative, so the
            // handling of a value below zero is pinned too.
            delay.configure (k > 60, 120.0f + static_cast<float> (k % 9), k % 13, 100.0 + k, 55.0f, 30.0f, k < 70 ? 12.0f : -20.0f, 40.0f);
            float* ch[] = { a.data() + at, b.data() + at };
            // Every 23rd block has no channels and a null pointer, yet n samples of time pass. The
            // effect must move on without reading or writing audio, and the later blocks show
            // whether it did.
            if (k % 23 == 22)
                delay.process (nullptr, 0, n, true);
            else
                delay.process (ch, k % 11 == 5 ? 1 : 2, n, (k / 40) % 2 == 0);
        });
        h.add (a);
        h.add (b);
    }
    {
        Chorus chorus;
        ASSERT_TRUE (chorus.prepare (ChainSpec::of (48000.0, 512, 2)));
        auto a = bassLine (48000, 16), b = bassLine (48000, 17);
        inBlocks (48000, [&] (int at, int n, int k) {
            Chorus::Settings s;
            s.depthMs = 2.0f + 0.1f * static_cast<float> (k % 7);
            // The mix drops to 0 at block 80, so the hash covers the way down to the plain signal
            // and the stretch without any effect.
            s.mix = k < 80 ? 0.7f : 0.0f;
            s.crossoverHz = 150.0f + 10.0f * static_cast<float> (k % 5);
            chorus.configure (s);
            float* ch[] = { a.data() + at, b.data() + at };
            if (k % 19 == 18)
                chorus.process (nullptr, 0, n);
            else
                chorus.process (ch, k % 9 == 4 ? 1 : 2, n);
        });
        h.add (a);
        h.add (b);
    }
    // Each type starts from a new reverb and the same input, so the tail of one type does not
    // reach the next.
    for (int type = 0; type < Reverb::numTypes; ++type)
    {
        Reverb reverb;
        ASSERT_TRUE (reverb.prepare (ChainSpec::of (48000.0, 512, 2)));
        auto a = bassLine (24000, 18), b = bassLine (24000, 19);
        inBlocks (24000, [&] (int at, int n, int k) {
            // The predelay goes from 0 to 25 ms, which is 1200 samples at 48 kHz, at block 30
            // while the reverb is ringing.
            reverb.configure (type, 35.0f, 1.0f + 0.01f * static_cast<float> (k % 4), k < 30 ? 0.0f : 25.0f, 100.0f + static_cast<float> (k % 3));
            float* ch[] = { a.data() + at, b.data() + at };
            if (k % 17 == 16)
                reverb.process (nullptr, 0, n, true);
            else
                reverb.process (ch, k % 7 == 3 ? 1 : 2, n, (k / 20) % 2 == 0);
        });
        h.add (a);
        h.add (b);
    }
    EXPECT_PIN (h, 0x21e7e32bd333245f);
}

TEST (StagePins, OctaveDownLevelsToneAndIdle)
{
    BitHash h;
    for (int channels : { 1, 2 })
    {
        OctaveDown octave;
        bool idled = false;
        ASSERT_TRUE (octave.prepare (ChainSpec::of (48000.0, 512, channels)));
        auto a = bassLine (72000, 25), b = bassLine (72000, 26, 0.3f);
        inBlocks (72000, [&] (int at, int n, int k) {
            // Levels rise, move mid-ramp, fall to 0 (idle) and come back; the tone and low cut glide.
            OctaveSettings s;
            s.level1 = k < 40 ? 1.25f : k < 44 ? 0.4f : k < 90 ? 0.0f : 1.8f;
            // Runs through 0, 0.9 and 1.8 in blocks 20 to 59 and is 0 elsewhere. With level1 at 0
            // from block 44 to 89, both levels rest together from 60 to 89, long enough for the
            // stage to go idle.
            s.level2 = k < 20 || k >= 60 ? 0.0f : 0.9f * static_cast<float> (k % 3);
            s.toneHz = k < 60 ? 120.0f : 400.0f + 50.0f * static_cast<float> (k % 4);
            s.lowCutHz = k < 70 ? 25.0f : 60.0f;
            s.thresholdDb = k < 100 ? -50.0f : -35.0f;
            octave.setTone (s);
            float* ch[] = { a.data() + at, b.data() + at };
            // Every 13th block hands over no channels although the pointers are valid, so the
            // channel count alone must stop the stage from touching them.
            octave.process (ch, k % 13 == 12 ? 0 : channels, n);
            // Hashed per block, so going idle or waking one block earlier or later fails the pin
            // even if the audio is the same.
            h.add (static_cast<float> (octave.isIdle()));
            idled = idled || octave.isIdle();
        });
        // Without this the hash could be stored from a run that did not reach the idle path.
        EXPECT_TRUE (idled);
        h.add (a);
        if (channels == 2)
            h.add (b);
    }
    EXPECT_PIN (h, 0xa4d737b010802eff);
}

TEST (StagePins, InputMixerRoutingsAndRamps)
{
    InputMixer mixer;
    mixer.setRouting (0b1111, 48000.0);
    std::vector<std::vector<float>> in;
    for (std::uint32_t i = 0; i < 4; ++i)
        in.push_back (bassLine (48000, 30 + i));
    std::vector<float> out[3];
    for (auto& o : out)
        o.assign (48000, 0.0f);
    const std::uint32_t words[] = { InputMixer::makeRouting (InputMixer::Single, 1, 0), InputMixer::makeRouting (InputMixer::SummedPair, 0, 3),
                                    InputMixer::makeRouting (InputMixer::StereoPair, 2, 1), InputMixer::makeRouting (InputMixer::Single, 3, 0) };
    BitHash h;
    inBlocks (48000, [&] (int at, int n, int k) {
        // A new routing every 9 blocks, back to the first after 36. Each change starts from the
        // gains of the routing before it.
        if (k % 9 == 0)
            mixer.setRoutingWord (words[(k / 9) % 4]);
        // The second input, the second output and the third output go missing at periods of 5, 7
        // and 11 blocks. They mostly fall on different blocks, but at block 17 all three are
        // missing together.
        const float* inputs[] = { in[0].data() + at, k % 5 == 2 ? nullptr : in[1].data() + at, in[2].data() + at, in[3].data() + at };
        float* outputs[] = { out[0].data() + at, k % 7 == 3 ? nullptr : out[1].data() + at, out[2].data() + at };
        mixer.process (inputs, 4, outputs, k % 11 == 6 ? 2 : 3, n);
        // Read for each output and input, including an output that was null or left out in this
        // block, so the hash shows what its gains did meanwhile.
        for (int o = 0; o < 3; ++o)
            for (int i = 0; i < 4; ++i)
                h.add (mixer.currentGain (o, i));
    });
    for (const auto& o : out)
        h.add (o);
    EXPECT_PIN (h, 0x2f248af194853034);
}

//==============================================================================
namespace
{
/** Every parameter of the table (all the chain and the effect stages read), as plain floats. */
class PinProcessor : public mbtest::BareProcessor
{
public:
    PinProcessor() : tree (*this, nullptr, "state", layout()) {}

    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        // One parameter per row with a default of 0, so whatever a test does not set reads as 0,
        // switches included. The range is wide enough for the values in plain units used here.
        for (const auto& row : params::rows)
            l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { row.id, 1 }, row.id,
                                                                juce::NormalisableRange<float> (-1000.0f, 100000.0f), 0.0f));
        return l;
    }

    // Stores into the atomic that readers of the tree load, with no scaling to 0..1 and no
    // listener call. The id must be one of the table's rows: an unknown one gives a null pointer,
    // which is dereferenced here.
    void set (const char* id, float v) { tree.getRawParameterValue (id)->store (v); }

    juce::AudioProcessorValueTreeState tree;
};

/** A stand-in for the amp: a soft clipper with a crossfade against its dry copy in finish. */
struct ClipSlot : ChainSlot
{
    std::vector<float> dry[2];
    void prepare (const ChainSpec& spec) override
    {
        // Sized once for the largest block, so process can store its copy without allocating. A
        // block longer than maxBlock would write past the end.
        for (auto& d : dry)
            d.assign (static_cast<size_t> (spec.maxBlock), 0.0f);
    }
    void process (SlotBlock& b) noexcept override
    {
        for (int c = 0; c < std::min (b.numChannels, 2); ++c)
            for (int j = 0; j < b.numSamples; ++j)
            {
                // The copy must be taken before the clipper overwrites the sample. finish reads it
                // later for the same block.
                dry[c][static_cast<size_t> (j)] = b.channels[c][j];
                b.channels[c][j] = std::tanh (2.0f * b.channels[c][j]);
            }
    }
    void finish (SlotBlock& b) noexcept override
    {
        // Weight 0 gives the dry sample and 1 the clipped one: dry 0.2 and clipped 0.6 at weight
        // 0.5 give 0.4. Without an active ramp the clipped signal stays as it is. It relies on
        // process having run for this block.
        if (b.ramp.active)
            for (int c = 0; c < std::min (b.numChannels, 2); ++c)
                for (int j = 0; j < b.numSamples; ++j)
                    b.channels[c][j] = dry[c][static_cast<size_t> (j)] + (b.channels[c][j] - dry[c][static_cast<size_t> (j)]) * b.ramp.weight (j);
    }
};

// A simple cabinet with memory: each output is 0.7 of the last one plus 0.3 of the input. A
// constant input of 1 gives 0.3, 0.51, 0.657 and approaches 1. The memory makes it audible in the
// hash when the chain skips, switches off or flushes the cabinet.
struct GainCabinet : CabinetSlot
{
    float state[2] {};
    void process (float* const* ch, int numChannels, int n, bool enabled) noexcept override
    {
        // Leaves both the audio and the state alone, so a cabinet switched on again continues from
        // its old value unless flush was called in between.
        if (! enabled)
            return;
        for (int c = 0; c < std::min (numChannels, 2); ++c)
            for (int j = 0; j < n; ++j)
            {
                state[c] = 0.7f * state[c] + 0.3f * ch[c][j];
                ch[c][j] = state[c];
            }
    }
    void flush (int) noexcept override { state[0] = state[1] = 0.0f; }
};

// One complete chain with its parameters, effects and two test slots, set up as the bass or the
// guitar product. The chain holds the plain addresses of amp and cabinet, so it may be used only
// while this object lives.
struct PinRoad
{
    explicit PinRoad (bool bass)
    {
        ChainParameters::ProductFlags flags;
        flags.bass = bass;
        flags.guitarComp = flags.guitarOctave = flags.guitarDrive = flags.guitarPhaser = ! bass;
        // Resolves the parameters from the tree before the effects are attached to the chain. The
        // slots are filled here too, so they are in place when a test calls prepare.
        chain.resolve (processor.tree, flags);
        effects.attach (chain);
        chain.slots.amp = &amp;
        chain.slots.cabinet = &cabinet;
    }

    PinProcessor processor;
    Chain chain;
    EffectStages effects;
    ClipSlot amp;
    GainCabinet cabinet;
};

/** The mask of report slots the chain timed (a slot never timed keeps a mean of exactly 0). */
int timedSlots (const DspReport& report)
{
    int mask = 0;
    for (int s = 0; s < numReportSlots; ++s)
        if (report.mean[s].load() != 0.0f)
            mask |= 1 << s;
    return mask;
}

// Reads what the meters hold at the time of the call, which in playScenario is after the last
// block.
void hashMeters (BitHash& h, const ChainMeters& m)
{
    for (const auto* v : { &m.inputLevelDb, &m.gateLevelDb, &m.compressorDb, &m.limiterReductionDb, &m.outputLevelDb })
        h.add (v->load());
}

void commonSwitches (PinProcessor& p)
{
    // Turns on each switch the stage table names. A stage without one of the two has noKey there,
    // which is skipped because no parameter belongs to it. A row added to the table is switched on
    // here as well and can therefore change the chain hashes.
    for (const auto& row : chainStages)
        for (const auto key : { row.onSwitch, row.presenceSwitch })
            if (key != noKey)
                p.set (params::id (key), 1.0f);
    p.set ("limiter_ceiling", -1.0f);
    p.set ("cab_mix", 80.0f);
    p.set ("comp", 0.6f);
    p.set ("comp_threshold", -30.0f);
    p.set ("comp_ratio", 5.0f);
    p.set ("comp_character", 3.0f);
    p.set ("gate_threshold", -45.0f);
    p.set ("gate_pos", 1.0f);
    p.set ("octave", 0.7f);
    p.set ("octave_tone_hz", 200.0f);
    p.set ("delay_time_ms", 130.0f);
    p.set ("delay_repeats", 45.0f);
    p.set ("delay_dark", 40.0f);
    p.set ("delay_mix", 35.0f);
    p.set ("delay_div", 5.0f);
    p.set ("delay_bpm", 120.0f);
    p.set ("reverb_type", 2.0f);
    p.set ("reverb_mix", 30.0f);
    p.set ("reverb_decay", 1.0f);
    p.set ("reverb_hpf_hz", 120.0f);
    p.set ("preamp_eq_lo_db", 3.0f);
    p.set ("preamp_eq_lo_hz", 100.0f);
    p.set ("preamp_eq_b1_db", -4.0f);
    p.set ("preamp_eq_b1_hz", 500.0f);
    p.set ("preamp_eq_b1_q", 1.0f);
    p.set ("preamp_eq_b2_hz", 2500.0f);
    p.set ("preamp_eq_b2_q", 1.0f);
    p.set ("preamp_eq_b3_hz", 3000.0f);
    p.set ("preamp_eq_b3_q", 8.0f);
    p.set ("preamp_eq_hi_db", 2.0f);
    p.set ("preamp_eq_hi_hz", 8000.0f);
    p.set ("preamp_eq_hpf_hz", 80.0f);
    p.set ("preamp_eq_lpf_hz", 9000.0f);
}

/** Plays both roads' scenario: switches, trims, placements and fades change on a fixed schedule. */
void playScenario (PinRoad& road, bool bass, BitHash& h)
{
    auto& p = road.processor;
    auto& chain = road.chain;
    constexpr int total = 96000;
    // The two roads get different seeds, and the second channel is much quieter than the first, so
    // a mix-up of roads or channels changes the result.
    auto a = bassLine (total, bass ? 20 : 21), b = bassLine (total, bass ? 22 : 23, 0.3f);
    inBlocks (total, [&] (int at, int n, int k) {
        // Changes are made before run, so they count from this very block. Cases are at least 5
        // blocks apart, and with blocks of at most 512 samples the 96000 samples make at least 188
        // blocks, so the last case at 175 is reached.
        switch (k)
        {
            case 10: p.set ("in_trim", 4.0f); break;
            case 20: p.set ("comp_on", 0.0f); break;
            case 30: p.set ("cab_on", 0.0f); p.set ("gate_on", 0.0f); break;
            case 40: p.set ("cab_on", 1.0f); p.set ("limiter_on", 0.0f); break;
            case 50: p.set ("limiter_on", 1.0f); p.set ("out_trim", -3.0f); p.set ("comp_on", 1.0f); break;
            case 60: p.set ("delay_place", 1.0f); p.set ("reverb_place", 1.0f); p.set ("phaser_place", 1.0f); break;
            // The missing cabinet is told to the chain directly and not through a parameter. It
            // coincides with the preamp going off, and both return at block 80.
            case 70: p.set ("preamp_on", 0.0f); chain.setCabinetMissing (true); break;
            case 80: p.set ("preamp_on", 1.0f); chain.setCabinetMissing (false); p.set ("cab_mix", 40.0f); break;
            case 90: p.set ("bass_hpf_on", 1.0f); p.set ("bass_lpf_on", 1.0f); p.set ("bass_hpf", 1.0f); break;
            case 100: p.set ("gate_pos", 0.0f); p.set ("gate_on", 1.0f); p.set ("gate_decay", 1.0f); break;
            case 110: p.set ("tuner_mute", 1.0f); break;
            case 115: p.set ("tuner_mute", 0.0f); p.set ("delay_present", 0.0f); break;
            case 125: p.set ("reverb_present", 0.0f); p.set ("drive_on", 0.0f); break;
            case 135: p.set ("delay_present", 1.0f); p.set ("stereo_mode", 0.0f); break;
            case 145: p.set ("stereo_mode", 2.0f); p.set ("preamp_sel1", 1.0f); p.set ("out_boost", 4.0f); break;
            // The input selector changes in the same block as the bypass goes on and is not set
            // back, so the rest of the scenario runs with the new selection.
            case 155: p.set ("bypass", 1.0f); chain.setInputSelector (2); break;
            case 165: p.set ("bypass", 0.0f); p.set ("stereo_mode", 1.0f); break;
            case 175: p.set ("in_trim", -2.0f); p.set ("preamp_sel1", 0.0f); break;
            default: break;
        }
        juce::AudioBuffer<float> buffer (2, n);
        buffer.copyFrom (0, 0, a.data() + at, n);
        buffer.copyFrom (1, 0, b.data() + at, n);
        // The chain works in place on a buffer made for this block, so a and b keep their input
        // and the hash reads the buffer.
        chain.run (buffer, nullptr);
        h.add (buffer.getReadPointer (0), n);
        h.add (buffer.getReadPointer (1), n);
    });
    hashMeters (h, chain.meters);
}
} // namespace

TEST (StagePins, BassRoadOfTheChain)
{
    PinRoad road (true);
    auto& p = road.processor;
    // The shared values come first; a later set for the same id would win. The parameters and the
    // reported latency are all in place before prepare.
    commonSwitches (p);
    p.set ("filter", 0.6f);
    p.set ("filter_resonance", 4.0f);
    p.set ("filter_range", 1.0f);
    p.set ("filter_keep_lows", 1.0f);
    p.set ("filter_keep_hz", 150.0f);
    p.set ("filter_release_ms", 120.0f);
    p.set ("chorus", 0.5f);
    p.set ("chorus_rate_hz", 0.7f);
    p.set ("chorus_crossover_hz", 200.0f);
    p.set ("bass_hpf_hz_4", 32.0f);
    p.set ("bass_hpf_hz_5", 22.0f);
    p.set ("bass_lpf_hz_fingers", 4500.0f);
    p.set ("bass_lpf_hz_slap", 9500.0f);
    road.chain.setReportedLatency (300);
    road.chain.prepare (ChainSpec::forDevice (48000.0, 512, 2, 2));
    BitHash h;
    playScenario (road, true, h);
    EXPECT_PIN (h, 0x6a3bacadf6a2ee9e);
    // Guards against a hash taken from a run that skipped stages: every slot from 0 to 15 except 6
    // must have been timed at least once.
    EXPECT_EQ (timedSlots (road.chain.report), 0xffbf);
}

TEST (StagePins, GuitarRoadOfTheChain)
{
    PinRoad road (false);
    auto& p = road.processor;
    commonSwitches (p);
    // This road starts in stereo mode 1, while the bass road starts at the default of 0. Both go
    // to 0 at block 135 and follow the same steps from there.
    p.set ("stereo_mode", 1.0f);
    p.set ("phaser_mix", 50.0f);
    p.set ("phaser_rate", 0.5f);
    p.set ("phaser_depth", 1.0f);
    p.set ("phaser_feedback", 0.3f);
    p.set ("drive_gain", 6.0f);
    p.set ("drive_tone", 5.0f);
    p.set ("drive_volume", 0.0f);
    p.set ("drive_present", 1.0f);
    road.chain.setReportedLatency (300);
    road.chain.prepare (ChainSpec::forDevice (48000.0, 512, 2, 2));
    BitHash h;
    playScenario (road, false, h);
    EXPECT_PIN (h, 0x447185d2e3ceb11a);
    // Slots 5 and 9 stay untimed on this road, where the bass road leaves out 6.
    EXPECT_EQ (timedSlots (road.chain.report), 0xfddf);
}

TEST (StagePins, BassRoadWithoutChannels)
{
    PinRoad road (true);
    auto& p = road.processor;
    commonSwitches (p);
    p.set ("chorus", 0.5f);
    p.set ("filter", 0.6f);
    road.chain.prepare (ChainSpec::forDevice (48000.0, 512, 2, 2));
    BitHash h;
    auto a = bassLine (24000, 24);
    inBlocks (24000, [&] (int at, int n, int k) {
        // Every fifth block lets n samples of time pass without a buffer. Its input is dropped and
        // nothing is hashed, so the way the stages moved on shows only in the blocks that follow.
        if (k % 5 == 2)
        {
            road.chain.advanceWithoutChannels (n, nullptr);
            return;
        }
        juce::AudioBuffer<float> buffer (2, n);
        buffer.copyFrom (0, 0, a.data() + at, n);
        // Both channels get the same signal, unlike the scenario above, where the second one is
        // quieter.
        buffer.copyFrom (1, 0, a.data() + at, n);
        road.chain.run (buffer, nullptr);
        h.add (buffer.getReadPointer (0), n);
        h.add (buffer.getReadPointer (1), n);
    });
    EXPECT_PIN (h, 0xa81a85bb86aa0c69);
}
