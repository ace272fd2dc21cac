/*
 * Pins down what the chain does to a signal: which slots run and in what order, how switches,
 * trims and bypass move, what becomes of non-finite values, and what the meters and the report
 * show. The tests mostly build a Rig, hang in slots that record or alter the audio, set parameters
 * before or after prepare, and compare the returned samples with values worked out by hand. The
 * output is late by limiterLatency even with the limiter switched off, so many checks shift their
 * index by it. Changes made after prepare fade or ramp, which is why checks of a settled level
 * start later in the signal.
 */
#include "ChainFixture.h"

#include <testkit/AllocationGuard.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace chaintest;

namespace
{
// The space goes in front of a name once s holds something, so "octave" and "amp" give "octave
// amp" and an empty log gives an empty string. A failed comparison then shows the complete order
// at once.
std::string joined (const std::vector<std::string>& v)
{
    std::string s;
    for (const auto& x : v)
        s += (s.empty() ? "" : " ") + x;
    return s;
}
} // namespace

TEST (Chain, StageOrderOfBothRoads)
{
    struct Case { bool guitar; float delayPlace, reverbPlace, phaserPlace; const char* order; };
    // A place of 1 moves that effect behind the cabinet. In the last row reverb and phaser go
    // there while the delay stays ahead. The same ten slots are hung in for each row, so a name
    // missing from it, such as drive on a bass, shows that the chain passes that slot over for the
    // kind.
    const Case cases[] = {
        { false, 0, 0, 0, "octave envelope amp eq finish chorus delay reverb cab" },
        { false, 1, 0, 0, "octave envelope amp eq finish chorus reverb cab delay" },
        { false, 1, 1, 0, "octave envelope amp eq finish chorus cab delay reverb" },
        { true, 0, 0, 0, "octave drive amp eq finish phaser delay reverb cab" },
        { true, 0, 1, 1, "octave drive amp eq finish delay cab phaser reverb" },
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> log;
        // Needed because the slots log only into spare capacity, and finish below appends without
        // looking. One block writes nine names.
        log.reserve (64);
        RecordingSlot octave ("octave", &log), envelope ("envelope", &log), drive ("drive", &log), eq ("eq", &log),
            chorus ("chorus", &log), phaser ("phaser", &log), delay ("delay", &log), reverb ("reverb", &log);
        struct Amp : RecordingSlot
        {
            using RecordingSlot::RecordingSlot;
            // The amp gets a second call after the eq; logging it under its own name makes both
            // positions visible.
            void finish (SlotBlock&) noexcept override { calls->push_back ("finish"); }
        } amp ("amp", &log);
        RecordingCabinet cab (&log);

        Rig rig (c.guitar);
        // Addresses are matched by position, so this list has to follow the order of the struct's
        // members.
        rig.chain.slots = { &octave, &envelope, &drive, &amp, &eq, &chorus, &phaser, &delay, &reverb, &cab };
        rig.processor.set ("delay_place", c.delayPlace);
        rig.processor.set ("reverb_place", c.reverbPlace);
        rig.processor.set ("phaser_place", c.phaserPlace);
        rig.prepare();
        // Exactly one block of the default 480, so each name turns up once.
        rig.play (tone (480));
        EXPECT_EQ (joined (log), c.order) << c.guitar << c.delayPlace << c.reverbPlace << c.phaserPlace;
    }
}

