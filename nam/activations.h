#pragma once
// Activation functions applied in place to single-precision blocks on the audio thread.
// Parameterless activations are process-wide shared instances; parameterised ones are per layer.
// apply() never allocates and keeps no state, so any number of threads may use one instance.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#endif

namespace nam::activations
{
enum class ActivationType
{
  Tanh = 0,
  Hardtanh = 1,
  Fasttanh = 2,
  ReLU = 3,
  LeakyReLU = 4,
  PReLU = 5,
  Sigmoid = 6,
  SiLU = 7,
  Hardswish = 8,
  LeakyHardtanh = 9,
  Softsign = 10
};

struct ActivationConfig
{
  ActivationType type = ActivationType::Tanh;
  std::optional<float> negative_slope;
  std::optional<std::vector<float>> negative_slopes;
  std::optional<float> min_val;
  std::optional<float> max_val;
  std::optional<float> min_slope;
  std::optional<float> max_slope;

  static ActivationConfig simple(ActivationType type);
  // A name string or an object with "type" and parameters. Throws std::runtime_error on an unknown
  // name, a value of another kind, an object without "type" or an empty PReLU slope list.
  static ActivationConfig from_json(const nlohmann::json& j);
};

// A PReLU with a list of slopes picks them by channel: the list must hold one slope or one per
// channel of the rows it is applied to. Throws std::runtime_error naming `where` otherwise.
void check_slope_count(const ActivationConfig& config, long channels, const std::string& where);

class Activation
{
public:
  using Ptr = std::shared_ptr<Activation>;
  virtual ~Activation() = default;
  virtual void apply(Eigen::MatrixXf& matrix) { apply(matrix.data(), matrix.rows() * matrix.cols()); }
  // Blocks must be contiguous (whole columns of a column-major matrix).
  virtual void apply(Eigen::Block<Eigen::MatrixXf> block) { apply(block.data(), block.rows() * block.cols()); }
  virtual void apply(Eigen::Block<Eigen::MatrixXf, -1, -1, true> block)
  {
    apply(block.data(), block.rows() * block.cols());
  }
  virtual void apply(float* data, int64_t size) = 0;

  static Ptr get_activation(const ActivationConfig& config);
  // Shared parameterless instances by name.
  static std::unordered_map<std::string, Ptr>& _activations();
};

#if defined(__AVX2__) && defined(__FMA__)
// tanh of eight lanes: x P(x^2) / Q(x^2), a rational fit of relative error below 6e-7 on x clamped
// to +-8.5, where tanh meets 1 within 1e-7. NaN stays NaN.
__attribute__((always_inline)) inline __m256 tanh8(__m256 x)
{
  const __m256 limit = _mm256_set1_ps(8.5f);
  x = _mm256_max_ps(_mm256_sub_ps(_mm256_setzero_ps(), limit), _mm256_min_ps(limit, x));
  const __m256 y = _mm256_mul_ps(x, x);
  __m256 p = _mm256_set1_ps(1.096017130e-05f);
  p = _mm256_fmadd_ps(p, y, _mm256_set1_ps(2.907812240e-03f));
  p = _mm256_fmadd_ps(p, y, _mm256_set1_ps(1.288559034e-01f));
  p = _mm256_fmadd_ps(p, y, _mm256_set1_ps(9.999998651e-01f));
  __m256 q = _mm256_set1_ps(2.309751037e-07f);
  q = _mm256_fmadd_ps(q, y, _mm256_set1_ps(2.325492012e-04f));
  q = _mm256_fmadd_ps(q, y, _mm256_set1_ps(2.363917080e-02f));
  q = _mm256_fmadd_ps(q, y, _mm256_set1_ps(4.621877537e-01f));
  q = _mm256_fmadd_ps(q, y, _mm256_set1_ps(1.0f));
  // A true division: on this class of core it beats a reciprocal estimate with a Newton step. The
  // fit overshoots 1 by up to an ulp or so near the clamp; the result is kept within [-1, 1].
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 t = _mm256_div_ps(_mm256_mul_ps(x, p), q);
  return _mm256_max_ps(_mm256_sub_ps(_mm256_setzero_ps(), one), _mm256_min_ps(one, t));
}
#endif

template <typename T>
std::shared_ptr<T> make_singleton_ptr(T& object)
{
  return std::shared_ptr<T>(&object, [](T*) {});
}

class ActivationTanh : public Activation
{
public:
  using Activation::apply;
  void apply(float* data, int64_t size) override;
};

class ActivationHardTanh : public Activation
{
public:
  using Activation::apply;
  void apply(float* data, int64_t size) override;
};

class ActivationFastTanh : public Activation
{
public:
  using Activation::apply;
  void apply(float* data, int64_t size) override;
};

class ActivationReLU : public Activation
{
public:
  using Activation::apply;
  void apply(float* data, int64_t size) override;
};

class ActivationLeakyReLU : public Activation
{
public:
  explicit ActivationLeakyReLU(float slope) : negative_slope(slope) {}
  using Activation::apply;
  void apply(float* data, int64_t size) override;
  float negative_slope;
};

class ActivationPReLU : public Activation
{
public:
  // Throws std::runtime_error on an empty list.
  explicit ActivationPReLU(std::vector<float> slopes);
  using Activation::apply;
  // Row r uses slope r (modulo the slope count when the matrix has more rows than slopes).
  void apply(Eigen::MatrixXf& matrix) override;
  // Element i uses slope i modulo the slope count.
  void apply(float* data, int64_t size) override;
  std::vector<float> negative_slopes;
};

class ActivationSigmoid : public Activation
{
public:
  using Activation::apply;
  void apply(float* data, int64_t size) override;
};

class ActivationSwish : public Activation
{
public:
  using Activation::apply;
  void apply(float* data, int64_t size) override;
};

class ActivationHardSwish : public Activation
{
public:
  using Activation::apply;
  void apply(float* data, int64_t size) override;
};

class ActivationLeakyHardTanh : public Activation
{
public:
  ActivationLeakyHardTanh(float min_val_, float max_val_, float min_slope_, float max_slope_)
  : min_val(min_val_)
  , max_val(max_val_)
  , min_slope(min_slope_)
  , max_slope(max_slope_)
  {
  }
  using Activation::apply;
  void apply(float* data, int64_t size) override;
  float min_val, max_val, min_slope, max_slope;
};

class ActivationSoftsign : public Activation
{
public:
  using Activation::apply;
  void apply(float* data, int64_t size) override;
};
} // namespace nam::activations
