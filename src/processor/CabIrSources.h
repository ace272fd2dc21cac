#pragma once

// Which IR the cabinet stage plays and where its bytes come from: a factory IR chosen by "cab_ir"
// from a fixed table of 31 files in the product's factory folder, or a user IR whose bytes live in
// the embedded IR store under the key in "cab_ir_user". Message thread unless noted.

#include "dsp/CabIrStage.h"
#include "dsp/EmbeddedIrStore.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace zephyramp
{
/** One row of the factory IR table: the file is "IRs/" + folder + "/" + file below the factory folder. */
struct FactoryIr
{
    const char* folder;
    const char* displayName;
    const char* fileName;
};

inline constexpr int numFactoryIrs = 31;
inline constexpr int defaultFactoryIr = 29;

inline constexpr FactoryIr factoryIrs[numFactoryIrs] {
    { "Other", "COOKIE MONSTER", "01-cookie-monster.wav" },
    { "Other", "DARTH GENOCIDER", "02-darth-genocider.wav" },
    { "Other", "KITTEN SLAYER", "03-kitten-slayer.wav" },
    { "Other", "KAIJU TAMER", "04-kaiju-tamer.wav" },
    { "Other", "ICEBURN SUICIDE", "05-iceburn-suicide.wav" },
    { "Other", "VERTICAL LIP STABBER", "06-vertical-lip-stabber.wav" },
    { "Other", "MANSLAUGHTER JOE", "07-manslaughter-joe.wav" },
    { "Other", "BIG BUBBA", "08-big-bubba.wav" },
    { "Other", "DEVILS CUNNILINGUS", "09-devils-cunnilingus.wav" },
    { "Other", "OCTOBER 32TH", "10-october-32th.wav" },
    { "Other", "WUMBO", "11-wumbo.wav" },
    { "Other", "WORLD COLLIDER", "12-world-collider.wav" },
    { "Other", "CANNIBAL CHOIR", "13-cannibal-choir.wav" },
    { "Other", "CATHODE RAY FLESHBURN", "14-cathode-ray-fleshburn.wav" },
    { "Other", "IMPALER JIM", "15-impaler-jim.wav" },
    { "Other", "NACHO GUACAMOLE", "16-nacho-guacamole.wav" },
    { "Other", "PICKLE PUNISHER", "17-pickle-punisher.wav" },
    { "Other", "WASABI WARRIOR", "18-wasabi-warrior.wav" },
    { "Other", "PESTO PALADIN", "19-pesto-paladin.wav" },
    { "Other", "DON SPINACIO", "20-don-spinacio.wav" },
    { "Other", "KILL DILL", "21-kill-dill.wav" },
    { "Orange PPC212V", "DARK MATTER", "02-dark-matter.wav" },
    { "Orange PPC212V", "ION CAVITY", "03-ion-cavity.wav" },
    { "Orange PPC212V", "EVENT HORIZON", "04-event-horizon.wav" },
    { "Orange PPC212V", "CORONAL FLARE", "06-coronal-flare.wav" },
    { "Orange PPC212V", "BROWN DWARF", "07-brown-dwarf.wav" },
    { "Orange PPC212V", "ACCRETION GAP", "08-accretion-gap.wav" },
    { "Orange PPC212V", "DUST CLOUD", "09-dust-cloud.wav" },
    { "Orange PPC212V", "BLUE SHIFT", "10-blue-shift.wav" },
    { "Orange PPC212V", "RED GIANT", "11-red-giant.wav" },
    { "Orange PPC212V", "PULSAR BEAM", "12-pulsar-beam.wav" },
};

/** A "cab_ir" value rounded and clamped to 0..30 (a value that is not finite gives the default). */
int factoryIrIndex (float cabIrValue) noexcept;

/** Result of a factory lookup. The bytes stay valid until the process ends. */
struct FactoryIrData
{
    const void* data = nullptr; // null when not available
    int32_t size = 0;
    const char* folder = nullptr;
    bool expected = false;      // the product's IR set lists the file, or the product has no set
};

/** The factory IR of a row (index clamped to 0..30) for a product. The product's 31 files are read
    once per process on the first call; a row the product's set does not list gives row 29's entry;
    an expected row without bytes gives what the late-found map holds for it. Bass products never
    use factory IRs: {null, 0, null, false}. Any thread but audio. */
FactoryIrData factoryCabIr (const juce::String& productId, bool bassProduct, int index);

/** Records factory IR bytes found after the product's cache was built; the first record of a
    (product, index) pair stays. */
void recordLateFoundFactoryIr (const juce::String& productId, int index, juce::MemoryBlock bytes);

/** After a restore: when row `index` of a guitar product is expected but has no bytes, reads
    "IRs/<folder>/<file>" below the factory folder again and records what it holds. True when
    bytes were recorded. */
bool retryMissingFactoryIr (const juce::String& productId, bool bassProduct, int index);

//==============================================================================
/** The IR a state asks for. `bytes` points into the embedded IR store (valid for the store's life). */
struct CabIrRef
{
    int32_t factoryIndex = defaultFactoryIr;
    const juce::MemoryBlock* bytes = nullptr;
    juce::String userKey;
    juce::String name;
    juce::String from;        // display text only; never used as a path
    juce::String missingName; // non-empty when the IR asked for is not available
};

/** "missing:" + missingName, else "user:" + key, else "factory:" + index. */
juce::String cabIrLabel (const CabIrRef& ref);

/** Writes cab_ir_name (file name without extension), cab_ir_from (path relative to the folder with
    forward slashes) and cab_ir_user (the key), in that order, without undo. */
void setCabIrProperties (juce::ValueTree& tree, const juce::File& file, const juce::File& folder, const juce::String& key);

/** The bytes of a file of 1..8 MiB, or an empty block when it is not such a file or cannot be read. */
juce::MemoryBlock readIrFile (const juce::File& file);

/** Bass products: every "state" tree in `tree` (a "Workspace" with its copies included) without a
    user IR gets the first file of the user IR folder that is at most 8 MiB and decodes as an IR.
    True when any tree changed. Guitar products: nothing. */
bool adoptLegacyCabIr (juce::ValueTree tree, const juce::String& productId, bool bassProduct, EmbeddedIrStore& store);

//==============================================================================
/** The processor's side of the cabinet IR: which IR the live state names, the flags that decide
    when it is loaded, the record of what was installed, and the chain sync's cabinet step that
    loads it into the stage. Owned by the processor next to the stage and the store.

    Threads: everything on the message thread except reloadOffMessageThread (the framework's prepare
    on another thread) and the atomics embeddedBytes and missing, which any thread may read. */
class CabIrSources
{
public:
    CabIrSources (CabIrStage& stage, EmbeddedIrStore& store, juce::String productId, bool bassProduct);

    /** What the live state asks for. With lineupFlag set, a missing factory IR is not looked up. */
    CabIrRef currentCabIr (const juce::ValueTree& liveState, float cabIrValue, bool lineupFlag) const;

    /** The cabinet IR step of the chain sync, after the stage's settings update: follows a change of
        "cab_ir", works out the reference, and loads it when its label changed or a reload is due.
        A bass product without a user IR plays the unit impulse (the cabinet passes its input). A
        user or factory IR whose bytes the stage refuses is recorded under its own label and
        written to the log once, while the IR played before keeps playing; "missing" stays for an
        IR whose bytes are not there at all. */
    void syncCabIr (juce::ValueTree& liveState, float cabIrValue, bool lineupFlag);

    /** The same step off the message thread (prepare for playback): reloads only when a reload is
        due, from the atomics and the factory cache, without touching labels or the record. */
    void reloadOffMessageThread (float cabIrValue);

    /** Products whose channels choose their cabinets (cabinet slots): "cab_ir" means nothing to
        them, so a change of it is no pick and leaves the user IR properties alone. */
    void setFactoryChoiceIgnored (bool ignored) noexcept { factoryChoiceIgnored = ignored; }

    /** End of every chain sync: commits an impulse the stage still holds staged. */
    bool commitRetry() { return stage.commitStaged(); }

    /** Prepare for playback: the stage is re-armed and the next sync loads the IR again. */
    void prepareToPlay (const dsp::ChainSpec& spec);

    /** Records the IR now loaded, unless the same label is already installed. */
    void installCabIr (std::shared_ptr<const juce::MemoryBlock> bytes, const juce::String& label,
                       std::shared_ptr<const void> parts);

    /** A live cabinet preview: loads the bytes straight into the stage and records "live:" + the
        request number, so the next install always proceeds. False when the bytes are refused. */
    bool installLivePreview (const void* data, std::size_t size, int requestNumber);

    /** A drawn cabinet was stored under `key`; its parts go with the install of that key. */
    void rememberDrawnCabinet (const juce::String& key, std::shared_ptr<const void> parts);

    /** A state restore happened: the next sync does not treat the restored "cab_ir" as a choice. */
    void noteRestored();

    /** The stage holds what the live state asks for: no reload is due and the label the state's
        reference gets is the one loaded (the audio side may still be switching it in). */
    bool loaded (const juce::ValueTree& liveState, float cabIrValue, bool lineupFlag) const;
    /** loaded, and the stage's impulse is committed and switched in. */
    bool settled (const juce::ValueTree& liveState, float cabIrValue, bool lineupFlag) const;

    /** Forces the next sync to load even when the label is unchanged. */
    void requestReload() noexcept { reload.store (true); }

    bool isMissing() const noexcept { return missing.load (std::memory_order_relaxed); }
    const juce::MemoryBlock* currentEmbeddedBytes() const noexcept { return embeddedBytes.load(); }

    struct Installed
    {
        std::shared_ptr<const juce::MemoryBlock> bytes;
        int32_t generation = 0;
        bool installed = false;
        std::shared_ptr<const void> parts;
        juce::String label;
    };

    const Installed& installedIr() const noexcept { return record; }
    const juce::String& lastLoadedLabel() const noexcept { return lastLabel; }

private:
    /** What the stage was last given that it took, so that a refused IR can leave it playing
        even after a prepare for playback emptied the stage. */
    enum class Playing
    {
        nothing,
        silence,
        unit,
        bytes
    };

    bool loadBytes (const void* data, std::size_t size);
    void loadSilent();
    void loadUnit();
    /** After a refusal: puts back what played last when the stage holds no IR. */
    void keepPlaying();
    void logRefusal (const juce::String& label, const juce::String& name);

    CabIrStage& stage;
    EmbeddedIrStore& store;
    const juce::String productId;
    const bool bass;

    int lastIndex = -1;
    bool afterRestore = false;
    std::atomic<const juce::MemoryBlock*> embeddedBytes { nullptr };
    std::atomic<bool> missing { false };
    std::atomic<bool> reload { true };
    bool reloadAfterRestore = false;
    bool factoryChoiceIgnored = false;
    juce::String lastLabel;
    juce::String refusedLabel; // label of the last IR whose bytes the stage refused (logged once)
    Playing playing = Playing::nothing;
    const void* playingData = nullptr;
    std::size_t playingSize = 0;
    Installed record;
    juce::String drawnKey;
    std::shared_ptr<const void> drawnParts;
};
} // namespace zephyramp
