/*
 * Tests the helpers other tests rely on: the allocation counter, the temporary home folder and the
 * draining of the JUCE message loop. The allocation tests send pointers through the volatile sink
 * so that the allocations really take place.
 */
#include "testkit/AllocationGuard.h"
#include "testkit/JuceTest.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace
{
// Keeps the optimiser from removing an allocation whose result is unused.
void* volatile sink = nullptr;

TEST (AllocationGuard, CountsNewAndMallocOnThisThreadOnly)
{
    mbtest::AllocationGuard guard;
    EXPECT_EQ (guard.count(), 0u);

    auto owned = std::make_unique<int> (3);
    sink = owned.get();
    EXPECT_EQ (guard.count(), 1u);

    std::vector<float> v (64);
    sink = v.data();
    EXPECT_EQ (guard.count(), 2u);

    void* p = std::malloc (16);
    sink = p;
    std::free (p);
    // Whether malloc is counted depends on the build, so the guard is asked; freeing adds nothing
    // in either case.
    EXPECT_EQ (guard.count(), mbtest::AllocationGuard::countsMalloc() ? 3u : 2u);
}

TEST (AllocationGuard, IgnoresOtherThreads)
{
    std::atomic<int> step { 0 };
    // The thread starts before the guard exists, because creating it may allocate on this thread.
    // Step 1 then releases it and step 2 reports that it is done, which places its allocation
    // within the guard's lifetime.
    std::thread other ([&] {
        while (step.load() == 0) std::this_thread::yield();
        sink = new int (1);
        delete static_cast<int*> (sink);
        step.store (2);
    });
    {
        mbtest::AllocationGuard guard;
        step.store (1);
        while (step.load() != 2) std::this_thread::yield();
        EXPECT_EQ (guard.count(), 0u);
    }
    other.join();
}

TEST (AllocationGuard, NestedGuardsCountIndependently)
{
    mbtest::AllocationGuard outer;
    sink = new int (1);
    delete static_cast<int*> (sink);
    {
        mbtest::AllocationGuard inner;
        // The inner guard starts at zero although the outer one has already counted an allocation.
        EXPECT_EQ (inner.count(), 0u);
    }
    EXPECT_EQ (outer.count(), 1u);
}

TEST (TempDir, ScopedHomePointsXdgFoldersAtTemporaryFolders)
{
    // Copied out so the path can still be checked after ScopedHome is destroyed and its folder
    // removed.
    std::filesystem::path kept;
    {
        mbtest::ScopedHome home;
        kept = home.home();
        EXPECT_EQ (std::string (std::getenv ("XDG_CONFIG_HOME")), home.configHome().string());
        EXPECT_EQ (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getFullPathName().toStdString(),
                   home.configHome().string());
        EXPECT_TRUE (std::filesystem::is_directory (home.dataDir()));
    }
    EXPECT_FALSE (std::filesystem::exists (kept));
}

TEST (JuceMessageLoopConcurrency, AsyncCallsFromAnotherThreadArriveOnDrain)
{
    std::atomic<int> delivered { 0 };
    std::thread poster ([&] {
        for (int i = 0; i < 10; ++i)
            juce::MessageManager::callAsync ([&] { delivered.fetch_add (1); });
    });
    // All ten calls are posted before draining begins, so the wait is for delivery alone.
    poster.join();
    EXPECT_TRUE (mbtest::drainUntil ([&] { return delivered.load() == 10; }));
}
} // namespace
