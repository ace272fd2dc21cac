/*
 * Checks the activation functions and the gating built on them against independent formulas and
 * hand-worked values. A JSON name or object goes through ActivationConfig::from_json to a config,
 * Activation::get_activation turns that into a shared or separate instance, and apply then
 * rewrites a buffer in place. Because the input is overwritten, the tests keep a copy or build it
 * a second time before comparing. The last test feeds two such instances to the gating and
 * blending classes, which read a matrix whose lower half steers its upper half.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "NamFixtures.h"
#include "Run.h"
#include "nam/activations.h"
#include "nam/gating_activations.h"

using namespace nam::activations;
using namespace namtest;
using nlohmann::json;

namespace
{
// The step of 1/16 is exact in binary, so x gathers no rounding error: the 289 points include both
// ends, zero and the corners at ±1 and ±3 exactly.
std::vector<float> ramp()
{
  std::vector<float> v;
  for (float x = -9.0f; x <= 9.0f; x += 0.0625f)
    v.push_back(x);
  return v;
}
} // namespace

TEST(NamActivations, MatchReferenceFunctions)
{
  const char* names[] = {"Tanh", "Hardtanh", "Fasttanh", "ReLU",          "LeakyReLU",
                         "PReLU", "Sigmoid", "SiLU",     "Hardswish",     "LeakyHardtanh",
                         "LeakyHardTanh", "Softsign"};
  for (const char* name : names)
  {
    SCOPED_TRACE(name);
    auto act = Activation::get_activation(ActivationConfig::from_json(name));
    auto v = ramp();
    act->apply(v.data(), int64_t(v.size()));
    // Both spellings are accepted as config names, but the reference is asked for under one of
    // them.
    const std::string ref = std::string(name) == "LeakyHardTanh" ? "LeakyHardtanh" : name;
    const auto x = ramp();
    // The tolerance grows with the input, from 2e-6 at zero to 2e-5 at ±9, since the unbounded
    // functions return values as large as x, where float spacing is wider.
    for (size_t i = 0; i < v.size(); ++i)
      EXPECT_NEAR(v[i], refActivation(ref, x[i]), 2e-6 + 2e-6 * std::fabs(x[i])) << x[i];
  }
}

TEST(NamActivations, ConfigsAndInstances)
{
  // Names are case-sensitive, so "tanh" is refused although "Tanh" exists.
  EXPECT_EQ(errorOf([] { ActivationConfig::from_json("tanh"); }), "Unknown activation type: tanh");
  EXPECT_EQ(errorOf([] { ActivationConfig::from_json(3); }), "Invalid activation config: expected string or object");
  EXPECT_EQ(errorOf([] { ActivationConfig::from_json(json{{"type", "Nope"}}); }), "Unknown activation type: Nope");
  // A value of the wrong JSON type inside an object surfaces as the library's type_error, unlike a
  // config that is itself neither string nor object, which gets its own message.
  EXPECT_THROW(ActivationConfig::from_json(json{{"type", 3}}), json::type_error);
  EXPECT_THROW(ActivationConfig::from_json(json{{"type", "LeakyReLU"}, {"negative_slope", "x"}}), json::type_error);
  EXPECT_EQ(ActivationConfig::from_json("LeakyHardTanh").type, ActivationType::LeakyHardtanh);

  // Parameterless kinds are shared; a LeakyReLU from an object always gets its own instance.
  EXPECT_EQ(Activation::get_activation(ActivationConfig::from_json("Tanh")).get(),
            Activation::get_activation(ActivationConfig::simple(ActivationType::Tanh)).get());
  auto shared = Activation::get_activation(ActivationConfig::from_json("LeakyReLU"));
  EXPECT_EQ(shared.get(), Activation::_activations().at("LeakyReLU").get());
  auto own = Activation::get_activation(ActivationConfig::from_json(json{{"type", "LeakyReLU"}}));
  auto steep = Activation::get_activation(ActivationConfig::from_json(json{{"type", "LeakyReLU"}, {"negative_slope", 0.2}}));
  // The slope is a field of the instance, so sharing one between configs would let a slope of 0.2
  // reach models that asked for 0.01.
  EXPECT_NE(own.get(), shared.get());
  EXPECT_FLOAT_EQ(dynamic_cast<ActivationLeakyReLU&>(*own).negative_slope, 0.01f);
  EXPECT_FLOAT_EQ(dynamic_cast<ActivationLeakyReLU&>(*steep).negative_slope, 0.2f);

  // With both keys present the single negative_slope wins and the list is ignored: the result is
  // {0.2}, not {0.1, 0.3}.
  auto prelu = Activation::get_activation(
    ActivationConfig::from_json(json{{"type", "PReLU"}, {"negative_slope", 0.2}, {"negative_slopes", {0.1, 0.3}}}));
  EXPECT_EQ(dynamic_cast<ActivationPReLU&>(*prelu).negative_slopes, std::vector<float>{0.2f});
  auto plain = Activation::get_activation(ActivationConfig::from_json("PReLU"));
  EXPECT_EQ(dynamic_cast<ActivationPReLU&>(*plain).negative_slopes, std::vector<float>{0.01f});

  // Hard swish and leaky hard tanh at their corners; fast tanh is odd.
  auto hs = Activation::get_activation(ActivationConfig::from_json("Hardswish"));
  // Between the corners the function is x(x + 3)/6: at 1 that is 4/6, at 3 it is 18/6 = 3, which
  // meets the identity above, and at -3 it is 0, which meets the flat part below.
  float h[5] = {-4, -3, 1, 3, 4};
  hs->apply(h, 5);
  EXPECT_EQ(h[0], 0.0f);
  EXPECT_EQ(h[1], 0.0f);
  EXPECT_FLOAT_EQ(h[2], 0.6666667f);
  EXPECT_FLOAT_EQ(h[3], 3.0f);
  EXPECT_FLOAT_EQ(h[4], 4.0f);
  for (const json& j : {json("LeakyHardtanh"), json{{"type", "LeakyHardtanh"}}})
  {
    float l[2] = {2, -2};
    Activation::get_activation(ActivationConfig::from_json(j))->apply(l, 2);
    // Beyond ±1 the slope is 0.01, so 2 gives 1 + 0.01 * (2 - 1) = 1.01, the same from the string
    // and the object form.
    EXPECT_FLOAT_EQ(l[0], 1.01f);
    EXPECT_FLOAT_EQ(l[1], -1.01f);
  }
  auto ft = Activation::get_activation(ActivationConfig::from_json("Fasttanh"));
  auto pos = ramp(), neg = ramp();
  for (auto& v : neg)
    v = -v;
  ft->apply(pos.data(), int64_t(pos.size()));
  ft->apply(neg.data(), int64_t(neg.size()));
  // Exact equality, not a tolerance: both signs must take the same rounding steps. At zero the
  // comparison still holds, as 0 equals -0.
  for (size_t i = 0; i < pos.size(); ++i)
    EXPECT_EQ(pos[i], -neg[i]);

  // Sizes of zero or below change nothing.
  float keep[2] = {-1, -2};
  // Both inputs are negative, so ReLU would have turned them into 0 and Tanh would have shrunk
  // them; unchanged values prove that no element was processed.
  Activation::get_activation(ActivationConfig::from_json("ReLU"))->apply(keep, 0);
  Activation::get_activation(ActivationConfig::from_json("Tanh"))->apply(keep, -3);
  EXPECT_EQ(keep[0], -1.0f);
  EXPECT_EQ(keep[1], -2.0f);
}

TEST(NamActivations, PReLUPicksSlopeByChannel)
{
  ActivationPReLU p({0.5f, 0.25f});
  Eigen::MatrixXf m(2, 3);
  m << -1, -2, 3, -4, 5, -6;
  Eigen::MatrixXf e = m;
  p.apply(m);
  // The raw overload sees no rows, only memory. Eigen stores columns one after another, so the
  // order is -1, -4, -2, 5, 3, -6 and the slope index has to cycle with period 2 to land on the
  // right channel.
  p.apply(e.data(), e.size());
  Eigen::MatrixXf expected(2, 3);
  expected << -0.5, -1, 3, -1, 5, -1.5;
  EXPECT_EQ(m, expected);
  EXPECT_EQ(e, expected);
  // More rows than slopes: the slopes repeat, nothing is read past the list.
  ActivationPReLU one({0.5f});
  Eigen::MatrixXf tall = Eigen::MatrixXf::Constant(3, 2, -2.0f);
  one.apply(tall);
  EXPECT_TRUE((tall.array() == -1.0f).all());
  EXPECT_THROW(ActivationPReLU({}), std::runtime_error);
}

TEST(NamActivations, GatingAndBlending)
{
  auto tanhAct = Activation::get_activation(ActivationConfig::simple(ActivationType::Tanh));
  auto sigmoid = Activation::get_activation(ActivationConfig::simple(ActivationType::Sigmoid));
  // The 2 counts signal channels; the input has twice as many rows, with rows 0 and 1 as signal
  // and rows 2 and 3 as their gates.
  nam::gating_activations::GatingActivation gate(tanhAct, sigmoid, 2);
  nam::gating_activations::BlendedActivation blend(tanhAct, sigmoid, 2);

  // Written in place into the top rows of the input, as a layer does; a spare row below stays.
  Eigen::MatrixXf m(5, 3);
  m << 0.3, -0.7, 1.2, //
    -0.4, 0.9, 0.1,    //
    0.5, -2.0, 0.0,    //
    1.5, 0.2, -0.3,    //
    7, 7, 7;
  const Eigen::MatrixXf in = m;
  auto sig = [](double x) { return 1.0 / (1.0 + std::exp(-x)); };
  // Output and input overlap here, so each signal value must be read before its place is written.
  gate.apply(m.topRows(4), m.topRows(2));
  for (int c = 0; c < 2; ++c)
    for (int t = 0; t < 3; ++t)
      EXPECT_NEAR(m(c, t), std::tanh(in(c, t)) * sig(in(c + 2, t)), 1e-6);
  // Gate rows are inputs alone: they and the spare row must come back bit for bit.
  EXPECT_EQ(m.bottomRows(3), in.bottomRows(3));

  m = in;
  m(2, 0) = -50.0f; // weight 0: raw passes
  m(3, 0) = 50.0f;  // weight 1: activated
  const Eigen::MatrixXf in2 = m;
  blend.apply(m.topRows(4), m.topRows(2));
  for (int c = 0; c < 2; ++c)
    for (int t = 0; t < 3; ++t)
    {
      const double w = sig(in2(c + 2, t));
      EXPECT_NEAR(m(c, t), w * std::tanh(in2(c, t)) + (1 - w) * in2(c, t), 1e-6);
    }
  EXPECT_NEAR(m(0, 0), in2(0, 0), 1e-6);
  EXPECT_NEAR(m(1, 0), std::tanh(in2(1, 0)), 1e-6);
  // sigmoid(0) is 0.5, so column 2 of the first channel blends 1.2 and tanh(1.2) = 0.8337 equally,
  // giving about 1.0168.
  EXPECT_NEAR(m(0, 2), 0.5 * (in2(0, 2) + std::tanh(in2(0, 2))), 1e-6); // second half 0: the mean

  // No columns: nothing written.
  Eigen::MatrixXf none = in;
  gate.apply(none.topLeftCorner(4, 0), none.topLeftCorner(2, 0));
  EXPECT_EQ(none, in);
  EXPECT_EQ(errorOf([&] { nam::gating_activations::GatingActivation(tanhAct, sigmoid, 0); }),
            "GatingActivation: number of input channels must be positive");
}
