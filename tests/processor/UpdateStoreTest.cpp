#include "processor/UpdateStore.h"

#include "dsp/ProductFolders.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

namespace
{
using zephyramp::prefs::UpdateStore;

TEST (UpdateStore, OneHolderPerProductWhileItLives)
{
    mbtest::ScopedHome home;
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
    EXPECT_FALSE (again->file.getBoolValue ("updateAutoCheck", true));
    EXPECT_TRUE (again->file.getValue ("updateLastSeenLatest").isEmpty());
}
} // namespace
