/*
 * Runs the WaveNet engine on generated models and compares it with a reference computed from the
 * same specification. The table of model shapes feeds two tests, one for the output at several
 * block lengths and one for allocations while processing. The others use one small model each to
 * check the head scale, the prewarm length, blocks larger than the model was sized for, and the
 * texts for a wrong number of weights.
 */
#include <gtest/gtest.h>

#include "NamFixtures.h"
#include "Run.h"
#include "nam/get_dsp.h"
#include "nam/wavenet/wavenet.h"
#include "testkit/AllocationGuard.h"

using namespace namtest;

namespace
{
struct Case
{
  const char* name;
  WaveNetSpec spec;
};

// The bottleneck follows the channels, which a model without the layer 1x1 requires; a case that
// wants a narrower one sets it afterwards.
ArraySpec small(int channels, const std::string& gating = "none")
{
  ArraySpec a;
  a.channels = channels;
  a.bottleneck = channels;
  a.gating = gating;
  a.dilations = {1, 2, 4};
  return a;
}

WaveNetSpec single(ArraySpec a)
{
  WaveNetSpec s;
  s.arrays = {a};
  return s;
}

std::vector<Case> referenceCases()
{
  std::vector<Case> cases;
  cases.push_back({"ungated", single(small(4))});
  cases.push_back({"gated", single(small(3, "gated"))});
  {
    ArraySpec a = small(3, "blended");
    a.bottleneck = 2;
    a.head1x1_out = 2;
    a.activation = "Softsign";
    a.secondary = "Hardswish";
    cases.push_back({"blended_bottleneck_head1x1", single(a)});
  }
  {
    ArraySpec a = small(4, "blended");
    a.head1x1_out = 3;
    // All eight slots are on, and the second flag is true for the even ones.
    for (int f = 0; f < 8; ++f)
      a.films[f] = {true, f % 2 == 0};
    WaveNetSpec s = single(a);
    s.weight_scale = 0.8f;
    cases.push_back({"blended_all_films", s});
  }
  {
    ArraySpec a = small(4, "none");
    a.head1x1_out = 2;
    // Here the second flag is false for slots 0, 3 and 6. Between this case and the one above,
    // slots 0, 1, 5, 6 and 7 are run with it both ways.
    for (int f = 0; f < 8; ++f)
      a.films[f] = {true, f % 3 != 0};
    WaveNetSpec s = single(a);
    s.weight_scale = 0.8f;
    cases.push_back({"ungated_all_films", s});
  }
  {
    ArraySpec a = small(3, "gated");
    a.films[5] = {true, true};
    a.films[6] = {true, false};
    cases.push_back({"gated_films", single(a)});
  }
  {
    auto cond = std::make_shared<WaveNetSpec>(single(small(3)));
    // The condition model's two outputs feed the main array, so this must equal condition_size
    // below.
    cond->arrays[0].head_size = 2;
    cond->seed = 11;
    ArraySpec a = small(4, "gated");
    a.condition_size = 2;
    a.films[4] = {true, true};
    WaveNetSpec s = single(a);
    s.condition = cond;
    cases.push_back({"condition_dsp", s});
  }
  {
    ArraySpec a = small(4);
    a.head_size = 3;
    WaveNetSpec s = single(a);
    s.head = HeadSpec{};
    cases.push_back({"post_stack_head", s});
  }
  {
    ArraySpec a1 = small(4);
    // Two rules link the arrays: this head_size equals the second array's 2 channels, and the
    // second array's input_size equals the 4 channels here.
    a1.head_size = 2;
    a1.head_kernel_size = 2;
    ArraySpec a2 = small(2);
    a2.input_size = 4;
    a2.head_bias = true;
    a2.activation = "LeakyReLU";
    WaveNetSpec s;
    s.arrays = {a1, a2};
    cases.push_back({"two_arrays_head_kernel", s});
  }
  {
    ArraySpec a = small(4);
    // The group count must divide the channels; 2 goes into 4.
    a.groups_input = 2;
    a.layer1x1 = false;
    a.activation = "Fasttanh";
    cases.push_back({"grouped_no_layer1x1", single(a)});
  }
  {
    // Widths of eight and sixteen take the register-blocked products and chain layers through the
    // next layer's history; these cover the paths around it (gated, no layer 1x1, blended 1x1).
    ArraySpec a = small(8, "gated");
    a.layer1x1 = false;
    a.dilations = {1, 3, 9, 2};
    ArraySpec b = small(16, "blended");
    b.input_size = 8;
    b.head_size = 2;
    b.head1x1_out = 16; // the head sum continues from the first array's 16 rows
    b.activation = "SiLU";
    WaveNetSpec s;
    s.arrays = {a, b};
    // Must equal the second array's 16 channels. It is set on the stored copy, since a has already
    // been copied into the list.
    s.arrays[0].head_size = 16;
    cases.push_back({"wide_gated_blended", s});
  }
  cases.push_back({"standard", standardWaveNet()});
  return cases;
}
} // namespace

