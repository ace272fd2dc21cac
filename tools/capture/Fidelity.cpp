#include "Fidelity.h"

#include "Signals.h"

#include "stage/NamStage.h"

#include <algorithm>
#include <stdexcept>

namespace zephyramp::capture
{
double errorToSignal (const std::vector<float>& y, const std::vector<float>& yhat)
{
    if (y.size() != yhat.size() || y.empty())
        throw std::invalid_argument ("errorToSignal: signals of different lengths");
    double error = 0.0, energy = 0.0;
    for (size_t i = 0; i < y.size(); ++i)
    {
        const double d = static_cast<double> (y[i]) - yhat[i];
        error += d * d;
        energy += static_cast<double> (y[i]) * y[i];
    }
    return error / std::max (energy, 1e-30);
}

std::vector<float> playCapture (const void* bytes, size_t size, const std::vector<float>& input)
{
    constexpr int block = 512;
    brightloom::nam::NamStage stage;
    stage.prepare (zephyramp::dsp::ChainSpec::of (Circuit::sampleRate, block, 1));
    if (! stage.loadModelFromMemory (bytes, size, 0.0f))
        throw std::runtime_error ("the capture does not build a model");

    std::vector<float> out (input);
    for (size_t start = 0; start < out.size(); start += block)
    {
        float* channel = out.data() + start;
        const auto n = static_cast<int> (std::min<size_t> (block, out.size() - start));
        if (! stage.process (&channel, 1, n, false))
            throw std::runtime_error ("the model stage refused a block");
    }
    return out;
}

double heldOutEsr (const void* bytes, size_t size, Voicing voicing, const Controls& controls, const std::vector<float>& input)
{
    Circuit circuit (voicing, controls);
    return errorToSignal (circuit.render (input), playCapture (bytes, size, input));
}

int measuredPolarity (Voicing voicing)
{
    auto quiet = signals::bassPhrase (signals::validationSeed, 2.0);
    for (auto& v : quiet)
        v *= 0.1f;
    Controls wet, dry;
    wet.gain = 2.0;
    dry.gain = 2.0;
    dry.blend = 0.0;
    const auto a = Circuit (voicing, wet).render (quiet);
    const auto b = Circuit (voicing, dry).render (quiet);
    double c = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        c += static_cast<double> (a[i]) * b[i];
    return c < 0.0 ? -1 : 1;
}
} // namespace zephyramp::capture
