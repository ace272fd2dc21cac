#include "nam/wavenet/fused_layer.h"

#include "nam/activations.h"

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#endif

namespace nam::wavenet::detail
{
#if defined(__AVX2__) && defined(__FMA__)
namespace
{
// acc[r * NC + c] += W[:, i] x[i, c] over the C inputs of one product; x column c at x0 + c * ldx.
// Flat accumulators with fully unrolled loops stay in registers.
template <int C, int NC>
__attribute__((always_inline)) inline void accumulate(__m256 (&acc)[(C / 8) * NC], const float* w0, const float* x0,
                                                       long ldx, int in)
{
  constexpr int RP = C / 8;
  for (int i = 0; i < in; ++i)
  {
    __m256 w[RP];
#pragma GCC unroll 4
    for (int r = 0; r < RP; ++r)
      w[r] = _mm256_loadu_ps(w0 + long(i) * C + 8 * r);
#pragma GCC unroll 8
    for (int c = 0; c < NC; ++c)
    {
      const __m256 v = _mm256_broadcast_ss(x0 + c * ldx + i);
#pragma GCC unroll 4
      for (int r = 0; r < RP; ++r)
        acc[r * NC + c] = _mm256_fmadd_ps(w[r], v, acc[r * NC + c]);
    }
  }
}

template <int C, int NC>
inline void block(const FusedLayerArgs& a, int col)
{
  constexpr int RP = C / 8;
  __m256 acc[RP * NC];
#pragma GCC unroll 4
  for (int r = 0; r < RP; ++r)
  {
    const __m256 b = a.conv_b ? _mm256_loadu_ps(a.conv_b + 8 * r) : _mm256_setzero_ps();
#pragma GCC unroll 8
    for (int c = 0; c < NC; ++c)
      acc[r * NC + c] = b;
  }
  const int K = a.kernel_size;
  for (int k = 0; k < K; ++k)
  {
    const long lookback = long(a.dilation) * (K - 1 - k);
    accumulate<C, NC>(acc, a.conv_w + long(k) * C * C, a.history + (col - lookback) * C, C, C);
  }
  accumulate<C, NC>(acc, a.mixin_w, a.condition + long(col) * a.ld_condition, a.ld_condition, a.condition_rows);

  // Activation in registers; the activated frames go to the head sum and to the 1x1's input.
  alignas(32) float hidden[C * NC];
#pragma GCC unroll 8
  for (int c = 0; c < NC; ++c)
#pragma GCC unroll 4
    for (int r = 0; r < RP; ++r)
    {
      const __m256 h = activations::tanh8(acc[r * NC + c]);
      float* sum = a.head + long(col + c) * C + 8 * r;
      _mm256_storeu_ps(sum, _mm256_add_ps(_mm256_loadu_ps(sum), h));
      _mm256_store_ps(hidden + c * C + 8 * r, h);
    }

#pragma GCC unroll 4
  for (int r = 0; r < RP; ++r)
  {
    const __m256 b = _mm256_loadu_ps(a.layer_b + 8 * r);
#pragma GCC unroll 8
    for (int c = 0; c < NC; ++c)
      acc[r * NC + c] = _mm256_add_ps(b, _mm256_loadu_ps(a.history + long(col + c) * C + 8 * r));
  }
  accumulate<C, NC>(acc, a.layer_w, hidden, C, C);
#pragma GCC unroll 8
  for (int c = 0; c < NC; ++c)
#pragma GCC unroll 4
    for (int r = 0; r < RP; ++r)
      _mm256_storeu_ps(a.out + long(col + c) * C + 8 * r, acc[r * NC + c]);
}

template <int C, int NC>
void run(const FusedLayerArgs& a)
{
  const int n = a.frames;
  int col = 0;
  for (; col + NC <= n; col += NC)
    block<C, NC>(a, col);
  // The remainder in one block too: single columns would be bound by the multiply-add latency.
  switch (n - col)
  {
    case 7: if constexpr (NC > 7) block<C, 7>(a, col); break;
    case 6: if constexpr (NC > 6) block<C, 6>(a, col); break;
    case 5: block<C, 5>(a, col); break;
    case 4: block<C, 4>(a, col); break;
    case 3: block<C, 3>(a, col); break;
    case 2: block<C, 2>(a, col); break;
    case 1: block<C, 1>(a, col); break;
    default: break;
  }
}
} // namespace

bool fused_layer_supported(int channels) { return channels == 8 || channels == 16; }

bool fused_layer_tanh(const FusedLayerArgs& a)
{
  switch (a.channels)
  {
    case 16: run<16, 6>(a); return true;
    case 8: run<8, 8>(a); return true;
    default: return false;
  }
}
#else
bool fused_layer_supported(int) { return false; }
bool fused_layer_tanh(const FusedLayerArgs&) { return false; }
#endif
} // namespace nam::wavenet::detail
