/*
 * Runs a stack of recurrent layers one sample at a time and turns the last layer's hidden state
 * into the output channels through a linear head. A JSON description is parsed into a config,
 * whose create method builds the model. The model checks its shape and weight count, then hands
 * one cursor through the layers and the head, so the construction order is the layout of the
 * weight list. During processing each layer concatenates its input with its own previous hidden
 * state, computes all four gates in one matrix product, and updates its cell and hidden state in
 * place. With AVX2 and FMA, hidden sizes 8, 16 and 24 take a fused step, while other sizes store
 * the gates and then apply the activations.
 */
#include "nam/lstm/lstm.h"
#include "nam/json_int.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "nam/activations.h"
#include "nam/limits.h"

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
// Without this macro, process_ uses the Eigen product and the scalar loop for every hidden size,
// so both must stay complete on their own.
#define NAM_LSTM_AVX2 1
#endif

namespace nam::lstm
{
namespace
{
// Layers a description may ask for; a layer of hidden size 0 reads no weights, so the weight count
// alone does not bound this.
constexpr int kMaxLayers = 1024;

// Zero or negative layer counts pass on purpose: the model then has no layers and _process_sample
// copies input to output.
void checkShape(int in_channels, int out_channels, int num_layers, int input_size, int hidden_size)
{
  limits::check_range("LSTM: in_channels", in_channels, limits::kMaxModelChannels);
  limits::check_range("LSTM: out_channels", out_channels, limits::kMaxModelChannels);
  // process writes in_channels values into a vector sized by input_size, so the two must agree.
  if (input_size != in_channels)
    throw std::runtime_error("LSTM: input_size (" + std::to_string(input_size) + ") must equal in_channels ("
                             + std::to_string(in_channels) + ")");
  if (hidden_size < 0 || hidden_size > limits::kMaxChannels)
    throw std::runtime_error("LSTM: hidden_size must be between 0 and " + std::to_string(limits::kMaxChannels)
                             + " (got " + std::to_string(hidden_size) + ")");
  if (num_layers > kMaxLayers)
    throw std::runtime_error("LSTM: num_layers must be at most " + std::to_string(kMaxLayers) + " (got "
                             + std::to_string(num_layers) + ")");
}

// A large negative v is harmless: at -100 the exponential overflows to infinity and the quotient
// is 0.
float sigmoidScalar(float v) { return 1.0f / (1.0f + std::exp(-v)); }

#ifdef NAM_LSTM_AVX2
// e^x for eight lanes (range reduction by ln 2, degree-5 polynomial; relative error about 2e-7).
// Inputs are clamped to [-87, 87], so the result and its reciprocal stay normal floats.
inline __m256 exp8(__m256 x)
{
  x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-87.0f)), _mm256_set1_ps(87.0f));
  // Splits x into n ln 2 + r, so that e^x = 2^n e^r with r small. For x = 1, n = 1 and r is about
  // 0.307, giving 2 x 1.359 = 2.718.
  const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                   _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  // ln 2 is subtracted in two parts, 0.693359375 and then -2.12194440e-4, to keep low bits of r
  // that a single rounded constant would lose.
  __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
  r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
  __m256 p = _mm256_set1_ps(1.9875691500e-4f);
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
  p = _mm256_fmadd_ps(p, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
  // Builds 2^n directly in the float's exponent bits. The clamp keeps n within [-126, 126], so the
  // biased exponent is 1 to 253 and never reaches the patterns for zero or infinity.
  const __m256i e = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
  return _mm256_mul_ps(p, _mm256_castsi256_ps(e));
}

inline __m256 sigmoid8(__m256 x)
{
  const __m256 one = _mm256_set1_ps(1.0f);
  return _mm256_div_ps(one, _mm256_add_ps(one, exp8(_mm256_sub_ps(_mm256_setzero_ps(), x))));
}

// tanh(x) = 2 sigmoid(2x) - 1
inline __m256 tanh8(__m256 x)
{
  const __m256 s = sigmoid8(_mm256_add_ps(x, x));
  return _mm256_sub_ps(_mm256_add_ps(s, s), _mm256_set1_ps(1.0f));
}

