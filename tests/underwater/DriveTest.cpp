/*
 * Drives an UnderwaterDrive frame by frame without a picture on screen and compares the outcome
 * with rules worked out in the tests themselves. A frame is hear(), which gathers a peak while the
 * drive is lit, then step(), which turns that peak into light and a possible flash, clears it and
 * moves the world on. Later tests cover when the world gets built, what a restart resets or keeps,
 * and the values the drive reports. The last two go around the frame loop: makeScene with files in
 * a temporary folder, and the reading of stored landscape settings.
 */
#include "WorldFixture.h"

#include "appkit/SettingsStore.h"
#include "underwater/FaceSettings.h"
#include "underwater/ShippedFiles.h"
#include "underwater/UnderwaterDrive.h"

#include <testkit/TempDir.h>

#include <gtest/gtest.h>
#include <webp/encode.h>

#include <cmath>

using namespace zephyramp;
using underwater::UnderwaterDrive;

namespace
{
/** A drive whose world is already built (a copy of the shared one), as the first step leaves it. */
std::unique_ptr<UnderwaterDrive> builtDrive()
{
    // Assigning the shared world spares the test a build of its own. settle() and the pitch offset
    // have to follow, because a drive that finds its world built has no reason to apply them in
    // its first step.
    auto drive = std::make_unique<UnderwaterDrive>();
    drive->world = worldtest::builtWorld();
    drive->world.settle();
    drive->world.setPitchOffset (UnderwaterDrive::pitchOffset);
    return drive;
}

juce::File toFile (const std::filesystem::path& p) { return juce::File (juce::String (p.string())); }

worlds::Files folderFiles (const std::filesystem::path& dir)
{
    // The path is captured by value: the resolver is handed on inside the returned Files and may
    // be called after the reference parameter is gone.
    const auto resolve = [dir] (const std::string& n) { return toFile (dir).getChildFile (juce::String (n)); };
    return worlds::juceFiles (resolve, resolve);
}
} // namespace

