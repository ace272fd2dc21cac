#include "nam/gemm.h"

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#endif

namespace nam::detail
{
#if defined(__AVX2__) && defined(__FMA__)
namespace
{
struct Job
{
  float* out;
  int ldo;
  int rows;
  const ProductTerm* terms;
  int count;
  const float* bias;
  const float* addend;
  int ld_addend;
};

// acc += W x over one term's inputs, for RP packets of rows and NC columns.
template <int RP, int NC, int LDX>
__attribute__((always_inline)) inline void accumulate(__m256 (&acc)[RP * NC], const float* w0, int rows,
                                                       const float* x0, int ldx_dynamic, int in)
{
  const long ldx = LDX > 0 ? LDX : ldx_dynamic;
  for (int i = 0; i < in; ++i)
  {
    __m256 w[RP];
#pragma GCC unroll 16
    for (int r = 0; r < RP; ++r)
      w[r] = _mm256_loadu_ps(w0 + static_cast<long>(i) * rows + 8 * r);
#pragma GCC unroll 16
    for (int c = 0; c < NC; ++c)
    {
      const __m256 v = _mm256_broadcast_ss(x0 + c * ldx + i);
#pragma GCC unroll 16
      for (int r = 0; r < RP; ++r)
        acc[r * NC + c] = _mm256_fmadd_ps(w[r], v, acc[r * NC + c]);
    }
  }
}

// RP packets of eight rows by NC columns, accumulated in registers over every term. A flat
// accumulator array with fully unrolled loops stays in registers; GCC keeps a 2-D one in memory.
template <int RP, int NC>
inline void block(const Job& j, int col, int row0)
{
  __m256 acc[RP * NC];
#pragma GCC unroll 16
  for (int r = 0; r < RP; ++r)
  {
    const __m256 b = j.bias ? _mm256_loadu_ps(j.bias + row0 + 8 * r) : _mm256_setzero_ps();
#pragma GCC unroll 16
    for (int c = 0; c < NC; ++c)
      acc[r * NC + c] =
        j.addend ? _mm256_add_ps(b, _mm256_loadu_ps(j.addend + static_cast<long>(col + c) * j.ld_addend + row0 + 8 * r))
                 : b;
  }
  for (int s = 0; s < j.count; ++s)
  {
    const ProductTerm& t = j.terms[s];
    const float* w0 = t.W + row0;
    const float* x0 = t.x + static_cast<long>(col) * t.ldx;
    // A column stride known at compile time folds into the broadcasts' addresses.
    switch (t.ldx)
    {
      case 16: accumulate<RP, NC, 16>(acc, w0, j.rows, x0, 16, t.in); break;
      case 8: accumulate<RP, NC, 8>(acc, w0, j.rows, x0, 8, t.in); break;
      default: accumulate<RP, NC, 0>(acc, w0, j.rows, x0, t.ldx, t.in); break;
    }
  }
#pragma GCC unroll 16
  for (int c = 0; c < NC; ++c)
#pragma GCC unroll 16
    for (int r = 0; r < RP; ++r)
      _mm256_storeu_ps(j.out + static_cast<long>(col + c) * j.ldo + row0 + 8 * r, acc[r * NC + c]);
}

template <int RP, int NC>
inline void rowPanel(const Job& j, int n, int row0)
{
  int col = 0;
  for (; col + NC <= n; col += NC)
    block<RP, NC>(j, col, row0);
  // The remainder in one block too: single columns would be bound by the FMA latency.
  switch (n - col)
  {
    case 7: if constexpr (NC > 7) block<RP, 7>(j, col, row0); break;
    case 6: if constexpr (NC > 6) block<RP, 6>(j, col, row0); break;
    case 5: block<RP, 5>(j, col, row0); break;
    case 4: block<RP, 4>(j, col, row0); break;
    case 3: block<RP, 3>(j, col, row0); break;
    case 2: block<RP, 2>(j, col, row0); break;
    case 1: block<RP, 1>(j, col, row0); break;
    default: break;
  }
}
} // namespace

bool multiply_sum(float* out, int ldo, int rows, const ProductTerm* terms, int count, int n, const float* bias,
                  const float* addend, int ld_addend)
{
  if (rows % 8 != 0 || rows <= 0)
    return false;
  const Job j{out, ldo, rows, terms, count, bias, addend, ld_addend};
  int row0 = 0;
  for (; row0 + 16 <= rows; row0 += 16)
    rowPanel<2, 6>(j, n, row0);
  if (row0 < rows)
    rowPanel<1, 8>(j, n, row0);
  return true;
}
#else
bool multiply_sum(float*, int, int, const ProductTerm*, int, int, const float*, const float*, int)
{
  return false;
}
#endif
} // namespace nam::detail
