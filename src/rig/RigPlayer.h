#pragma once

// The rig player: the capture files of the selected device played through two model stage slots
// (A = 0, B = 1) side by side and cross-faded, with the rig's input and output trims, cut filters,
// two band banks, three correction curves, the rig's dry/wet mix and the user's clean blend.
//
// Threads: process() runs on the audio thread and takes no lock, allocates nothing and never waits.
// Everything else runs on the message thread (prepare never overlaps process), except prepareLoad,
// which runs on a pool thread and touches only its job. The two sides meet only through atomics:
// the wanted models and gains (relaxed), the load request (written by the audio side only while it
// reads 0), the switch record (fields before a release flag), the failure and restart notices (taken
// by exchange), the band-set slots, the seqlocked cut-filter settings and the alignment table
// (published by pointer exchange, freed once audioBlocks has passed its stamp).

#include "dsp/IrConvolver.h"
#include "rig/CleanBlend.h"
#include "rig/RigTypes.h"
#include "stage/NamStage.h"
#include "stage/RigSpec.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brightloom::rigplayer
{
/** The option a control starts at. */
std::string defaultOption (const RigSpec::Control& control);

/** Butterworth cut filter in at most 5 sections; count 0 = no filter. */
struct CutFilter
{
    Biquad sections[5];
    int count = 0;
};
void designButterworth (CutFilter& filter, bool highPass, int order, double hz, double rate) noexcept;

class RigPlayer
{
public:
    using Loader = std::function<std::vector<std::byte> (const std::string&)>;
    using Bytes = std::shared_ptr<const std::vector<std::byte>>;

    struct Model
    {
        std::string file;
        Bytes bytes;
    };

    struct LoadJob
    {
        int slot = 0;
        std::uint64_t model = 0;
        std::string file;
        Bytes bytes;
        Loader loader;
        double rate = 48000.0;
        int block = 512;
        int channels = 2;
        std::uint64_t epoch = 0;
    };

    struct Loaded
    {
        LoadJob job;
        Bytes data;
        bool fetched = false;
        nam::NamStage::PreparedPtr prepared;
    };

    struct Pick
    {
        struct Candidate
        {
            std::int64_t file = -1;
            double position = 0.0;
        };
        std::vector<Candidate> candidates;
        int lower = -1, upper = -1;
        double mix = 0.0, overshootDb = 0.0;
        int fileLower = -1, fileUpper = -1;
        double playMix = 0.0, playOvershootDb = 0.0;
        double position = 0.0;
    };

    RigPlayer();
    ~RigPlayer();
    RigPlayer (const RigPlayer&) = delete;
    RigPlayer& operator= (const RigPlayer&) = delete;

    //==========================================================================
    // Message thread.

    /** The whole prepare sequence for (rate, largest block, 1 or 2 channels); audio stopped. */
    void prepare (double rate, int block, int channels);

    /** Empties the player: no entry, no models, the audio side restarted. The stages keep their
        models until the audio side has taken the restart (it fades them out over that chunk), then
        finishReset clears them; an install or a prepare clears them first. */
    void reset();
    /** Clears the stages of a reset once the audio side has taken it. */
    void finishReset();

    std::optional<LoadJob> takeLoadJob();
    /** Pool thread: reads the file when its bytes are not cached and prepares the model. Never throws. */
    static Loaded prepareLoad (LoadJob job) noexcept;
    /** Installs a result of the current epoch into its slot; false when it was stale (nothing done)
        and sets failedSlot when the model could not be installed. */
    bool installLoaded (Loaded loaded);
    void publishStage (int slot, nam::NamStage& stage, std::uint64_t model);

    bool setControlValue (const std::string& name, double value);
    bool chooseOption (const std::string& name, const std::string& option);
    static std::optional<RigSpec::File> matchFiles (const RigSpec::Capture& stage, RigSpec::Settings& selection,
                                                    const std::string& control, const std::string& option);
    static Pick pickFiles (const RigSpec::Capture& stage, const RigSpec::Settings& selection, const std::string& sweep,
                           double position, double centre, double width, double overshootDbPerStep);
    void rebuild();

    /** The tone entries of the playing entry. */
    const std::vector<RigSpec::Curve>& controls() const noexcept { return entry.curves; }

    /** Pass filters of the entry handed to the audio side whole. */
    void configurePassFilters();
    /** Publishes a band set for a side (0 pre, 1 post); false when every slot is busy. */
    bool publishBands (int side, const BandSet& set);
    /** The bands of a side (0 pre, 1 post) designed from the tone entries and published. */
    void rebuildBands (int side);
    /** The side's summed measured curve, its FIR loaded into the side's engine (bypassed when none). */
    void rebuildCurve (int side);
    /** The blend's dry FIR and the dry and wet gains at the blend position. */
    void rebuildBlendCurve();
    /** Rebuilds what a tone entry feeds after its position changed. */
    void refreshTone (const RigSpec::Curve& curve);
    /** (dry, wet) levels of a blend entry at a position. */
    std::pair<float, float> levelOf (const RigSpec::Blend& blend, const std::string& position) const;

    /** The alignment delay (0..128) that lines model id up with the latest capture at the host rate. */
    int delayOfModel (std::uint64_t model, const nam::NamStage* stage) const;
    /** The alignment delay of a 0-based model index before rounding and clamping. */
    double rawDelayOf (std::size_t index) const;
    /** Updates the wire offset for new Measures (fresh: a device was just selected). */
    void configureDelays (const Measures& next, bool fresh);
    /** Builds and publishes the alignment table of wire delays, polarities and allpasses; the old one
        is retired. */
    void publishAlignment();
    /** Recomputes the lag words of both slots. */
    void refreshStageDelays();
    /** Frees retired alignment tables the audio side has left. */
    void freeRetired();
    void updateRateMatch();

    //==========================================================================
    // Audio thread.
    void process (float* const* channels, int numChannels, int numSamples) noexcept;
    /** The cross-fade position after the last chunk (0 = slot A, 1 = slot B). */
    float publishedPosition() const noexcept { return published.load (std::memory_order_relaxed); }
    /** Largest latency of the two playing stages. */
    int latencySamples() const noexcept;

    //==========================================================================
    // Message-side state.
    std::vector<Model> models;
    std::uint64_t epoch = 0;
    bool loadInFlight = false;
    std::vector<int> fileModel;
    RigSpec::ChainEntry entry;
    Loader loader;
    bool active = false;
    std::map<std::string, std::string> options;
    std::string sweepControl;
    int sweepCount = 0;
    double sweepPosition = 0.0;
    std::map<std::string, std::string> tonePositions;
    std::map<std::string, std::string> blendPositions;
    Pick pick;
    int stageFile[2] { -1, -1 };
    double stageMix = 0.0;
    double stagePosition[2] {};
    double stageInputDb[2] {};
    double crossfadeCentre = 0.5;
    double crossfadeWidth = 1.0;
    double overshootDbPerStep = 0.05;
    Measures measures;
    DelayBook delays; // wire offset and the facts of the previous configureDelays
    bool alignmentFits = true;
    bool alignmentWithin128 = true;
    std::uint32_t droppedSections = 0;
    std::vector<Biquad> sideBands[2];
    std::vector<double> sideCurveDb[2];
    std::vector<float> curveTaps[3];
    std::string rigKey;
    std::vector<double> modelRates;
    double idleSeconds = 0.0; // 0 = slots never expire

    bool clearPending = false;

    double hostRate = 48000.0;
    int hostBlock = 0;
    int hostChannels = 1;
    bool prepared = false;
    double previousRate = 0.0;

    nam::NamStage stages[2];
    std::atomic<nam::NamStage*> current[2];

    //==========================================================================
    // Shared with the audio side.
    std::atomic<std::uint64_t> audioBlocks { 0 };
    std::atomic<std::uint64_t> wantedModel[2] {};
    std::atomic<float> mix { 0.0f };
    std::atomic<std::uint64_t> loadRequest { 0 };
    std::atomic<bool> switchPending { false };
    std::atomic<int> switchSlot { 0 };
    std::atomic<std::uint64_t> switchModel { 0 };
    std::atomic<std::int64_t> switchWarm { 0 };
    std::atomic<int> switchDelay { 0 };
    std::atomic<int> failedSlot { 0 };
    std::atomic<bool> restartRequest { false };
    std::atomic<std::uint64_t> stageDelay[2] {}; // (model id << 32) | lag

    std::atomic<float> inputTrim { 1.0f };
    std::atomic<float> outputTrim { 1.0f };
    std::atomic<float> overshootGain { 1.0f };
    std::atomic<float> stageInputGain[2] { 1.0f, 1.0f };
    std::atomic<bool> levelCompensation { true };
    std::atomic<bool> curveBypass[2] { true, true };
    std::atomic<bool> blendPresent { false };
    std::atomic<bool> blendCurveBypass { true };
    std::atomic<float> dryGain { 0.0f };
    std::atomic<float> wetGain { 1.0f };

    // Cut filters, seqlocked: filterVersion is odd while the message thread writes.
    std::atomic<std::uint32_t> filterVersion { 0 };
    std::atomic<double> hpHz { 0.0 }, lpHz { 0.0 };
    std::atomic<int> hpOrder { 0 }, lpOrder { 0 }, hpPlacement { 0 }, lpPlacement { 0 };

    // Band banks: four slots per side, published by index.
    struct BandSlot
    {
        BandSet set;
        std::atomic<bool> busy { false };
    };
    BandSlot bandSlots[2][4];
    std::atomic<int> pendingBandSlot[2] { -1, -1 };

    // Correction curves: input (0), output (1), dry (2).
    zephyramp::dsp::IrConvolver curveEngines[3];

    CleanBlend blend;

    std::atomic<const AlignmentTable*> publishedAlignment { nullptr };

private:
    struct Slot
    {
        std::uint64_t modelId = 0, played = 0, prewarm = 0, idle = 0, requested = 0, done = 0;
        bool pending = false, stale = false, cleared = false;
    };

    struct BandGlide
    {
        Biquad target, from, currentCoeffs;
        int rampPos = 0, rampLength = 0;
        float s1[2] {}, s2[2] {};
    };

    struct Retired
    {
        std::unique_ptr<const AlignmentTable> table;
        std::uint64_t stamp = 0;
    };

    void resetAudio() noexcept;
    void takeBands() noexcept;
    void runBands (int bank, float* const* ch, int m) noexcept;
    void redesignCuts() noexcept;
    void applyCutFilters (int placement, float* const* ch, int numChannels, int m) noexcept;
    void runCurve (int index, float* const* ch, int m) noexcept;
    SlotView runSlots (float* const* ch, int numChannels, int m, bool resetTaken) noexcept;
    float smoothGain (float& currentGain, float target, int m) const noexcept;
    void applyGain (float* const* ch, int numChannels, int m, float from, float to) const noexcept;
    std::uint64_t prewarmOf (const nam::NamStage& stage) const;
    std::uint64_t wantedIdOf (int file) const;

    std::unique_ptr<const AlignmentTable> alignment;
    std::vector<Retired> retiredAlignments;

    // Audio-side state.
    int lastChannels = 0;
    std::vector<float> slotInput[2], dryBuf[2], silent[2];
    struct DryRing
    {
        int channels = 1, capacity = 2, writePos = 0;
        std::vector<float> ring[2];
    } dryRing;
    float curInput = 1.0f, curOutput = 1.0f, curOvershoot = 1.0f, curLevel[2] { 1.0f, 1.0f };
    float curDry = 0.0f, curWet = 1.0f;
    Slot slots[2];
    std::uint64_t lastWant[2] {};
    double lastWantPosition = 0.0;
    double position = 0.0, fade = 0.0;
    std::atomic<float> published { 0.0f };
    int latchedLag[2] {};
    std::uint64_t idleExpiry = 0;
    int lagGlide = 1;
    LagLine lagLines[2];

    std::uint32_t filterVersionSeen = 0;
    bool filtersDirty = true;
    CutFilter hp, lp;
    int hpLatched = 0, lpLatched = 0;
    double hpState[5][2][2] {}, lpState[5][2][2] {};

    BandSet liveBands[2];
    BandGlide glide[2][maxBandSections];
    int bandPhase[2] {};
};
} // namespace brightloom::rigplayer
