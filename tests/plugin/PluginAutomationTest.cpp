// Host automation through the built plug-ins: a gain step written by the host between two blocks
// shapes the sound from the block that follows, and two renders of the same automation are the
// same, in the VST3 and in the LV2; a step the host writes inside a VST3 block lands at its own
// sample. The home is the one PluginHostTest.cpp sets up (its tiny device has no gain control, so
// the knob is the amp's input gain, 4 dB a step).

#include "HostKit.h"
#include "Vst3Driver.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>

namespace
{
using namespace mbtest::hosting;

constexpr double rate = 48000.0;
constexpr int block = 256;

class PluginAutomation : public HostedPlugin
{
protected:
    /** A fresh instance, its time-dependent stages off, played silent until its background work has
        long landed; then the phrase with the gain set to 0 before the block at `stepAt` (-1: never).
        Channel 0 of the phrase's output. */
    std::vector<float> render (int stepAt, int samples)
    {
        juce::String error;
        auto instance = formats.createPluginInstance (description, rate, block, error);
        EXPECT_NE (instance, nullptr) << error;
        if (instance == nullptr)
            return {};
        instance->enableAllBuses();
        instance->setNonRealtime (true);
        instance->setRateAndBufferSizeDetails (rate, block);
        instance->prepareToPlay (rate, block);
        const int channels = std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (channels, block);
        juce::MidiBuffer midi;

        // The chorus's free-running LFO and the cabinet's background render would make the start
        // of the phrase depend on the wall clock: both off, as in the host's other comparisons.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (2500);
        while (std::chrono::steady_clock::now() < end)
        {
            for (const char* id : { "chorus_on", "cab_on" })
                if (auto* p = parameter (*instance, id); p != nullptr && p->getValue() != 0.0f)
                    p->setValueNotifyingHost (0.0f);
            buffer.clear();
            instance->processBlock (buffer, midi);
            pumpMessages (5);
        }
        auto* gain = parameter (*instance, "preamp_gain");
        EXPECT_NE (gain, nullptr);
        if (gain == nullptr)
            return {};

        std::vector<float> out;
        for (int pos = 0; pos < samples; pos += block)
        {
            if (pos == stepAt)
                gain->setValueNotifyingHost (0.0f);
            for (int i = 0; i < block; ++i)
            {
                const float v = 0.2f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * (pos + i) / rate));
                for (int c = 0; c < channels; ++c)
                    buffer.setSample (c, i, c < instance->getTotalNumInputChannels() ? v : 0.0f);
            }
            instance->processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
            pumpMessages (1); // the message thread runs on meanwhile, as in a DAW's export
        }
        instance->releaseResources();
        return out;
    }

};

bool same (const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

TEST_P (PluginAutomation, AGainStepLandsInItsBlockAndRendersRepeat)
{
    const int samples = static_cast<int> (rate) / block * block;
    const int at = 48 * block;
    const auto first = render (at, samples);
    const auto second = render (at, samples);
    const auto still = render (-1, samples);
    ASSERT_EQ (first.size(), static_cast<size_t> (samples));
    ASSERT_EQ (second.size(), first.size());
    ASSERT_EQ (still.size(), first.size());

    EXPECT_TRUE (same (first, second, 0, first.size()));
    EXPECT_TRUE (same (first, still, 0, static_cast<size_t> (at)));
    EXPECT_FALSE (same (first, still, static_cast<size_t> (at), static_cast<size_t> (at + block)));

    // 50 ms on, the amp's input is 20 dB down (the compressor takes some of the difference back).
    const auto peak = [] (const std::vector<float>& y, size_t from) {
        float m = 0.0f;
        for (size_t i = from; i < from + 2000; ++i)
            m = std::max (m, std::abs (y[i]));
        return m;
    };
    const size_t later = static_cast<size_t> (at) + static_cast<size_t> (0.05 * rate);
    EXPECT_LT (peak (first, later), 0.5f * peak (still, later));
}

TEST_P (PluginAutomation, AStepInsideAVst3BlockLandsAtItsSample)
{
    // A host cycle of 256 samples with the gain stepped at sample 100 of it plays as a host that
    // splits the cycle there and steps the gain between the two parts: unchanged up to the step,
    // the step's own smoothing from it on.
    if (std::string (format().name) != "VST3")
        GTEST_SKIP() << "an LV2 host splits its cycle at its events itself";
    constexpr int stepBlock = 24, stepAt = 100, blocks = 48;
    namespace vst3 = mbtest::vst3;
    const auto phraseAt = [] (int n) { return 0.2f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * n / rate)); };
    const auto renderWith = [&] (int mode) {
        // mode 0: no step; 1: the step inside the cycle; 2: the cycle split by the host at the step.
        juce::String error;
        auto instance = formats.createPluginInstance (description, rate, block, error);
        EXPECT_NE (instance, nullptr) << error;
        std::vector<float> out;
        if (instance == nullptr)
            return out;
        vst3::Driver driver (*instance);
        EXPECT_TRUE (driver.valid());
        // Offline, the render waits for the device and settles it: the same start every time.
        driver.activate (rate, block, true);
        juce::AudioBuffer<float> buffer (2, block);
        for (int b = 0; b < blocks; ++b)
        {
            const auto play = [&] (int from, int to, vst3::Changes* changes) {
                buffer.setSize (2, to - from, false, false, true);
                for (int i = from; i < to; ++i)
                    for (int c = 0; c < 2; ++c)
                        buffer.setSample (c, i - from, phraseAt (b * block + i));
                driver.process (buffer, changes);
                out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + (to - from));
            };
            vst3::Changes changes;
            if (b == 0)
                for (const char* id : { "chorus_on", "cab_on" })
                    changes.add (vst3::idOf (id), 0, 0.0);
            if (b == stepBlock && mode == 2)
            {
                play (0, stepAt, nullptr);
                changes.add (vst3::idOf ("preamp_gain"), 0, 0.0);
                play (stepAt, block, &changes);
                continue;
            }
            if (b == stepBlock && mode == 1)
                changes.add (vst3::idOf ("preamp_gain"), stepAt, 0.0);
            play (0, block, &changes);
        }
        driver.deactivate();
        return out;
    };
    const auto still = renderWith (0), inside = renderWith (1), split = renderWith (2);
    ASSERT_EQ (still.size(), static_cast<size_t> (blocks * block));
    ASSERT_EQ (inside.size(), still.size());
    ASSERT_EQ (split.size(), still.size());
    const size_t step = static_cast<size_t> (stepBlock * block + stepAt);
    EXPECT_TRUE (same (split, still, 0, step)) << "the reference itself changed before the step";
    EXPECT_FALSE (same (split, still, step, step + 64)) << "the step changed nothing";
    float worst = 0.0f;
    size_t worstAt = 0;
    for (size_t i = 0; i < inside.size(); ++i)
        if (const float d = std::abs (inside[i] - split[i]); d > worst)
            worst = d, worstAt = i;
    EXPECT_LE (worst, 1.0e-6f) << "at sample " << worstAt << ", the step at " << step;
}

INSTANTIATE_TEST_SUITE_P (Formats, PluginAutomation, ::testing::Values (0, 1),
                          formatName);
} // namespace
