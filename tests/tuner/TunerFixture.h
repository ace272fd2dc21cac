#pragma once

#include "appkit/SettingsStore.h"
#include "testkit/TempDir.h"
#include "tuner/TunerTick.h"

#include <cmath>
#include <functional>
#include <memory>

namespace tunertest
{
/** What the tuner reads of a product: its id, its kind (1 = bass) and its lowest string. */
inline zephyramp::tuner::TunerProduct product (const char* id, int kind = 1, double lowestHz = 25.0)
{
    return { id, kind == 1, lowestHz };
}

/** Stores one setting of a product in its settings file. */
inline void store (const char* productId, const char* key, const juce::var& value)
{
    brightloom::appkit::SettingsStore::forProduct (productId).set (key, value);
}

/** The tuner records fed from a ring with a fake clock: each step writes one 1/30 s block of a
    signal at 48 kHz and runs a tick. */
struct TickRig
{
    explicit TickRig (zephyramp::tuner::TunerProduct p, double sampleRate = 48000.0) : product (p), rate (sampleRate)
    {
        tuner->buildNotes();
    }

    zephyramp::tuner::TunerProduct product;
    double rate;
    std::unique_ptr<zephyramp::tuner::Ring> ring = std::make_unique<zephyramp::tuner::Ring>();
    std::unique_ptr<zephyramp::tuner::PitchState> pitch = std::make_unique<zephyramp::tuner::PitchState>();
    std::unique_ptr<zephyramp::tuner::StrobeState> strobe = std::make_unique<zephyramp::tuner::StrobeState>();
    std::unique_ptr<zephyramp::tuner::Tuner> tuner = std::make_unique<zephyramp::tuner::Tuner>();
    std::uint32_t now = 10000;
    double elapsedMs = 0.0;
    long long written = 0;
    bool editor = true;
    float tunerOn = 1.0f;
    float block[4096] {};

    /** Signal as a function of the absolute time in seconds. */
    using Signal = std::function<float (double)>;

    void tick()
    {
        zephyramp::tuner::TickInputs in;
        in.product = product;
        in.editorPresent = editor;
        in.tunerOn = tunerOn;
        in.deviceRate = rate;
        in.nowMs = now;
        zephyramp::tuner::runTunerTick (in, *ring, *pitch, *strobe, *tuner);
    }

    /** Writes one tick's worth of samples, advances the clock and ticks. */
    void step (const Signal& signal)
    {
        const int n = static_cast<int> (std::lround (rate / 30.0));
        for (int i = 0; i < n && i < 4096; ++i)
            block[i] = signal (static_cast<double> (written + i) / rate);
        written += n;
        ring->writeBlock (block, std::min (n, 4096));
        elapsedMs += 1000.0 / 30.0;
        now = 10000 + static_cast<std::uint32_t> (std::lround (elapsedMs));
        tick();
    }

    void run (const Signal& signal, double seconds)
    {
        for (int i = 0; i < static_cast<int> (std::lround (seconds * 30.0)); ++i)
            step (signal);
    }
};

inline TickRig::Signal sine (double hz, double amplitude = 0.5)
{
    return [hz, amplitude] (double t) { return static_cast<float> (amplitude * std::sin (2.0 * 3.14159265358979323846 * hz * t)); };
}

inline TickRig::Signal silence()
{
    return [] (double) { return 0.0f; };
}
} // namespace tunertest
