#pragma once

// The rig player: the capture files of the selected device, the ones near the gain knob built into
// a model bank and heard through two slots (A = 0, B = 1) side by side and cross-faded, with the
// rig's input and
// output trims, cut filters, two band banks, three correction curves, the rig's dry/wet mix and the
// user's clean blend.
//
// RigPlayer is the message side: the entry and its control positions, the models and their loads
// (one at a time in the background, the wanted ones first), the shaping designs, the
// tables the audio side chooses from (the gain control's captured positions, the tone knobs'
// sections), the delays and the alignment table. It owns the audio side (RigAudio) and the one
// struct both sides share (RigShared), and it writes to the audio side only through that struct,
// except in prepare, when no chunk is processed.
//
// Voices and the bank: a voice is one capture file of the entry at one input level (two files that
// name one capture at one level share it). The bank holds up to RigShared::bankSize built voices:
// the wanted ones, then the captured positions outward from the gain knob, then the rest in file
// order; a voice further away gives its entry up when a nearer one needs it. A player that is not
// resident (a device kept for a later switch) builds only the voices its knob plays and reads the
// other captures' bytes, so that a switch to it plays at once and builds the rest without touching
// a file. A voice whose capture cannot be
// read or built is given up until the next selection of the device, or until it is wanted anew.
//
// Threads: everything here runs on the message thread (prepare never overlaps the audio side's
// process), except prepareLoad, which runs on a pool thread and touches only its job, and the
// readers marked "any thread".