// y = b + W z for a column-major W of `rows` (a multiple of 8) rows, NV vectors of rows at a time.
template <int NV>
inline void gemvBlock(const float* W, int ld, const float* z, int cols, const float* b, float* y)
{
  __m256 acc[NV];
  for (int v = 0; v < NV; ++v)
    acc[v] = _mm256_loadu_ps(b + 8 * v);
  for (int j = 0; j < cols; ++j)
  {
    const __m256 x = _mm256_broadcast_ss(z + j);
    // ld is the row count of the whole matrix, not of this block, because gemv passes a pointer to
    // a slice of rows. The cast keeps the offset in 64 bits.
    const float* col = W + int64_t(j) * ld;
    for (int v = 0; v < NV; ++v)
      acc[v] = _mm256_fmadd_ps(_mm256_loadu_ps(col + 8 * v), x, acc[v]);
  }
  for (int v = 0; v < NV; ++v)
    _mm256_storeu_ps(y + 8 * v, acc[v]);
}

// sigmoid(x) = (1 + tanh(x / 2)) / 2 on the rational tanh: a shorter dependency chain than e^x and
// a division, which the fused step's recurrence waits on every sample.
inline __m256 fastSigmoid8(__m256 x)
{
  const __m256 half = _mm256_set1_ps(0.5f);
  return _mm256_fmadd_ps(activations::tanh8(_mm256_mul_ps(x, half)), half, half);
}

// One whole step for a hidden size of 2R (R = 4H / 8 packets of gate rows, a multiple of four, at
// most twelve): every gate row's accumulator stays in a register from the bias through the
// activations, and only the cell and hidden states reach memory. The gates use the rational tanh,
// within about 1e-6 of the unfused step's exponentials.
template <int R>
inline void fusedStep(const float* W, const float* z, int cols, const float* b, float* c, float* h)
{
  // Twelve accumulators leave room in the sixteen AVX registers for the broadcast input and
  // temporaries.
  static_assert(R % 4 == 0 && R <= 12, "gate packets must split evenly and fit in registers");
  constexpr int P = R / 4; // packets per gate
  __m256 acc[R];
#pragma GCC unroll 12
  for (int v = 0; v < R; ++v)
    acc[v] = _mm256_loadu_ps(b + 8 * v);
  for (int j = 0; j < cols; ++j)
  {
    const __m256 x = _mm256_broadcast_ss(z + j);
    // A column holds 8R = 4H floats, so this stride fits only a matrix with exactly that many
    // rows.
    const float* col = W + int64_t(j) * 8 * R;
#pragma GCC unroll 12
    for (int v = 0; v < R; ++v)
      acc[v] = _mm256_fmadd_ps(_mm256_loadu_ps(col + 8 * v), x, acc[v]);
  }
#pragma GCC unroll 3
  // h points into the tail of z, so it may be overwritten only now that the loop above has read
  // every column. Gate packets lie P apart: for H = 16, P = 2 and the forget gate starts at
  // acc[2].
  for (int p = 0; p < P; ++p)
  {
    const __m256 in = fastSigmoid8(acc[p]);
    const __m256 forget = fastSigmoid8(acc[P + p]);
    const __m256 cand = activations::tanh8(acc[2 * P + p]);
    const __m256 out = fastSigmoid8(acc[3 * P + p]);
    const __m256 cell = _mm256_add_ps(_mm256_mul_ps(forget, _mm256_loadu_ps(c + 8 * p)), _mm256_mul_ps(in, cand));
    _mm256_storeu_ps(c + 8 * p, cell);
    _mm256_storeu_ps(h + 8 * p, _mm256_mul_ps(out, activations::tanh8(cell)));
  }
}

// Covers the rows in blocks of 64, then 32, then 8. For H = 12 the 48 rows split into 32 + 8 + 8.
// Rows must be a multiple of 8, since any remainder would be left unwritten.
inline void gemv(const float* W, int rows, const float* z, int cols, const float* b, float* y)
{
  int r = 0;
  for (; r + 64 <= rows; r += 64)
    gemvBlock<8>(W + r, rows, z, cols, b + r, y + r);
  for (; r + 32 <= rows; r += 32)
    gemvBlock<4>(W + r, rows, z, cols, b + r, y + r);
  for (; r + 8 <= rows; r += 8)
    gemvBlock<1>(W + r, rows, z, cols, b + r, y + r);
}
#endif

