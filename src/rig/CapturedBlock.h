#pragma once

// The captured-device block the processor owns: the device list, the selected device, the rig
// player, and the message-thread side of model loading (pump, pool jobs, install).
//
// Threads: everything runs on the message thread, except the pool jobs (the model pool's thread),
// which touch only their own job and the immutable device copy its loader holds. The audio thread
// reads muted and stageTrim (atomics) and the player's shared members.

#include "rig/RigPlayer.h"
#include "stage/DeviceLibrary.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zephyramp::core
{
class CapturedBlock
{
public:
    using Pack = device::DeviceLibrary::Pack;
    using Task = std::function<void()>;
    /** Runs a task on a background thread (the model pool). */
    using JobRunner = std::function<void (Task)>;
    /** Runs a task later on the message thread. */
    using Poster = std::function<void (Task)>;

    /** One selector the chain sync offers: a capture control with at least two values. */
    struct Selector
    {
        juce::String name;
        juce::StringArray options;
        int defaultIndex = 0;
    };

    /** A queued fit of one capture (a model the rig gives no stored fit) against the clean signal.
        Served once capture fitting lands; until then the rig's stored fits are the only timing facts. */
    struct FitAsk
    {
        std::uint64_t model = 0;
        std::string file;
        std::shared_ptr<const Pack> pack;
        int generation = 0;
    };

    CapturedBlock();
    ~CapturedBlock();
    CapturedBlock (const CapturedBlock&) = delete;
    CapturedBlock& operator= (const CapturedBlock&) = delete;

    /** Audio stopped: prepares the player for (rate, block, 1 or 2 channels). */
    void prepare (double rate, int block, int channels);

    void select (int index);
    juce::Array<Selector> selectorList() const;
    static juce::String selectorParamId (const char* prefix, int index);
    void applyToneReferences();
    bool hasMeasuredTone() const;

    /** One chain-sync pass of the model step; jobs go to the pool (named "lambda"). */
    void pump (juce::ThreadPool* pool);
    /** The same with any job runner (tests run jobs inline or on their own thread). */
    void pump (const JobRunner& runJob);
    /** Fitting seam: starts at most one queued fit; nothing to start until capture fitting lands. */
    void serveFit (juce::ThreadPool* pool);
    void install (brightloom::rigplayer::RigPlayer::Loaded loaded, int generation);
    void applyStageTrims();

    /** Posts continuations to the message thread; juce::MessageManager::callAsync by default. */
    Poster postToMessageThread;

    std::function<void()> onModelsInstalled;
    brightloom::rigplayer::RigPlayer player;
    juce::Array<Pack> devices;
    std::shared_ptr<const Pack> pack;
    std::vector<FitAsk> fitQueue;
    int fitGeneration = 0;
    juce::String missingDevice;
    std::atomic<bool> muted { false };
    bool unmuteOnInstall = false;
    std::string stageModel[2];
    std::atomic<float> stageTrim[2] { 1.0f, 1.0f };
    int loadGeneration = 0;
    int scanSetting = 2;
    float knobCache[6] {};
    int selectorCache[2] { -1, -1 };
    float sweepCache = -1.0f;
    bool smoothCache = true;
    int selected = -1;
    juce::String deviceName;
    bool hasTone = false;
    bool toneAtReference = false;
    std::shared_ptr<int> aliveToken;

private:
    void clearSelection (bool mute);
    void refreshRig();
};
} // namespace zephyramp::core
