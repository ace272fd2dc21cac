#pragma once
// Runs an engine model over a whole signal in blocks and compares with a reference.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NamFixtures.h"
#include "nam/dsp.h"

namespace namtest
{
// Sizes the model for `block` without warming it up (the references assume a zero past) and runs
// the whole input through it in blocks of that length.
inline Signal runBlocks(nam::DSP& model, const Signal& x, int block, bool resize = true)
{
  const int frames = int(x[0].size());
  if (resize)
    model.SetMaxBufferSize(block);
  std::vector<std::vector<float>> in(model.NumInputChannels(), std::vector<float>(frames, 0.0f));
  for (int c = 0; c < model.NumInputChannels() && c < int(x.size()); ++c)
    for (int t = 0; t < frames; ++t)
      in[c][t] = float(x[c][t]);
  std::vector<std::vector<float>> out(model.NumOutputChannels(), std::vector<float>(frames, 0.0f));
  std::vector<float*> ip(in.size()), op(out.size());
  for (int start = 0; start < frames; start += block)
  {
    const int n = std::min(block, frames - start);
    for (size_t c = 0; c < in.size(); ++c)
      ip[c] = in[c].data() + start;
    for (size_t c = 0; c < out.size(); ++c)
      op[c] = out[c].data() + start;
    model.process(ip.data(), op.data(), n);
  }
  Signal y(out.size(), std::vector<double>(frames));
  for (size_t c = 0; c < out.size(); ++c)
    for (int t = 0; t < frames; ++t)
      y[c][t] = out[c][t];
  return y;
}

inline double maxAbsDiff(const Signal& a, const Signal& b)
{
  double worst = 0.0;
  if (a.size() != b.size())
    return INFINITY;
  for (size_t c = 0; c < a.size(); ++c)
  {
    if (a[c].size() != b[c].size())
      return INFINITY;
    for (size_t t = 0; t < a[c].size(); ++t)
      worst = std::max(worst, std::fabs(a[c][t] - b[c][t]));
  }
  return worst;
}

inline double peak(const Signal& a)
{
  double p = 0.0;
  for (const auto& row : a)
    for (double v : row)
      p = std::max(p, std::fabs(v));
  return p;
}

// Text of the exception `f` throws, or "" when it does not throw.
template <typename F>
std::string errorOf(F&& f)
{
  try
  {
    f();
  }
  catch (const std::exception& e)
  {
    return e.what();
  }
  return "";
}
} // namespace namtest
