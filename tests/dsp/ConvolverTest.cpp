/*
 * Tests the partitioned convolver by comparing its output with double-precision references, across
 * impulse response lengths, block sizes, channel counts and changes of response during playback. A
 * response goes in by prepare(), stageImpulse() and commitImpulse(), in that order, and process()
 * then fades from the previous slot to the new one. The first commit fades from an empty slot, so
 * the tests either zero the first input sample or include that fade in the reference. The last
 * test drives the same engine through IrConvolver while a second thread plays.
 */
#include "dsp/IrConvolver.h"
#include "dsp/PartitionedConvolver.h"

#include "ConvolutionReference.h"
#include "testkit/AllocationGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using zephyramp::dsp::ChainSpec;
using zephyramp::dsp::IrConvolver;
using zephyramp::dsp::PartitionedConvolver;

namespace
{
// Runs `channels` signals through the convolver in blocks of `block` samples (in place).
std::vector<std::vector<float>> run (PartitionedConvolver& conv, std::vector<std::vector<float>> signal, int block)
{
    // Takes the signals by value, so the caller's input survives the in-place processing. It needs
    // one or two channels of equal length; the last block may be shorter.
    const int n = static_cast<int> (signal[0].size());
    const int channels = static_cast<int> (signal.size());
    for (int start = 0; start < n; start += block)
    {
        const int len = std::min (block, n - start);
        float* ptr[2] = {};
        for (int c = 0; c < channels; ++c)
            ptr[c] = signal[static_cast<std::size_t> (c)].data() + start;
        conv.process (ptr, ptr, channels, len);
    }
    return signal;
}

struct Table
{
    std::vector<int> irLengths;
    std::vector<int> blocks;
};

Table convolutionTable()
{
#ifdef MB_SANITIZER_BUILD
    // The sanitizer build keeps a length from each kind of plan, from a single sample to a long
    // tail, with fewer neighbours around the 128-sample boundary and fewer block sizes.
    return { { 1, 129, 2049, 4800, 240000 }, { 1, 64, 441 } };
#else
    return { { 1, 127, 128, 129, 2049, 4800, 240000 }, { 1, 32, 64, 441, 512, 4096 } };
#endif
}
} // namespace

TEST (PartitionedConvolver, PlanFollowsCapacity)
{
    struct Case
    {
        int capacity, channels, levels, lastCount, tailLevel;
    };
    // The first 128 samples need no level, so 129 is the smallest capacity with one. With five
    // levels the last holds 2048-sample partitions starting at 2048: 240000 needs (240000 - 2048)
    // / 2048 = 116.2, rounded up to 117. A tail level of 4 means that level is spread over time,
    // and -1 that none is. The limit depends on the channels: 17 partitions spread in stereo but
    // not in mono, where 64 don't and 65 do.
    for (const Case& c : { Case { 128, 2, 0, 0, -1 }, Case { 129, 2, 1, 1, -1 }, Case { 2049, 2, 5, 1, -1 },
                           Case { 240000, 2, 5, 117, 4 }, Case { 34817, 2, 5, 17, 4 }, Case { 34817, 1, 5, 17, -1 },
                           Case { 131073, 1, 5, 64, -1 }, Case { 133121, 1, 5, 65, 4 } })
    {
        PartitionedConvolver conv;
        ASSERT_TRUE (conv.prepare (ChainSpec().withChannels (c.channels), c.capacity, 10)) << c.capacity;
        EXPECT_EQ (conv.levelCount, c.levels) << c.capacity;
        if (c.levels > 0)
        {
            EXPECT_EQ (conv.plan[c.levels - 1].partitionCount, c.lastCount) << c.capacity;
            EXPECT_EQ (conv.plan[0].partitionSize, 128);
            EXPECT_EQ (conv.plan[c.levels - 1].irOffset, conv.plan[c.levels - 1].partitionSize);
        }
        EXPECT_EQ (conv.tailLevel, c.tailLevel) << c.capacity << " x" << c.channels;
    }
}