TEST (Chain, SwitchesReachTheSlotsAndChannelCounts)
{
    RecordingSlot amp ("amp", nullptr), chorus ("chorus", nullptr), delay ("delay", nullptr);
    Rig rig;
    rig.chain.slots.amp = &amp;
    rig.chain.slots.chorus = &chorus;
    rig.chain.slots.delay = &delay;
    rig.processor.set ("preamp_on", 0.0f);
    rig.processor.set ("delay_on", 0.0f);
    rig.prepare();
    rig.play (tone (480));
    // A switched-off amp is still called, with enabled false: its channel count below is 1, not
    // the initial -1.
    EXPECT_FALSE (amp.lastEnabled);
    EXPECT_FALSE (delay.lastEnabled);
    EXPECT_TRUE (chorus.lastEnabled);
    // Bass on a stereo device: one chain channel, two for the stereo effects.
    EXPECT_EQ (amp.lastChannels, 1);
    EXPECT_EQ (chorus.lastChannels, 2);

    // Guitar "Stereo" processes both channels, "Mono" and "Stereo Space" one.
    for (auto [mode, chainChannels, effectChannels] : { std::tuple { 1.0f, 2, 2 }, { 0.0f, 1, 1 }, { 2.0f, 1, 2 } })
    {
        // Fresh slots and a fresh rig for each mode, so that no count can be left over from the
        // mode before.
        RecordingSlot gAmp ("amp", nullptr), gDelay ("delay", nullptr);
        Rig g (true);
        g.chain.slots.amp = &gAmp;
        g.chain.slots.delay = &gDelay;
        g.processor.set ("stereo_mode", mode);
        g.prepare();
        g.play (tone (480));
        EXPECT_EQ (gAmp.lastChannels, chainChannels) << mode;
        EXPECT_EQ (gDelay.lastChannels, effectChannels) << mode;
    }
}

TEST (Chain, CabinetSwitchFadesLinearlyOver15ms)
{
    RecordingCabinet cab (nullptr, 0.5f);
    Rig rig (false, 240);
    rig.chain.slots.cabinet = &cab;
    rig.processor.set ("limiter_on", 0.0f);
    rig.prepare();
    const int latency = rig.chain.limiterLatency();
    std::vector<float> ones (4800, 0.5f);
    // Settles the cabinet side at 0.5 * 0.5 = 0.25 and fills the limiter's path, so the fade below
    // starts from a steady level.
    rig.play (ones);
    rig.processor.set ("cab_on", 0.0f);
    // The fade spans three blocks of 240, so its position has to carry over from block to block.
    // Halfway, at j = 360, the expected output is 0.5 * 0.75 = 0.375.
    const auto out = rig.play (ones);
    // 720 samples of linear fade from the cabinet (x 0.5) to the dry signal, shifted by the limiter's dry path.
    for (int j = 0; j < 720; ++j)
        ASSERT_NEAR (out[static_cast<size_t> (j + latency)] / 0.5f, 0.5f + 0.5f * static_cast<float> (j) / 720.0f, 1e-5f) << j;
    // Exact equality: after the fade no trace of the cabinet may be left. Stopping at 4000 keeps j
    // + latency inside the 4800 samples.
    for (int j = 720; j < 4000; ++j)
        ASSERT_EQ (out[static_cast<size_t> (j + latency)], 0.5f) << j;
    EXPECT_GT (cab.flushes, 0);

    // Switching it on mid-fade reverses from the current value: no jump.
    rig.processor.set ("cab_on", 1.0f);
    auto joinedOut = rig.play (std::vector<float> (4800, 0.5f));
    rig.processor.set ("cab_on", 0.0f);
    // One block is a third of the fade, so the level has climbed from 0.25 to about 0.333 when the
    // switch goes back on. A restart from either end would show as a jump.
    const auto part = rig.play (std::vector<float> (240, 0.5f));
    rig.processor.set ("cab_on", 1.0f);
    const auto rest = rig.play (std::vector<float> (2400, 0.5f));
    joinedOut.insert (joinedOut.end(), part.begin(), part.end());
    joinedOut.insert (joinedOut.end(), rest.begin(), rest.end());
    // A fade moves 0.25 in 720 samples, about 0.00035 per sample, and 1e-6 leaves room for
    // rounding. By sample 4000 the first fade is long over.
    for (size_t j = 4000; j + 1 < joinedOut.size(); ++j)
        ASSERT_LE (std::abs (joinedOut[j + 1] - joinedOut[j]), 0.25f / 720.0f + 1e-6f) << j;
    EXPECT_EQ (joinedOut.back(), 0.25f);
}

