/*
 * Lets a test drive the chain by hand, block by block, and look at what each stage was given. A
 * test builds a Rig, hangs slots into the chain by address, sets parameters by id, calls prepare
 * and then play, which runs a mono signal through in place. The slots belong to the test and have
 * to live as long as blocks run. Nothing in the recording slots allocates room while samples are
 * being stored, so they also fit tests that count allocations.
 */
#pragma once

// A small processor with the parameters the chain reads, and slots that record what they saw.

#include "dsp/Chain.h"
#include "../support/testkit/BareProcessor.h" // also read by the benchmarks, which lack the testkit path

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <iterator>
#include <string>
#include <vector>

namespace chaintest
{
using namespace zephyramp;
using namespace zephyramp::dsp;

class TestProcessor : public mbtest::BareProcessor
{
public:
    explicit TestProcessor (bool guitar)
        : tree (*this, nullptr, "state", layout (guitar))
    {
    }

    // Called from the constructor's initialiser list while tree is still being built, hence static
    // and free of member access.
    static juce::AudioProcessorValueTreeState::ParameterLayout layout (bool guitar)
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        // The id doubles as the display name; the 1 is the version hint of JUCE's ParameterID.
        auto flag = [&l] (const char* id, bool def) { l.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, id, def)); };
        auto value = [&l] (const char* id, float lo, float hi, float def) {
            l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, id, juce::NormalisableRange<float> (lo, hi), def));
        };
        flag ("tuner_on", true);
        flag ("tuner_mute", false);
        flag ("preamp_on", true);
        value ("in_trim", -120.0f, 24.0f, 0.0f);
        value ("out_trim", -120.0f, 24.0f, 0.0f);
        flag ("limiter_on", true);
        value ("limiter_ceiling", -3.0f, -0.1f, -0.3f);
        value ("out_boost", -3.0f, 9.0f, 6.0f);
        flag ("gate_on", false);
        value ("gate_threshold", -80.0f, -10.0f, -50.0f);
        value ("gate_pos", 0.0f, 1.0f, 1.0f);
        value ("gate_decay", 0.0f, 1.0f, 0.0f);
        flag ("comp_on", true);
        value ("comp", 0.0f, 1.0f, 0.0f);
        value ("comp_attack", 0.0f, 2.0f, 1.0f);
        value ("comp_release", 0.0f, 2.0f, 0.0f);
        value ("comp_character", 0.0f, 4.0f, 2.0f);
        value ("comp_threshold", -48.0f, 0.0f, -24.0f);
        value ("comp_ratio", 1.5f, 10.0f, 4.0f);
        flag ("octave_on", true);
        value ("octave", 0.0f, 1.0f, 0.0f);
        flag ("chorus_on", true);
        value ("chorus", 0.0f, 1.0f, 0.0f);
        flag ("cab_on", true);
        value ("cab_mix", 0.0f, 100.0f, 100.0f);
        flag ("delay_on", true);
        value ("delay_place", 0.0f, 1.0f, 0.0f);
        flag ("reverb_on", true);
        value ("reverb_place", 0.0f, 1.0f, 0.0f);
        flag ("bass_hpf_on", false);
        flag ("bass_lpf_on", false);
        // A plain float used as a choice. On a guitar 1, the default, gives two chain channels,
        // while 0 and 2 give one.
        value ("stereo_mode", 0.0f, 2.0f, 1.0f);
        value ("preamp_sel1", 0.0f, 15.0f, 0.0f);
        value ("preamp_sel2", 0.0f, 15.0f, 0.0f);
        flag ("preamp_boost", false);
        flag ("pack_level_comp", true);
        flag ("bypass", false);
        // Which ids exist depends on the kind, so reading settings has to cope with absent ones: a
        // guitar has no filter_on and a bass no phaser_place.
        if (guitar)
        {
            value ("phaser_mix", 0.0f, 1.0f, 0.5f);
            flag ("phaser_on", true);
            value ("phaser_place", 0.0f, 1.0f, 0.0f);
            value ("drive_gain", 0.0f, 10.0f, 5.0f);
            flag ("drive_on", true);
        }
        else
        {
            flag ("filter_on", true);
            value ("filter", 0.0f, 1.0f, 0.0f);
        }
        return l;
    }

    // Stores into the raw atomic in the parameter's own units, past any range check, which is how
    // NaN and infinity get in for the guard test. An id the layout lacks is skipped silently, so a
    // misspelt one leaves the default in force.
    void set (const char* id, float v)
    {
        if (auto* p = tree.getRawParameterValue (id))
            p->store (v);
    }

    juce::AudioProcessorValueTreeState tree;
};

