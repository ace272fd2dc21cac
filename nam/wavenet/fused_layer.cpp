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
#pragma GCC unroll 16
    for (int c = 0; c < NC; ++c)
    {
      const __m256 v = _mm256_broadcast_ss(x0 + c * ldx + i);
#pragma GCC unroll 4
      for (int r = 0; r < RP; ++r)
        acc[r * NC + c] = _mm256_fmadd_ps(w[r], v, acc[r * NC + c]);
    }
  }
}

// The three taps of the convolution, input-major: for each input channel, the taps' products in tap
// order, so every dilation accumulates in the same order. With the dilation D known at compile
// time, a frame that several taps read within the group is broadcast once for all of them; D = 0
// reads the layer's dilation.
template <int C, int NC, int D>
__attribute__((always_inline)) inline void taps3(__m256 (&acc)[(C / 8) * NC], const FusedLayerArgs& a, int col)
{
  constexpr int RP = C / 8;
  const long d = D > 0 ? D : a.dilation;
  // Frame col - 2d + f is at x0 + C f; tap k reads frame col - (2 - k) d + c for output c.
  const float* x0 = a.history + (col - 2 * d) * C;
  const float* w = a.conv_w;
  for (int i = 0; i < C; ++i)
  {
    if constexpr (D > 0)
    {
      __m256 w0[RP], w1[RP], w2[RP];
#pragma GCC unroll 4
      for (int r = 0; r < RP; ++r)
      {
        w0[r] = _mm256_loadu_ps(w + C * i + 8 * r);
        w1[r] = _mm256_loadu_ps(w + C * C + C * i + 8 * r);
        w2[r] = _mm256_loadu_ps(w + 2 * C * C + C * i + 8 * r);
      }
      // Frame f feeds tap 0 of output f, tap 1 of output f - D and tap 2 of output f - 2D; for
      // each output the taps come in order as f rises.
#pragma GCC unroll 32
      for (int f = 0; f < NC + 2 * D; ++f)
      {
        const __m256 v = _mm256_broadcast_ss(x0 + C * f + i);
#pragma GCC unroll 4
        for (int r = 0; r < RP; ++r)
        {
          if (f < NC)
            acc[r * NC + f] = _mm256_fmadd_ps(w0[r], v, acc[r * NC + f]);
          if (f >= D && f - D < NC)
            acc[r * NC + f - D] = _mm256_fmadd_ps(w1[r], v, acc[r * NC + f - D]);
          if (f >= 2 * D && f - 2 * D < NC)
            acc[r * NC + f - 2 * D] = _mm256_fmadd_ps(w2[r], v, acc[r * NC + f - 2 * D]);
        }
      }
    }
    else
    {
#pragma GCC unroll 3
      for (int k = 0; k < 3; ++k)
      {
        __m256 wk[RP];
#pragma GCC unroll 4
        for (int r = 0; r < RP; ++r)
          wk[r] = _mm256_loadu_ps(w + k * C * C + C * i + 8 * r);
        const float* xk = x0 + k * d * C;
#pragma GCC unroll 16
        for (int c = 0; c < NC; ++c)
        {
          const __m256 v = _mm256_broadcast_ss(xk + C * c + i);
#pragma GCC unroll 4
          for (int r = 0; r < RP; ++r)
            acc[r * NC + c] = _mm256_fmadd_ps(wk[r], v, acc[r * NC + c]);
        }
      }
    }
  }
}

// acc += the dilated convolution of NC frames from col. Every frame of a layer is accumulated in the
// same order whatever its group, so block lengths do not change the result. Eight channels with
// three taps share broadcasts between taps at the short dilations where a group of eight frames
// reads overlapping frames; at sixteen channels that would need six weight registers, leaving too
// few for the accumulators, so those taps run one after another.
template <int C, int NC>
__attribute__((always_inline)) inline void dilated(__m256 (&acc)[(C / 8) * NC], const FusedLayerArgs& a, int col)
{
  const int K = a.kernel_size;
  if constexpr (C == 8)
    if (K == 3)
    {
      switch (a.dilation)
      {
        case 1: taps3<C, NC, 1>(acc, a, col); return;
        case 2: taps3<C, NC, 2>(acc, a, col); return;
        case 4: taps3<C, NC, 4>(acc, a, col); return;
        default: taps3<C, NC, 0>(acc, a, col); return;
      }
    }
  for (int k = 0; k < K; ++k)
  {
    const long lookback = long(a.dilation) * (K - 1 - k);
    accumulate<C, NC>(acc, a.conv_w + long(k) * C * C, a.history + (col - lookback) * C, C, C);
  }
}

