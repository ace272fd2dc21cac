// Host automation of the controls that shape the sound, as a DAW's export plays it: the audio
// thread renders as fast as it can while the message thread runs the processor's own timer. A
// value lands in the block it arrives in, and two exports are the same.

#include "processor/AmpProcessor.h"
#include "testkit/ProcessorProbe.h"
#include "product/MarigoldBass.h"
#include "ProcessorFixtures.h"

#include "testkit/AllocationGuard.h"
#include "testkit/JuceTest.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
using namespace zephyramp;

constexpr double rate = 48000.0;
constexpr int block = 256;

/** "Swept Bass" with captures of plain gains that name them, and a bass knob: a low shelf of
    +-12 dB around its middle. */
void writeSweptBass()
{
    proctest::writeSweptBass ({ 0.2f, 0.4f, 0.6f, 0.8f },
                              R"("tone":[{"name":"Bass","sweep":10,"placement":"post","reference":"5","default":"5",)"
                              R"("sections":[{"type":"low_shelf","hz":300,"q":0.7,"range_db":[-12,12]}]}])");
}

/** One automated parameter change: the value lands before the block that starts at sample `at`. */
struct Step
{
    const char* id;
    float value;
    int at;
};

/** A fresh processor in a host: its timer runs on the message thread and an audio thread plays
    silence until the message side has built and installed everything (captures, fits, cabinet).
    Then the host exports as a DAW does: it prepares the processor again, offline, and renders the
    phrase with the automation as fast as it can while the timer keeps running. Returns channel 0
    of the export. */
std::vector<float> exportWith (const std::vector<Step>& steps, int samples)
{
    AmpProcessor processor (underwater::product);
    processor.setRateAndBufferSizeDetails (rate, block);
    processor.prepareToPlay (rate, block);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    std::atomic<bool> settled { false }, finished { false };
    std::thread live ([&] {
        while (! settled.load())
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });
    const bool ready = mbtest::drainUntil ([&] {
        const auto& fits = probe (processor).captured.fitting();
        return processor.lastRenderKey().isNotEmpty() && probe (processor).captured.built() && fits.queue.empty() && ! fits.inFlight;
    }, 20000);
    mbtest::drainMessages (300); // the cabinet's commit and anything still on its way
    settled.store (true);
    live.join();
    EXPECT_TRUE (ready);

    processor.setNonRealtime (true);
    processor.prepareToPlay (rate, block);
    std::vector<float> out (static_cast<size_t> (samples));
    std::uint64_t allocations = 0;
    std::thread render ([&] {
        for (int pos = 0; pos + block <= samples; pos += block)
        {
            for (int i = 0; i < block; ++i)
            {
                const float v = 0.3f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * (pos + i) / rate));
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);
            }
            // The automation as a host writes it, on the audio thread before the block.
            const mbtest::AllocationGuard guard;
            for (const auto& s : steps)
                if (s.at >= pos && s.at < pos + block)
                {
                    auto* p = processor.parameters.getParameter (s.id);
                    p->setValueNotifyingHost (p->convertTo0to1 (s.value));
                }
            processor.processBlock (buffer, midi);
            allocations += guard.count();
            std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + block, out.begin() + pos);
        }
        finished.store (true);
    });
    mbtest::drainUntil ([&] { return finished.load(); }, 60000);
    render.join();
    EXPECT_EQ (allocations, 0u);
    return out;
}

bool sameSamples (const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}
} // namespace

TEST (ProcessorAutomation, AStepLandsInItsBlockAndExportsRepeat)
{
    mbtest::ScopedHome home;
    writeSweptBass();
    const int samples = 2 * static_cast<int> (rate);
    const int at = 40 * block;
    const auto still = exportWith ({}, samples);
    ASSERT_EQ (still.size(), static_cast<size_t> (samples));
    const auto peak = [] (const std::vector<float>& y, size_t from, size_t n) {
        float m = 0.0f;
        for (size_t i = from; i < from + n; ++i)
            m = std::max (m, std::abs (y[i]));
        return m;
    };
    const size_t later = static_cast<size_t> (at) + static_cast<size_t> (0.05 * rate);

    const struct
    {
        Step step;
        float louder; // the level 50 ms on, against the export without the step
    } cases[] = {
        { { "preamp_gain", 0.0f, at }, 0.7f },   // from the capture at 4 to the one at 0, two away
        { { "preamp_meas1", 1.0f, at }, 1.2f },  // the bass knob to its top: 12 dB more at 110 Hz
        { { "amp_blend_wet", 0.0f, at }, 1.1f }, // all clean: the plain bass, louder than the capture at 4
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.step.id);
        const auto first = exportWith ({ c.step }, samples);
        const auto second = exportWith ({ c.step }, samples);
        ASSERT_EQ (first.size(), still.size());
        ASSERT_EQ (second.size(), still.size());
        EXPECT_TRUE (sameSamples (first, second, 0, first.size()));
        EXPECT_TRUE (sameSamples (first, still, 0, static_cast<size_t> (at)));
        EXPECT_FALSE (sameSamples (first, still, static_cast<size_t> (at), static_cast<size_t> (at + block)));
        const float ratio = peak (first, later, 2000) / peak (still, later, 2000);
        if (c.louder > 1.0f)
            EXPECT_GT (ratio, c.louder);
        else
            EXPECT_LT (ratio, c.louder);
    }
}
