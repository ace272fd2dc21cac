/*
 * Pins down what the model base classes do before any real architecture is involved. Probe records
 * each block length and buffer size on its way into the base class, which shows how prewarm and
 * Reset drive a model. History turns the sample history of nam::Buffer into a plain delay line, so
 * that a wrong offset shows up as a wrong output sample. The default for prewarming on reset is
 * checked across nested scopes and a second thread.
 */
#include <gtest/gtest.h>

#include "Run.h"
#include "nam/dsp.h"

using namespace namtest;

namespace
{
// Records what the base class asks of a model.
class Probe : public nam::DSP
{
public:
  Probe(int in, int out, int prewarm = 0) : nam::DSP(in, out, 48000.0), prewarmSamples(prewarm) {}
  void process(float** input, float** output, int n) override
  {
    calls.push_back(n);
    nam::DSP::process(input, output, n);
  }
  int GetPrewarmSamples() override { return prewarmSamples; }
  // Records first and then delegates, so the base class still learns the size that prewarm later
  // uses as its block length.
  void SetMaxBufferSize(int n) override
  {
    sizes.push_back(n);
    nam::DSP::SetMaxBufferSize(n);
  }
  int prewarmSamples;
  std::vector<int> calls, sizes;
};

// Exposes the history bookkeeping of nam::Buffer.
class History : public nam::Buffer
{
public:
  History(int rf) : nam::Buffer(1, 1, rf, 48000.0) {}
  void process(float** input, float** output, int n) override
  {
    // The order matters: the block must be in the history before it is read at the current offset,
    // and the offset may move on only after the read.
    _update_buffers_(input, n);
    // Output: the sample receptive_field steps back.
    for (int t = 0; t < n; ++t)
      output[0][t] = input_buffers[0][input_buffer_offset + t - receptive_field];
    _advance_input_buffer_(n);
  }
  size_t length() const { return input_buffers[0].size(); }
  int64_t offset() const { return input_buffer_offset; }
};
} // namespace

TEST(NamDsp, BaseProcessPrewarmAndReset)
{
  Probe up(1, 2);
  float a[3] = {1, 2, 3}, b[3] = {9, 9, 9}, c[3] = {9, 9, 9};
  float* in[1] = {a};
  float* out[2] = {b, c};
  // With more outputs than inputs, the surplus output is overwritten with silence: c starts at 9
  // and ends at 0.
  up.process(in, out, 3);
  EXPECT_EQ(b[2], 3.0f);
  EXPECT_EQ(c[0], 0.0f);
  float d[3] = {5, 5, 5};
  float* in2[2] = {a, d};
  Probe down(2, 1);
  down.process(in2, out, 0); // nothing written
  EXPECT_EQ(b[0], 1.0f);
  down.process(in2, out, 3);
  EXPECT_EQ(b[1], 2.0f);

  EXPECT_EQ(errorOf([] { Probe p(0, 1); }), "Channel counts must be positive");
  EXPECT_EQ(errorOf([&] { up.GetLoudness(); }), "Asked for loudness of a model that doesn't know how loud it is!");
  up.SetLoudness(-12.5);
  EXPECT_TRUE(up.HasLoudness());
  EXPECT_EQ(up.GetLoudness(), -12.5);

  // With no buffer size set, prewarm sets 4096 itself, even when there are no samples to run.
  Probe none(1, 1, 0);
  none.prewarm();
  EXPECT_EQ(none.sizes, std::vector<int>{4096});
  EXPECT_TRUE(none.calls.empty());

  Probe big(1, 1, 5000);
  big.SetMaxBufferSize(4096);
  big.prewarm();
  // Prewarm runs whole blocks until the length is covered: 5000 samples at 4096 take two blocks,
  // 8192 samples in all.
  EXPECT_EQ(big.calls, (std::vector<int>{4096, 4096}));
  Probe single(1, 1, 5000);
  single.SetMaxBufferSize(1);
  single.prewarm();
  EXPECT_EQ(single.calls.size(), 5000u);

  Probe cold(1, 1, 100);
  cold.SetPrewarmOnReset(false);
  cold.Reset(48000.0, 512);
  EXPECT_EQ(cold.sizes, std::vector<int>{512});
  EXPECT_TRUE(cold.calls.empty());
  EXPECT_TRUE(cold.HaveExternalSampleRate());
  Probe warm(1, 1, 100);
  warm.Reset(44100.0, 64);
  EXPECT_EQ(warm.calls, (std::vector<int>{64, 64}));
}

TEST(NamDsp, PrewarmDefaultIsPerThreadAndScoped)
{
  {
    nam::ScopedPrewarmOnResetDefault outer(false);
    EXPECT_FALSE(Probe(1, 1).GetPrewarmOnReset());
    {
      nam::ScopedPrewarmOnResetDefault inner(true);
      EXPECT_TRUE(Probe(1, 1).GetPrewarmOnReset());
    }
    EXPECT_FALSE(Probe(1, 1).GetPrewarmOnReset());
    // Starts as false, so a true result can only come from the new thread, which does not see the
    // outer scope's setting.
    bool other = false;
    std::thread([&] { other = Probe(1, 1).GetPrewarmOnReset(); }).join();
    EXPECT_TRUE(other);
  }
  EXPECT_TRUE(Probe(1, 1).GetPrewarmOnReset());
}

TEST(NamDsp, BufferHistoryGrowsAndRewindsTransparently)
{
  History h(10);
  // 32 times the receptive field of 10; the first block then makes it grow.
  EXPECT_EQ(h.length(), 320u);
  const Signal x = makeInput(1, 3000);
  std::vector<float> in(16, 0.0f), out(16);
  float* ip = in.data();
  float* op = out.data();
  h.process(&ip, &op, 16);
  EXPECT_EQ(h.length(), 1024u);
  // A long run in varying blocks: the delayed read is exact across every rewind. (Growing a history
  // drops its contents, so the largest block comes first.)
  History d(10);
  std::vector<float> zeros(29, 0.0f), sink(29);
  float* zp = zeros.data();
  float* sp = sink.data();
  d.process(&zp, &sp, 29);
  int t0 = 0;
  std::vector<float> sig(3000), res(3000);
  for (int i = 0; i < 3000; ++i)
    sig[i] = float(x[0][i]);
  // Block lengths run from 1 to 29 and start again. Six rounds of 435 cover 2610 samples, blocks 1
  // to 27 another 378, and the last block is cut from 28 to 12.
  for (int n = 1; t0 < 3000; n = n % 29 + 1)
  {
    const int m = std::min(n, 3000 - t0);
    float* a = sig.data() + t0;
    float* b = res.data() + t0;
    d.process(&a, &b, m);
    t0 += m;
  }
  // The first ten outputs reach back into the zeros that were fed in beforehand.
  for (int t = 0; t < 3000; ++t)
    ASSERT_EQ(res[t], t >= 10 ? sig[t - 10] : 0.0f) << t;
}
