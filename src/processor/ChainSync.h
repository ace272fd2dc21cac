#pragma once

// The 30 Hz configuration engine: turns parameter values into rig, gain, cabinet and blend
// configuration and recomputes the reported latency. Any thread but audio; one sync at a time
// (its own lock, which the audio thread never takes). Off the message thread it leaves the state
// tree and the job pools alone.

#include "processor/Product.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <mutex>
#include <optional>

namespace zephyramp
{
class CabIrSources;
class CabIrStage;

namespace core
{
class CapturedBlock;
}
namespace dsp
{
class AmpStage;
class Chain;
} // namespace dsp

class ChainSync
{
public:
    /** What the sync needs of its processor. */
    class Host
    {
    public:
        virtual ~Host() = default;
        virtual const Product& product() const = 0;
        virtual juce::AudioProcessorValueTreeState& parameters() = 0;
        /** An amp blend the active channel forces, used in place of "amp_blend_wet". */
        virtual std::optional<float> ampBlendOverride() const = 0;
        /** The device rate of the last preparation (0 before it); for the shortfall log line. */
        virtual double deviceRate() const = 0;
        virtual int latencySamples() const = 0;
        virtual void setLatencySamples (int samples) = 0;
    };

    /** The rig the sync configures; it outlives the sync. */
    struct Parts
    {
        dsp::Chain& chain;
        core::CapturedBlock& captured;
        dsp::AmpStage& ampStage;
        CabIrStage& cabStage;
        CabIrSources& cabSources;
        juce::ThreadPool& modelPool;
    };

    ChainSync (Host& host, Parts parts);

    /** One sync under the lock. */
    void sync();

    /** Runs resize under the lock (a sync that waits cannot configure stages being sized), then
        has the cabinet IR installed again and syncs. */
    template <typename Resize>
    void resizeAndSync (Resize&& resize)
    {
        const std::lock_guard<std::mutex> lock (syncMutex);
        resize();
        cabIrReinstall.exchange (true);
        syncLocked();
    }

    /** Recomputes the reported latency: the larger model latency plus the drive's and limiter's. */
    void updateLatency();

    /** Hands the amp blend ("amp_blend_wet", "amp_blend_hz") to the rig player's clean blend. */
    void pickUpRigMix();

    /** The total latency of the last updateLatency; the bypass path delays by it. Any thread. */
    int reportedLatency() const noexcept { return latency.load (std::memory_order_relaxed); }
    /** Which selector of the selected device is its boost switch; -1 for none. Any thread. */
    int boostSelector() const noexcept { return boost.load (std::memory_order_relaxed); }
    /** Whether the state names a cabinet IR file this computer lacks. Any thread. */
    bool cabIrMissing() const noexcept { return cabMissing.load (std::memory_order_relaxed); }
    void setCabIrMissing (bool missing) noexcept { cabMissing.store (missing, std::memory_order_relaxed); }
    /** Set to have the next sync install the cabinet IR again. */
    std::atomic<bool>& cabIrReinstallFlag() noexcept { return cabIrReinstall; }
    bool cabIrReinstallPending() const noexcept { return cabIrReinstall.load(); }
    /** Number of syncs run (tests). */
    int syncCount() const noexcept { return syncs.load (std::memory_order_relaxed); }

private:
    void syncLocked();
    /** The gain step: drive gain, gain-control position and added drive level. */
    void syncGain (bool parameterBoost);

    Host& host;
    Parts parts;

    std::mutex syncMutex;
    /** Taken for the whole of pickUpRigMix. */
    std::mutex rigMixLock;
    float lastDryAmount = 0.0f, lastCrossoverHz = 150.0f;
    /** The bypass wire's shortfall line was written (once per processor). */
    bool latencyShortfallLogged = false;

    std::atomic<int> latency { 0 };
    std::atomic<int> boost { -1 };
    std::atomic<bool> cabMissing { false };
    std::atomic<bool> cabIrReinstall { true };
    std::atomic<int> syncs { 0 };

    JUCE_DECLARE_NON_COPYABLE (ChainSync)
};
} // namespace zephyramp
