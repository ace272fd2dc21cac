#include "synth/DrawnCab.h"

#include <gtest/gtest.h>

#include <memory>

// The process-wide cache of drawn-cabinet renders keeps a bounded number of renders, dropping the
// oldest first, so a session of many drawn cabinets does not grow without limit.
TEST (DrawnCacheBound, OldestRenderIsDroppedPastTheLimit)
{
    auto renderOf = [] (int i) {
        zephyramp::CabRender r;
        r.wav = std::make_shared<juce::MemoryBlock> (static_cast<size_t> (4 + i), true);
        return r;
    };
    const juce::String prefix ("bound-test-");
    for (int i = 0; i < 200; ++i)
        zephyramp::drawnOnceCache (prefix + juce::String (i), std::make_unique<zephyramp::CabRender> (renderOf (i)).get());
    EXPECT_EQ (zephyramp::drawnOnceCache (prefix + "0").wav, nullptr);
    const auto last = zephyramp::drawnOnceCache (prefix + "199");
    ASSERT_NE (last.wav, nullptr);
    EXPECT_EQ (last.wav->getSize(), 203u);
    // Storing a text again refreshes its render without taking another place.
    zephyramp::drawnOnceCache (prefix + "199", std::make_unique<zephyramp::CabRender> (renderOf (1)).get());
    EXPECT_EQ (zephyramp::drawnOnceCache (prefix + "199").wav->getSize(), 5u);
    EXPECT_NE (zephyramp::drawnOnceCache (prefix + "198").wav, nullptr);
}