int readInt(const nlohmann::json& config, const char* key)
{
  // A config that is not an object fails in the JSON library's own access below.
  if (config.is_object() && !config.contains(key))
    throw std::runtime_error(std::string("LSTM config is missing \"") + key + "\"");
  return get_int(config.at(key), key);
}
} // namespace

int64_t LSTMCell::weight_count(int input_size, int hidden_size)
{
  const int64_t H = hidden_size;
  // 4H bias values plus H initial hidden and H initial cell values make the 6H. With I = 1 and H =
  // 8 this is 288 + 48 = 336. It must match what the constructor reads, because the model's length
  // check relies on it.
  return 4 * H * (input_size + H) + 6 * H;
}

LSTMCell::LSTMCell(int input_size_, int hidden_size_, WeightCursor& weights)
: input_size(input_size_)
, hidden_size(hidden_size_)
{
  const int H = hidden_size, I = input_size;
  weight.resize(4 * H, I + H);
  // The list is row by row while Eigen stores this matrix by columns, so the elements are placed
  // one at a time. The vector code depends on the column storage.
  for (int r = 0; r < 4 * H; ++r)
    for (int c = 0; c < I + H; ++c)
      weight(r, c) = weights.next();
  bias.resize(4 * H);
  for (int r = 0; r < 4 * H; ++r)
    bias(r) = weights.next();
  input_and_hidden.setZero(I + H);
  for (int k = 0; k < H; ++k)
    input_and_hidden(I + k) = weights.next();
  cell_state.resize(H);
  for (int k = 0; k < H; ++k)
    cell_state(k) = weights.next();
  gates.setZero(4 * H);
}

void LSTMCell::process_(const Eigen::Ref<const Eigen::VectorXf>& x)
{
  const int H = hidden_size, I = input_size;
  input_and_hidden.head(I) = x.head(I);
  float* g = gates.data();
  float* c = cell_state.data();
  float* h = input_and_hidden.data() + I;
  int k = 0;
#ifdef NAM_LSTM_AVX2
  // These sizes finish the whole step here and leave gates untouched.
  switch (H)
  {
    case 8: fusedStep<4>(weight.data(), input_and_hidden.data(), I + H, bias.data(), c, h); return;
    case 16: fusedStep<8>(weight.data(), input_and_hidden.data(), I + H, bias.data(), c, h); return;
    case 24: fusedStep<12>(weight.data(), input_and_hidden.data(), I + H, bias.data(), c, h); return;
    default: break;
  }
  // True for every even H. An odd H, such as 9 with 36 rows, takes the Eigen product instead.
  if ((4 * H) % 8 == 0)
    gemv(weight.data(), 4 * H, input_and_hidden.data(), I + H, bias.data(), g);
  else
#endif
  {
    gates = bias;
    // noalias avoids a temporary, which would allocate on the audio thread; it is valid because
    // gates does not appear in the product.
    gates.noalias() += weight * input_and_hidden;
  }
#ifdef NAM_LSTM_AVX2
  // Works on either product's result. For H = 12 it handles k = 0 to 7 and the scalar loop
  // finishes 8 to 11.
  for (; k + 8 <= H; k += 8)
  {
    const __m256 in = sigmoid8(_mm256_loadu_ps(g + k));
    const __m256 forget = sigmoid8(_mm256_loadu_ps(g + H + k));
    const __m256 cand = tanh8(_mm256_loadu_ps(g + 2 * H + k));
    const __m256 out = sigmoid8(_mm256_loadu_ps(g + 3 * H + k));
    const __m256 cell = _mm256_add_ps(_mm256_mul_ps(forget, _mm256_loadu_ps(c + k)), _mm256_mul_ps(in, cand));
    _mm256_storeu_ps(c + k, cell);
    _mm256_storeu_ps(h + k, _mm256_mul_ps(out, tanh8(cell)));
  }
#endif
  for (; k < H; ++k)
  {
    // The new cell state must be stored before the next line, which derives the hidden state from
    // it.
    c[k] = sigmoidScalar(g[H + k]) * c[k] + sigmoidScalar(g[k]) * std::tanh(g[2 * H + k]);
    h[k] = sigmoidScalar(g[3 * H + k]) * std::tanh(c[k]);
  }
}

