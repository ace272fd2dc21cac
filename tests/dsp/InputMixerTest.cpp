/*
 * Tests the mixer that takes device inputs to outputs according to a routing word and a mask of
 * active inputs. A word set before setRouting is in force at once, while one set afterwards is
 * reached by a 20 ms gain ramp inside process, so the order of these calls decides what a test
 * sees. Device inputs carry constants that tell them apart, and an output value thus shows which
 * inputs were mixed and at what gain. The last test takes peaks and writes routing words from a
 * second thread while process runs.
 */
#include "dsp/InputMixer.h"

#include <testkit/AllocationGuard.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace zephyramp::dsp;

namespace
{
// inPtr and outPtr point into in and out, so a copied Device would still use its source's buffers,
// and resizing a buffer could leave a stale pointer. A test may null a pointer to stand for a
// missing buffer.
struct Device
{
    std::vector<std::vector<float>> in, out;
    std::vector<const float*> inPtr;
    std::vector<float*> outPtr;

    Device (int inputs, int outputs, int n)
    {
        in.assign (static_cast<size_t> (inputs), std::vector<float> (static_cast<size_t> (n)));
        // No mix in these tests produces 9.0, so an output that was left alone can be recognised.
        out.assign (static_cast<size_t> (outputs), std::vector<float> (static_cast<size_t> (n), 9.0f));
        for (int i = 0; i < inputs; ++i)
        {
            std::fill (in[static_cast<size_t> (i)].begin(), in[static_cast<size_t> (i)].end(), static_cast<float> (i + 1)); // input i carries i + 1
            inPtr.push_back (in[static_cast<size_t> (i)].data());
        }
        for (auto& o : out)
            outPtr.push_back (o.data());
    }
    void run (InputMixer& m, int n) { m.process (inPtr.data(), static_cast<int> (inPtr.size()), outPtr.data(), static_cast<int> (outPtr.size()), n); }
    float at (int output, int sample) const { return out[static_cast<size_t> (output)][static_cast<size_t> (sample)]; }
};
} // namespace

TEST (InputMixer, InputMapFollowsTheMask)
{
    InputMixer m;
    // Bits 1 and 3 are set. Active inputs arrive packed, so input 1 sits in buffer 0 and input 3
    // in buffer 1.
    m.setRouting (0b1010, 48000.0);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ (m.inputPosition (i), i == 1 ? 0 : (i == 3 ? 1 : -1)) << i;
}

TEST (InputMixer, ModesFeedTheOutputs)
{
    struct Case { int mode, first, second; float out0, out1, out2; };
    // Inputs 0 and 1 summed at half gain give (1 + 2) / 2 = 1.5, and the stereo pair 0, 3 puts 1
    // on output 0, 4 on output 1 and silence on the rest.
    const Case cases[] = {
        { InputMixer::Single, 2, 0, 3.0f, 3.0f, 3.0f },
        { InputMixer::SummedPair, 0, 1, 1.5f, 1.5f, 1.5f },
        { InputMixer::SummedPair, 1, 64, 1.0f, 1.0f, 1.0f },  // second absent: half the first
        { InputMixer::SummedPair, 64, 3, 2.0f, 2.0f, 2.0f },  // first absent: half the second
        { InputMixer::StereoPair, 0, 3, 1.0f, 4.0f, 0.0f },
        { 7, 1, 2, 2.0f, 2.0f, 2.0f },                         // unknown mode counts as single
    };
    for (const auto& c : cases)
    {
        InputMixer m;
        m.setRoutingWord (InputMixer::makeRouting (c.mode, c.first, c.second));
        m.setRouting (0b1111, 48000.0); // snaps to the word
        Device d (4, 6, 64);
        d.run (m, 64);
        EXPECT_FLOAT_EQ (d.at (0, 10), c.out0) << c.mode;
        EXPECT_FLOAT_EQ (d.at (1, 10), c.out1) << c.mode;
        for (int o = 2; o < 6; ++o)
            EXPECT_FLOAT_EQ (d.at (o, 10), c.out2) << c.mode << " output " << o;
    }
}