TEST (Chain, TrimsBoostAndScrub)
{
    // in_trim -100 dB is exact silence after a one-block ramp; -99.9 is not.
    for (auto [trim, silent] : { std::pair { -100.0f, true }, { -99.9f, false } })
    {
        Rig rig (false, 480);
        rig.processor.set ("limiter_on", 0.0f);
        rig.prepare();
        // Set after prepare so that the trim travels from 0 dB across the first block; that is why
        // an early sample still sounds.
        rig.processor.set ("in_trim", trim);
        const auto out = rig.play (tone (4800));
        const int latency = rig.chain.limiterLatency();
        EXPECT_NE (out[static_cast<size_t> (latency + 10)], 0.0f) << "the first block ramps";
        bool allZero = true;
        // The ramp has left the limiter's path by here. At -99.9 dB the gain is about 0.00001, so
        // a tone of 0.25 still leaves peaks near 2.5e-6 and allZero turns false.
        for (size_t i = 480 + static_cast<size_t> (latency); i < out.size(); ++i)
            allZero = allZero && out[i] == 0.0f;
        EXPECT_EQ (allZero, silent) << trim;
    }

    // Guitar boost: engaged by the amp slot's select switch, gliding over 15 ms to +6 dB.
    {
        Rig rig (true, 480);
        rig.processor.set ("limiter_on", 0.0f);
        rig.prepare();
        rig.processor.set ("preamp_sel1", 1.0f);
        const int latency = rig.chain.limiterLatency();
        (void) latency;
        // 1000 Hz has 48 samples per period at this rate, so the samples hit the true peak and the
        // maxima below can be compared with the amplitude.
        const auto out = rig.play (tone (9600, 0.1f, 1000.0));
        float early = 0.0f, late = 0.0f;
        // With a latency of 63, these 400 outputs reach input sample 336, not yet half of the
        // 720-sample glide. Their peak must stay clear of the final 0.1995.
        for (size_t i = 0; i < 400; ++i)
            early = std::max (early, std::abs (out[i]));
        for (size_t i = 4800; i < 9600; ++i)
            late = std::max (late, std::abs (out[i]));
        EXPECT_NEAR (late, 0.1f * std::pow (10.0f, 6.0f / 20.0f), 0.003f);
        EXPECT_LT (early, 0.19f) << "still gliding";

        // Prepare snaps the boost to its current target: no glide after it.
        rig.prepare();
        const auto snapped = rig.play (tone (960, 0.1f, 1000.0));
        float first = 0.0f;
        // The window begins after the latency and ends well inside the 720 samples that a new
        // glide would take, so a boost that started over would still be too low here.
        for (size_t i = 200; i < 400; ++i)
            first = std::max (first, std::abs (snapped[i]));
        EXPECT_NEAR (first, 0.1f * std::pow (10.0f, 6.0f / 20.0f), 0.01f);
    }

    // Out trim on a bass: +6 dB after the block ramp.
    {
        Rig rig (false, 480);
        rig.processor.set ("limiter_on", 0.0f);
        rig.prepare();
        rig.processor.set ("out_trim", 6.0f);
        const int latency = rig.chain.limiterLatency();
        const auto out = rig.play (std::vector<float> (1920, 0.1f));
        // Sample 240 is the middle of the 480-sample ramp: the gain is 1 + 0.995 * 0.5, about
        // 1.498, and 0.1 becomes about 0.1498. The shift by the latency means that the trim acts
        // ahead of the limiter's path.
        EXPECT_NEAR (out[static_cast<size_t> (latency + 240)], 0.1f * (1.0f + (std::pow (10.0f, 0.3f) - 1.0f) * 0.5f), 1e-4f);
        EXPECT_NEAR (out[1500], 0.1f * std::pow (10.0f, 0.3f), 1e-5f);
    }

    // Non-finite samples from any stage leave as 0 and the meters stay finite.
    {
        // Spoils samples 5 and 6 of each channel it is given, so a block needs at least seven
        // samples. In the chorus slot it reaches both channels of a stereo bass, and the test
        // reads the second.
        struct Poison : ChainSlot
        {
            void process (SlotBlock& b) noexcept override
            {
                for (int c = 0; c < b.numChannels; ++c)
                    b.channels[c][5] = std::numeric_limits<float>::quiet_NaN(), b.channels[c][6] = -std::numeric_limits<float>::infinity();
            }
        } poison;
        Rig rig (false, 480);
        rig.processor.set ("limiter_on", 0.0f);
        rig.chain.slots.chorus = &poison;
        rig.prepare();
        rig.chain.setReportedLatency (0);
        const auto out = rig.play (std::vector<float> (480, 0.1f), 1);
        const int latency = rig.chain.limiterLatency();
        EXPECT_EQ (out[static_cast<size_t> (5 + latency)], 0.0f);
        EXPECT_EQ (out[static_cast<size_t> (6 + latency)], 0.0f);
        // A single NaN taken into a level would stick, so the samples must be scrubbed before they
        // are metered.
        EXPECT_TRUE (std::isfinite (rig.chain.meters.outputLevelDb.load()));
    }
}

