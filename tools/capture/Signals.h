#pragma once

// Test signals for taking captures: synthesised bass playing across the neck and the dynamics,
// sine sweeps, noise bursts and held tones, all from fixed seeds so that every run makes the same
// samples. 48 kHz mono. Capture tools and their tests.

#include <cstdint>
#include <vector>

namespace zephyramp::capture::signals
{
constexpr double sampleRate = 48000.0;

/** Plucked, picked, slapped and muted notes on a five-string bass (B0 to about G4), peaks from
    -30 to -4 dBFS, with rests and the odd double stop. */
std::vector<float> bassPhrase (std::uint32_t seed, double seconds);

/** What a capture is trained on: about 60 s of playing, sine sweeps at four levels, noise bursts
    at eight levels, held tones with slow swells and a second of silence. */
std::vector<float> trainingSignal (std::uint32_t seed);

/** Scored while training, never trained on. */
std::vector<float> validationSignal();

/** The 10 s phrase the fidelity test plays: neither trained on nor used for validation. */
std::vector<float> heldOutPhrase();

/** A steady sine with a 10 ms fade-in. */
std::vector<float> tone (double hz, double peak, double seconds);

/** Seeds of the three signals above, distinct by construction. */
constexpr std::uint32_t trainingSeed = 0x5eed0001u;
constexpr std::uint32_t validationSeed = 0x5eed0002u;
constexpr std::uint32_t heldOutSeed = 0x5eed0003u;
} // namespace zephyramp::capture::signals
