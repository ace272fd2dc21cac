#include <gtest/gtest.h>

#include "nam/get_dsp.h"

TEST(NamLoader, LoadsLinear)
{
  nlohmann::json j = {{"version", "0.5.4"},
                      {"architecture", "Linear"},
                      {"config", {{"receptive_field", 2}, {"bias", true}}},
                      {"weights", {0.5, 0.25, 0.1}},
                      {"sample_rate", 48000}};
  auto model = nam::get_dsp(j);
  ASSERT_TRUE(model);
  model->Reset(48000, 16);
  float in[4] = {1, 0, 0, 0}, out[4] = {};
  float* ip = in;
  float* op = out;
  model->process(&ip, &op, 4);
  EXPECT_FLOAT_EQ(out[0], 0.6f);
  EXPECT_FLOAT_EQ(out[1], 0.35f);
  EXPECT_FLOAT_EQ(out[2], 0.1f);
}
