#pragma once

// The chain's AMP slot around the rig player: the bypass wire that keeps the signal at the model
// latency while the amp is off, the dry copy for the switch cross-fade, the amp input gain and input
// level, the rig player's block, the slot level trim and the loading mute.
//
// Threads: prepare on the message thread with audio stopped; process and finish on the audio thread
// (no lock, no allocation, no waiting); the setters and growWire from the message thread.

#include "dsp/AlignDelay.h"
#include "dsp/Chain.h"
#include "rig/CapturedBlock.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace zephyramp::dsp
{
class AmpStage : public ChainSlot
{
public:
    explicit AmpStage (core::CapturedBlock& block) : captured (block), rig (block.player().audio()) {}

    /** Sizes the wire and dry copy, snaps the gains, and prepares the captured block's player for
        the chain's rate, block and channels. */
    void prepare (const ChainSpec& spec) override;
    void process (SlotBlock& block) noexcept override;
    void finish (SlotBlock& block) noexcept override;
    void reset() noexcept override {}

    // Message thread (the chain sync).
    void setInputGain (float linear) noexcept { inputGainTarget.store (linear, std::memory_order_relaxed); }
    void setInputLevelDb (float db) noexcept { inputLevelDb.store (db, std::memory_order_relaxed); }
    float inputGainSetting() const noexcept { return inputGainTarget.load (std::memory_order_relaxed); }
    float inputLevelSetting() const noexcept { return inputLevelDb.load (std::memory_order_relaxed); }
    /** The larger model latency of the two slots, clamped to 0..262144 samples. */
    int modelLatency() const noexcept;
    /** Grows the bypass wire to hold a latency (the processor's latency update calls this). */
    void growWire (int latency) { bypassWire.grow (latency); }
    const AlignDelay& wire() const noexcept { return bypassWire; }

private:
    core::CapturedBlock& captured;
    brightloom::rigplayer::RigAudio& rig; // the audio side of the block's player
    AlignDelay bypassWire;
    juce::AudioBuffer<float> dryCopy;
    bool heldDry = false;

    std::atomic<float> inputGainTarget { 1.0f };
    float inputGain = 1.0f;
    std::atomic<float> inputLevelDb { 0.0f };
    float levelCurrent = 1.0f, levelTarget = 1.0f, levelStep = 0.0f;
    int levelSteps = 0, levelRamp = 0;
    float appliedTrim = 1.0f;
    float loadingGain = 1.0f;
};
} // namespace zephyramp::dsp
