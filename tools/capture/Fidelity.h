#pragma once

// How close a capture plays to the circuit it was taken from: the capture run through the
// product's model stage (raw, without its loudness normalisation) against the circuit at the same
// settings, as the error-to-signal ratio sum (y - yhat)^2 / sum y^2.

#include "Circuit.h"

#include <cstddef>
#include <vector>

namespace zephyramp::capture
{
double errorToSignal (const std::vector<float>& reference, const std::vector<float>& estimate);

/** The capture's output for the input through a model stage at 48 kHz, blocks of 512; throws when
    the bytes do not build a model. */
std::vector<float> playCapture (const void* bytes, size_t size, const std::vector<float>& input);

double heldOutEsr (const void* bytes, size_t size, Voicing voicing, const Controls& controls, const std::vector<float>& input);

/** +1 when the preamp path keeps the dry signal's polarity, -1 when it inverts it: the sign of the
    two paths' correlation for a quiet phrase at a low gain. */
int measuredPolarity (Voicing voicing);
} // namespace zephyramp::capture
