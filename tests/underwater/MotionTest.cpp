/*
 * Drives an UnderwaterWorld through time and checks the vehicle, camera, visitor and jellyfish.
 * Tests set public fields and setters, then call step, which advances the clock and records
 * lastDt; updateJellies follows with that value. Most start from a settled copy of one built
 * world, so they can alter state freely without affecting each other. Where an event depends on
 * time, a test moves nextVisitorTime or counts steps to land just before and just after the
 * moment. One long fixed drive is compared bit by bit with stored figures, while the others check
 * ranges and rules.
 */
#include "WorldFixture.h"

#include "underwater/Js.h"

#include <testkit/AllocationGuard.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

using namespace zephyramp::underwater;
namespace Js = zephyramp::harrow::WalkerWorld::Js;

namespace
{
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double pi = 3.141592653589793;

/** A world built once and copied per test (copies share nothing). */
UnderwaterWorld freshWorld()
{
    // Taking the built world by value gives the test its own copy to change. settle then brings
    // the speed straight to what the gear asks for, so no test begins with a run-up.
    UnderwaterWorld world = worldtest::builtWorld();
    world.settle();
    // -0.1309 rad is 7.5 degrees downwards, well inside the limit of 0.5 rad either way.
    world.setPitchOffset (-0.1308996938995747);
    return world;
}

// Comparing bit patterns is stricter than ==, as it also tells 0.0 from -0.0, and it lets a
// failure print the exact figure to store.
std::uint64_t bits (double v) { return std::bit_cast<std::uint64_t> (v); }

/** A fixed drive: gear changes, a boost, steering both ways, a park and a restart. */
void drive (UnderwaterWorld& world, int steps)
{
    for (int i = 0; i < steps; ++i)
    {
        // The time is read before the step, so the controls depend only on the clock at the start
        // of each step. At t = 15, for example, the world is in gear 3 and boosting.
        const double t = world.clock;
        world.setGear (t < 10 ? 1 : (t < 25 ? 3 : 2));
        world.boost = t > 14 && t < 18;
        world.parked = t > 30 && t < 34;
        world.setSteer (t > 5 && t < 7 ? 0.6 : (t > 20 && t < 21.5 ? -1.0 : 0.0));
        world.step (1.0 / 60.0);
        // This must come after step, as it moves the jellyfish by the time that step has just
        // recorded.
        world.updateJellies (world.lastDt);
    }
}
} // namespace

TEST (WorldMotion, SettersClampAndSanitise)
{
    UnderwaterWorld world;
    EXPECT_EQ (world.speedFor (0, false), 1.6);
    EXPECT_EQ (world.speedFor (2, false), 3.6);
    // Gear 5 counts as the top gear: the boosted speed is the same 14.4 that gear 3 with boost
    // gives at the end of this test.
    EXPECT_EQ (world.speedFor (5, true), 14.4);
    for (const auto& [g, expected] : { std::pair { -3, 1 }, { 0, 1 }, { 2, 2 }, { 3, 3 }, { 99, 3 } })
    {
        world.setGear (g);
        EXPECT_EQ (world.gear, expected);
    }
    // NaN needs a case of its own: it compares false with both limits, so a plain clamp would let
    // it through into the steering.
    for (const auto& [s, expected] : { std::pair { notANumber, 0.0 }, { 2.0, 1.0 }, { -7.0, -1.0 }, { 0.25, 0.25 } })
    {
        world.setSteer (s);
        EXPECT_EQ (world.steer, expected);
    }
    for (const auto& [s, expected] : { std::pair { 1.7, 1.0 }, { -1.0, 0.0 }, { notANumber, 0.0 }, { 0.4, 0.4 } })
    {
        // The age starts away from 0 so that the reset shows. hit restarts the flash even when its
        // strength ends up as 0.
        world.flashAge = 3;
        world.hit (s);
        EXPECT_EQ (world.flashStrength, expected);
        EXPECT_EQ (world.flashAge, 0.0);
    }
    for (const auto& [r, expected] : { std::pair { notANumber, 0.0 }, { 0.9, 0.5 }, { -0.9, -0.5 }, { -0.13, -0.13 } })
    {
        world.setPitchOffset (r);
        EXPECT_EQ (world.pitchOffset, expected);
    }
    world.parked = true;
    // settle skips the easing: the speed is exactly 0 or 14.4 at once, with no step in between.
    world.settle();
    EXPECT_EQ (world.speed, 0.0);
    world.parked = false;
    world.boost = true;
    world.setGear (3);
    world.settle();
    EXPECT_EQ (world.speed, 14.4);
}