TEST (PartitionedConvolver, RefusesBadPreparationAndThenLeavesBuffersAlone)
{
    // One sample over the largest capacity, then channel counts below and above the accepted one
    // or two.
    for (auto [capacity, channels] : { std::pair { 16777217, 2 }, std::pair { 1000, 0 }, std::pair { 1000, 3 } })
    {
        PartitionedConvolver conv;
        EXPECT_FALSE (conv.prepare (ChainSpec().withChannels (channels), capacity, 10));
        EXPECT_FALSE (conv.ready);
        conv.stageImpulse ({ 1.0f });
        EXPECT_FALSE (conv.commitImpulse());
        // A refused commit keeps the staged response instead of dropping it.
        EXPECT_TRUE (conv.isStaged());
        std::vector<float> a (64, 0.5f), b (64, 0.25f);
        float* ptr[2] = { a.data(), b.data() };
        conv.process (ptr, ptr, 2, 64);
        EXPECT_TRUE (std::all_of (a.begin(), a.end(), [] (float v) { return v == 0.5f; }));
        EXPECT_TRUE (std::all_of (b.begin(), b.end(), [] (float v) { return v == 0.25f; }));
    }
    // The limit itself, 16777216 samples, is still accepted.
    PartitionedConvolver conv;
    EXPECT_TRUE (conv.prepare (ChainSpec().withChannels (1), 16777216, 10));
}

// The core property: the output equals the linear convolution with no added delay, whatever the IR
// length (head only, single levels, the 2048 level with and without spreading) and the block size.
TEST (PartitionedConvolver, MatchesDirectConvolution)
{
    const Table table = convolutionTable();
    for (int irLength : table.irLengths)
    {
        const auto ir = convref::decayingNoise (static_cast<std::size_t> (irLength), 5u, irLength / 4.0 + 1.0);
        // The extra 6000 samples let playback run on after the whole response has come into use.
        const std::size_t length = static_cast<std::size_t> (irLength) + 6000;
        std::vector<std::vector<float>> input { convref::noise (length, 21u), convref::noise (length, 22u) };
        // With a fade of one sample the output at index 0 is silent. The reference there is x[0] ×
        // ir[0], so a zero input makes both agree and the remaining samples can be compared
        // unweighted.
        input[0][0] = input[1][0] = 0.0f; // the single-sample fade-in of the first IR plays the empty slot
        const std::vector<std::vector<double>> want { convref::convolve (input[0], ir, length), convref::convolve (input[1], ir, length) };

        for (int channels : { 1, 2 })
            for (int block : table.blocks)
            {
                PartitionedConvolver conv;
                ASSERT_TRUE (conv.prepare (ChainSpec().withChannels (channels), irLength, 1));
                conv.stageImpulse (ir);
                ASSERT_TRUE (conv.commitImpulse());
                std::vector<std::vector<float>> signal (input.begin(), input.begin() + channels);
                const auto got = run (conv, signal, block);
                for (int c = 0; c < channels; ++c)
                    EXPECT_LT (convref::relativeRmsError (got[static_cast<std::size_t> (c)], want[static_cast<std::size_t> (c)], length), 1e-5)
                        << "ir " << irLength << " block " << block << " channels " << channels << " channel " << c;
            }
    }
}

TEST (PartitionedConvolver, ImpulsesPassAndDelayExactly)
{
    const auto x = convref::noise (5000, 3u);
    // Tap 0 lies in the first 128 samples of the response and must reproduce the input exactly.
    // Tap 300 lies beyond them, in the partitioned levels, so it is allowed a small rounding
    // error.
    for (int tap : { 0, 300 })
    {
        PartitionedConvolver conv;
        ASSERT_TRUE (conv.prepare (ChainSpec().withChannels (1), 4800, 1));
        std::vector<float> ir (static_cast<std::size_t> (tap) + 1, 0.0f);
        ir.back() = 1.0f;
        conv.stageImpulse (ir);
        ASSERT_TRUE (conv.commitImpulse());
        std::vector<float> in = x;
        in[0] = 0.0f;
        // Blocks of 97 don't divide the 128-sample partition, so partition boundaries fall at
        // changing places within a block.
        const auto got = run (conv, { in }, 97)[0];
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            const float want = i >= static_cast<std::size_t> (tap) ? in[i - static_cast<std::size_t> (tap)] : 0.0f;
            if (tap == 0)
                ASSERT_EQ (got[i], want) << i;
            else
                ASSERT_NEAR (got[i], want, 2e-6f) << i;
        }
    }
}

