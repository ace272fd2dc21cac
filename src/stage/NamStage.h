#pragma once

// The real-time holder of one model slot. Models are built and prepared off the audio thread, handed
// over by one atomic exchange, run in place on the caller's buffers at the host rate (resampled to
// the model's 48 or 96 kHz when the rates differ) in pieces of at most 128 host samples, and freed off the audio thread once the audio thread
// is known to have left them.
//
// Threads: process() and the readers may run on the audio thread; everything else belongs to the
// message thread or a worker, one such thread per stage at a time. prepare(), reset() and the
// destructor touch the live set directly and must not overlap process(). prepareModel() touches no
// stage and may run on any thread.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dsp/ChainSpec.h"
#include "nam/dsp.h"
#include "stage/RateMatch.h"

namespace brightloom::nam
{

class NamStage
{
public:
    using RateMatchResult = brightloom::nam::RateMatchResult;
    using Resampler = brightloom::nam::Resampler;
    using Bytes = std::shared_ptr<const std::vector<std::byte>>;

    static constexpr int kRetiredSlots = 64;

    // Per model instance: host-to-model and model-to-host resamplers and one chunk of model I/O.
    struct Lane
    {
        Resampler up;
        Resampler down;
        std::vector<float> modelIn;
        std::vector<float> modelOut;
        // The model's last output sample (at the model's rate).
        float lastOut = 0.0f;
    };

    // One or two instances of one model with everything needed to run them at the host rate. The
    // unit that is prepared, installed, run and retired.
    struct ModelSet
    {
        ModelSet() = default;
        ~ModelSet();
        ModelSet (const ModelSet&) = delete;
        ModelSet& operator= (const ModelSet&) = delete;

        std::array<std::unique_ptr<::nam::DSP>, 2> dsp;
        Bytes bytes; // kept only while a second instance may still be built from them
        std::atomic<bool>* stageApplyGain = nullptr;
        std::atomic<std::int64_t>* stageDrained = nullptr;
        int* stageOutstanding = nullptr;
        bool configured = false;
        float gain = 1.0f;
        double modelRate = 0.0;
        int prewarmSamples = 0;
        double hostRate = 48000.0;
        int block = 512;
        RateMatchResult rateMatch;
        int chunkCapacity = 1024;
        int settleSamples = 0;
        int extraPrewarm = 0;
        bool stateful = false;
        std::array<int, 2> pendingSilence { 0, 0 };
        std::array<bool, 2> dirty { false, false };
        std::vector<float> silence;
        std::array<Lane, 2> lanes;

        // Sizes everything for (block, channels, rate), building the second instance when two
        // channels need it, and warms the instances. Allocates; never throws; false on failure.
        bool configure (int block, int channels, double rate);
        // Feeds silence to instances that still need it and rewinds the resamplers.
        void reset();
        bool isConfiguredFor (int block, int channels, double rate) const;
        // One chunk of n <= block host samples in place through an instance. Audio thread.
        static void runInstance (ModelSet& set, Lane& lane, ::nam::DSP& instance, float* samples, int n, float gain);
        // The same with the model giving its last output again instead of running. Audio thread.
        static void holdInstance (ModelSet& set, Lane& lane, float* samples, int n, float gain);
    };

    // Owning handle of a prepared set; empty after install() took it.
    struct Prepared
    {
        std::unique_ptr<ModelSet> set;
    };
    struct PreparedDeleter
    {
        void operator() (Prepared* p) const noexcept;
    };
    using PreparedPtr = std::unique_ptr<Prepared, PreparedDeleter>;

    enum class Warm
    {
        Full = 0,    // each instance runs its own full prewarm on reset
        Minimal = 1, // stateless models run one chunk of silence instead of the full prewarm
    };

    NamStage();
    ~NamStage();
    NamStage (const NamStage&) = delete;
    NamStage& operator= (const NamStage&) = delete;

    // Host rate, largest block and channel count (1, else 2). Reconfigures the pending and live sets.
    void prepare (const zephyramp::dsp::ChainSpec& spec);

    // Builds a configured set from capture bytes (.nam or NAMZ). Empty on any failure: null or
    // unreadable bytes, a model that is not mono in and out or not made for 48 or 96 kHz (within 0.5 Hz),
    // or one too heavy to play (nam/cost.h), which is refused before it is built and, when tooHeavy
    // is given, says why there.
    static PreparedPtr prepareModel (Bytes bytes, double rate, int block, float gainDb, int channels, Warm warm,
                                     std::string* tooHeavy = nullptr);

    // Makes the set live with one atomic exchange; the replaced set is retired. Returns true only
    // when the set is live on return. False (the set is freed, the stage unchanged) for an empty
    // handle, a set that does not configure for this stage, or while all retired slots still wait
    // for the audio thread (call process() and collectGarbage(), then install again).
    bool install (PreparedPtr prepared);

    // Builds (Warm::Full) with the stored rate, block and channels and installs.
    bool loadModelFromMemory (const void* data, size_t size, float gainDb);

    // Frees a pending set and hands over to no model (deferred while all retired slots wait).
    void clearModel();
    // Frees retired sets the audio thread has left and performs a deferred hand-over.
    void collectGarbage();
    // Settles the live set (feeds it the silence it still needs). Must not overlap process().
    void reset();

    // Audio thread: runs the live set in place on 0, 1 or 2 channels. Without a model the buffers are
    // left as they are. False for bad arguments or a live set that cannot run them (buffers untouched).
    // Takes no lock, allocates nothing, never waits.
    bool process (float* const* channels, int numChannels, int numSamples, bool applyGain);
    // Audio thread: as process, but the model gives its last output again instead of running (the
    // rate converters run on): what process gives for a stateless model that has settled on
    // silence, while the silence lasts.
    bool processHeld (float* const* channels, int numChannels, int numSamples, bool applyGain);

    double modelSampleRate() const noexcept;
    // Host samples the rate matching of the live set adds; the model's own delay is not included.
    int latencySamples() const noexcept;
    int prewarmSamples() const noexcept;
    // The installed model's output is fixed by its last prewarmSamples() of input (it keeps no
    // state beyond them); true without a model.
    bool stateless() const noexcept;
    // Silence fed by process() to instances that lost their input; only ever grows.
    std::int64_t drainedSamples() const noexcept;

    static RateMatchResult rateMatch (double hostRate, double modelRate);
    static long maxLatencySamples (double rate);

    // Test and diagnostics: retired sets not yet freed, and whether a hand-over waits.
    int retiredSets() const noexcept;
    bool hasPendingHandOver() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    static PreparedPtr buildPrepared (const void* data, size_t size, Bytes holder, int block, int channels,
                                      double rate, float gainDb, Warm warm, std::string* tooHeavy);
};

} // namespace brightloom::nam
