#pragma once

#include "synth/CabSynth.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

// Drawn cabinets rendered once in the background: a process-wide cache of finished renders keyed
// by recipe text, the pool job that fills it, and the installation of a render as the state's user
// IR. The processor owns the pool, the alive token and the members written here; it reaches this
// code through DrawnCabHost.
namespace zephyramp
{

using CabParts = cabir::synth::CabParts;
using CabRender = cabir::synth::CabRender;

// With `store` null: the render cached for `text`, or two null pointers. Otherwise stores copies of
// the store's pointers under the text (only renders with at least one WAV byte are kept) and returns
// them. Any thread; the lock is held only for the lookup or the store.
CabRender drawnOnceCache (const juce::String& text, const CabRender* store = nullptr);

// The members of the processor that installing a drawn cabinet writes. Message thread.
struct DrawnCabSlots
{
    std::atomic<bool>& cabIrReload;
    juce::String& drawnKey;
    std::shared_ptr<const CabParts>& drawnParts;
    // Adds IR bytes to the embedded IR store; the key, or an empty key when the store refuses.
    std::function<juce::String (const juce::MemoryBlock&)> addToStore;
};

// The render cached for `text`, or else the one `render` makes, cached when it has at least one
// WAV byte. Throws what `render` throws (nothing is cached then). Any thread; the cache's lock is
// never held while `render` runs.
CabRender renderDrawnOnce (const juce::String& text, const std::function<CabRender()>& render);

// Makes a render the state's user IR: asks for a reload, stores the bytes, and writes cab_ir_user,
// cab_ir_name and cab_ir_from (the recipe as TOML; `requestText` when the recipe cannot be written).
void installDrawnCab (DrawnCabSlots& slots, juce::ValueTree state, const cabir::State& recipe,
                      const juce::MemoryBlock& wav, std::shared_ptr<const CabParts> parts,
                      const juce::String& requestText);

// What a drawn-once request needs of the processor.
class DrawnCabHost
{
public:
    virtual ~DrawnCabHost() = default;

    // Cabinet pool thread.
    virtual CabRender renderCab (const cabir::State& recipe, bool quick) = 0;

    // Message thread, below.
    virtual juce::ValueTree cabState() = 0;  // the parameter tree's "state"
    virtual void beginGesture() = 0;
    virtual void endGesture() = 0;
    virtual int64_t workspaceRevision() const = 0;
    virtual bool workspaceBusy() const = 0;
    virtual int64_t savedRevision() const = 0;
    virtual void setSavedRevision (int64_t revision) = 0;
    virtual void installDrawnCab (juce::ValueTree state, const cabir::State& recipe, const juce::MemoryBlock& wav,
                                  std::shared_ptr<const CabParts> parts, const juce::String& requestText) = 0;
    // updateHostDisplay with only the non-parameter-state flag set.
    virtual void nonParameterStateChanged() = 0;
    // The render threw or gave no bytes: `why` says what happened. Nothing by default.
    virtual void renderFailed (const cabir::State& /*recipe*/, const juce::String& /*text*/, const juce::String& /*why*/) {}

    // The state still names the request's text and the user IR `key`. present: the IR store holds
    // the key (the render is not wanted); stored: the store lacked it and the render carries that
    // very key, so the store has taken the bytes; different: the store lacks the key and the render
    // has other bytes (it is then installed in its place). By default a named user IR is present.
    enum class LostIr
    {
        present,
        stored,
        different
    };
    virtual LostIr restoreLostIr (const juce::String& /*key*/, const juce::MemoryBlock& /*wav*/) { return LostIr::present; }
};

using PostToMessageThread = std::function<void (std::function<void()>)>;

// Queues one render of `recipe` (whose text is `text`) on the cabinet pool; the result is cached
// and installed on the message thread when the processor is still alive and its state still asks
// for that text with no user IR. The job never lets an exception out: a failed render posts an
// empty result. `post` defaults to juce::MessageManager::callAsync. Message thread; returns at once.
// The pool must be emptied (and its running job waited for) before `host` is destroyed.
void requestDrawnOnce (juce::ThreadPool& pool, DrawnCabHost& host, std::weak_ptr<int> alive,
                       const cabir::State& recipe, const juce::String& text, PostToMessageThread post = {});

// The message-thread half of a request, also run by tests. A result without bytes installs
// nothing and tells the host why (`why`, or that the render gave nothing).
void finishDrawnOnce (DrawnCabHost& host, const std::weak_ptr<int>& alive, const cabir::State& recipe,
                      const juce::String& text, const CabRender& result, const juce::String& why = {});

} // namespace zephyramp