#include "dsp/ChainSpec.h"
#include "rig/RigAudio.h"
#include "rig/RigShared.h"
#include "rig/RigTypes.h"
#include "stage/NamStage.h"
#include "stage/RigSpec.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brightloom::rigplayer
{
/** The option a control starts at. */
std::string defaultOption (const RigSpec::Control& control);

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
        std::uint64_t model = 0; // model id (1-based)
        std::uint64_t voice = 0; // voice id (1-based); 0 for a job that only reads the bytes
        int entry = -1;          // the bank entry it is built into
        bool fetchOnly = false;  // read the bytes, build nothing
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
        // Why the capture was refused as too heavy to play; empty otherwise.
        std::string tooHeavy;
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
    void prepare (const zephyramp::dsp::ChainSpec& spec);

    /** Empties the player: no entry, no models, the audio side restarted. The stages keep their
        models until the audio side has taken the restart (it fades the heard ones out over that
        chunk), then finishReset clears them; an install or a prepare clears them first. */
    void reset();
    /** Clears the stages of a reset once the audio side has taken it (at once when forced). */
    void finishReset (bool force = false);
    /** Plays a chain entry (one of kind nam with capture files) read through loader: its trims and
        pass filters, its models, the default options and positions of its controls and tone and
        blend entries, its timing facts and alignment table, then the shaping and the files of the
        positions. Follows a reset. */
    void start (const RigSpec::ChainEntry& nam, Loader loader);
    /** Replaces the reader of the entry's capture files (later loads use it). */
    void setLoader (Loader next) { state.loader = std::move (next); }
    /** The cross-fade between two neighbouring captured positions (centre and width of the
        position's fraction); rebuilds while an entry plays. */
    void setCrossfade (double centre, double width);
    /** The user's clean blend: the dry share (0..1) and the crossover (Hz) below which it plays. */
    void setDryAmount (float amount) { link.blend.dryAmount.store (amount); }
    void setCrossoverHz (float hz) { link.blend.crossoverHz.store (hz); }
    /** New timing facts of the entry (fit results merged in): the wire offset, the lags of the
        slots' files and the alignment table. */
    void remeasure (Measures next);
    /** The chores between two syncs: finishes a taken reset, frees the models and tables the audio
        side has left and commits staged curve impulses. */
    void service();

    /** The next load: the next voice of the plan (for a player that is not resident, of the
        voices its knob plays) that is neither built nor given up (an entry further from the knob
        is emptied first when the bank is full), then for a player that is not resident the next
        capture whose bytes are not read yet; nothing while a load is out, before prepare or when
        nothing is left. */
    std::optional<LoadJob> takeLoadJob();
    /** Pool thread: reads the file when its bytes are not cached and prepares the model (unless
        the job only reads). Never throws. */
    static Loaded prepareLoad (LoadJob job) noexcept;
    /** Installs a result of the current epoch into its bank entry and tells the audio side; false
        when it was stale (nothing done). A voice that cannot be built is given up (until the next
        selection or until it is wanted anew). */
    bool installLoaded (Loaded loaded);
    /** Builds the plan's voices (true) or keeps only the captures' bytes (false, the bank is
        emptied). */
    void setResident (bool resident);
    bool resident() const noexcept { return state.resident; }
    /** Tries every voice given up on again (a selection of the device). */
    void retryRefused();
    /** Voices of the entry built, and given up on. */
    int installedModels() const noexcept;
    int refusedModels() const noexcept;
    /** Nothing is left to load: the plan's voices are built or given up (resident), or the voices
        its knob plays are built and every capture's bytes are read or given up (not resident);
        true for an inactive player. */
    bool allLoaded() const noexcept;
    /** Whether voice id (1-based) is built. */
    bool voiceBuilt (std::uint64_t voice) const noexcept;
    /** Whether the capture of voice id has been read (its bytes are cached). */
    bool voiceRead (std::uint64_t voice) const noexcept;

    bool setControlValue (const std::string& name, double value);
    bool chooseOption (const std::string& name, const std::string& option);
    static std::optional<RigSpec::File> matchFiles (const RigSpec::Capture& stage, RigSpec::Settings& selection,
                                                    const std::string& control, const std::string& option);
    static Pick pickFiles (const RigSpec::Capture& stage, const RigSpec::Settings& selection, const std::string& sweep,
                           double position, double centre, double width, double overshootDbPerStep);
    void rebuild();

    /** The tone entries of the playing entry. */
    const std::vector<RigSpec::Curve>& controls() const noexcept { return state.entry.curves; }
    /** Holds the tone entries at their current positions (the knobs no longer move them on the
        audio side), or lets the knobs move them again. */
    void holdTones (bool held);
    /** Designs the tone knobs' sections at every position and hands them to the audio side. */
    void publishToneTable();

    /** Pass filters of the entry handed to the audio side whole. */
    void configurePassFilters();
    /** Publishes a band set for a side (0 pre, 1 post); the audio side plays the newest one. */
    void publishBands (int side, const BandSet& set);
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
    /** Recomputes the lag of every installed model. */
    void refreshStageDelays();
    /** Frees retired tables the audio side has left. */
    void freeRetired();
    /** After a prepare: every installed model's prewarm and lag at the new rate. Audio stopped. */
    void updateRateMatch();

    //==========================================================================
    // Any thread.

    /** The cross-fade position after the last chunk (0 = slot A, 1 = slot B). */
    float publishedPosition() const noexcept { return link.published.load (std::memory_order_relaxed); }
    /** Largest latency of the installed models. */
    int latencySamples() const noexcept { return link.latencySamples(); }
    /** The parameters the audio side reads itself (set once, before audio runs). */
    void setControlSource (const ControlSource* source) noexcept
    {
        link.controls = source;
        link.blend.source = source;
    }

    /** The audio side, for the audio thread. */
    RigAudio& audio() noexcept { return audioSide; }
    /** What the two sides share. */
    const RigShared& shared() const noexcept { return link; }
    /** The same for a driver that stands in for the audio side or forces settings (tests and
        benchmarks); the player's own writes go through its operations. */
    RigShared& sharedForDrivers() noexcept { return link; }

    //==========================================================================
    // Readers of the message-side state.

    const std::vector<Model>& models() const noexcept { return state.models; }
    std::uint64_t epoch() const noexcept { return state.epoch; }
    bool loadInFlight() const noexcept { return state.loadInFlight; }
    /** A model one of the two slots wants is neither installed nor refused yet: its load is still
        to come or out (false before the first prepare, which the loads wait for). */
    bool loadRequested() const noexcept;
    /** Model index (into models) of each capture file; -1 = none. */
    const std::vector<int>& fileModel() const noexcept { return state.fileModel; }
    /** Voice index (0-based) of each capture file; -1 = none. */
    const std::vector<int>& fileVoice() const noexcept { return state.fileVoice; }
    /** Voices of the entry. */
    std::size_t voiceCount() const noexcept { return state.voices.size(); }
    /** The model index (into models) a voice (1-based) plays; -1 for none. */
    int modelOfVoice (std::uint64_t voice) const noexcept
    {
        return voice >= 1 && voice <= state.voices.size() ? state.voices[static_cast<size_t> (voice - 1)].model : -1;
    }
    const RigSpec::ChainEntry& entry() const noexcept { return state.entry; }
    const Loader& loader() const noexcept { return state.loader; }
    bool active() const noexcept { return state.active; }
    /** The chosen option of each capture control. */
    const std::map<std::string, std::string>& options() const noexcept { return state.options; }
    /** The gain control swept between captured positions; empty for none. */
    const std::string& sweepControl() const noexcept { return state.sweepControl; }
    int sweepCount() const noexcept { return state.sweepCount; }
    double sweepPosition() const noexcept { return state.sweepPosition; }
    const std::map<std::string, std::string>& tonePositions() const noexcept { return state.tonePositions; }
    const std::map<std::string, std::string>& blendPositions() const noexcept { return state.blendPositions; }
    /** The files of the last rebuild. */
    const Pick& pick() const noexcept { return state.pick; }
    int stageFile (int slot) const noexcept { return state.stageFile[slot & 1]; }
    double stageMix() const noexcept { return state.stageMix; }
    double stagePosition (int slot) const noexcept { return state.stagePosition[slot & 1]; }
    double stageInputDb (int slot) const noexcept { return state.stageInputDb[slot & 1]; }
    double crossfadeCentre() const noexcept { return state.crossfadeCentre; }
    double crossfadeWidth() const noexcept { return state.crossfadeWidth; }
    double overshootDbPerStep() const noexcept { return state.overshootDbPerStep; }
    const Measures& measures() const noexcept { return state.measures; }
    /** The wire offset and the facts of the previous configureDelays. */
    const DelayBook& delays() const noexcept { return state.delays; }
    bool alignmentFits() const noexcept { return state.alignmentFits; }
    bool alignmentWithin128() const noexcept { return state.alignmentWithin128; }
    std::uint32_t droppedSections() const noexcept { return state.droppedSections; }
    const std::vector<BiquadCoeffs>& sideBands (int side) const noexcept { return state.sideBands[side & 1]; }
    const std::vector<double>& sideCurveDb (int side) const noexcept { return state.sideCurveDb[side & 1]; }
    /** The FIR taps of a correction curve: input (0), output (1), dry (2). */
    const std::vector<float>& curveTaps (int index) const noexcept { return state.curveTaps[index]; }
    const std::string& rigKey() const noexcept { return state.rigKey; }
    /** The sample rate of each installed model; NaN before its first install. */
    const std::vector<double>& modelRates() const noexcept { return state.modelRates; }
    double hostRate() const noexcept { return state.hostRate; }
    int hostBlock() const noexcept { return state.hostBlock; }
    int hostChannels() const noexcept { return state.hostChannels; }
    bool prepared() const noexcept { return state.prepared; }

private:
    std::uint64_t prewarmOf (const nam::NamStage& stage) const;
    std::uint64_t memoryOf (const nam::NamStage& stage) const;
    std::uint64_t wantedIdOf (int file) const;
    /** Voice id (1-based) neither built, loading nor given up. */
    bool voicePending (std::uint64_t id) const noexcept;
    /** Tells the audio side what bank entry e holds: its voice, prewarm and a new serial. */
    void publishEntry (int e);
    /** Empties entry e for the audio side; its stage is cleared once the audio side has moved on. */
    void emptyEntry (int e);
    /** The voices to keep built, nearest the knob first, at most RigShared::bankSize. */
    std::vector<std::uint64_t> plan() const;
    /** The voices a player that is not resident keeps built: those its knob plays. */
    std::vector<std::uint64_t> readyVoices() const;
    void publishRefused();
    /** Gives voice id up, or tries it again. */
    void refuse (std::uint64_t voice);
    void retry (std::uint64_t voice);
    void publishSweepTable();
    void updateLatency();

    RigShared link;
    RigAudio audioSide { link };

    struct State
    {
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
        DelayBook delays;
        bool alignmentFits = true;
        bool alignmentWithin128 = true;
        std::uint32_t droppedSections = 0;
        std::vector<BiquadCoeffs> sideBands[2];
        std::vector<double> sideCurveDb[2];
        std::vector<float> curveTaps[3];
        std::string rigKey;
        std::vector<double> modelRates;
        struct Voice
        {
            int model = -1; // index into models
            double inputDb = 0.0;
            float inputGain = 1.0f;
            int state = 0;  // 0 not built, 1 built, 2 given up, 3 loading
            int entry = -1; // bank entry while built or loading
        };
        std::vector<Voice> voices;
        std::vector<int> fileVoice;
        struct Entry
        {
            std::uint64_t voice = 0; // 0: free
            int state = 0;           // 0 free, 1 loading, 2 built, 3 emptying
            std::uint64_t stamp = 0; // bank clock when it was emptied
            std::uint32_t serial = 0;
        };
        Entry entries[RigShared::bankSize];
        /** The voices the slots last wanted (a voice given up on is tried again when it is wanted anew). */
        std::uint64_t lastWanted[2] {};
        bool resident = true;
        bool tonesHeld = false;
        bool clearPending = false;
        double hostRate = 48000.0;
        int hostBlock = 0;
        int hostChannels = 1;
        bool prepared = false;
    } state;
};
} // namespace brightloom::rigplayer