// Engine output against the double-precision reference, for every block length; block boundaries
// must not change the result.
TEST(NamWaveNet, MatchesReferenceAcrossBlockSizes)
{
  // 3000 is a multiple of neither 7 nor 64, and 4096 is longer than the whole signal.
  const Signal x = makeInput(1, 3000);
  for (const auto& c : referenceCases())
  {
    SCOPED_TRACE(c.name);
    const Signal expected = refWaveNetOutput(c.spec, x);
    // A near-silent reference would let a silent engine pass the comparison below.
    ASSERT_GT(peak(expected), 1e-3);
    for (int block : {1, 7, 64, 4096})
    {
      SCOPED_TRACE(block);
      std::unique_ptr<nam::DSP> model;
      // A new model for each block length, so no history carries over from the previous run.
      ASSERT_NO_THROW(model = nam::get_dsp(waveNetDescription(c.spec)));
      const Signal y = runBlocks(*model, x, block);
      // Part absolute, part relative: a reference peak of 0.5 allows 3e-5.
      EXPECT_LT(maxAbsDiff(y, expected), 2e-5 + 2e-5 * peak(expected));
    }
  }
}

TEST(NamWaveNet, HeadScaleIsLastWeightAndPrewarmCoversReceptiveField)
{
  WaveNetSpec s;
  ArraySpec a = small(2);
  a.dilations = {1, 2};
  s.arrays = {a};
  // Differs from the last weight on purpose of the check: a model that took its scale from the
  // configuration would return 123.
  s.head_scale = 123.0f;
  auto j = waveNetDescription(s);
  const float last = j["weights"].back().get<float>();
  auto model = nam::get_dsp(j);
  auto* wn = dynamic_cast<nam::wavenet::WaveNet*>(model.get());
  ASSERT_NE(wn, nullptr);
  EXPECT_EQ(wn->GetHeadScale(), last);
  // One sample plus twice each dilation, as a kernel of three reaches back: 1 + 2 * 1 + 2 * 2 = 7.
  EXPECT_EQ(model->GetPrewarmSamples(), 1 + 2 + 4);
}

TEST(NamWaveNet, LongBlocksAndUnsizedModelsStayInBounds)
{
  const WaveNetSpec s = single(small(3));
  const Signal x = makeInput(1, 300);
  const Signal expected = refWaveNetOutput(s, x);
  auto model = nam::get_dsp(waveNetDescription(s));
  // Unsized: silence, no access to unsized matrices.
  Signal y = runBlocks(*model, x, 300, false);
  EXPECT_EQ(peak(y), 0.0);
  // Sized for 16 but handed 300 frames: run in pieces, same result.
  model->SetMaxBufferSize(16);
  // In pieces of at most 16, 300 frames need 19 runs, the last of 12 frames. The silent run before
  // must leave no trace in this output.
  y = runBlocks(*model, x, 300, false);
  EXPECT_LT(maxAbsDiff(y, expected), 1e-5);
}

TEST(NamWaveNet, ProcessAllocatesNothing)
{
  for (const auto& c : referenceCases())
  {
    SCOPED_TRACE(c.name);
    std::unique_ptr<nam::DSP> model;
    ASSERT_NO_THROW(model = nam::get_dsp(waveNetDescription(c.spec)));
    model->Reset(48000.0, 64);
    std::vector<float> in(64, 0.1f);
    std::vector<std::vector<float>> out(model->NumOutputChannels(), std::vector<float>(64));
    std::vector<float*> op;
    for (auto& o : out)
      op.push_back(o.data());
    float* ip = in.data();
    // One call ahead of the guard, so that work done only on first use is not counted. The test's
    // own buffers are also in place by now.
    model->process(&ip, op.data(), 64);
    mbtest::AllocationGuard guard;
    // Alternates 17 and 64 frames, both within the 64 given to Reset.
    for (int i = 0; i < 40; ++i)
      model->process(&ip, op.data(), i % 2 ? 64 : 17);
    EXPECT_EQ(guard.count(), 0u);
  }
}

TEST(NamWaveNet, WeightCountMismatch)
{
  const WaveNetSpec s = single(small(3));
  const size_t n = waveNetWeightCount(s);
  // One too few, one too many, and none at all.
  for (long delta : {-1L, 1L, -long(n)})
  {
    // delta is converted to size_t before the addition; the wraparound still gives n - 1 and 0 for
    // the negative ones.
    auto j = describe("WaveNet", waveNetConfig(s), makeWeights(n + delta));
    const std::string expected =
      delta > 0 ? "Weight mismatch: assigned " + std::to_string(n) + " weights, but " + std::to_string(n + 1)
                    + " were provided."
                : "Weight mismatch: provided " + std::to_string(n + delta) + " weights, but the model expects more.";
    EXPECT_EQ(errorOf([&] { nam::get_dsp(j); }), expected);
  }
}