/** A slot that logs its calls (in a fixed buffer) and scales the audio by a gain. */
class RecordingSlot : public ChainSlot
{
public:
    RecordingSlot (const char* n, std::vector<std::string>* log, float g = 1.0f) : name (n), calls (log), gain (g)
    {
        // Room for 65536 samples, about 1.37 s at 48 kHz, is taken up front so that push_back in
        // process never reallocates. Once it is full, recording stops and the audio still passes.
        seen.reserve (1 << 16);
    }
    void process (SlotBlock& b) noexcept override
    {
        // A full log is left alone rather than grown, so the test has to reserve room before the
        // first block.
        if (calls != nullptr && calls->size() < calls->capacity())
            calls->push_back (name);
        lastChannels = b.numChannels;
        lastEnabled = b.enabled;
        for (int c = 0; c < b.numChannels; ++c)
            for (int i = 0; i < b.numSamples; ++i)
            {
                // Stored before the gain is applied: seen holds what arrived at channel 0, not
                // what left.
                if (c == 0 && seen.size() < seen.capacity())
                    seen.push_back (b.channels[0][i]);
                b.channels[c][i] *= gain;
            }
    }
    const char* name;
    std::vector<std::string>* calls;
    float gain;
    std::vector<float> seen;
    // -1 until the first call, so a slot that was never reached cannot pass a check of its channel
    // count.
    int lastChannels = -1;
    bool lastEnabled = false;
};

// Applies its gain only while enabled and logs "cab-off" otherwise. With a gain other than 1, the
// cabinet's share in a fade can be read straight from the output level.
class RecordingCabinet : public CabinetSlot
{
public:
    explicit RecordingCabinet (std::vector<std::string>* log, float g = 1.0f) : calls (log), gain (g) {}
    void process (float* const* ch, int numChannels, int n, bool enabled) noexcept override
    {
        if (calls != nullptr && calls->size() < calls->capacity())
            calls->push_back (enabled ? "cab" : "cab-off");
        if (enabled)
            for (int c = 0; c < numChannels; ++c)
                for (int i = 0; i < n; ++i)
                    ch[c][i] *= gain;
    }
    void flush (int) noexcept override { ++flushes; }
    std::vector<std::string>* calls;
    float gain;
    int flushes = 0;
};

/** A tap that counts its calls and samples and keeps the first samples it was handed. */
class RecordingTap : public TapSlot
{
public:
    void write (const float* samples, int n) noexcept override
    {
        // Reads nothing when n is 0, so an empty block may come with a null pointer. Keeping stops
        // at 1024 samples, while the counters below go on.
        for (int i = 0; i < n && kept < static_cast<int> (std::size (seen)); ++i)
            seen[kept++] = samples[i];
        calls.fetch_add (1);
        total.fetch_add (n);
        lastWasNull = samples == nullptr;
    }
    // The counters are atomic because the concurrency test polls total while blocks run. The
    // members seen, kept and lastWasNull are plain and need the blocks to have stopped before they
    // are read.
    std::atomic<int> calls { 0 };
    std::atomic<long> total { 0 };
    float seen[1024] {};
    int kept = 0;
    bool lastWasNull = false;
};

/** The chain of a test processor, prepared at 48 kHz. */
struct Rig
{
    // Binds the chain to the parameter tree but leaves it unprepared, so a test can still hang in
    // slots and set the values that shall hold from the first sample.
    explicit Rig (bool guitar = false, int block = 480, int channels = 2)
        : processor (guitar)
    {
        ChainParameters::ProductFlags flags;
        flags.bass = ! guitar;
        flags.guitarComp = flags.guitarOctave = flags.guitarDrive = flags.guitarPhaser = guitar;
        chain.resolve (processor.tree, flags);
        numChannels = channels;
        blockSize = block;
    }
    // May be called again during a test. A trim set before it applies at once; one set after it
    // ramps over the next block.
    void prepare() { chain.prepare (ChainSpec::forDevice (48000.0, blockSize, numChannels, numChannels)); }

    /** Runs a mono signal (copied into every channel) in blocks; returns channel `out`. */
    std::vector<float> play (const std::vector<float>& in, int out = 0, int channels = -1)
    {
        const int nc = channels < 0 ? numChannels : channels;
        std::vector<float> result;
        juce::AudioBuffer<float> buffer (nc, blockSize);
        // The last block is shorter when the input does not divide evenly: 1000 samples at a block
        // size of 480 run as 480, 480 and 40. blockSize must be above 0 or i would never advance.
        for (size_t i = 0; i < in.size(); i += static_cast<size_t> (blockSize))
        {
            const int n = static_cast<int> (std::min (in.size() - i, static_cast<size_t> (blockSize)));
            // The final true keeps the memory already held when the block shrinks.
            buffer.setSize (nc, n, false, false, true);
            for (int c = 0; c < nc; ++c)
                buffer.copyFrom (c, 0, in.data() + i, n);
            chain.run (buffer, nullptr);
            result.insert (result.end(), buffer.getReadPointer (out), buffer.getReadPointer (out) + n);
        }
        return result;
    }

    TestProcessor processor;
    Chain chain;
    int numChannels = 2;
    int blockSize = 480;
};

// Tied to 48 kHz like Rig::prepare. Each call starts at phase 0, so tones played one after another
// join with a jump unless n covers whole periods.
inline std::vector<float> tone (int n, float amp = 0.25f, double hz = 440.0)
{
    std::vector<float> v (static_cast<size_t> (n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t> (i)] = amp * static_cast<float> (std::sin (6.283185307179586 * hz * i / 48000.0));
    return v;
}
} // namespace chaintest
