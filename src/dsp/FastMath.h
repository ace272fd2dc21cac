#pragma once

// Self-contained double-precision replacements for exp2, log2, sin and tan. Each one uses a fixed
// argument reduction and a truncated series evaluated in a fixed order with every operation rounded
// to double on its own, so results are identical on every machine and compiler (the project builds
// with -ffp-contract=off). Safe on any thread; never allocates.

namespace zephyramp::dsp
{
/** 2^x. NaN gives NaN, x >= 1024 gives +inf, x <= -1075 gives 0. */
double fastExp2 (double x) noexcept;

/** log2 x. NaN or x < 0 gives NaN, 0 gives -inf, +inf gives +inf; subnormals are exact powers. */
double fastLog2 (double x) noexcept;

/** sin x for |x| < 2^24; NaN otherwise. */
double fastSin (double x) noexcept;

/** tan x for |x| < 2^24; NaN otherwise. */
double fastTan (double x) noexcept;
} // namespace zephyramp::dsp
