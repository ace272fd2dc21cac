/*
 * Takes a drawn recipe from request to installed impulse response in two halves. requestDrawnOnce
 * queues a job; on the pool thread the job looks the recipe text up in a process-wide cache, runs
 * the host's renderer on a miss, and posts a continuation. On the message thread finishDrawnOnce
 * checks that the processor still lives and its state still wants this text, and then has the host
 * install the result. The cache, behind one mutex, outlives any single request, so a render that
 * arrives too late to install can still serve the next request for the same text.
 */
#include "synth/DrawnCab.h"
#include "synth/Recipe.h"

#include <deque>
#include <exception>
#include <map>
#include <mutex>

namespace zephyramp
{
namespace
{
// The map and the queue hold the same texts: each key in entries appears once in order, oldest
// insertion first. Change both under the lock, or eviction will miss entries.
struct DrawnCache
{
    static constexpr std::size_t limit = 32; // renders kept; the oldest goes first
    std::mutex lock;
    std::map<juce::String, CabRender> entries;
    std::deque<juce::String> order;
};

DrawnCache& drawnCache()
{
    static DrawnCache cache;
    return cache;
}

bool hasBytes (const CabRender& r) { return r.wav != nullptr && r.wav->getSize() > 0; }

class DrawnOnceJob final : public juce::ThreadPoolJob
{
public:
    DrawnOnceJob (DrawnCabHost& h, std::weak_ptr<int> a, cabir::State r, juce::String t, PostToMessageThread p)
        : juce::ThreadPoolJob ("drawn cabinet"), host (h), alive (std::move (a)), recipe (std::move (r)),
          text (std::move (t)), post (std::move (p))
    {
    }