TEST (PartitionedConvolver, IrLongerThanThePlanIsCutToIt)
{
    // Capacity 3000 gives levels 0..4 with one 2048 partition: the plan covers 4096 samples.
    const auto ir = convref::decayingNoise (6000, 9u, 3000.0);
    // The cut falls at the end of the plan, 2048 + 2048 = 4096, and not at the requested capacity
    // of 3000.
    const std::vector<float> cut (ir.begin(), ir.begin() + 4096);
    auto x = convref::noise (12000, 4u);
    x[0] = 0.0f;
    PartitionedConvolver conv;
    ASSERT_TRUE (conv.prepare (ChainSpec().withChannels (1), 3000, 1));
    conv.stageImpulse (ir);
    ASSERT_TRUE (conv.commitImpulse());
    const auto got = run (conv, { x }, 256)[0];
    EXPECT_LT (convref::relativeRmsError (got, convref::convolve (x, cut, x.size()), x.size()), 1e-5);
}

TEST (PartitionedConvolver, FirstIrRisesAlongTheSmoothstepAndCommitsWaitForTheFade)
{
    const int fade = 1000;
    PartitionedConvolver conv;
    ASSERT_TRUE (conv.prepare (ChainSpec().withChannels (1), 4800, fade));
    conv.stageImpulse ({ 1.0f });
    ASSERT_TRUE (conv.commitImpulse());
    EXPECT_FALSE (conv.isStaged());

    std::vector<float> ones (static_cast<std::size_t> (fade) + 200, 1.0f);
    float* p[1] = { ones.data() };
    // Stops 300 samples into the 1000-sample fade, so the commit below meets a fade still under
    // way.
    conv.process (p, p, 1, 300);

    conv.stageImpulse ({ 0.5f });
    EXPECT_FALSE (conv.commitImpulse()) << "a commit during the fade must wait";
    EXPECT_TRUE (conv.isStaged());

    float* q[1] = { ones.data() + 300 };
    conv.process (q, q, 1, static_cast<int> (ones.size()) - 300);
    for (int i = 0; i < fade; ++i)
    {
        // Dividing by fade - 1 makes the weight exactly 0 on the first sample and 1 on the last.
        // Since input and response are both 1, the output is the weight itself: sample 300 has x =
        // 0.3003 and comes out near 0.216.
        const float x = static_cast<float> (i) / static_cast<float> (fade - 1);
        ASSERT_NEAR (ones[static_cast<std::size_t> (i)], (3.0f - 2.0f * x) * x * x, 1e-6f) << i;
    }
    // Still 1 and not 0.5, so the refused response stayed out of the sound; it gets in by the next
    // commit, once the fade is over.
    EXPECT_EQ (ones.back(), 1.0f);
    EXPECT_TRUE (conv.commitImpulse());
    EXPECT_FALSE (conv.isStaged());
}

TEST (PartitionedConvolver, CrossfadeOfOneSampleStillPlaysTheOldIrOnIt)
{
    PartitionedConvolver conv;
    ASSERT_TRUE (conv.prepare (ChainSpec().withChannels (1), 1000, 1));
    conv.stageImpulse ({ 1.0f });
    ASSERT_TRUE (conv.commitImpulse());
    // A constant input of 1 with one-tap responses makes each output sample show the gain of the
    // response playing on it.
    std::vector<float> x (8, 1.0f);
    float* p[1] = { x.data() };
    conv.process (p, p, 1, 4);
    conv.stageImpulse ({ 2.0f });
    ASSERT_TRUE (conv.commitImpulse());
    float* q[1] = { x.data() + 4 };
    conv.process (q, q, 1, 4);
    EXPECT_EQ (x[0], 0.0f); // the empty slot's silence
    EXPECT_EQ (x[1], 1.0f);
    EXPECT_EQ (x[4], 1.0f); // the switch sample plays the old IR
    EXPECT_EQ (x[5], 2.0f);
}