// Runs a small model of the light beside the drive and compares the two after every row. The flash
// column is a second, hand-written answer, so a mistake in the model shows up as well.
TEST (UnderwaterDrive, LightAndFlashFollowTheHeardPeak)
{
    auto drive = builtDrive();
    drive->setLit (true);

    struct Row
    {
        float heard; // < 0: nothing heard this frame
        double dt;
        bool flash;
    };
    // Silence stays dark (the floor of 1e-6 keeps the logarithm finite); from darkness a
    // full-scale note flashes at full strength; another within 0.14 s of drive clock does not;
    // nothing heard is a dark target; a zero step moves nothing and drops the peak; -50 dBFS
    // is dark; 0.2 s after the first flash a rise of more than 0.28 flashes again.
    const Row rows[] = {
        { 0.0f, 0.02, false }, { 1.0f, 0.02, true }, { 1.0f, 0.02, false }, { -1.0f, 0.02, false },
        { 1.0f, 0.0, false }, { 0.003f, 0.02, false }, { 0.0f, 0.05, false }, { 0.0f, 0.05, false },
        { 0.1f, 0.02, true }, { 1.0f, 0.05, false },
    };
    // Starting lastFlash at -10 lets the first loud note flash at once, although the clock has
    // barely left 0.
    double light = 0.0, clock = 0.0, lastFlash = -10.0;
    for (size_t i = 0; i < std::size (rows); ++i)
    {
        const auto& row = rows[i];
        // A negative entry skips hear() altogether, because the drive takes the magnitude of a
        // negative peak and would hear it as sound.
        if (row.heard >= 0)
            drive->hear (row.heard, 3.0f);
        // Read before step(), which ages the flash: a row without a new flash must find exactly
        // this value plus dt.
        const double flashAgeBefore = drive->world.flashAge;

        // d: -50 dBFS and below is 0, -12 dBFS and above is 1.
        const double p = row.heard > 0 ? row.heard : 1e-6;
        // Maps 38 dB onto 0 to 1. A peak of 0.1 is -20 dBFS, so d = 30 / 38 = 0.79; 0.003 is about
        // -50.5 dBFS and clamps to 0.
        const double d = std::clamp ((20.0 * std::log10 (p) + 50.0) / 38.0, 0.0, 1.0);
        const double jump = d - light;
        double strength = 0;
        if (row.dt > 0)
        {
            // The jump is measured against the light before this frame's easing, and the clock
            // before this frame's dt. At the 0.1 row the clock reads 0.20 and the last flash was
            // at 0.02, so 0.18 s have passed; the light has sunk to about 0.05, the jump is 0.74
            // and it flashes. The full-scale row after it jumps as far but comes 0.02 s later, so
            // it does not.
            if (jump > 0.28 && clock - lastFlash > 0.14)
            {
                lastFlash = clock;
                strength = std::clamp (1.6 * jump, 0.3, 1.0);
            }
            // Exponential easing with a time constant of 0.06 s: a 0.02 s step covers 28% of the
            // distance, a 0.05 s step 57%. Two short steps therefore land where one long step of
            // the same total would, if the target stays.
            light += (1.0 - std::exp (-row.dt / 0.06)) * jump;
        }
        clock += row.dt;

        drive->step (row.dt);
        EXPECT_NEAR (drive->light, light, 1e-6) << "row " << i;
        EXPECT_EQ (strength > 0, row.flash) << "row " << i << ": the table disagrees with the rule";
        if (row.flash)
        {
            EXPECT_EQ (drive->world.flashAge, row.dt) << "row " << i; // hit, then stepped
            EXPECT_NEAR (drive->world.flashStrength, strength, 1e-6) << "row " << i;
        }
        else
        {
            EXPECT_DOUBLE_EQ (drive->world.flashAge, flashAgeBefore + row.dt) << "row " << i;
        }
        // The peak lasts one frame, even when dt is 0. If the full-scale peak of the zero step
        // were kept, the quiet row after it would brighten the light instead of dimming it.
        EXPECT_EQ (drive->peak, 0.0f);
        EXPECT_DOUBLE_EQ (drive->clock, clock);
    }
    // The first flash was at full strength: 1.6 x 1, clamped.
    auto first = builtDrive();
    first->setLit (true);
    first->hear (1.0f, 1);
    first->step (0.02);
    EXPECT_EQ (first->world.flashStrength, 1.0);
    EXPECT_NEAR (first->light, 1.0 - std::exp (-0.02 / 0.06), 1e-12);

    auto other = builtDrive();
    other->setLit (true);
    other->hear (0.02f, 1); // about -34 dBFS: d = 0.42, a weaker flash
    other->step (0.02);
    EXPECT_NEAR (other->world.flashStrength, 1.6 * ((20 * std::log10 (0.02) + 50) / 38), 1e-6);
    // Half a second without sound leaves exp(-0.5 / 0.06), about 0.0002, of the light. The next
    // full-scale note then jumps by nearly 1, long after the 0.14 s pause, and flashes at full
    // strength again.
    for (int i = 0; i < 10; ++i)
        other->step (0.05);
    EXPECT_LT (other->light, 0.01);
    other->hear (1.0f, 1);
    other->step (0.02);
    EXPECT_EQ (other->world.flashAge, 0.02);
    EXPECT_EQ (other->world.flashStrength, 1.0);

    // Held at full scale, the light settles at 1.
    for (int i = 0; i < 100; ++i)
    {
        other->hear (1.0f, 1);
        other->step (0.05);
    }
    EXPECT_NEAR (other->light, 1.0, 1e-12);
}

// The peak is ignored while unlit, so a sound from before the switch cannot flash later. Switching
// off while lit resets light and flash at once instead of letting them fade.
TEST (UnderwaterDrive, UnlitHearsNothingAndEndsTheFlash)
{
    auto drive = builtDrive();
    drive->hear (1.0f, 1);
    EXPECT_EQ (drive->peak, 0.0f);
    drive->step (0.02);
    EXPECT_EQ (drive->light, 0.0);
    EXPECT_EQ (drive->world.flashStrength, 0.0);

    // Setting it false while unlit changes nothing in the world.
    drive->world.flashAge = 3.0;
    // An age of 3 and a strength of 0.5 are marks: a real switch-off would overwrite them with
    // 10000 and 0, as the end of this test shows.
    drive->world.flashStrength = 0.5;
    drive->setLit (false);
    EXPECT_EQ (drive->world.flashAge, 3.0);
    EXPECT_EQ (drive->world.flashStrength, 0.5);

    drive->setLit (true);
    drive->hear (-1.0f, 1); // the magnitude is heard
    EXPECT_EQ (drive->peak, 1.0f);
    // NaN must leave the peak already gathered as it is; once stored, it would spread through the
    // logarithm into the light.
    drive->hear (std::nanf (""), 1);
    EXPECT_EQ (drive->peak, 1.0f);
    drive->step (0.02);
    EXPECT_EQ (drive->world.flashStrength, 1.0);
    drive->setLit (false);
    EXPECT_EQ (drive->world.flashAge, 10000.0);
    EXPECT_EQ (drive->world.flashStrength, 0.0);
    EXPECT_EQ (drive->light, 0.0);
    EXPECT_EQ (drive->peak, 0.0f);
}