    // Rendering and posting have separate try blocks, so a failed render still reaches the message
    // thread as an empty result with a reason, where the host can report it.
    JobStatus runJob() override
    {
        CabRender result;
        juce::String why;
        try
        {
            result = renderDrawnOnce (text, [this] { return host.renderCab (recipe, false); });
        }
        catch (const std::exception& e)
        {
            // Nothing to install: the continuation drops an empty result and reports why.
            result = {};
            why = e.what();
        }
        catch (...)
        {
            result = {};
            why = "an unknown error";
        }

        try
        {
            auto* h = &host;
            // Everything but the host is captured by value, because the pool may delete this job
            // before the continuation runs. The raw host pointer must not be used until the alive
            // token has been checked, which finishDrawnOnce does first.
            auto continuation = [h, a = alive, r = recipe, t = text, result, why]
            {
                try
                {
                    finishDrawnOnce (*h, a, r, t, result, why);
                }
                catch (...)
                {
                    // Nothing may escape into the message loop; a failed install leaves the state as it was.
                }
            };
            if (post)
                post (std::move (continuation));
            else
                juce::MessageManager::callAsync (std::move (continuation));
        }
        catch (...)
        {
            // Out of memory while posting: the request is dropped, the render stays cached.
        }
        return jobHasFinished;
    }

private:
    DrawnCabHost& host;
    std::weak_ptr<int> alive;
    cabir::State recipe;
    juce::String text;
    PostToMessageThread post;
};
} // namespace

CabRender drawnOnceCache (const juce::String& text, const CabRender* store)
{
    auto& cache = drawnCache();
    const std::lock_guard<std::mutex> guard (cache.lock);
    if (store == nullptr)
    {
        const auto it = cache.entries.find (text);
        return it == cache.entries.end() ? CabRender {} : it->second;
    }
    // A result without bytes is handed back unstored, and a render already cached under the text
    // stays.
    if (! hasBytes (*store))
        return *store;
    // Eviction runs for new texts only. With 32 entries, a 33rd text drops the oldest, while
    // storing a known text replaces its pointers in place and keeps its age.
    if (cache.entries.find (text) == cache.entries.end())
    {
        while (cache.entries.size() >= DrawnCache::limit && ! cache.order.empty())
        {
            cache.entries.erase (cache.order.front());
            cache.order.pop_front();
        }
        cache.order.push_back (text);
    }
    auto& entry = cache.entries[text];
    entry.wav = store->wav;
    entry.parts = store->parts;
    return entry;
}

// The lock is released between the lookup and the store, so two threads asking for the same new
// text may both render it; the later store then replaces the earlier pointers.
CabRender renderDrawnOnce (const juce::String& text, const std::function<CabRender()>& render)
{
    auto result = drawnOnceCache (text);
    if (result.wav != nullptr)
        return result;
    result = render();
    if (hasBytes (result))
        drawnOnceCache (text, &result);
    return result;
}

void installDrawnCab (DrawnCabSlots& slots, juce::ValueTree state, const cabir::State& recipe,
                      const juce::MemoryBlock& wav, std::shared_ptr<const CabParts> parts,
                      const juce::String& requestText)
{
    slots.cabIrReload.exchange (true);
    const auto key = slots.addToStore ? slots.addToStore (juce::MemoryBlock (wav)) : juce::String();
    if (key.isEmpty())
        return;
    // The key and parts are set before the properties, because setProperty calls the tree's
    // listeners synchronously and they may look at these members.
    slots.drawnKey = key;
    slots.drawnParts = std::move (parts);

    const auto written = cabir::writeToml (recipe);
    // A recipe the writer cannot express keeps the text it was requested with.
    const auto from = written.empty() ? requestText : juce::String::fromUTF8 (written.data(), static_cast<int> (written.size()));
    // The null undo manager keeps these three writes out of any undo history.
    state.setProperty ("cab_ir_user", key, nullptr);
    state.setProperty ("cab_ir_name", juce::String::fromUTF8 (recipe.box.data(), static_cast<int> (recipe.box.size())), nullptr);
    state.setProperty ("cab_ir_from", from, nullptr);
}

void finishDrawnOnce (DrawnCabHost& host, const std::weak_ptr<int>& alive, const cabir::State& recipe,
                      const juce::String& text, const CabRender& result, const juce::String& why)
{
    // This test must stay first: once the token has expired, the host reference may point to a
    // destroyed object.
    if (alive.lock() == nullptr)
        return;
    if (! hasBytes (result))
    {
        host.renderFailed (recipe, text, why.isNotEmpty() ? why : juce::String ("the render gave no impulse response"));
        return;
    }
    auto state = host.cabState();
    // The selection may have changed while the render ran. A result for any other text is dropped
    // here, though it remains cached.
    if (state.getProperty ("cab_ir_from").toString() != text)
        return;
    // A user IR named meanwhile stays; one whose bytes were lost comes back from the render.
    const auto user = state.getProperty ("cab_ir_user").toString();
    // Only a lost IR whose key differs from the render's goes on to the install. For present and
    // stored the state already names the right bytes.
    if (user.isNotEmpty() && host.restoreLostIr (user, *result.wav) != DrawnCabHost::LostIr::different)
        return;

    // Both revisions are read before the install changes anything. If both are 7 and the install
    // moves the workspace to 8, the saved revision follows to 8 and the workspace still counts as
    // saved; with 7 against a saved 5, it stays unsaved.
    const auto revision = host.workspaceRevision();
    const auto saved = host.savedRevision();
    host.beginGesture();
    try
    {
        host.installDrawnCab (state, recipe, *result.wav, result.parts, text);
    }
    catch (...)
    {
        // The gesture is closed on the failing path too, before the exception goes on to the
        // caller.
        host.endGesture();
        throw;
    }
    host.endGesture();
    if (revision == saved && ! host.workspaceBusy())
        host.setSavedRevision (host.workspaceRevision());
    host.nonParameterStateChanged();
}

void requestDrawnOnce (juce::ThreadPool& pool, DrawnCabHost& host, std::weak_ptr<int> alive,
                       const cabir::State& recipe, const juce::String& text, PostToMessageThread post)
{
    // Passing true makes the pool own the job and delete it when it has finished.
    pool.addJob (new DrawnOnceJob (host, std::move (alive), recipe, text, std::move (post)), true);
}

} // namespace zephyramp
