#pragma once

/** Deterministic maths for the scenes: the same doubles on every machine and every build.

    sin, cos, exp and atan2 are the fdlibm 5.3 algorithms with fdlibm's constants and order of
    operations (the arithmetic the ECMAScript Math object of the common engines performs);
    hypot and round follow the ECMA-262 definitions of Math.hypot and Math.round. Each product
    and sum is rounded on its own: the scene targets build with -ffp-contract=off and without
    fast maths. The one exception: sin and cos of |x| above about 823550 (high word past
    0x413921fb) are the platform library's, since fdlibm's large reduction is not carried here.

    Pure functions without state; any thread. */
namespace zephyramp::harrow::WalkerWorld::Js
{
double sin (double x) noexcept;
double cos (double x) noexcept;
double exp (double x) noexcept;
/** The angle of (x, y) in [-pi, pi]; y first, as Math.atan2. */
double atan2 (double y, double x) noexcept;
/** Math.hypot of two values: scaled by the largest, summed with compensation. */
double hypot (double a, double b) noexcept;
double hypot (double a, double b, double c) noexcept;
/** Math.round: halves go up; [-0.5, 0) and -0 give -0. */
double round (double x) noexcept;
} // namespace zephyramp::harrow::WalkerWorld::Js
