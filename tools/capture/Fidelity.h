#pragma once

// How close a capture plays to the circuit it was taken from: the capture run through the
// product's model stage (raw, without its loudness normalisation) against the circuit at the same
// settings, as the error-to-signal ratio sum (y - yhat)^2 / sum y^2.

#include "Circuit.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace zephyramp::capture
{
double errorToSignal (const std::vector<float>& reference, const std::vector<float>& estimate);

/** A signal at one rate through the model stage's rate converter to another, its 32-sample lag
    taken out. */
std::vector<float> resampled (const std::vector<float>& input, double from, double to);

/** A signal at the product's rate as the model stage's rate converter hands it to a capture made
    for `rate`: what a capture is trained on. */
std::vector<float> atCaptureRate (const std::vector<float>& input, double rate);

/** The capture's output for the input through a model stage at 48 kHz, blocks of 512, the stage's
    latency taken out; throws when the bytes do not build a model. */
std::vector<float> playCapture (const void* bytes, size_t size, const std::vector<float>& input);

/** The circuit as a capture made for `rate` was taken from it: sampled at that rate, and brought to
    the product's rate by the model stage's converter. Sampling the circuit at another rate alone
    moves pink noise by an ESR of about 0.006, which is not the capture's error. */
std::vector<float> circuitAtCaptureRate (Voicing voicing, const Controls& controls, const std::vector<float>& input, double rate);

/** The rate a capture is made for (48 kHz when it states none); throws when the bytes do not build
    a model. */
double rateOf (const void* bytes, size_t size);

/** The capture against its circuit at the capture's own rate, heard at the product's rate. */
double heldOutEsr (const void* bytes, size_t size, Voicing voicing, const Controls& controls, const std::vector<float>& input);

/** Harmonics 2 to 10 against the fundamental over the last second of the n samples; hz a whole
    number of cycles per second. */
double harmonicDistortion (const float* samples, size_t n, double hz, double rate);

/** The aliasing probe read back (signals::steppedSweep): per step, the energy of a 4096-sample
    frame that lies away from the harmonics of the probe tone (and above 40 Hz) against the energy
    of its fundamental, in dB. The worst step and its frequency. */
struct Inharmonic
{
    double worstDb = -300.0;
    double worstHz = 0.0;
};
Inharmonic inharmonicEnergy (const float* samples, size_t n, const std::vector<double>& hz, double rate);

/** Everything a capture is held to against its circuit at the same settings: the ESR on every
    held-out piece, the THD of a 110 Hz tone at -12 dBFS, and the aliasing probe at -12 dBFS. */
struct Report
{
    std::vector<double> esr; // per piece of signals::heldOutSet()
    double thdCircuit = 0.0, thdCapture = 0.0;
    Inharmonic aliasCircuit, aliasCapture;
};
Report measure (const void* bytes, size_t size, Voicing voicing, const Controls& controls);

/** One line of the table the pack tool and the fidelity test print, and its header. */
std::string reportHeader();
std::string reportLine (const std::string& name, const Report& report);

/** The level of the THD tone and of the aliasing probe. */
constexpr double probePeak = 0.25;

/** Runs job (i) for every i below count on up to eight threads (half the machine). */
template <typename Job>
void forEachSideBySide (size_t count, Job job)
{
    std::atomic<size_t> next { 0 };
    std::vector<std::thread> workers;
    const auto threads = std::clamp<size_t> (std::thread::hardware_concurrency() / 2, 1, 8);
    for (size_t t = 0; t < std::min (threads, count); ++t)
        workers.emplace_back ([&] {
            for (size_t i = next++; i < count; i = next++)
                job (i);
        });
    for (auto& w : workers)
        w.join();
}

/** +1 when the preamp path keeps the dry signal's polarity, -1 when it inverts it: the sign of the
    two paths' correlation for a quiet phrase at a low gain. */
int measuredPolarity (Voicing voicing);
} // namespace zephyramp::capture