// An IR change mid-stream is exactly old × (1 - w) + new × w along the smoothstep; when the new IR
// spreads its tail the fade starts one 2048-sample tail block after the change (priming). Anything
// else (a gap, a jump, a late or wrong tail) shows as error against this reference.
TEST (PartitionedConvolver, IrSwapMidStreamCrossfadesBetweenExactOutputs)
{
    struct Case
    {
        // swapAt must be a multiple of block, because the swap happens when a block starts exactly
        // there: 341 × 441 = 150381. It must also lie more than fade + 512 samples in, so that the
        // first fade is over and the tight window below starts after it.
        int capacity, irA, irB, channels, block, swapAt;
        bool primes;
    };
#ifdef MB_SANITIZER_BUILD
    const std::vector<Case> cases { { 96000, 90000, 70000, 2, 441, 49833, true }, { 4800, 4800, 3000, 1, 64, 7040, false } };
#else
    const std::vector<Case> cases { { 240000, 240000, 200000, 2, 512, 150016, true }, { 240000, 240000, 200000, 2, 441, 150381, true },
                                    { 240000, 120000, 240000, 1, 64, 100032, true }, { 4800, 4800, 3000, 1, 64, 7040, false },
                                    { 240000, 1000, 30000, 2, 256, 8960, false } };
#endif
    const int fade = 2400;
    for (const Case& c : cases)
    {
        const auto a = convref::decayingNoise (static_cast<std::size_t> (c.irA), 31u, c.irA / 5.0);
        const auto b = convref::decayingNoise (static_cast<std::size_t> (c.irB), 32u, c.irB / 5.0);
        const std::size_t length = static_cast<std::size_t> (c.swapAt) + 2048 + fade + 10000;
        std::vector<std::vector<float>> x { convref::noise (length, 41u), convref::noise (length, 42u) };
        x.resize (static_cast<std::size_t> (c.channels));
        for (auto& ch : x)
            ch[0] = 0.0f;

        PartitionedConvolver conv;
        ASSERT_TRUE (conv.prepare (ChainSpec().withChannels (c.channels), c.capacity, fade));
        conv.stageImpulse (a);
        ASSERT_TRUE (conv.commitImpulse());
        auto got = x;
        const int n = static_cast<int> (length);
        for (int start = 0; start < n; start += c.block)
        {
            if (start == c.swapAt)
            {
                conv.stageImpulse (b);
                ASSERT_TRUE (conv.commitImpulse());
            }
            const int len = std::min (c.block, n - start);
            // Mono has no second vector, so its pointer stays null.
            float* p[2] = { got[0].data() + start, c.channels > 1 ? got[1].data() + start : nullptr };
            conv.process (p, p, c.channels, len);
        }

        // For the first full case the fade starts at 150016 + 2048 = 152064 and is complete 2400
        // samples later, at 154464.
        const std::size_t fadeStart = static_cast<std::size_t> (c.swapAt) + (c.primes ? 2048u : 0u);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            const auto& in = x[static_cast<std::size_t> (ch)];
            // Both references filter the input from sample 0. The new response must therefore
            // already ring with input played before the change, and not start from an empty
            // history.
            const auto ya = convref::convolve (in, a, length), yb = convref::convolve (in, b, length);
            std::vector<double> want (length);
            for (std::size_t i = 0; i < length; ++i)
            {
                if (i < static_cast<std::size_t> (fade)) // the first IR fades in from the empty slot
                {
                    const double t = static_cast<double> (i) / (fade - 1);
                    want[i] = ya[i] * (3.0 - 2.0 * t) * t * t;
                    continue;
                }
                double w = 0.0;
                if (i >= fadeStart + fade)
                    w = 1.0;
                else if (i >= fadeStart)
                {
                    const double t = static_cast<double> (i - fadeStart) / (fade - 1);
                    w = (3.0 - 2.0 * t) * t * t;
                }
                want[i] = ya[i] * (1.0 - w) + yb[i] * w;
            }
            EXPECT_LT (convref::relativeRmsError (got[static_cast<std::size_t> (ch)], want, length), 1e-5)
                << "capacity " << c.capacity << " block " << c.block << " channel " << ch;
            // Tight check around the change itself, where a misplaced fade would show first.
            const std::size_t from = static_cast<std::size_t> (c.swapAt) - 512, to = fadeStart + fade + 512;
            EXPECT_LT (convref::relativeRmsError (got[static_cast<std::size_t> (ch)].data() + from, want.data() + from, to - from), 1e-5);
        }
    }
}

