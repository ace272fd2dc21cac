/*
 * These tests hold the plugin's choice lists, parameter ids and cabinet IR table to fixed
 * positions, then check a per-product settings flag. The list checks compare constants only, while
 * the flag test writes settings under a temporary home, and there the order of writes and reads
 * decides what is proved.
 */
#include "processor/CabIrSources.h"
#include "processor/Choices.h"
#include "processor/Parameters.h"
#include "product/MarigoldBass.h"

#include "appkit/SettingsStore.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

namespace
{
using namespace zephyramp;

TEST (ChoiceLists, OrderAndSizes)
{
    EXPECT_EQ (params::factoryIrNames.size(), 31);
    EXPECT_EQ (params::factoryIrNames[21], "DARK MATTER");
    EXPECT_EQ (params::factoryIrNames[29], "RED GIANT");
    EXPECT_EQ (params::reverbTypes.indexOf ("Plate"), 3);
    EXPECT_EQ (params::compCharacters.indexOf ("Opto"), 2);
    EXPECT_EQ (params::delayDivisions.indexOf ("1/4"), 5);
    EXPECT_EQ (params::inputModes[2], "both");
    EXPECT_EQ (theme::accentFaint.getAlpha(), 31);
    EXPECT_EQ (theme::accentSoft.getAlpha(), 61);
    // Band indexes count from zero but the ids count from one, so band 0 gives b1 and band 2 gives
    // b3.
    EXPECT_EQ (params::eqBandDbId (0), "preamp_eq_b1_db");
    EXPECT_EQ (params::eqBandHzId (1), "preamp_eq_b2_hz");
    EXPECT_EQ (params::eqBandQId (2), "preamp_eq_b3_q");
}

TEST (CabIrTable, FactoryRowsFollowTheCabIrChoices)
{
    // A size mismatch ends the test here, before rows are compared by index.
    ASSERT_EQ (params::factoryIrNames.size(), numFactoryIrs);
    for (int i = 0; i < numFactoryIrs; ++i)
        EXPECT_EQ (juce::String (factoryIrs[i].displayName), params::factoryIrNames[i]) << i;
}
} // namespace

namespace
{
TEST (ViewLitFlag, ReadOnceFromSettingsThenKept)
{
    mbtest::ScopedHome home;

    // No settings file: the record's default, and later writes stick without reading the file.
    auto& flag = zephyramp::viewLitByGuitarFlag (zephyramp::underwater::product);
    EXPECT_TRUE (flag);
    flag = false;
    // The stored setting now disagrees with the flag in memory, so a second read of the settings
    // would return true below.
    brightloom::appkit::SettingsStore::forProduct ("MarigoldBass").set (zephyramp::settingsKeys::viewLitByGuitar, true);
    EXPECT_FALSE (zephyramp::viewLitByGuitarFlag (zephyramp::underwater::product));
    EXPECT_EQ (&zephyramp::viewLitByGuitarFlag (zephyramp::underwater::product), &flag);

    // Another product id reads its own setting.
    auto probe = zephyramp::underwater::product;
    probe.id = "ViewLitProbe";
    // Written before the first call for this id, because that call is the one that reads the
    // setting.
    brightloom::appkit::SettingsStore::forProduct ("ViewLitProbe").set (zephyramp::settingsKeys::viewLitByGuitar, false);
    EXPECT_FALSE (zephyramp::viewLitByGuitarFlag (probe));
}
} // namespace