TEST (WorldMotion, GoldenStateAfterAFixedDrive)
{
    auto world = freshWorld();
    world.settleCamera();
    // 3000 steps of 1/60 s make 50 s, long enough to pass through the gear changes, the boost, the
    // park, and the first visitor at 40 s.
    drive (world, 60 * 50);

    // Figures of this drive: the same on every machine, since the step uses only Js functions,
    // the hashes and plain arithmetic.
    const std::pair<const char*, double> state[] = {
        { "x", world.x },
        { "y", world.y },
        { "heading", world.heading },
        { "camHeading", world.camHeading },
        { "pitch", world.pitch },
        { "eyeHeight", world.eyeHeight },
        { "speed", world.speed },
        { "travelled", world.travelled },
        { "turnRate", world.turnRate },
        { "parkEase", world.parkEase },
        { "boostEaseMid", world.boostEaseMid },
        { "drift5", world.drifts[5] },
        { "visitor.x", world.visitor.x },
        { "visitor.y", world.visitor.y },
        { "visitor.height", world.visitor.height },
        { "visitor.visibility", world.visitor.visibility },
    };
    // The figures pair with the state list by position, and the loop runs to the length of that
    // list. A new entry needs its figure at the same place in both.
    const std::uint64_t golden[] = { 0x4095b5b593410dc0, 0x40858ceaa3d945e0, 0x3fe07ab1d1d45958, 0x3fe60a77f460ab90,
                                     0xbfc98e7f403b7b64, 0x3fe94876be0588a0, 0x400cccccccccccc0, 0x406c783525728ddc,
                                     0xbfae57634bf6181e, 0x3f286a5d7bbf82c1, 0x3ef870ebce587ad8, 0xc02b7f63081a4c76,
                                     0x409575b8b2f17880, 0x408450a3d98e6800, 0x4012402f325b6f5d, 0x3ff0000000000000 };
    for (size_t i = 0; i < std::size (state); ++i)
        EXPECT_EQ (bits (state[i].second), golden[i]) << state[i].first << " = " << state[i].second << " 0x" << std::hex
                                                       << bits (state[i].second);
    EXPECT_TRUE (world.visitor.active);
    EXPECT_EQ (world.visitor.index, 0);
    EXPECT_EQ (world.visitorCount, 1);
}

TEST (WorldMotion, NoVisitorBeforeFortySecondsThenOneAhead)
{
    auto world = freshWorld();
    world.settleCamera();
    // The condition looks one step ahead, so the loop ends with the clock just short of 40 s and
    // the next step is the first to reach it. Counting 800 steps instead could be one off, since
    // 0.05 is not exact in binary.
    while (world.clock + 0.05 < 40.0)
    {
        world.step (0.05);
        ASSERT_FALSE (world.visitor.active) << world.clock;
    }
    EXPECT_EQ (world.visitorCount, 0);
    // Kept from before the step, because that same step may also turn the vehicle.
    const double headingBefore = world.heading;
    world.step (0.05);
    ASSERT_TRUE (world.visitor.active);
    EXPECT_EQ (world.visitor.index, 0);
    EXPECT_EQ (world.visitorCount, 1);

    // It starts 26 to 32 m away at 58 to 64 degrees to the vehicle's direction (moved by one
    // step of its own already).
    double dx = world.visitor.x - world.x, dy = world.visitor.y - world.y;
    // The world repeats every 30240 m, so the nearest copy is what counts. A dx of -30230 rounds
    // to -1 repeat and becomes 10.
    dx -= Js::round (dx / 30240) * 30240;
    dy -= Js::round (dy / 30240) * 30240;
    const double d = std::hypot (dx, dy);
    // The half metre covers the movement within the step; the vehicle itself covers only 1.6 x
    // 0.05 = 0.08 m.
    EXPECT_GT (d, 26.0 - 0.5);
    EXPECT_LT (d, 32.0 + 0.5);
    // The dot product with the heading direction (sin h, -cos h) gives the distance ahead.
    // Dividing by d and taking acos gives an angle without a sign, so a visitor on either side
    // passes.
    const double ahead = std::sin (headingBefore) * dx - std::cos (headingBefore) * dy;
    const double angle = std::acos (ahead / d) * 180 / pi;
    EXPECT_GT (angle, 57.0);
    EXPECT_LT (angle, 65.0);
    EXPECT_GE (world.visitor.cruise, 2.0);
    EXPECT_LE (world.visitor.cruise, 2.8);
    EXPECT_GE (world.visitor.above, 2.5);
    EXPECT_LE (world.visitor.above, 6.0);
    // The visitor already ages in the step that creates it, and it fades in from almost nothing.
    EXPECT_EQ (world.visitor.age, 0.05);
    EXPECT_LT (world.visitor.visibility, 0.01);
}

