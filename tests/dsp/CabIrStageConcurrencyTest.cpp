/*
 * Stresses one cabinet stage from two threads and checks that no output sample turns NaN or
 * infinite. The test thread stages new impulses while a second thread processes blocks without
 * pause, and the two meet at the stage's commit. The audio thread reports through an atomic
 * counter, which is read after the join.
 */
#include "dsp/CabIrStage.h"

#include "testkit/IrFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
using namespace zephyramp;

// The message side loads, reshapes and commits IRs while the audio thread plays and flushes; a
// bass stage also aligns the dry share of its mix to each impulse that comes in.
TEST (CabIrStageConcurrency, LoadsAndCommitsWhilePlaying)
{
    for (const bool bass : { false, true })
    {
        SCOPED_TRACE (bass ? "bass" : "guitar");
        CabIrStage stage;
        stage.prepareToPlay (dsp::ChainSpec::of (48000, 64, 2), bass);
        // The two files differ in length, rate and bit depth, so alternating them changes the
        // impulse size and brings in resampling from 44100 Hz.
        const juce::MemoryBlock irs[] { irtest::audioFile (irtest::testIr (3000, 1), 48000, 32),
                                        irtest::audioFile (irtest::testIr (700, 2), 44100, 24) };

        std::atomic<bool> done { false };
        std::atomic<int> badSamples { 0 };
        std::thread audio ([&] {
            std::vector<float> a (64), b (64), da (64), db (64);
            float* ch[] { a.data(), b.data() };
            float* dry[] { da.data(), db.data() };
            juce::Random random (3);
            for (int block = 0; ! done.load(); ++block)
            {
                for (int i = 0; i < 64; ++i)
                    a[static_cast<size_t> (i)] = b[static_cast<size_t> (i)] = da[static_cast<size_t> (i)] = db[static_cast<size_t> (i)]
                        = random.nextFloat() - 0.5f;
                // 150 blocks on, then 50 off: blocks 150 to 199 are flushed, and block 200
                // switches on again.
                const bool on = (block / 50) % 4 != 3;
                stage.process (ch, 2, 64, on);
                if (on)
                    stage.alignDry (dry, 2, 64);
                else
                    stage.flush (64);
                // Input stays within -0.5 to 0.5, so a non-finite value here must come from the
                // stage.
                for (const float* x : { a.data(), b.data(), da.data(), db.data() })
                    for (int i = 0; i < 64; ++i)
                        if (! std::isfinite (x[i]))
                            badSamples.fetch_add (1);
            }
        });

        CabIrSettings settings;
        const int rounds = bass ? 8 : 40; // a bass impulse is fitted, which takes longer
        for (int round = 0; round < rounds; ++round)
        {
            const auto& bytes = irs[round % 2];
            EXPECT_TRUE (stage.loadFromMemory (bytes.getData(), bytes.getSize()));
            // Flipping the phase each round means the settings differ from the last ones, so each
            // update has something to rebuild.
            settings.phaseInvert = ! settings.phaseInvert;
            settings.hpfOn = round % 3 == 0;
            stage.updateSettings (settings);
            // A commit can be refused while the engine is busy, so it is retried for about 200 ms
            // before the round moves on.
            for (int retry = 0; retry < 200 && ! stage.commitStaged(); ++retry)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            (void) stage.irSeconds.load();
        }
        // The thread must be joined before the stage and the flags it refers to leave scope.
        done.store (true);
        audio.join();
        EXPECT_EQ (badSamples.load(), 0);
    }
}
} // namespace
