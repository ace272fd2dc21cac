#include "dsp/PublishedPointer.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

namespace
{
using zephyramp::dsp::PublishedPointer;

// A table whose destructor poisons it, so a read after the free shows even without a sanitizer.
struct Table
{
    explicit Table (int v)
    {
        for (auto& x : values)
            x.store (v, std::memory_order_relaxed);
    }
    ~Table()
    {
        for (auto& x : values)
            x.store (-1, std::memory_order_relaxed);
    }
    std::array<std::atomic<int>, 64> values;
};

// The audio call that read the old table keeps it until its next tick; only then is it freed.
TEST (PublishedPointer, FreesAReplacedObjectOnlyAfterTheCallThatMayHoldItHasEnded)
{
    PublishedPointer<Table> table;
    EXPECT_EQ (table.get(), nullptr);
    table.publish (std::make_unique<const Table> (1));
    table.publish (std::make_unique<const Table> (2)); // no audio call yet: the first is kept anyway
    EXPECT_EQ (table.retiredCount(), 1u);

    table.tick();
    table.collect(); // the call now running began after that retirement
    EXPECT_EQ (table.retiredCount(), 0u);

    const Table* held = table.get();
    ASSERT_NE (held, nullptr);
    table.publish (std::make_unique<const Table> (3));
    EXPECT_EQ (table.current()->values[0].load(), 3);
    table.collect();
    ASSERT_EQ (table.retiredCount(), 1u);
    EXPECT_EQ (held->values[0].load(), 2) << "freed under the audio call still reading it";

    table.tick();
    EXPECT_EQ (table.get()->values[0].load(), 3);
    table.collect();
    EXPECT_EQ (table.retiredCount(), 0u);

    table.publish (nullptr);
    EXPECT_EQ (table.get(), nullptr);
    EXPECT_EQ (table.retiredCount(), 1u);
}

TEST (PublishedPointerConcurrency, TheAudioSideReadsOnlyLiveTablesWhileTheMessageSideReplacesThem)
{
    PublishedPointer<Table> table;
    table.publish (std::make_unique<const Table> (0));
    std::atomic<bool> done { false };
    std::atomic<int> calls { 0 };
    int mixed = 0, freed = 0, missing = 0;
    std::thread audio ([&] {
        while (! done.load())
        {
            table.tick();
            const Table* t = table.get();
            if (t == nullptr)
            {
                ++missing;
                continue;
            }
            const int first = t->values[0].load (std::memory_order_relaxed);
            for (int pass = 0; pass < 4; ++pass)
                for (const auto& x : t->values)
                {
                    const int v = x.load (std::memory_order_relaxed);
                    freed += v < 0 ? 1 : 0;
                    mixed += v != first ? 1 : 0;
                }
            calls.fetch_add (1);
        }
    });

    for (int k = 1; k <= 20000; ++k)
    {
        table.publish (std::make_unique<const Table> (k));
        if (k % 3 == 0)
            table.collect();
    }
    while (calls.load() < 100)
        std::this_thread::yield();
    done.store (true);
    audio.join();

    EXPECT_EQ (freed, 0);
    EXPECT_EQ (mixed, 0);
    EXPECT_EQ (missing, 0);
    table.tick(); // the audio side has stopped: everything retired may go
    table.collect();
    EXPECT_EQ (table.retiredCount(), 0u);
}
} // namespace