TEST (WorldMotion, VisitorLeavesAndTheNextComesAMinuteLater)
{
    auto world = freshWorld();
    // A due time of 0 brings the visitor on the first step instead of after 40 s.
    world.nextVisitorTime = 0;
    world.step (0.05);
    ASSERT_TRUE (world.visitor.active);
    // Put the visitor far off and moving away: it leaves on the next step.
    world.visitor.lastDistance = 90;
    world.visitor.age = 5;
    world.visitor.x = world.x + 100;
    world.visitor.dirX = 1;
    world.visitor.dirY = 0;
    world.step (0.05);
    EXPECT_FALSE (world.visitor.active);
    // The minute runs from the clock after the step in which the visitor left.
    EXPECT_DOUBLE_EQ (world.nextVisitorTime, world.clock + 60);
    while (world.clock + 0.05 < world.nextVisitorTime)
    {
        world.step (0.05);
        ASSERT_FALSE (world.visitor.active);
    }
    world.step (0.05);
    EXPECT_TRUE (world.visitor.active);
    EXPECT_EQ (world.visitor.index, 1);
}

TEST (WorldMotion, PositionWrapsAndTheVisitorIsReachedThroughTheSeam)
{
    auto world = freshWorld();
    world.startAt (30239.5, 500, pi / 2); // heading east, along +x
    // With no turn to begin with, the vehicle keeps close to the x axis. 20 steps x 0.05 s x 1.6
    // m/s = 1.6 m takes it from 30239.5 to 30241.1, which wraps to 1.1.
    world.turnRate = 0;
    // A due time this far off keeps visitors out of the test until one is placed by hand.
    world.nextVisitorTime = 1e9;
    for (int i = 0; i < 20; ++i)
        world.step (0.05);
    EXPECT_LT (world.x, 10.0);
    EXPECT_GE (world.x, 0.0);
    // The distance travelled keeps adding up across the seam, although x has wrapped.
    EXPECT_NEAR (world.travelled, 20 * 0.05 * 1.6, 1e-9);

    // A visitor 5 m ahead across the seam is 5 m away, not 30 km.
    world.startAt (30238.0, 500, pi / 2);
    world.visitor.active = true;
    world.visitor.x = 3.0;
    world.visitor.y = 500;
    // A huge last distance makes the next one count as an approach, so the visitor stays. The step
    // of 1 ms hardly moves either of them: the gap is 3 + 30240 - 30238 = 5 m.
    world.visitor.lastDistance = 1e9;
    world.step (0.001);
    EXPECT_LT (world.visitor.lastDistance, 6.0);
    EXPECT_TRUE (world.visitor.active);
}

TEST (WorldMotion, ParkedSteeringTurnsSlowlyAndHoldsOffTheWander)
{
    auto world = freshWorld();
    world.parked = true;
    world.setSteer (0);
    world.turnRate = 0.3;
    // Ten seconds are enough for both the old turn and the speed to die away.
    for (int i = 0; i < 200; ++i)
        world.step (0.05);
    EXPECT_NEAR (world.turnRate, 0.0, 1e-6);
    // While parked, the last steering time follows the clock even with the wheel at 0. That is
    // what holds off the wander.
    EXPECT_EQ (world.lastSteerTime, world.clock);
    EXPECT_NEAR (world.speed, 0.0, 1e-6);
    const double heading = world.heading;
    world.step (0.05);
    EXPECT_NEAR (world.heading, heading, 1e-8);

    world.setSteer (1);
    for (int i = 0; i < 100; ++i)
        world.step (0.05);
    // Full steering while parked settles at 10 degrees per second, about 0.1745 rad/s.
    EXPECT_NEAR (world.turnRate, 10 * pi / 180, 1e-6);

    // Unparked with the wheel let go: the turn dies away and no wander starts for two seconds
    // after the last steering; it is there after five.
    world.parked = false;
    world.setSteer (0);
    world.step (0.05);
    // From here the time stands still while the clock runs on, and the difference is how long the
    // wheel has been free.
    const double unparkedAt = world.lastSteerTime;
    EXPECT_LT (unparkedAt, world.clock);
    // With the step above this makes 38 x 0.05 = 1.9 s, just inside the two seconds without
    // wander. The 80 steps further down bring it to 5.9 s.
    for (int i = 0; i < 37; ++i)
        world.step (0.05);
    EXPECT_EQ (world.lastSteerTime, unparkedAt);
    EXPECT_LT (std::fabs (world.turnRate), 1e-3);
    for (int i = 0; i < 80; ++i)
        world.step (0.05);
    EXPECT_GT (std::fabs (world.turnRate), 1e-2);
}

