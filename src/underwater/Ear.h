#pragma once

namespace zephyramp::worlds::Ear
{
/** What a scene hears in one frame, by value: the processor's linear input peak (1.0 is full
    scale) and the attack ratio it publishes beside it (1 when none was measured). */
struct Heard
{
    float level = 0.0f;
    float ratio = 1.0f;
};
} // namespace zephyramp::worlds::Ear