// The dilated convolution, input mixin and bias of NC frames from col, activated in registers; the
// activated frames are added to the head sum and kept in hidden for the 1x1.
template <int C, int NC>
inline void convolve(const FusedLayerArgs& a, int col, float* hidden)
{
  constexpr int RP = C / 8;
  __m256 acc[RP * NC];
#pragma GCC unroll 4
  for (int r = 0; r < RP; ++r)
  {
    const __m256 b = a.conv_b ? _mm256_loadu_ps(a.conv_b + 8 * r) : _mm256_setzero_ps();
#pragma GCC unroll 16
    for (int c = 0; c < NC; ++c)
      acc[r * NC + c] = b;
  }
  dilated<C, NC>(acc, a, col);
  accumulate<C, NC>(acc, a.mixin_w, a.condition + long(col) * a.ld_condition, a.ld_condition, a.condition_rows);

#pragma GCC unroll 16
  for (int c = 0; c < NC; ++c)
#pragma GCC unroll 4
    for (int r = 0; r < RP; ++r)
    {
      const __m256 h = activations::tanh8(acc[r * NC + c]);
      float* sum = a.head + long(col + c) * C + 8 * r;
      _mm256_storeu_ps(sum, _mm256_add_ps(_mm256_loadu_ps(sum), h));
      _mm256_store_ps(hidden + c * C + 8 * r, h);
    }
}

// out = layer bias + input + 1x1 of the activated frames, for NC frames from col.
template <int C, int NC>
inline void mix(const FusedLayerArgs& a, int col, const float* hidden)
{
  constexpr int RP = C / 8;
  __m256 acc[RP * NC];
#pragma GCC unroll 4
  for (int r = 0; r < RP; ++r)
  {
    const __m256 b = _mm256_loadu_ps(a.layer_b + 8 * r);
#pragma GCC unroll 16
    for (int c = 0; c < NC; ++c)
      acc[r * NC + c] = _mm256_add_ps(b, _mm256_loadu_ps(a.history + long(col + c) * C + 8 * r));
  }
  accumulate<C, NC>(acc, a.layer_w, hidden, C, C);
#pragma GCC unroll 16
  for (int c = 0; c < NC; ++c)
#pragma GCC unroll 4
    for (int r = 0; r < RP; ++r)
      _mm256_storeu_ps(a.out + long(col + c) * C + 8 * r, acc[r * NC + c]);
}

// One group of NC frames, convolved and mixed. Kept out of line: inlined into the caller, GCC
// spills its accumulators.
template <int C, int NC>
__attribute__((noinline)) void single(const FusedLayerArgs& a, int col)
{
  alignas(32) float hidden[C * NC];
  convolve<C, NC>(a, col, hidden);
  mix<C, NC>(a, col, hidden);
}

// The remainder of fewer than NC frames as one group: single columns would be bound by the
// multiply-add latency.
template <int C, int NC>
void tail(const FusedLayerArgs& a, int col, int count)
{
  if constexpr (NC > 1)
  {
    if (count == NC - 1)
      single<C, NC - 1>(a, col);
    else
      tail<C, NC - 1>(a, col, count);
  }
}

template <int C, int NC>
void run(const FusedLayerArgs& a)
{
  const int n = a.frames;
  // Software-pipelined: the 1x1 of the previous group is issued after the activation of the current
  // one, so its multiply-adds run while the activation's long dependency chains complete.
  alignas(32) float hidden[2][C * NC];
  const int groups = n / NC;
  for (int g = 0; g < groups; ++g)
  {
    convolve<C, NC>(a, g * NC, hidden[g & 1]);
    if (g > 0)
      mix<C, NC>(a, (g - 1) * NC, hidden[(g - 1) & 1]);
  }
  if (groups > 0)
    mix<C, NC>(a, (groups - 1) * NC, hidden[(groups - 1) & 1]);
  tail<C, NC>(a, groups * NC, n - groups * NC);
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
