#pragma once
// Small dense products of the convolution layers, register-blocked for row counts that are a
// multiple of eight. Eigen's general product spends most of its time packing at these sizes
// (16 x 48 by 48 x 64), so the layers call this first and fall back to Eigen when it declines.

namespace nam::detail
{
#if defined(__AVX2__) && defined(__FMA__)
inline constexpr bool kFastProducts = true;
#else
inline constexpr bool kFastProducts = false;
#endif

// One term of a sum of products: W (rows x in, column-major, leading dimension rows) times the
// view x (in rows, column stride ldx, starting at column 0 of the block).
struct ProductTerm
{
  const float* W;
  int in;
  const float* x;
  int ldx;
};

// out[:, t] = bias + addend[:, t] + sum over terms of W x[:, t], for t < n. bias and addend may be
// null. out may be the addend. Returns false (doing nothing) when rows is not a multiple of eight
// or the build has no FMA instructions.
bool multiply_sum(float* out, int ldo, int rows, const ProductTerm* terms, int count, int n, const float* bias,
                  const float* addend = nullptr, int ld_addend = 0);
} // namespace nam::detail
