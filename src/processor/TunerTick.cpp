#include "params/ParameterRef.h"
#include "processor/AmpProcessor.h"
#include "tuner/TunerTick.h"

namespace zephyramp
{
void AmpProcessor::tunerTick()
{
    tuner::TickInputs inputs;
    inputs.product = { product.id, product.isBass(), product.tunerLowestHz };
    inputs.editorPresent = getActiveEditor() != nullptr;
    // The TUNER stage has no presence switch; a missing on switch counts as on.
    if (auto* on = params::raw (parameters, params::Key::tunerOn))
        inputs.tunerOn = on->load (std::memory_order_relaxed);
    inputs.deviceRate = deviceRate.load (std::memory_order_relaxed);
    inputs.nowMs = juce::Time::getMillisecondCounter();
    tuner::runTunerTick (inputs, tunerRing, tunerPitch, tunerStrobe, tuner);
}
} // namespace zephyramp