TEST (InputMixer, RoutingChangeRampsOver20ms)
{
    InputMixer m;
    m.setRouting (0b1111, 48000.0);
    Device d (4, 2, 1200);
    d.run (m, 1200);
    EXPECT_FLOAT_EQ (d.at (0, 0), 1.0f);

    m.setRoutingWord (InputMixer::makeRouting (InputMixer::StereoPair, 2, 3));
    mbtest::AllocationGuard guard;
    d.run (m, 1200);
    EXPECT_EQ (guard.count(), 0u);
    // Halfway (480 of 960 samples): input 0 half out, input 2 half in on output 0.
    EXPECT_NEAR (d.at (0, 479), 0.5f * 1.0f + 0.5f * 3.0f, 0.01f);
    EXPECT_NEAR (d.at (1, 479), 0.5f * 1.0f + 0.5f * 4.0f, 0.01f);
    EXPECT_FLOAT_EQ (d.at (0, 1100), 3.0f);
    EXPECT_FLOAT_EQ (d.at (1, 1100), 4.0f);
    // currentGain takes the output first, then the input.
    EXPECT_EQ (m.currentGain (0, 0), 0.0f);
    EXPECT_EQ (m.currentGain (0, 2), 1.0f);
    EXPECT_EQ (m.currentGain (1, 3), 1.0f);
}

TEST (InputMixer, MissingBuffersAreSilentAndGainsStillMove)
{
    InputMixer m;
    m.setRouting (0b11, 48000.0);
    m.setRoutingWord (InputMixer::makeRouting (InputMixer::SummedPair, 0, 1));
    Device d (2, 2, 2000);
    d.inPtr[1] = nullptr;
    d.outPtr[1] = nullptr;
    d.run (m, 2000);
    EXPECT_FLOAT_EQ (d.at (0, 1999), 0.5f);
    EXPECT_FLOAT_EQ (d.at (1, 0), 9.0f) << "a missing output is not written";
    // The gain from the missing input to the missing output has reached its target all the same,
    // so buffers that come back would be mixed at the right level.
    EXPECT_EQ (m.currentGain (1, 1), 0.5f);
}

TEST (InputMixer, PeaksAreKeptUntilTaken)
{
    InputMixer m;
    m.setRouting (0b1, 48000.0);
    std::vector<float> a (32, 0.0f), b (32, 0.0f), out (32);
    a[5] = -0.8f;
    b[7] = 0.3f;
    const float* in[] = { a.data() };
    float* o[] = { out.data() };
    m.process (in, 1, o, 1, 32);
    in[0] = b.data();
    m.process (in, 1, o, 1, 32);
    // The larger magnitude of the two blocks wins, with its sign dropped, and taking it resets the
    // peak to zero.
    EXPECT_FLOAT_EQ (m.takePeak (0), 0.8f);
    EXPECT_FLOAT_EQ (m.takePeak (0), 0.0f);
}

TEST (InputMixerConcurrency, MeterAndRoutingFromAnotherThread)
{
    InputMixer m;
    m.setRouting (0b11, 48000.0);
    std::atomic<bool> done { false };
    // A plain float will do: the reader alone touches it until join, and the main thread after
    // that.
    float seen = 0.0f;
    std::thread reader ([&] {
        int k = 0;
        while (! done.load())
        {
            seen = std::max (seen, m.takePeak (0));
            m.setRoutingWord (InputMixer::makeRouting ((k++ / 100) % 3, 0, 1));
        }
    });
    Device d (2, 2, 64);
    d.in[0][3] = 0.9f;
    for (int i = 0; i < 2000; ++i)
        d.run (m, 64);
    done = true;
    reader.join();
    // Collects what the blocks processed after the reader's last take have left behind.
    seen = std::max (seen, m.takePeak (0));
    EXPECT_FLOAT_EQ (seen, 1.0f); // input 0 carries 1.0 everywhere
}
