#include "dsp/CabIrStage.h"

#include "testkit/IrFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
using namespace zephyramp;

// The message side loads, reshapes and commits IRs while the audio thread plays and flushes.
TEST (CabIrStageConcurrency, LoadsAndCommitsWhilePlaying)
{
    CabIrStage stage;
    stage.prepareToPlay (dsp::ChainSpec::of (48000, 64, 2), false);
    const juce::MemoryBlock irs[] { irtest::audioFile (irtest::testIr (3000, 1), 48000, 32),
                                    irtest::audioFile (irtest::testIr (700, 2), 44100, 24) };

    std::atomic<bool> done { false };
    std::atomic<int> badSamples { 0 };
    std::thread audio ([&] {
        std::vector<float> a (64), b (64);
        float* ch[] { a.data(), b.data() };
        juce::Random random (3);
        for (int block = 0; ! done.load(); ++block)
        {
            for (int i = 0; i < 64; ++i)
                a[static_cast<size_t> (i)] = b[static_cast<size_t> (i)] = random.nextFloat() - 0.5f;
            const bool on = (block / 50) % 4 != 3;
            stage.process (ch, 2, 64, on);
            if (! on)
                stage.flush (64);
            for (int i = 0; i < 64; ++i)
                if (! std::isfinite (a[static_cast<size_t> (i)]) || ! std::isfinite (b[static_cast<size_t> (i)]))
                    badSamples.fetch_add (1);
        }
    });

    CabIrSettings settings;
    for (int round = 0; round < 40; ++round)
    {
        const auto& bytes = irs[round % 2];
        EXPECT_TRUE (stage.loadFromMemory (bytes.getData(), bytes.getSize()));
        settings.phaseInvert = ! settings.phaseInvert;
        settings.hpfOn = round % 3 == 0;
        stage.updateSettings (settings);
        for (int retry = 0; retry < 200 && ! stage.commitStaged(); ++retry)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        (void) stage.irSeconds.load();
    }
    done.store (true);
    audio.join();
    EXPECT_EQ (badSamples.load(), 0);
}
} // namespace