LSTM::LSTM(int in_channels_, int out_channels_, int num_layers, int input_size, int hidden_size,
           std::vector<float>& weights, double expected_sample_rate_)
: DSP(in_channels_, out_channels_, expected_sample_rate_)
{
  checkShape(in_channels_, out_channels_, num_layers, input_size, hidden_size);
  // The whole list is measured before anything is sized for the shapes it claims.
  int64_t needed = int64_t(out_channels_) * (hidden_size + 1);
  // The first layer reads the model input and later ones the previous hidden state. Two layers
  // with I = 1, H = 8 and one output need 9 + 336 + 560 = 905 floats.
  for (int l = 0; l < num_layers; ++l)
    needed += LSTMCell::weight_count(l == 0 ? input_size : hidden_size, hidden_size);
  if (needed > static_cast<int64_t>(weights.size()))
    throw WeightsExhausted(weights.size());

  input.setZero(input_size);
  output.setZero(out_channels_);
  WeightCursor cursor(weights);
  // A negative count would become a huge size_t, so it is raised to 0 first.
  layers.reserve(static_cast<size_t>(std::max(num_layers, 0)));
  for (int l = 0; l < num_layers; ++l)
    layers.emplace_back(l == 0 ? input_size : hidden_size, hidden_size, cursor);
  head_weight.resize(out_channels_, hidden_size);
  for (int r = 0; r < out_channels_; ++r)
    for (int c = 0; c < hidden_size; ++c)
      head_weight(r, c) = cursor.next();
  head_bias.resize(out_channels_);
  for (int r = 0; r < out_channels_; ++r)
    head_bias(r) = cursor.next();
}

void LSTM::_process_sample()
{
  if (layers.empty())
  {
    // With no layers, the shared channels are copied and surplus outputs are silenced.
    const int common = std::min(in_channels, out_channels);
    output.head(common) = input.head(common);
    output.tail(out_channels - common).setZero();
    return;
  }
  layers.front().process_(input);
  // Front to back order matters: hidden() views the state just updated, so each layer sees the
  // current sample.
  for (size_t l = 1; l < layers.size(); ++l)
    layers[l].process_(layers[l - 1].hidden());
  const auto h = layers.back().hidden();
  for (int o = 0; o < out_channels; ++o)
    output(o) = head_bias(o) + head_weight.row(o).dot(h);
}

// All inputs of a frame are read before its outputs are written, and the layer states advance by
// one step per frame.
void LSTM::process(float** in, float** out, int num_frames)
{
  for (int n = 0; n < num_frames; ++n)
  {
    for (int c = 0; c < in_channels; ++c)
      input(c) = in[c][n];
    _process_sample();
    for (int c = 0; c < out_channels; ++c)
      out[c][n] = output(c);
  }
}

int LSTM::GetPrewarmSamples()
{
  // Capping before the cast keeps a huge rate within int. A rate of 48000 gives 24000, and a rate
  // of 3 gives 1.
  const double half = std::min(expected_sample_rate * 0.5, 2147483647.0);
  const int n = half >= 2.0 ? static_cast<int>(half) : 0; // NaN and negative rates give 1 too
  return n < 2 ? 1 : n;
}

// Sizes are only read here; their bounds are checked when the model is constructed.
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double /*sample_rate*/)
{
  auto c = std::make_unique<LSTMConfig>();
  c->num_layers = readInt(config, "num_layers");
  c->input_size = readInt(config, "input_size");
  c->hidden_size = readInt(config, "hidden_size");
  c->in_channels = get_int_or(config, "in_channels", 1);
  c->out_channels = get_int_or(config, "out_channels", 1);
  return c;
}

std::unique_ptr<DSP> LSTMConfig::create(std::vector<float> weights, double sample_rate)
{
  // The model copies the floats it needs during construction, so the local list may end with this
  // call.
  return std::make_unique<LSTM>(in_channels, out_channels, num_layers, input_size, hidden_size, weights, sample_rate);
}
} // namespace nam::lstm

// Registration happens during static initialization, before a description can be parsed from main.
static nam::ConfigParserHelper registerLstm(nam::lstm::kArchitectureName, nam::lstm::create_config);
NAM_ARCHITECTURE_ANCHOR(lstm)
