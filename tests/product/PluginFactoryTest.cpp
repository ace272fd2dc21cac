/*
 * Builds the plugin through its factory function and checks the pointer's alignment, the reported
 * names and the product behind the processor.
 */
#include "product/PluginFactory.h"

#include "processor/AmpProcessor.h"
#include "product/MarigoldBass.h"

#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace
{
using namespace zephyramp;

TEST (AmpProcessor, FactoryBuildsTheBassProductAligned)
{
    mbtest::ScopedHome home;
    std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (plugin.get()) % 64, 0u);
    EXPECT_EQ (plugin->getName(), "Marigold Bass");
    EXPECT_STREQ (accessibleApplicationName(), "Marigold Bass");

    auto* amp = dynamic_cast<AmpProcessor*> (plugin.get());
    ASSERT_NE (amp, nullptr);
    // Addresses are compared, so a processor holding an equal copy of the product would fail here.
    EXPECT_EQ (&amp->product, &underwater::product);
}
} // namespace
