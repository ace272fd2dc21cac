#pragma once

// The captured-device block the processor owns: the device list, the selected device, the rig
// player, and the message-thread side of model loading (pump, pool jobs, install).
//
// Threads: everything runs on the message thread, except the pool jobs (the model pool's thread),
// which touch only their own job and the immutable device copy its loader holds. The audio thread
// reads muted and stageTrim (atomics) and the player's shared members.

#include "rig/CaptureFit.h"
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

    /** One fitting request: a capture file of the selected device to fit against the clean signal. */
    using FitAsk = brightloom::rigplayer::FitRequest;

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
    /** Starts the first queued fit on the pool (at most one is out); the result comes back through
        postToMessageThread and acceptFit. */
    void serveFit (juce::ThreadPool* pool);
    /** The same with any job runner. */
    void serveFit (const JobRunner& runJob);
    /** Pool thread: fits the request's files; the accepted results by file name. */
    static std::map<std::string, brightloom::rigplayer::CleanMatch> fitOne (const FitAsk& ask);
    /** Message thread: takes a fit result of the given generation (stale ones are dropped). */
    void acceptFit (int generation, std::map<std::string, brightloom::rigplayer::CleanMatch> results);
    /** Merges fit results into the player's measures and recomputes the delays and the table. */
    void updateStageDelays (const std::map<std::string, brightloom::rigplayer::CleanMatch>& fitted);
    /** Turns fitting on (once) and plans the fits of the selected device. */
    void enableFitting();
    void install (brightloom::rigplayer::RigPlayer::Loaded loaded, int generation);
    void applyStageTrims();

    /** Posts continuations to the message thread; juce::MessageManager::callAsync by default. */
    Poster postToMessageThread;

    std::function<void()> onModelsInstalled;
    brightloom::rigplayer::RigPlayer player;
    juce::Array<Pack> devices;
    std::shared_ptr<const Pack> pack;
    brightloom::rigplayer::FitBook fitting; // queue, in-flight flag, results, rig matches, device cache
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
    float sweepCache = -1.0f;  // gain applied to the gain control; -1 unknown
    bool boostCache = false;   // boost applied with it
    float addedDriveDb = 0.0f; // drive added on top of the amp input (boost past the top)
    double gainPosition = 0.0; // position handed to the gain control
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
