/*
 * Handles the processor's cabinets: it renders them from recipes, installs drawn ones, loads user
 * files and reports whether cabinet and devices are ready. redrawCabinets searches a state for
 * recipes whose response is missing from the IR store and requests a render for them. DrawnHost
 * takes what comes of it, putting a lost response back into the store or scheduling another try
 * after a failure. The readiness checks look at outstanding work first and only then at the
 * cabinet itself.
 */
#include "processor/ProcessorCabinet.h"

#include "appkit/ProductFolders.h"
#include "params/ParameterRef.h"
#include "synth/Recipe.h"

namespace zephyramp
{
namespace
{
// Tells the host that state outside the parameters changed, so that it can mark its session as
// unsaved.
void notifyHostOfCabinet (juce::AudioProcessor& processor)
{
    processor.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
}
} // namespace

cabir::synth::CabRender AmpProcessor::renderCabinet (const cabir::State& recipe, bool quick)
{
    cabRenderCount.fetch_add (1);
    return cabir::synth::renderCab (cabRenderer, recipe, quick);
}

void AmpProcessor::installDrawnCabinet (juce::ValueTree state, const cabir::State& recipe, const juce::MemoryBlock& wav,
                                        std::shared_ptr<const cabir::synth::CabParts> parts, const juce::String& requestText)
{
    DrawnCabSlots slots { chainSyncer.cabIrReinstallFlag(), renderKey, renderParts,
                          [this] (const juce::MemoryBlock& bytes) { return irStore.add (bytes); } };
    zephyramp::installDrawnCab (slots, std::move (state), recipe, wav, std::move (parts), requestText);
    // Read after the install, which is handed renderKey; an empty key means there is no drawn
    // cabinet to remember. The host hears of the change last.
    if (renderKey.isNotEmpty())
        cabSources.rememberDrawnCabinet (renderKey, renderParts);
    notifyHostOfCabinet (*this);
}

bool AmpProcessor::loadUserIr (const juce::File& file)
{
    if (! loadUserIrFile (file, irStore, parameters.state, userIrFolder (juce::String (product.id))))
        return false;
    notifyHostOfCabinet (*this);
    return true;
}

void AmpProcessor::requestDrawnOnce (const cabir::State& recipe, const juce::String& text)
{
    // The qualifier picks the free function; without it the member would hide it. drawnHost is
    // dereferenced, so it must exist before any request.
    zephyramp::requestDrawnOnce (cabPool, *drawnHost, cabAlive, recipe, text);
}

void AmpProcessor::redrawCabinets (const juce::ValueTree& tree)
{
    const bool drawsCabinets = product.defaultCabinetRecipe != nullptr
                               || (productEngine != nullptr && productEngine->usesCabinetSlots());
    if (! drawsCabinets || ! tree.isValid())
        return;
    // A tree of another type is searched child by child until "state" trees turn up, so a
    // container holding several states gets each of them checked.
    if (! tree.hasType ("state"))
    {
        for (const auto& child : tree)
            redrawCabinets (child);
        return;
    }
    const auto text = tree["cab_ir_from"].toString();
    const auto user = tree["cab_ir_user"].toString();
    const auto parsed = cabir::parseRecipeOrDefault (text);
    // A render is requested only for a valid recipe whose response has no key or a key the store
    // does not know; a response already in the store is left alone.
    if (parsed.valid && (user.isEmpty() || irStore.find (user) == nullptr))
        requestDrawnOnce (parsed.recipe, text);
}

bool AmpProcessor::cabinetSettled() const
{
    return cabinetLoaded (true);
}

bool AmpProcessor::cabinetLoaded (bool switchedIn) const
{
    // Any running request, waiting retry, pool job or pending reinstall can still change the
    // cabinet, so the answer is no before the sources are asked.
    if (cabRequests != nullptr && (cabRequests->busy() || cabRequests->pendingRetries() > 0))
        return false;
    if (cabPool.getNumJobs() > 0 || chainSyncer.cabIrReinstallPending())
        return false;
    const auto* cabIr = params::raw (parameters, params::Key::cabIr);
    const float cabIrValue = cabIr != nullptr ? cabIr->load() : static_cast<float> (defaultFactoryIr);
    const bool lineup = product.createEngine != nullptr;
    return switchedIn ? cabSources.settled (parameters.state, cabIrValue, lineup) : cabSources.loaded (parameters.state, cabIrValue, lineup);
}

bool AmpProcessor::devicesInPlace() const
{
    const auto& c = captured;
    // No selection, no name or a missing device leaves nothing to wait for. Otherwise one filled
    // stage is enough, provided no fitting is queued or in flight; with both stages empty the
    // device is not in place.
    const bool device = c.selected() < 0 || c.deviceName().isEmpty() || c.missingDevice().isNotEmpty()
                        || (! (c.stageModel (0).empty() && c.stageModel (1).empty()) && c.fitting().queue.empty()
                            && ! c.fitting().inFlight);
    return device && c.built();
}

bool AmpProcessor::buildsInPlace() const
{
    return devicesInPlace() && cabinetLoaded (false) && ! backgroundWorkPending();
}

//==============================================================================
DrawnCabHost::LostIr AmpProcessor::DrawnHost::restoreLostIr (const juce::String& key, const juce::MemoryBlock& wav)
{
    auto& store = processor.irStore;
    if (store.find (key) != nullptr)
        return LostIr::present;
    // Renders repeat bit for bit, so a drawn cabinet whose bytes did not travel with the state
    // usually comes back under its own key; the next chain sync then finds and plays it.
    if (irKey (wav) != key)
        return LostIr::different;
    // The bytes go in before the flag is raised, so a sync that sees the flag can find the key.
    store.add (wav);
    processor.chainSyncer.cabIrReinstallFlag().store (true);
    return LostIr::stored;
}

void AmpProcessor::DrawnHost::renderFailed (const cabir::State& recipe, const juce::String& text, const juce::String& why)
{
    // Without cabRequests the failure is just logged. The retry runs after this call has returned,
    // so it copies recipe and text; the processor is held by plain pointer and must outlive it.
    logRenderFailure (recipe, why);
    if (processor.cabRequests != nullptr)
        processor.cabRequests->retryLater ([p = &processor, recipe, text] {
            // Only while the state still wants that cabinet.
            if (p->parameters.state["cab_ir_from"].toString() == text)
                p->requestDrawnOnce (recipe, text);
        });
}
} // namespace zephyramp
