#pragma once

// The chain's AMP slot around the captured block: the bypass wire that keeps the signal at the model
// latency while the amp is off, the dry copy for the switch cross-fade, the decks of the captured
// block (each applies its own amp input, captures and levels) and the loading mute.
//
// Threads: prepare on the message thread with audio stopped; process and finish on the audio thread
// (no lock, no allocation, no waiting); the setters and growWire from the message thread.

#include "dsp/AlignDelay.h"
#include "dsp/Chain.h"
#include "rig/CapturedBlock.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <atomic>

namespace zephyramp::dsp
{
class AmpStage : public ChainSlot
{
public:
    explicit AmpStage (core::CapturedBlock& block) : captured (block) {}

    /** Sizes the wire and dry copy, snaps the gains, and prepares the captured block's player for
        the chain's rate, block and channels. */
    void prepare (const ChainSpec& spec) override;
    void process (SlotBlock& block) noexcept override;
    void finish (SlotBlock& block) noexcept override;
    void reset() noexcept override {}

    /** The most channels the chain ever hands this slot (1 for the bass road, which runs the amp
        on one channel): the captures are built for no more. Before prepare. */
    void setMaxChannels (int channels) noexcept { maxChannels = std::clamp (channels, 1, 2); }
    /** The largest model latency of the selected device, clamped to 0..262144 samples. */
    int modelLatency() const noexcept;
    /** Grows the bypass wire to hold a latency (the processor's latency update calls this). */
    void growWire (int latency) { bypassWire.grow (latency); }
    const AlignDelay& wire() const noexcept { return bypassWire; }

private:
    core::CapturedBlock& captured;
    AlignDelay bypassWire;
    juce::AudioBuffer<float> dryCopy;
    bool heldDry = false;
    float loadingGain = 1.0f;
    int maxChannels = 2;
};
} // namespace zephyramp::dsp