TEST (WorldMotion, StepAndJelliesAllocateNothing)
{
    auto world = freshWorld();
    world.nextVisitorTime = 0.1;
    // One full round runs before the guard exists, so storage that grows on first use is already
    // there. Copying the world allocates too and must also come first.
    world.step (0.05);
    world.updateJellies (0.05);
    mbtest::AllocationGuard guard;
    for (int i = 0; i < 200; ++i)
    {
        // Boosting and parking within the guarded steps brings those branches under the check, as
        // the early visitor time does for its arrival.
        world.boost = i > 50 && i < 120;
        world.parked = i > 150;
        world.step (0.05);
        world.updateJellies (world.lastDt);
    }
    EXPECT_EQ (guard.count(), 0u);
}

TEST (WorldMotion, JelliesAreMadeSortedAndKeptOffTheCamera)
{
    auto world = freshWorld();
    ASSERT_EQ (world.jellies.size(), 120u);
    int big = 0;
    for (int i = 0; i < 120; ++i)
    {
        const auto& j = world.jellies[static_cast<size_t> (i)];
        // Only a fresh list is in index order. updateJellies sorts by distance, so later code must
        // use j.index rather than the position in the list.
        EXPECT_EQ (j.index, i);
        big += j.big;
        EXPECT_GE (j.homeX, 0.0);
        EXPECT_LE (j.homeX, 120.0);
        EXPECT_GE (j.lift, 0.5);
        EXPECT_LE (j.lift, 10.3);
        EXPECT_GE (j.tendril, 0.7);
        EXPECT_LE (j.tendril, 1.4);
        EXPECT_GE (j.ahead, 2.4);
        EXPECT_LE (j.ahead, 5.4);
        EXPECT_NEAR (std::hypot (j.tilt[0], j.tilt[1], j.tilt[2]), 1.0, 1e-12);
        EXPECT_TRUE (j.curious == 0.0 || (j.curious == 1.0 && ! j.big));
        EXPECT_EQ (j.axisUp, 1.0);
    }
    // Big ones exist but stay below a quarter of the 120.
    EXPECT_GT (big, 0);
    EXPECT_LT (big, 30);

    // Driving, boosting and parking: every call leaves the list far to near, and no jellyfish
    // closer than its keep-off distance.
    for (int i = 0; i < 60 * 40; ++i)
    {
        // At 60 steps a second the boost lasts from about 5 to 11.7 s and the park from 20 to 33.3
        // s.
        world.boost = i > 300 && i < 700;
        world.parked = i > 1200 && i < 2000;
        world.step (1.0 / 60);
        world.updateJellies (world.lastDt);
        // The checks run on every 20th step only, which still makes 120 full passes over the list.
        if (i % 20 != 0)
            continue;
        for (size_t k = 0; k < world.jellies.size(); ++k)
        {
            const auto& j = world.jellies[k];
            if (k > 0)
            {
                ASSERT_GE (world.jellies[k - 1].distance, j.distance);
            }
            // The distance to keep grows with size for small ones: a size of 2 gives 2 x 1.3 + 1 =
            // 3.6 m. The factor just below 1 allows for rounding when a jellyfish has been pushed
            // out to exactly that distance.
            const double keep = j.big ? 7.0 : j.size * 1.3 + 1.0;
            ASSERT_GE (j.distance, keep * (1 - 1e-12));
            // The homes span 120 m, so the nearest copy of one lies within 60 m along x. The other
            // 40 m are room to stray.
            ASSERT_LE (std::fabs (j.relX), 60.0 + 40.0);
            EXPECT_NEAR (std::hypot (j.axisX, j.axisUp, j.axisY), 1.0, 1e-9);
        }
    }
    // The parked vehicle drew curious ones close.
    int close = 0;
    // The list is read 400 steps, about 6.7 s, after the park ended, so the curious ones must
    // still be near by then.
    for (const auto& j : world.jellies)
        close += j.curious == 1.0 && j.distance < 8.0;
    EXPECT_GT (close, 0);
}

TEST (WorldMotion, SettleCameraPlacesTheEyeAtOnce)
{
    auto world = freshWorld();
    world.settleCamera();
    const double h0 = world.floorHeight (world.x, world.y);
    EXPECT_GE (world.eyeHeight, h0 + 1.1);
    EXPECT_EQ (world.camHeading, world.heading);
    // The expected pitch is the 7.5 degree offset plus another 3.5 degrees down, 11 in total. The
    // 0.15 rad either way leaves room for the ground under the vehicle.
    EXPECT_GE (world.pitch, -0.1308996938995747 - 0.061086523819801536 - 0.15);
    EXPECT_LE (world.pitch, -0.1308996938995747 - 0.061086523819801536 + 0.15);
}
