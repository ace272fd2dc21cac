/*
 * Checks that callers asking for the same product's update settings share one object for as long
 * as someone holds it, and that the processor uses that object too. The first test follows a value
 * through save, release and reload. The second writes the file before it builds processors,
 * because construction is where the stored version is compared with the running one.
 */
#include "processor/UpdateStore.h"

#include "processor/AmpProcessor.h"
#include "product/MarigoldBass.h"

#include "appkit/ProductFolders.h"
#include "testkit/TempDir.h"
#include "testkit/ProcessorProbe.h"

#include <gtest/gtest.h>

namespace
{
using zephyramp::prefs::UpdateStore;

TEST (UpdateStore, OneHolderPerProductWhileItLives)
{
    mbtest::ScopedHome home;
    // Held weakly so that the test itself does not keep the store alive; only then does expiry
    // after the block show that no strong owner is left.
    std::weak_ptr<UpdateStore> first;
    {
        auto a = UpdateStore::forProduct ("MarigoldBass");
        auto b = UpdateStore::forProduct ("MarigoldBass");
        EXPECT_EQ (a, b);
        first = a;

        auto other = UpdateStore::forProduct ("OtherProduct");
        EXPECT_NE (other, a);
        EXPECT_EQ (a->file.getFile(), zephyramp::appDataFolder ("MarigoldBass").getChildFile ("update.settings"));
        EXPECT_EQ (other->file.getFile(), zephyramp::prefs::updateSettingsFile ("OtherProduct"));
        EXPECT_EQ (zephyramp::prefs::updateLockName (a->file.getFile()),
                   "brightloom.update." + juce::String (a->file.getFile().getFullPathName().hashCode64()));

        a->file.setValue ("updateAutoCheck", false);
        EXPECT_TRUE (a->file.saveIfNeeded());
    }
    EXPECT_TRUE (first.expired());

    // A new holder reads the file again.
    auto again = UpdateStore::forProduct ("MarigoldBass");
    // The fallback here is true, so false can only have come from the file.
    EXPECT_FALSE (again->file.getBoolValue ("updateAutoCheck", true));
    EXPECT_TRUE (again->file.getValue ("updateLastSeenLatest").isEmpty());
}
} // namespace

namespace
{
TEST (UpdateStore, ProcessorHoldsTheProductsStoreAndAnIdleChecker)
{
    mbtest::ScopedHome home;
    // The holder is released when the lambda returns, so a processor built afterwards has to read
    // the seeded value from disk.
    const auto seed = [] (const char* latest) {
        auto store = UpdateStore::forProduct ("MarigoldBass");
        store->file.setValue ("updateLastSeenLatest", latest);
        ASSERT_TRUE (store->file.saveIfNeeded());
    };

    // A stored version the running one has reached is no update any more; a higher one stays.
    seed ("1.0.0");
    {
        zephyramp::AmpProcessor a (zephyramp::underwater::product);
        zephyramp::AmpProcessor b (zephyramp::underwater::product);
        EXPECT_EQ (probe (a).updateStore, probe (b).updateStore);
        EXPECT_TRUE (probe (a).updateStore->file.getValue ("updateLastSeenLatest").isEmpty());
        EXPECT_EQ (probe (a).updateChecker.getThreadName(), "marigold-bass UpdateChecker");
        EXPECT_FALSE (probe (a).updateChecker.isThreadRunning());
    }
    seed ("9.0.0");
    zephyramp::AmpProcessor c (zephyramp::underwater::product);
    EXPECT_EQ (probe (c).updateStore->file.getValue ("updateLastSeenLatest"), "9.0.0");
}
} // namespace