// A long stall moves the world by 0.05 s at most. Negative and NaN steps count as zero, so neither
// the world's clock nor the drive's can run back or turn into NaN.
TEST (UnderwaterDrive, StepsAreClampedToFiftyMilliseconds)
{
    auto drive = builtDrive();
    drive->step (0.5);
    EXPECT_DOUBLE_EQ (drive->world.clock, 0.05);
    drive->step (-1);
    drive->step (std::nan (""));
    EXPECT_DOUBLE_EQ (drive->world.clock, 0.05);
    EXPECT_DOUBLE_EQ (drive->clock, 0.05);
}

TEST (UnderwaterDrive, FirstStepOrPoseBuildsTheWorld)
{
    // Constructed directly, not through builtDrive(), because the build itself is under test. Even
    // a step of zero length has to trigger it.
    UnderwaterDrive stepped;
    EXPECT_FALSE (stepped.world.built);
    stepped.step (0.0);
    EXPECT_TRUE (stepped.world.built);
    EXPECT_EQ (stepped.world.pitchOffset, UnderwaterDrive::pitchOffset);
    EXPECT_EQ (stepped.world.speed, 1.6);
    EXPECT_EQ (stepped.world.heightMap, worldtest::builtWorld().heightMap);

    // A pose builds, settles and places the camera; the same gear again does not settle the
    // world again, but the camera is placed again while the world has never stepped.
    UnderwaterDrive posed;
    posed.pose (2, true);
    EXPECT_TRUE (posed.world.built);
    EXPECT_EQ (posed.world.gear, 2);
    EXPECT_EQ (posed.world.speed, 3.6);
    EXPECT_GT (posed.world.eyeHeight, 0.0);
    // Speed 0.5 and eye height 123 are marks that show which part of pose() ran. In the same gear
    // the speed mark survives, so the world was not settled, while the eye height is replaced.
    // Changing to gear 3 settles again and gives 7.2. After a real step the eye height mark
    // survives too.
    posed.world.speed = 0.5;
    posed.world.eyeHeight = 123;
    posed.pose (2, false);
    EXPECT_EQ (posed.world.speed, 0.5);
    EXPECT_NE (posed.world.eyeHeight, 123);
    posed.pose (3, false);
    EXPECT_EQ (posed.world.speed, 7.2);
    posed.step (0.02);
    posed.world.eyeHeight = 123;
    posed.pose (3, false);
    EXPECT_EQ (posed.world.eyeHeight, 123);
    EXPECT_EQ (posed.world.clock, 0.02); // a pose does not advance time
}

TEST (UnderwaterDrive, RestartRebuildsByteIdenticalMaps)
{
    auto drive = builtDrive();
    drive->setGear (3);
    drive->setStopped (true);
    drive->setLit (true);
    // Five seconds of driving with sound move the world well away from its fresh state, so the
    // comparisons below cannot pass just because nothing had changed.
    for (int i = 0; i < 100; ++i)
    {
        drive->hear (0.5f, 1);
        drive->step (0.05);
        drive->world.updateJellies (drive->world.lastDt);
    }
    const double light = drive->light, clock = drive->clock, lastFlash = drive->lastFlash;

    drive->restart (100.0, 200.0, 1.0);
    const auto& w = drive->world;
    const auto& fresh = worldtest::builtWorld();
    EXPECT_TRUE (w.built);
    EXPECT_EQ (w.heightMap, fresh.heightMap);
    EXPECT_EQ (w.detailMap, fresh.detailMap);
    EXPECT_EQ (w.causticMap, fresh.causticMap);
    EXPECT_EQ (w.causticGain, fresh.causticGain);
    ASSERT_EQ (w.jellies.size(), fresh.jellies.size());
    for (size_t i = 0; i < w.jellies.size(); ++i)
    {
        EXPECT_EQ (w.jellies[i].index, fresh.jellies[i].index);
        EXPECT_EQ (w.jellies[i].pulsePhase, fresh.jellies[i].pulsePhase);
        // relX has to be 0 again although updateJellies() ran in the loop above: the jellies start
        // over with the world.
        EXPECT_EQ (w.jellies[i].relX, 0.0);
    }
    EXPECT_EQ (w.x, 100.0);
    EXPECT_EQ (w.y, 200.0);
    EXPECT_EQ (w.heading, 1.0);
    EXPECT_EQ (w.camHeading, 1.0);
    // Gear and the stopped state are the driver's choices and survive the restart. That is why the
    // speed is 0 here and not the 7.2 of gear 3.
    EXPECT_EQ (w.gear, 3);
    EXPECT_TRUE (w.parked);
    EXPECT_EQ (w.speed, 0.0);
    EXPECT_EQ (w.clock, 0.0);
    EXPECT_EQ (w.visitorCount, 0);
    EXPECT_EQ (w.flashAge, 10000.0);
    EXPECT_EQ (w.pitchOffset, UnderwaterDrive::pitchOffset);
    // The drive's own light and clock carry on.
    EXPECT_EQ (drive->light, light);
    // Since clock and lastFlash both carry on, the pause between flashes is still measured
    // correctly across a restart.
    EXPECT_EQ (drive->clock, clock);
    EXPECT_EQ (drive->lastFlash, lastFlash);
}

