// The stage table's switches, read from the parameter table.

#include "dsp/StageTable.h"

#include <gtest/gtest.h>

namespace
{
using namespace zephyramp;

TEST (ParameterTable, StageSwitchesAreToggles)
{
    for (const auto& stage : chainStages)
        for (const auto key : { stage.onSwitch, stage.presenceSwitch })
            if (key != noKey)
            {
                EXPECT_EQ (params::row (key).kind, params::Kind::toggle) << stage.label;
            }
}
} // namespace