TEST (PartitionedConvolver, ProcessAllocatesNothingEvenDuringAChange)
{
    PartitionedConvolver conv;
    ASSERT_TRUE (conv.prepare (ChainSpec().withChannels (2), 240000, 2400));
    conv.stageImpulse (convref::decayingNoise (240000, 1u, 40000.0));
    ASSERT_TRUE (conv.commitImpulse());
    auto l = convref::noise (512, 2u), r = convref::noise (512, 3u);
    float* p[2] = { l.data(), r.data() };
    // Plays 20 × 512 = 10240 samples, well past the 2400-sample fade, so the next commit can be
    // accepted.
    for (int i = 0; i < 20; ++i)
        conv.process (p, p, 2, 512);
    conv.stageImpulse (convref::decayingNoise (200000, 4u, 40000.0));
    ASSERT_TRUE (conv.commitImpulse());

    // Counting starts after staging and committing, so just the process calls are covered. The 40
    // calls play 19486 samples, more than the 2048 of priming plus the 2400 of fade, which is why
    // the state is Idle at the end.
    mbtest::AllocationGuard guard;
    for (int i = 0; i < 40; ++i)
        conv.process (p, p, 2, i % 3 == 0 ? 441 : 512);
    EXPECT_EQ (guard.count(), 0u);
    EXPECT_EQ (conv.state.load(), PartitionedConvolver::Idle);
}

// One thread plays while another keeps loading and committing IRs through the loader.
TEST (PartitionedConvolverConcurrency, CommitWhilePlaying)
{
    IrConvolver loader;
    // The loader's fields are set by hand, with the engine prepared directly for a capacity of
    // 96000 samples and a fade of 480.
    loader.rate = 48000.0;
    loader.channels = 2;
    loader.blockSize = 256;
    loader.normalise = false;
    loader.ready = loader.engine.prepare (ChainSpec().withChannels (2), 96000, 480);
    ASSERT_TRUE (loader.ready);
    // Without a spread tail the threads would never meet in that part of the engine, so the test
    // insists on one.
    ASSERT_GE (loader.engine.tailLevel, 0);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> finite { true };
    // The thread uses locals by reference and has to be joined before they go out of scope. No
    // fatal assertion may come between here and the join, because leaving with a joinable
    // std::thread ends the program.
    std::thread audio ([&] {
        std::vector<float> l (256), r (256);
        float phase = 0.0f;
        while (! stop.load())
        {
            for (std::size_t i = 0; i < l.size(); ++i)
            {
                l[i] = std::sin (phase);
                r[i] = 0.5f * l[i];
                phase += 0.05f;
            }
            float* p[2] = { l.data(), r.data() };
            loader.engine.process (p, p, 2, 256);
            for (float v : l)
                if (! std::isfinite (v))
                    finite = false;
            blocks.fetch_add (1);
        }
    });

    int commits = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (1500);
    uint32_t seed = 1;
    while (std::chrono::steady_clock::now() < until)
    {
        // Every third seed gives a long response of 90000 samples; the others give 500 to 20499,
        // so 597 for seed 1. Long and short tails thus replace each other.
        const int length = (seed % 3 == 0) ? 90000 : static_cast<int> (500 + 97 * seed % 20000);
        const auto ir = convref::decayingNoise (static_cast<std::size_t> (length), seed++, length / 5.0);
        // The seed has already been incremented here, so the response made from seed 1 is loaded
        // at 48000 Hz and the one from seed 2 at 44100 Hz.
        loader.load (ir.data(), length, seed % 2 == 0 ? 48000.0 : 44100.0);
        // A commit is refused while an earlier change is still fading, so it is retried each
        // millisecond. The deadline keeps the loop from hanging if commits stop succeeding.
        while (loader.engine.isStaged() && std::chrono::steady_clock::now() < until)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
            loader.engine.commitImpulse();
        }
        // A response still waiting at the deadline isn't counted.
        if (! loader.engine.isStaged())
            ++commits;
    }
    stop = true;
    audio.join();
    EXPECT_GT (commits, 2);
    EXPECT_GT (blocks.load(), 10);
    EXPECT_TRUE (finite.load());
}