TEST (UnderwaterDrive, AnswersTheSceneView)
{
    UnderwaterDrive drive;
    EXPECT_STREQ (drive.name(), "Underwater");
    EXPECT_EQ (drive.gearCount(), 3);
    EXPECT_EQ (drive.look(), 4);
    EXPECT_EQ (drive.viewShare(), 0.45);
    EXPECT_EQ (drive.maxLevel(), 0);
    EXPECT_TRUE (drive.caption().empty());
    EXPECT_EQ (drive.speedFor (2), 3.6f);
    // Gears beyond the last are treated as gear 3, both when asking for a speed and when setting
    // the gear below.
    EXPECT_EQ (drive.speedFor (9), 7.2f);
    drive.setSteer (0.25f);
    EXPECT_EQ (drive.world.steer, 0.25);
    drive.setGear (7);
    EXPECT_EQ (drive.world.gear, 3);

    // The repeat count is held to 1 to 16: 0 and -5 become 1, 99 becomes 16, and 5 passes
    // unchanged.
    for (const auto& [n, expected] : { std::pair { 0, 1 }, { -5, 1 }, { 99, 16 }, { 5, 5 } })
    {
        drive.setRepeat (n);
        EXPECT_EQ (drive.gl.repeat, expected);
    }
    EXPECT_FALSE (drive.initGl());
    EXPECT_FALSE (drive.glError().empty());
    EXPECT_FALSE (drive.showing());
    EXPECT_LT (drive.gpuMs(), 0.0f);
    std::vector<std::uint8_t> pixels { 1 };
    int w = 5, h = 5;
    EXPECT_FALSE (drive.readStill (pixels, w, h));
    drive.setLive (false);
    EXPECT_FALSE (drive.gl.live);
    // No dashboard picture: the glass is open everywhere.
    for (float u : { -1.0f, 0.0f, 0.5f, 2.0f })
        EXPECT_TRUE (drive.glassOpen (u, 0.5f));
}

