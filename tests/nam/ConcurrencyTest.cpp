#include <gtest/gtest.h>

#include <thread>

#include "NamFixtures.h"
#include "Run.h"
#include "nam/get_dsp.h"

using namespace namtest;

// Models are loaded on worker threads while others run: loading shares the registry, the version
// checker and the parameterless activation instances, which must be safe to use from any thread.
TEST(NamConcurrency, LoadAndRunOnSeveralThreads)
{
  WaveNetSpec s;
  ArraySpec a;
  a.gating = "gated";
  s.arrays = {a};
  const auto description = waveNetDescription(s);
  const Signal x = makeInput(1, 400);
  const Signal expected = refWaveNetOutput(s, x);
  std::vector<double> errors(4, 1.0);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      double worst = 0.0;
      for (int round = 0; round < 3; ++round)
      {
        auto model = nam::get_dsp(description);
        worst = std::max(worst, maxAbsDiff(runBlocks(*model, x, 32 + i), expected));
      }
      errors[i] = worst;
    });
  for (auto& t : threads)
    t.join();
  for (double e : errors)
    EXPECT_LT(e, 1e-5);
}
