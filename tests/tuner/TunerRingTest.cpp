/*
 * Tests the sample ring that one thread writes and others read, both with hand-set counters and
 * with real threads. Most tests write a ramp in which a sample's value is its position, so a gap,
 * a repeat or an overwritten sample shows as a wrong value. Two kinds of reading are covered: the
 * newest samples as one piece, and readIncremental, which moves the caller's position forward and
 * reports how much it had to skip. The expected numbers follow from a ring of 32768 samples.
 */
#include "tuner/TunerRing.h"
#include "tuner/TunerTap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using zephyramp::tuner::Ring;

namespace
{
/** Writes `count` samples whose values are their absolute positions (exact in float below 2^24). */
void writeRamp (Ring& ring, std::uint32_t& position, int count, int blockSize = 1000)
{
    // The caller keeps the position, so successive calls continue one ramp. The last block may be
    // short: 1600 samples go in as 1000 and 600.
    std::vector<float> block (static_cast<std::size_t> (blockSize));
    while (count > 0)
    {
        const int n = std::min (count, blockSize);
        for (int i = 0; i < n; ++i)
            block[static_cast<std::size_t> (i)] = static_cast<float> ((position + static_cast<std::uint32_t> (i)) & 0xffffffu);
        ring.writeBlock (block.data(), n);
        position += static_cast<std::uint32_t> (n);
        count -= n;
    }
}

TEST (TunerRing, SnapshotCopiesOldestFirstOnceWritten)
{
    auto ring = std::make_unique<Ring>();
    // Filled with -1, a value the ramp cannot contain, so a refused read that still touched the
    // buffer would be noticed.
    std::vector<float> out (Ring::size, -1.0f);
    EXPECT_FALSE (zephyramp::tuner::readSnapshot (*ring, out.data())) << "never written";
    EXPECT_EQ (out[0], -1.0f);

    std::uint32_t position = 0;
    writeRamp (*ring, position, 40000);
    ASSERT_TRUE (zephyramp::tuner::readSnapshot (*ring, out.data()));
    // 40000 samples went into 32768 places, so the first 7232 are gone and position 7232 is the
    // oldest left.
    EXPECT_EQ (out.front(), 40000.0f - Ring::size);
    EXPECT_EQ (out.back(), 39999.0f);
    for (int i = 1; i < Ring::size; ++i)
        ASSERT_EQ (out[static_cast<std::size_t> (i)], out[static_cast<std::size_t> (i) - 1] + 1.0f) << i;
}

TEST (TunerRing, IncrementalReaderSkipsWhatItCannotHold)
{
    auto ring = std::make_unique<Ring>();
    std::vector<float> out (Ring::size);
    std::uint32_t position = 0, last = 0;

    // Nothing new: nothing copied.
    auto read = zephyramp::tuner::readIncremental (*ring, last, out.data(), 24576);
    EXPECT_EQ (read.skipped, 0u);
    EXPECT_EQ (read.copied, 0);

    // A little behind: everything new, in order.
    writeRamp (*ring, position, 1600);
    read = zephyramp::tuner::readIncremental (*ring, last, out.data(), 24576);
    EXPECT_EQ (read.skipped, 0u);
    ASSERT_EQ (read.copied, 1600);
    EXPECT_EQ (out[0], 0.0f);
    EXPECT_EQ (out[1599], 1599.0f);
    EXPECT_EQ (last, 1600u);

    // 40000 behind: the oldest are skipped, the newest 24576 copied.
    writeRamp (*ring, position, 40000);
    read = zephyramp::tuner::readIncremental (*ring, last, out.data(), 24576);
    // Skipped samples count as consumed. Of the 40000 new ones 15424 are passed over, the copy
    // starts at position 17024, and the reader's position still moves up to the write total of
    // 41600.
    EXPECT_EQ (read.skipped, 40000u - 24576u);
    ASSERT_EQ (read.copied, 24576);
    EXPECT_EQ (out[0], static_cast<float> (1600 + 40000 - 24576));
    EXPECT_EQ (out[24575], 41599.0f);
    EXPECT_EQ (last, 41600u);
}

TEST (TunerRing, IncrementalReaderDropsWhatAPendingWriteOvertakes)
{
    auto ring = std::make_unique<Ring>();
    std::vector<float> out (Ring::size);
    std::uint32_t position = 0;
    writeRamp (*ring, position, 50000);

    // A reader 30000 behind while a 5000-sample write is in progress: the front 2232 samples of
    // its copy may already hold the new block.
    std::uint32_t last = 50000 - 30000;
    // Raising pendingTotal alone imitates a write that is announced but not finished. Positions
    // 50000 to 54999 go where 17232 to 22231 lie, so the reader loses its samples 20000 to 22231,
    // which are 2232.
    ring->pendingTotal.store (55000);
    const auto read = zephyramp::tuner::readIncremental (*ring, last, out.data(), Ring::size);
    EXPECT_EQ (read.skipped, 2232u);
    ASSERT_EQ (read.copied, 30000 - 2232);
    EXPECT_EQ (out[0], static_cast<float> (20000 + 2232));
    EXPECT_EQ (out[static_cast<std::size_t> (read.copied) - 1], 49999.0f);
    EXPECT_EQ (last, 50000u);

    // Counts wrap modulo 2^32.
    auto wrapped = std::make_unique<Ring>();
    wrapped->total.store (0xffffff00u);
    wrapped->pendingTotal.store (0xffffff00u);
    // This is 32512, 256 places before the end of the ring, just as the counters stand 256 below
    // 2^32. The 512-sample block therefore crosses both ends at once and leaves the reader's
    // position at 256. Because 2^32 is a multiple of the ring size, a position modulo that size
    // stays right across the wrap.
    wrapped->writePos = static_cast<int> (0xffffff00u % Ring::size);
    std::uint32_t from = 0xffffff00u;
    std::vector<float> block (512, 1.0f);
    wrapped->writeBlock (block.data(), 512);
    const auto across = zephyramp::tuner::readIncremental (*wrapped, from, out.data(), 24576);
    EXPECT_EQ (across.skipped, 0u);
    EXPECT_EQ (across.copied, 512);
    EXPECT_EQ (out[0], 1.0f);
    EXPECT_EQ (out[511], 1.0f);
    EXPECT_EQ (from, 256u);
}

TEST (TunerConcurrency, ReadersRunWhileTheAudioThreadWrites)
{
    auto ring = std::make_unique<Ring>();
    std::atomic<bool> stop { false };
    std::thread audio ([&] {
        std::uint32_t position = 0;
        std::vector<float> block (256);
        while (! stop.load())
        {
            for (int i = 0; i < 256; ++i)
                block[static_cast<std::size_t> (i)] = static_cast<float> ((position + static_cast<std::uint32_t> (i)) & 0xffffffu);
            ring->writeBlock (block.data(), 256);
            position += 256;
            std::this_thread::yield();
        }
    });

    std::vector<float> snapshot (Ring::size), copy (Ring::size);
    std::uint32_t last = 0;
    long long copied = 0;
    int bad = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (200);
    while (std::chrono::steady_clock::now() < end)
    {
        (void) zephyramp::tuner::readSnapshot (*ring, snapshot.data());
        // readIncremental overwrites last, so the old value is needed to work out which position
        // the copy starts at.
        const std::uint32_t before = last;
        const auto read = zephyramp::tuner::readIncremental (*ring, last, copy.data(), 24576);
        // What is kept is exactly the positions after the skipped ones, none overwritten.
        const std::uint32_t from = before + read.skipped;
        // Both sides are cut to 24 bits as in the writer, so the comparison holds however far the
        // ramp gets. Mismatches are counted instead of reported one by one.
        for (int i = 0; i < read.copied; ++i)
            if (copy[static_cast<std::size_t> (i)] != static_cast<float> ((from + static_cast<std::uint32_t> (i)) & 0xffffffu))
                ++bad;
        EXPECT_EQ (read.skipped + static_cast<std::uint32_t> (read.copied), last - before);
        copied += read.copied;
        std::this_thread::yield();
    }
    stop.store (true);
    audio.join();
    EXPECT_EQ (bad, 0);
    // A run that copied nothing would also end with no bad samples.
    EXPECT_GT (copied, 0);
}
} // namespace