TEST (MakeScene, TakesItsArtFromTheFiles)
{
    mbtest::TempDir dir;
    // A 16 x 8 dashboard, opaque but for a clear window in the middle.
    std::vector<std::uint8_t> rgba (16 * 8 * 4, 200);
    // Alpha is the fourth byte of a pixel. The clear window spans x 4 to 11 and y 4 to 7, edges on
    // multiples of 4, so it fills whole cells of the 4 x 2 glass grid checked below.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            rgba[static_cast<size_t> ((y * 16 + x) * 4 + 3)] = (x >= 4 && x < 12 && y >= 4) ? 0 : 255;
    std::uint8_t* out = nullptr;
    // Lossless encoding keeps the alpha values exact. The encoder allocates the output, so it has
    // to go back through WebPFree once the bytes are copied to the file.
    const size_t size = WebPEncodeLosslessRGBA (rgba.data(), 16, 8, 16 * 4, &out);
    dir.write ("dashboard.webp", std::string (reinterpret_cast<const char*> (out), size));
    WebPFree (out);
    dir.write ("sprites.txt", "# cells 512 x 288 px, 64 px per metre\ncell\nlamp a 1 2 3 4 5\n");

    const auto drive = underwater::makeScene (folderFiles (dir.path()));
    ASSERT_TRUE (drive);
    EXPECT_EQ (drive->glass.columns, 4);
    EXPECT_EQ (drive->glass.rows, 2);
    // Picture position (0.5, 0.75) is pixel (8, 6), inside the window. (0.1, 0.1) falls in the
    // opaque corner, and (0.5, 0.25) is pixel row 2, above the window, so the second coordinate
    // runs downwards.
    EXPECT_TRUE (drive->glassOpen (0.5f, 0.75f));
    EXPECT_FALSE (drive->glassOpen (0.1f, 0.1f));
    EXPECT_FALSE (drive->glassOpen (0.5f, 0.25f));
    ASSERT_TRUE (drive->gl.dashboardPicture);
    EXPECT_EQ (drive->gl.dashboardPicture().width, 16);
    EXPECT_FALSE (drive->gl.seaPicture);
    EXPECT_FALSE (drive->gl.atlasPicture);
    // The 64 comes from the text's first line, so that line is read for its numbers although it
    // starts with a hash sign.
    EXPECT_EQ (drive->gl.sprites.pxPerMetre, 64);
    ASSERT_EQ (drive->gl.sprites.lamps.size(), 1u);
    EXPECT_EQ (drive->gl.tanHalf, 1.3846153846153846);
    EXPECT_EQ (drive->gl.shear, -0.2339);
    EXPECT_TRUE (drive->gl.live);
    EXPECT_EQ (drive->gl.repeat, 1);
    // makeScene leaves the world unbuilt; the first step or pose does that work.
    EXPECT_FALSE (drive->world.built);

    // Nothing there: empty sources, the default sprites, glass open everywhere.
    mbtest::TempDir empty;
    const auto bare = underwater::makeScene (folderFiles (empty.path()));
    EXPECT_FALSE (bare->gl.dashboardPicture);
    EXPECT_TRUE (bare->gl.spriteText.empty());
    EXPECT_EQ (bare->gl.sprites.cellWidth, 1024);
    EXPECT_TRUE (bare->glassOpen (0.1f, 0.1f));
    EXPECT_FALSE (bare->showing());

    // A dashboard that does not decode leaves the glass empty.
    dir.write ("dashboard.webp", "not a picture");
    EXPECT_TRUE (underwater::makeScene (folderFiles (dir.path()))->glass.alpha.empty());
}

TEST (FaceSettings, LandscapeAndFrameRate)
{
    // The stored text must match an id exactly, including case and spaces, and must be a string:
    // the number 1993 falls back to 0 like any unknown value.
    const std::pair<juce::var, int> landscapes[] = {
        { juce::var(), 0 }, { "sea", 0 }, { "1993", 1 }, { "still", 2 }, { "Still", 0 }, { " 1993", 0 }, { 1993, 0 }, { "", 0 },
    };
    for (const auto& [stored, index] : landscapes)
        EXPECT_EQ (underwater::landscapeFrom (stored), index) << stored.toString();

    // Numbers from 60 up give 60 and the lower ones here give 30, even 59.9. A value that is not a
    // number, such as the string "30", is not parsed and gets the default of 60.
    const std::pair<juce::var, int> rates[] = {
        { juce::var(), 60 }, { 60, 60 }, { 30, 30 }, { 59.9, 30 }, { 120, 60 }, { 0, 30 }, { -4, 30 }, { "30", 60 },
    };
    for (const auto& [stored, fps] : rates)
        EXPECT_EQ (underwater::landscapeFpsFrom (stored), fps) << stored.toString();

    // Through the store: absent keys, then stored ones.
    mbtest::TempDir base;
    brightloom::appkit::SettingsStore store ("MarigoldBass", toFile (base.path()));
    EXPECT_EQ (underwater::landscapeSetting (store), 0);
    EXPECT_EQ (underwater::landscapeFpsSetting (store), 60);
    store.set (underwater::landscapeKey, "1993");
    store.set (underwater::landscapeFpsKey, 30);
    EXPECT_EQ (underwater::landscapeSetting (store), 1);
    EXPECT_EQ (underwater::landscapeFpsSetting (store), 30);

    // A landscape is stored by id but handled as an index, so both lists need the same length and
    // order.
    EXPECT_EQ (underwater::landscapeIds.size(), underwater::landscapeNames.size());
    EXPECT_STREQ (underwater::leverNames[0], "PARK");
    EXPECT_EQ (underwater::facePalette[0], 0xccff8a3du);
}
