// The world's motion half: the vehicle, the camera that follows the floor, the visitor, the
// jellyfish and the flash.
#include "underwater/Js.h"
#include "underwater/UnderwaterWorld.h"
#include "underwater/WorldHash.h"

#include <algorithm>
#include <cmath>

namespace zephyramp::underwater
{
namespace Js = harrow::WalkerWorld::Js;

namespace
{
constexpr double pi = 3.141592653589793;
constexpr double restingPitch = 0.061086523819801536; // 3.5 degrees down
constexpr double gearSpeeds[3] = { 1.6, 3.6, 7.2 };

/** First-order easing toward a target with time constant tau, once per step. */
void ease (double& value, double target, double tau, double dt) noexcept
{
    // The exponential makes the result independent of how time is cut into steps while the target
    // stands still, and it cannot overshoot for positive dt and tau. After one tau about 63% of
    // the gap is closed: from 0 toward 3.6 that is 2.28.
    value += (target - value) * (1.0 - Js::exp (-dt / tau));
}

double wrap30240 (double v) noexcept
{
    // fmod keeps the sign of its operand, so the size is added and the remainder taken again: -10
    // becomes worldSize - 10.
    return std::fmod (std::fmod (v, UnderwaterWorld::worldSize) + UnderwaterWorld::worldSize, UnderwaterWorld::worldSize);
}

// std::clamp would let a NaN through, and once eased into the motion it would never leave.
double clampOrZero (double v, double lo, double hi) noexcept { return std::isnan (v) ? 0.0 : std::clamp (v, lo, hi); }

struct JellyColours
{
    std::array<double, 3> colour, glow;
};

constexpr JellyColours jellyColours[5] = {
    { { 0.95, 0.25, 0.65 }, { 0.3, 1.0, 0.9 } },  { { 0.25, 0.85, 0.95 }, { 1.0, 0.6, 0.2 } },
    { { 0.55, 0.95, 0.35 }, { 1.0, 0.3, 0.8 } },  { { 1.0, 0.65, 0.25 }, { 0.45, 0.55, 1.0 } },
    { { 0.75, 0.45, 1.0 }, { 0.6, 1.0, 0.5 } },
};
} // namespace

// The camera heading is set too, so the view does not swing in from an old direction. Eye height
// and pitch are left as they are; settleCamera sets those.
void UnderwaterWorld::startAt (double startX, double startY, double startHeading) noexcept
{
    x = startX;
    y = startY;
    heading = startHeading;
    camHeading = startHeading;
}

// Runs once; later calls return at once. The flag is set last, so an exception on the way leaves
// the world unbuilt and the next call starts over.
void UnderwaterWorld::build()
{
    if (built)
        return;
    heightMap = makeHeight();
    detailMap = makeDetail();
    auto caustic = makeCaustic();
    causticMap = std::move (caustic.pixels);
    causticGain = caustic.gain;
    makeJellies();
    built = true;
}

// Each property is drawn from the jellyfish's index and its own salt, so the swarm is the same on
// every call, and a property with a new salt would not disturb the others. Homes lie in one square
// of 120 by 120 that updateJellies repeats.
void UnderwaterWorld::makeJellies()
{
    jellies.clear();
    jellies.reserve (jellyCount);
    for (int i = 0; i < jellyCount; ++i)
    {
        const std::uint32_t k = static_cast<std::uint32_t> (i + 1) * 0x9E3779B1u;
        const auto jr = [k] (std::uint32_t salt) { return unit (ih (k ^ salt)); };

        Jelly j;
        j.big = jr (0x70326591u) > 0.93;
        const double q = jr (0x629103EBu);
        // Squaring q favours small sizes: q = 0.5 gives 0.645 rather than the midpoint of 0.32 to
        // 1.62. Big ones are 1.8 times that.
        j.size = ((q * 1.3) * q + 0.32) * (j.big ? 1.8 : 1.0);
        // unit can return exactly 1, which would give row 5; the minimum keeps it at 4.
        const auto& row = jellyColours[std::min (static_cast<int> (std::floor (jr (0x9AAC634Cu) * 5.0)), 4)];
        j.colour = row.colour;
        j.glow = row.glow;
        const double tx = (jr (0xFC799506u) - 0.5) * 0.8;
        const double tz = (jr (0xCC29C0C4u) - 0.5) * 0.8;
        // The vertical part is 1, so the length is at least 1 and the divisions need no zero
        // check.
        const double length = Js::hypot (tx, 1.0, tz);
        j.homeX = jr (0xC4A0E45Cu) * 120.0;
        j.homeY = jr (0xBA632C2Fu) * 120.0;
        // The platform's power function: its last bit may differ between libraries.
        j.lift = std::pow (jr (0xD1D84F6Fu), 1.5) * 7.0 * (j.big ? 1.4 : 1.0) + 0.5;
        // Larger ones pulse more slowly, by the square root of their size.
        j.pulseRate = (jr (0x1245666Eu) * 0.5 + 0.9) / std::sqrt (j.size);
        j.pulsePhase = (jr (0xF0B4149Eu) * 2.0) * pi;
        j.tilt = { tx / length, 1.0 / length, tz / length };
        j.tendril = jr (0x2AE7986Eu) * 0.7 + 0.7;
        // About six in ten of the small ones; big ones are excluded.
        j.curious = jr (0x79A2356Cu) < 0.6 && ! j.big ? 1.0 : 0.0;
        j.shove = jr (0x4553F7CDu) * 4.0 + 3.0;
        j.ahead = jr (0x96C137C3u) * 3.0 + 2.4;
        j.side = (jr (0xC7E2C285u) - 0.5) * 7.0;
        j.rise = (jr (0x460894F6u) - 0.35) * 2.2;
        // It drifts the way it leans, faster the more it is tilted.
        j.driftX = (tx / length) * 0.14;
        j.driftY = (tz / length) * 0.14;
        // updateJellies reorders the list, so this number, not the position in it, identifies a
        // jellyfish.
        j.index = i;
        jellies.push_back (j);
    }
}

double UnderwaterWorld::speedFor (std::int32_t g, bool withBoost) const noexcept
{
    // Gears outside 1 to 3 count as the nearest one. Gear 3 with boost gives 14.4.
    return gearSpeeds[std::clamp (g, 1, 3) - 1] * (withBoost ? 2.0 : 1.0);
}

void UnderwaterWorld::setGear (std::int32_t g) noexcept { gear = std::clamp (g, 1, 3); }

void UnderwaterWorld::setSteer (double s) noexcept { steer = clampOrZero (s, -1.0, 1.0); }

// Takes on at once the speed that step() would ease toward.
void UnderwaterWorld::settle() noexcept { speed = parked ? 0.0 : speedFor (gear, boost); }

// Puts eye height, pitch and camera heading at the targets step() approaches gradually, for the
// present position. The formulas are repeated there and have to stay in agreement.
void UnderwaterWorld::settleCamera() noexcept
{
    const double s = Js::sin (heading), c = Js::cos (heading);
    const double h0 = floorHeight (x, y);
    const double h4 = floorHeight (4.0 * s + x, -4.0 * c + y);
    eyeHeight = std::max (std::max (h0, h4) + 1.7, h0 + 1.1);
    const double hb = floorHeight (x - 4.0 * s, y + 4.0 * c);
    const double hf = floorHeight (s * 10.0 + x, y - c * 10.0);
    // The floor is sampled 4 behind and 10 ahead, hence 14. The view follows 70% of the slope, at
    // most 0.15 radians: a rise of 1.4 gives about 0.07. On a flat floor with no offset the
    // resting pitch remains.
    pitch = (pitchOffset - restingPitch) + std::clamp (Js::atan2 (hf - hb, 14.0) * 0.7, -0.15, 0.15);
    camHeading = heading;
}

// Restarts the flash; a new hit replaces the running one even when it is weaker.
void UnderwaterWorld::hit (double strength) noexcept
{
    flashAge = 0.0;
    flashStrength = clampOrZero (strength, 0.0, 1.0);
}

// Changes the target alone: step() brings the pitch there with a time constant of one second,
// settleCamera at once.
void UnderwaterWorld::setPitchOffset (double radians) noexcept { pitchOffset = clampOrZero (radians, -0.5, 0.5); }

// The order carries meaning: speed and heading come first, then the position, then the floor under
// the new position, then the visitor, which needs the new place and direction. updateJellies is
// not called from here but reads the state this leaves.
void UnderwaterWorld::step (double dt) noexcept
{
    clock += dt;
    lastDt = dt;
    flashAge += dt;

    if (parked)
        ease (speed, 0.0, 0.5, dt);
    else
        ease (speed, speedFor (gear, boost), 0.45, dt);

    // Parking overrides boost. b is exactly 0 or 1, so the comparisons below are exact; they
    // choose a short time constant for the rise and a longer one for the fall.
    const double b = boost && ! parked ? 1.0 : 0.0;
    ease (boostEaseSlow, b, b == 1.0 ? 0.6 : 2.8, dt);
    ease (boostEaseMid, b, b == 1.0 ? 0.35 : 3.0, dt);
    ease (boostEaseFast, b, b == 1.0 ? 0.3 : 0.4, dt);
    ease (parkEase, parked ? 1.0 : 0.0, parked ? 5.0 : 2.0, dt);

    double rate;
    if (parked)
    {
        rate = steer * 10.0 * pi / 180.0;
        // Parking counts as steering, so the idle wander waits two seconds after the vehicle
        // leaves.
        lastSteerTime = clock;
    }
    else if (std::fabs (steer) > 0.001)
    {
        rate = steer * 28.0 * pi / 180.0;
        lastSteerTime = clock;
    }
    else
    {
        // The idle wander: from two seconds after the last steering, fully after five.
        const double w = std::clamp ((clock - lastSteerTime - 2.0) / 3.0, 0.0, 1.0);
        // A smoothstep weight times a slow sine of at most 3.5 degrees a second. Three and a half
        // seconds after the last steering w is 0.5, the weight 0.5 and the limit 1.75 degrees.
        rate = Js::sin (clock * 0.09) * ((3.0 - (w + w)) * (w * w) * 3.5 * pi / 180.0);
    }
    ease (turnRate, rate, 0.35, dt);
    // The heading is not wrapped: camHeading eases toward it as a plain number, and a jump of a
    // full turn would spin the camera.
    heading += turnRate * dt;

    const double s = Js::sin (heading), c = Js::cos (heading);
    ease (camHeading, heading, 3.5, dt);

    travelled += dt * speed;
    x = wrap30240 (x + (speed * s) * dt);
    // Heading 0 moves toward smaller y. Both coordinates re-enter at the opposite edge of the
    // world.
    y = wrap30240 (y + (speed * (-c)) * dt);

    const double h0 = floorHeight (x, y);
    // Looking 4 ahead lets the eye start to rise before the vehicle reaches a slope.
    const double h4 = floorHeight (x + 4.0 * s, y + (-4.0 * c));
    const double eyeTarget = std::max (h0, h4) + 1.7;
    // Zero stands for a height not yet set: the first step starts at the target instead of
    // climbing from 0.
    if (eyeHeight == 0.0)
        eyeHeight = eyeTarget;
    ease (eyeHeight, eyeTarget, 0.6, dt);
    // Easing lags behind steep ground, so this limit must follow it: the eye stays at least 1.1
    // above the floor under the vehicle.
    eyeHeight = std::max (eyeHeight, h0 + 1.1);

    const double hb = floorHeight (x - 4.0 * s, y + 4.0 * c);
    const double hf = floorHeight (x + 10.0 * s, y - 10.0 * c);
    ease (pitch, (pitchOffset - restingPitch) + std::clamp (Js::atan2 (hf - hb, 14.0) * 0.7, -0.15, 0.15), 1.0, dt);

    if (visitor.active)
    {
        moveVisitor (dt, s, c);
    }
    else if (clock >= nextVisitorTime)
    {
        spawnVisitor (s, c);
        // Moved in the step it appears, so its distance and visibility are current at once.
        moveVisitor (dt, s, c);
    }

    drifts[0] += (dt * 0.12) / 44.0;
    drifts[1] -= (dt * 0.07) / 22.0;
    drifts[2] += (0.04 * dt) / 44.0;
    // Runs backward at about 0.22 a second without boost and forward at 0.5 with full boost.
    drifts[4] += (boostEaseFast * 1.15 - 0.35) * dt / 1.6;
    drifts[5] += ((speed * 0.9 + 0.3) * dt) * -0.0625;
    drifts[7] += dt / 2.2;
    for (auto& d : drifts)
    {
        // Dropping a whole 4096 bounds the value and leaves its fractional part in place, so
        // nothing that depends on the fraction jumps.
        if (d > 4096.0)
            d -= 4096.0;
        else if (d < -4096.0)
            d += 4096.0;
    }
}

// Places a visitor ahead and to one side. Its random values depend on its running number alone,
// while side and position come from the vehicle's state.
void UnderwaterWorld::spawnVisitor (double s, double c) noexcept
{
    const std::int32_t n = visitorCount;
    visitorCount = n + 1;
    const std::uint32_t k = static_cast<std::uint32_t> (n) * 0x9E3779B1u;
    const auto r = [k] (std::uint32_t salt) { return unit (ih (k ^ salt)); };

    // The side the vehicle steers to, or the one the idle wander will take six seconds on.
    double side;
    if (std::fabs (steer) > 0.05)
        side = steer > 0.0 ? 1.0 : -1.0;
    else
        side = Js::sin ((clock + 6.0) * 0.09) < 0.0 ? -1.0 : 1.0;

    const double distance = r (0x044F9598u) * 6.0 + 26.0;
    visitor.cruise = 2.0 + r (0x0B4EAFA7u) * 0.7999999999999998;
    // 58 to 64 degrees off the heading; a positive angle is to the right.
    const double alpha = side * ((r (0x19609709u) * 6.0 + 58.0) * pi / 180.0);
    visitor.above = r (0xE230D8A9u) * 3.5 + 2.5;

    const double ca = Js::cos (alpha), sa = Js::sin (alpha);
    // ex and ey are the forward direction turned by alpha: sin (heading + alpha) and -cos (heading
    // + alpha).
    const double ex = ca * s + sa * Js::cos (heading);
    const double ey = sa * Js::sin (heading) - ca * c;

    visitor.active = true;
    visitor.index = n;
    visitor.visibility = 0.0;
    visitor.age = 0.0;
    // A huge start value keeps the first move from taking the visitor to be receding.
    visitor.lastDistance = 1e9;
    visitor.x = distance * ex + x;
    visitor.y = distance * ey + y;

    // It leaves outward and forward at once. The two parts have lengths 1 and 1.4, so their sum
    // cannot vanish and needs no zero check.
    visitor.dirX = s * 1.4 + ex;
    visitor.dirY = ey - c * 1.4;
    const double length = Js::hypot (visitor.dirX, visitor.dirY);
    visitor.dirX /= length;
    visitor.dirY /= length;
    visitor.speed = visitor.cruise;
    visitor.height = floorHeight (visitor.x, visitor.y) + visitor.above;
}

void UnderwaterWorld::moveVisitor (double dt, double s, double c) noexcept
{
    auto& v = visitor;
    double dx = v.x - x, dy = v.y - y;
    // Takes the shorter way across the world's edge: a difference of worldSize - 10 becomes -10.
    dx -= Js::round (dx / worldSize) * worldSize;
    dy -= Js::round (dy / worldSize) * worldSize;
    const double d = std::max (Js::hypot (dx, dy), 0.01);
    // 1 up to a distance of 12, 0 from 22, and 0.5 at 17.
    const double near = smooth (22.0, 12.0, d);

    // Far away it swims along the vehicle's direction; near, it turns away from the camera.
    double ax = (s * 1.4) * (1.0 - near) + dx / d;
    double ay = dy / d - (c * 1.4) * (1.0 - near);
    double length = Js::hypot (ax, ay);
    // The forward pull and the push away can cancel when the visitor is straight behind the
    // vehicle.
    if (length == 0.0)
        length = 1.0;
    ax /= length;
    ay /= length;

    const double a0 = Js::atan2 (v.dirY, v.dirX), a1 = Js::atan2 (ay, ax);
    // Brings the difference into the half turn either way, so it turns the short way round. Adding
    // 3 pi keeps the operand of fmod positive: from 3 to -3 radians gives 0.283, not -6.
    double turn = std::fmod (a1 - a0 + 9.42477796076938, 6.283185307179586) - 3.141592653589793;
    const double most = 0.4363323129985824 * dt; // 25 degrees a second
    turn = std::clamp (turn, -most, most);
    v.dirX = Js::cos (a0 + turn);
    v.dirY = Js::sin (a0 + turn);

    // The target is at least 0.5 above the vehicle's speed and up to 3 more when near, so the
    // vehicle does not settle in beside it.
    ease (v.speed, std::max (v.cruise, speed + 0.5) + near * 3.0, 1.5, dt);

    v.age += dt;
    v.x = wrap30240 (v.x + (v.dirX * v.speed) * dt);
    v.y = wrap30240 (v.y + (v.speed * v.dirY) * dt);
    ease (v.height, floorHeight (v.x, v.y) + v.above, 3.0, dt);
    // Three fades multiplied: in over the first 6 seconds, out when closer than 14 (gone at 9),
    // and out from 70 to 85.
    v.visibility = smooth (0.0, 6.0, v.age) * (smooth (9.0, 14.0, d) * smooth (85.0, 70.0, d));

    // Beyond 85 it is already invisible, so it can go unseen, provided it is still receding. The
    // next may come 60 seconds later. lastDistance is updated after this test, which compares with
    // the previous step.
    if (d > 85.0 && v.age > 2.0 && d > v.lastDistance)
    {
        v.active = false;
        nextVisitorTime = clock + 60.0;
    }
    v.lastDistance = d;
}

// Recomputes each position from its home and the clock; only the pulse phase accumulates.
// Corrections follow in order: shove, curiosity, floor, distance from the camera. The later ones
// act on the result of the earlier.
void UnderwaterWorld::updateJellies (double dt) noexcept
{
    const double cp = Js::cos (pitch), sp = Js::sin (pitch);
    const double sh = Js::sin (camHeading), ch = Js::cos (camHeading);
    const double t = clock;

    for (auto& j : jellies)
    {
        // The phase is summed step by step, so a change of rate does not make it jump. Parking
        // slows it to 0.7 times, full boost speeds it to 3.5 times.
        j.pulsePhase += ((parkEase * -0.3 + 1.0) * ((boostEaseMid * 2.5 + 1.0) * j.pulseRate)) * dt;
        const double q = Js::sin (j.pulsePhase) * 0.5 + 0.5;
        const double q3 = (q * q) * q;
        const double wx = Js::sin (j.pulsePhase * 0.01 + 0.13 * t + j.homeX);
        const double wy = Js::cos (j.homeY + 0.11 * t);
        const double px = ((j.homeX + j.driftX * t) + wx * 1.5) - x;
        const double py = ((j.homeY + j.driftY * t) + wy * 1.5) - y;

        // Every 120 m the same jellyfish repeat; each is seen at its copy nearest the camera.
        double rx = std::fmod (std::fmod (px, 120.0) + 120.0 + 60.0, 120.0) - 60.0;
        // Maps to -60 up to 60: a difference of 100 becomes -20, and 130 becomes 10.
        double ry = std::fmod (std::fmod (py, 120.0) + 120.0 + 60.0, 120.0) - 60.0;

        // Taken at the chosen copy, so repeats of one jellyfish follow the ground where they
        // appear.
        const double f = floorHeight (x + rx, y + ry);
        const double bob = Js::sin (j.homeY + 0.21 * t) * 0.6;
        double up = (q3 * 0.25 * j.size + (bob + (f + j.lift))) - eyeHeight;
        const double dist = Js::hypot (rx, up, ry);

        // Zero without boost or beyond 45, and strongest within 6. The push runs along the
        // horizontal line from the camera, with 0.35 of it upward.
        const double shoved = smooth (45.0, 6.0, dist) * (boostEaseMid * j.shove);
        if (shoved > 0.0)
        {
            const double h = std::max (Js::hypot (rx, ry), 0.001);
            rx += shoved * rx / h;
            ry += shoved * ry / h;
            up += shoved * 0.35;
        }

        std::array<double, 3> axis = j.tilt;
        const double curious = smooth (50.0, 12.0, dist) * (parkEase * j.curious);
        if (curious > 0.0)
        {
            // The goal is a point fixed to the camera: side along its right vector, rise along up,
            // ahead along forward. The position moves toward it by the share `curious`, which
            // grows while parked.
            up += ((j.rise * cp + sp * j.ahead) - up) * curious;
            const double sx = j.rise * (-sh * sp) + (j.side * ch + j.ahead * (sh * cp));
            const double sy = j.rise * (ch * sp) + (j.side * sh + j.ahead * (-ch * cp));
            rx += (sx - rx) * curious;
            ry += (sy - ry) * curious;

            const double n = std::max (Js::hypot (rx, up, ry), 0.001);
            // The axis leans toward the camera with an upward bias of 0.3, blended in by at most
            // 60%, then brought back to unit length.
            double vx = -rx / n, vu = 0.3 - up / n, vy = -ry / n;
            double vl = Js::hypot (vx, vu, vy);
            if (vl == 0.0)
                vl = 1.0;
            vx /= vl;
            vu /= vl;
            vy /= vl;
            const double a = curious * 0.6;
            axis = { (vx - j.tilt[0]) * a + j.tilt[0], (vu - j.tilt[1]) * a + j.tilt[1], (vy - j.tilt[2]) * a + j.tilt[2] };
            double al = Js::hypot (axis[0], axis[1], axis[2]);
            if (al == 0.0)
                al = 1.0;
            axis = { axis[0] / al, axis[1] / al, axis[2] / al };
        }

        // The shove and the curiosity have moved it sideways, so the floor is sampled again before
        // the height is limited.
        const double f2 = floorHeight (x + rx, y + ry);
        up = std::max ((j.size * 0.9 + f2) + 0.3 - eyeHeight, up);

        const double keep = j.big ? 7.0 : j.size * 1.3 + 1.0;
        const double d2 = Js::hypot (rx, up, ry);
        if (keep > d2)
        {
            // Pushes it straight out to the sphere of radius keep: 7 for big ones, about 1.84 for
            // a size of 0.645.
            const double scale = keep / std::max (d2, 0.001);
            rx *= scale;
            up *= scale;
            ry *= scale;
        }

        j.relX = rx;
        j.relUp = up;
        j.relY = ry;
        // Measured after the corrections, since the sort below must use the final position.
        j.distance = Js::hypot (rx, up, ry);
        j.axisX = axis[0];
        j.axisUp = axis[1];
        j.axisY = axis[2];
    }

    // Far to near for the transparent bells: a stable insertion sort, in place and without
    // allocation, nearly free on the nearly sorted list of the previous frame.
    for (size_t i = 1; i < jellies.size(); ++i)
    {
        // Equal distances count as ordered, which keeps the sort stable.
        if (! (jellies[i - 1].distance < jellies[i].distance))
            continue;
        Jelly moving = jellies[i];
        size_t k = i;
        while (k > 0 && jellies[k - 1].distance < moving.distance)
        {
            jellies[k] = jellies[k - 1];
            --k;
        }
        jellies[k] = moving;
    }
}
} // namespace zephyramp::underwater