TEST (TunerRingConcurrency, ReaderSeesWholeBlocksOnly)
{
    auto ring = std::make_unique<Ring>();
    std::atomic<bool> done { false };
    std::thread reader ([&] {
        std::vector<float> copy (1000);
        while (! done.load())
        {
            // With fewer than 1000 samples written the copy would take in places the ramp has not
            // reached. A refused read is simply tried again.
            if (ring->total.load() < 1000 || ! ring->readLatest (copy.data(), 1000))
                continue;
            for (size_t i = 1; i < copy.size(); ++i)
                ASSERT_EQ (copy[i], copy[i - 1] + 1.0f) << i;
        }
    });
    std::vector<float> block (128);
    // The ramp ends below 4000 * 128 = 512000, well under 2^24, so a plain float counter stays
    // exact without a mask.
    float next = 0.0f;
    for (int b = 0; b < 4000; ++b)
    {
        for (auto& x : block)
            x = next++;
        ring->writeBlock (block.data(), 128);
    }
    done = true;
    reader.join();
    // seq moves by 2 for each block written. The 512000 samples fill the ring 15 times and leave
    // writePos at 20480.
    EXPECT_EQ (ring->seq.load(), 8000);
    EXPECT_EQ (ring->total.load(), 4000u * 128u);
    EXPECT_EQ (ring->writePos, static_cast<int> ((4000 * 128) % Ring::size));
}

TEST (TunerRing, TheChainTapWritesEveryBlockIntoTheRing)
{
    auto ring = std::make_unique<Ring>();
    zephyramp::tuner::RingTap tap (*ring);
    // Writing through the TapSlot reference takes the path of a caller that knows only this type.
    zephyramp::dsp::TapSlot& slot = tap;
    const float block[] = { 0.25f, -0.5f, 0.75f };
    slot.write (block, 3);
    EXPECT_EQ (ring->total.load(), 3u);
    EXPECT_EQ (ring->sampleAt (1), -0.5f);
    slot.write (nullptr, 0); // a block without channels still moves the counters
    // The empty write adds its usual 2 to seq, while total counts samples and stays at 3.
    EXPECT_EQ (ring->seq.load(), 4);
    EXPECT_EQ (ring->total.load(), 3u);
    float latest[3] {};
    ASSERT_TRUE (ring->readLatest (latest, 3));
    EXPECT_EQ (latest[2], 0.75f);
}