TEST (Chain, BypassCrossfadesToTheLatencyAlignedDryInput)
{
    // The gain of 0.25 makes a remainder of the processed signal visible in the exact comparison
    // with the dry input.
    RecordingSlot amp ("amp", nullptr, 0.25f);
    Rig rig (false, 256, 3);
    rig.chain.slots.amp = &amp;
    rig.prepare();
    const int latency = rig.chain.limiterLatency() + 1000; // as if a model added 1000 samples
    rig.chain.setReportedLatency (latency);
    std::vector<float> ramp (20000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = 0.5f * static_cast<float> (std::sin (0.001 * static_cast<double> (i)));
    // Eight blocks of silence, more than the 1063 samples of latency, so the start of the bypassed
    // output is known to be 0.
    rig.play (std::vector<float> (2048, 0.0f));
    rig.processor.set ("bypass", 1.0f);
    juce::AudioBuffer<float> buffer (3, 256);
    std::vector<float> out0, out2;
    // Runs whole blocks only: 78 of them cover 19968 samples and the last 32 of the ramp go
    // unused.
    for (size_t i = 0; i + 256 <= ramp.size(); i += 256)
    {
        buffer.copyFrom (0, 0, ramp.data() + i, 256);
        buffer.copyFrom (1, 0, ramp.data() + i, 256);
        buffer.clear (2, 0, 256); // a third channel without input is bypassed from dry channel 0
        rig.chain.run (buffer, nullptr);
        out0.insert (out0.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 256);
        out2.insert (out2.end(), buffer.getReadPointer (2), buffer.getReadPointer (2) + 256);
    }
    EXPECT_EQ (rig.chain.bypass.fadeValue(), 0.0f);
    // The crossfade takes 720 samples; from then on the output is the input, sample for sample,
    // 1063 later: out0[1063] is ramp[0].
    for (size_t i = 720; i < out0.size(); ++i)
    {
        const float expected = i >= static_cast<size_t> (latency) ? ramp[i - static_cast<size_t> (latency)] : 0.0f;
        ASSERT_EQ (out0[i], expected) << i;
        ASSERT_EQ (out2[i], expected) << i;
    }
}

TEST (Chain, BypassRingHoldsTheLongestModelLatency)
{
    Rig rig (false, 512, 1);
    rig.prepare();
    // The ring is sized in prepare for the longest latency that may be reported later, with a
    // whole block on top, because the blocks themselves must not allocate.
    EXPECT_GE (rig.chain.bypass.ringSize(), BypassDelay::maxModelLatency + rig.chain.limiterLatency() + 63 + 512);
}

TEST (Chain, GatePositionDecidesWhatTheAmpSees)
{
    for (float pos : { 0.0f, 1.0f })
    {
        RecordingSlot amp ("amp", nullptr);
        Rig rig (false, 480);
        rig.chain.slots.amp = &amp;
        rig.processor.set ("gate_on", 1.0f);
        rig.processor.set ("gate_threshold", -10.0f); // a -20 dB tone never opens it
        rig.processor.set ("gate_pos", pos);
        rig.processor.set ("limiter_on", 0.0f);
        rig.prepare();
        const auto out = rig.play (tone (48000, 0.1f));
        float seenPeak = 0.0f, outPeak = 0.0f;
        // The first half second is left for the gate to close. Sample i of seen is sample i of the
        // input, as 48000 fits in what the slot can record.
        for (size_t i = 24000; i < 48000; ++i)
        {
            seenPeak = std::max (seenPeak, std::abs (amp.seen[i]));
            outPeak = std::max (outPeak, std::abs (out[i]));
        }
        EXPECT_LT (outPeak, 1e-5f) << "gated either way";
        // At 0 the gate sits ahead of the amp, which then gets silence; at 1 it sits behind, so
        // the amp still gets the full tone.
        if (pos == 0.0f)
            EXPECT_LT (seenPeak, 1e-5f);
        else
            EXPECT_NEAR (seenPeak, 0.1f, 0.01f);
    }
}

TEST (Chain, GuardKeepsOrDefaultsNonFiniteParameters)
{
    Rig rig;
    rig.prepare();
    rig.processor.set ("comp_ratio", 6.0f);
    rig.processor.set ("in_trim", -20.0f);
    // This block makes 6 and -20 the last good values. Without it there would be only defaults to
    // fall back on.
    rig.play (tone (480));
    rig.processor.set ("comp_ratio", std::numeric_limits<float>::quiet_NaN());
    rig.processor.set ("in_trim", std::numeric_limits<float>::infinity());
    rig.processor.set ("out_trim", std::numeric_limits<float>::quiet_NaN()); // last good value: its default
    rig.play (tone (480));
    // The second argument of each get differs from the expected value, so a call that merely
    // handed it back would fail.
    EXPECT_EQ (rig.chain.params.get (ChainParameters::compRatio, 0.0f), 6.0f);
    EXPECT_EQ (rig.chain.params.get (ChainParameters::inTrim, 0.0f), -20.0f);
    EXPECT_EQ (rig.chain.params.get (ChainParameters::outTrim, 1.0f), 0.0f);
    // The audio thread only reads the tree: the repair of the stored values is the message thread's.
    EXPECT_TRUE (std::isnan (rig.processor.tree.getRawParameterValue ("comp_ratio")->load()));
    EXPECT_TRUE (std::isinf (rig.processor.tree.getRawParameterValue ("in_trim")->load()));

    // A finite value is taken again at the next block.
    rig.processor.set ("in_trim", -6.0f);
    rig.play (tone (480));
    EXPECT_EQ (rig.chain.params.get (ChainParameters::inTrim, 0.0f), -6.0f);
}

TEST (Chain, TunerTapAndZeroSampleBlocks)
{
    Rig rig (false, 256, 2);
    RecordingTap tap;
    rig.chain.slots.tuner = &tap;
    // Set before prepare, so the first block already has the full gain of about 1.995 and sample
    // 100 needs no allowance for a ramp.
    rig.processor.set ("in_trim", 6.0f);
    rig.prepare();
    auto in = tone (256);
    rig.play (in);
    EXPECT_EQ (tap.calls.load(), 1);
    EXPECT_EQ (tap.total.load(), 256);
    EXPECT_NEAR (tap.seen[100], in[100] * std::pow (10.0f, 0.3f), 1e-6f) << "after the input trim";

    const float meanBefore = rig.chain.report.mean[0].load();
    juce::AudioBuffer<float> empty (2, 0);
    rig.chain.run (empty, nullptr);
    EXPECT_EQ (tap.calls.load(), 2) << "an empty block reaches the tap too";
    EXPECT_EQ (tap.total.load(), 256);
    EXPECT_EQ (rig.chain.report.mean[0].load(), meanBefore) << "no budget, no report";

    // Without its row the tap is passed over; without a tap the chain runs on.
    rig.processor.set ("tuner_on", 0.0f);
    rig.play (tone (256));
    EXPECT_EQ (tap.calls.load(), 2);
    rig.processor.set ("tuner_on", 1.0f);
    rig.chain.slots.tuner = nullptr;
    EXPECT_EQ (rig.play (tone (256)).size(), 256u);

    // Tuner mute silences the output.
    rig.processor.set ("tuner_mute", 1.0f);
    // Four blocks, judged by the last sample, give the mute time to take hold and the limiter's
    // path time to empty.
    const auto out = rig.play (tone (1024));
    EXPECT_EQ (out.back(), 0.0f);
}

TEST (Chain, ReportFillsAndResetsKeepTheMean)
{
    Rig rig (false, 480);
    rig.prepare();
    rig.play (tone (48000));
    auto& r = rig.chain.report;
    EXPECT_GT (r.mean[slotTotal].load(), 0.0f);
    EXPECT_GT (r.mean[slotLimit].load(), 0.0f);
    EXPECT_EQ (r.mean[slotAmp].load(), 0.0f) << "an empty slot reports no time";
    EXPECT_GT (r.worst[slotTotal].load(), 0.0f);
    EXPECT_GT (r.dspLoad.load(), 0.0f);
    // 1600 samples are first reached after four blocks, at 1920, and the count then starts afresh:
    // 100 blocks / 4 = 25, not 48000 / 1600 = 30.
    EXPECT_EQ (r.historyIndex.load(), 25); // one entry per 1600 samples, counted in whole blocks of 480
    const float mean = r.mean[slotTotal].load();
    r.reset();
    // Reset clears the worst case and the overruns but keeps the running mean.
    EXPECT_EQ (r.worst[slotTotal].load(), 0.0f);
    EXPECT_EQ (r.overruns.load(), 0);
    EXPECT_EQ (r.mean[slotTotal].load(), mean);

    // A stage that stops running decays by 8 % per block.
    double times[numReportSlots] {};
    // Fed by hand rather than by a chain, so the decay can be checked without real timings: a mean
    // of 10 would become 9.2 after one block with no time in that row.
    DspReport d;
    times[3] = 1e6;
    d.write (times, 480, 48000.0, 0.0);
    times[3] = 0.0;
    const float m = d.mean[3].load();
    d.write (times, 480, 48000.0, 0.0);
    EXPECT_FLOAT_EQ (d.mean[3].load(), m * 0.92f);
}

TEST (Chain, LimiterLatencyMatchesTheMeasuredDelay)
{
    Rig rig (false, 512, 1);
    rig.prepare();
    std::vector<float> impulse (2048, 0.0f);
    // 0.5 is below the limiter's ceiling of -0.3 dB, so the impulse passes without being turned
    // down and its peak marks the delay: in at 100, out at 163.
    impulse[100] = 0.5f;
    const auto out = rig.play (impulse);
    size_t peak = 0;
    for (size_t i = 0; i < out.size(); ++i)
        if (std::abs (out[i]) > std::abs (out[peak]))
            peak = i;
    EXPECT_EQ (static_cast<int> (peak) - 100, rig.chain.limiterLatency());
    EXPECT_EQ (rig.chain.limiterLatency(), 63);
}

TEST (Chain, EveryStageOnRunsWithoutAllocating)
{
    for (bool guitar : { false, true })
    {
        RecordingSlot octave ("o", nullptr), envelope ("e", nullptr), drive ("d", nullptr), amp ("a", nullptr), eq ("q", nullptr),
            chorus ("c", nullptr), phaser ("p", nullptr), delay ("l", nullptr), reverb ("r", nullptr);
        RecordingCabinet cab (nullptr, 0.9f);
        Rig rig (guitar, 512, 2);
        rig.chain.slots = { &octave, &envelope, &drive, &amp, &eq, &chorus, &phaser, &delay, &reverb, &cab };
        for (const char* id : { "gate_on", "comp_on", "bass_hpf_on", "bass_lpf_on", "preamp_boost" })
            rig.processor.set (id, 1.0f);
        rig.processor.set ("comp", 0.7f);
        rig.processor.set ("cab_mix", 60.0f);
        std::atomic<bool> listening { true };
        rig.chain.setListeningFlag (&listening);
        rig.prepare();
        rig.chain.setInputSelector (2);
        juce::AudioBuffer<float> buffer (2, 512);
        const auto in = tone (512);
        // Created after the buffer, the tone and prepare, so their allocations stay out of the
        // count.
        mbtest::AllocationGuard guard;
        for (int b = 0; b < 50; ++b)
        {
            buffer.copyFrom (0, 0, in.data(), 512);
            buffer.copyFrom (1, 0, in.data(), 512);
            // Switching in mid-run brings the cabinet, limiter and bypass transitions into the
            // guarded stretch; 30 blocks are left for them to finish.
            if (b == 20)
                rig.processor.set ("cab_on", 0.0f), rig.processor.set ("limiter_on", 0.0f), rig.processor.set ("bypass", 1.0f);
            rig.chain.run (buffer, nullptr);
        }
        // 2000 samples exceed the prepared block of 512, so the call without a buffer is also
        // tried with a long length.
        rig.chain.advanceWithoutChannels (2000, nullptr);
        EXPECT_EQ (guard.count(), 0u) << guitar;
        EXPECT_GT (rig.chain.meters.learnPeak.load(), 0.0f);
    }
}

TEST (Chain, InputSelectorFoldsTheTwoInputsAndAMissingCabinetMutes)
{
    struct Case { int selector; float expected; };
    // Selector 0 takes the first input, 1 the second, and 2 their mean: (0.1 + 0.3) / 2 = 0.2.
    for (const auto& c : { Case { 0, 0.1f }, Case { 1, 0.3f }, Case { 2, 0.2f } })
    {
        Rig rig (false, 256, 2);
        rig.processor.set ("limiter_on", 0.0f);
        rig.prepare();
        rig.chain.setInputSelector (c.selector);
        juce::AudioBuffer<float> buffer (2, 256);
        // The selector changes after prepare, so three blocks go by before the fourth is judged.
        // Both inputs are refilled each time because run overwrites them.
        for (int b = 0; b < 4; ++b)
        {
            juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 0.1f, 256);
            juce::FloatVectorOperations::fill (buffer.getWritePointer (1), 0.3f, 256);
            rig.chain.run (buffer, nullptr);
        }
        EXPECT_FLOAT_EQ (buffer.getSample (0, 200), c.expected) << c.selector;
        EXPECT_FLOAT_EQ (buffer.getSample (1, 200), c.expected) << "spread to the second output";
    }

    RecordingCabinet cab (nullptr, 1.0f);
    Rig rig (false, 256, 2);
    rig.chain.slots.cabinet = &cab;
    rig.processor.set ("limiter_on", 0.0f);
    rig.prepare();
    rig.chain.setCabinetMissing (true);
    rig.processor.set ("cab_on", 0.0f); // still fading out when the mute starts
    const auto out = rig.play (tone (1024, 0.3f));
    // Muted after a one-block ramp for as long as the cabinet runs (the fade ends within block 3);
    // the limiter's dry path delays everything by its latency.
    const auto latency = static_cast<size_t> (rig.chain.limiterLatency());
    for (size_t i = 256 + latency; i < 768 + latency; ++i)
        ASSERT_EQ (out[i], 0.0f) << i;
    // Output sample 1000 entered at 937, in the fourth block. The cabinet's fade ended at 720, so
    // the mute has been lifted by then.
    EXPECT_NE (out[1000], 0.0f) << "a cabinet that is off needs no IR";
}
