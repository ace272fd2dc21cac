#pragma once

#include <optional>

namespace zephyramp
{
/** The per-product engine the processor's timer ticks first on every tick. Message thread. */
class ProductEngine
{
public:
    virtual ~ProductEngine() = default;
    virtual void tick() = 0;
    /** Re-reads the channel the parameters name and takes it as seen. */
    virtual int channelIndex() = 0;
    /** Forgets the cabinet recipe last asked for, so that it is asked for again. */
    virtual void clearRequestedRecipe() = 0;
    virtual bool usesCabinetSlots() const = 0;
    /** An amp blend the active channel forces, used in place of "amp_blend_wet". */
    virtual std::optional<float> ampBlendOverride() const = 0;
};
} // namespace zephyramp
