#include "rig/CapturedBlock.h"

#include "stage/PackFiles.h"

#include <algorithm>
#include <cmath>

namespace zephyramp::core
{
using brightloom::rigplayer::RigPlayer;
using brightloom::rigplayer::RigSpec;

CapturedBlock::CapturedBlock()
    : postToMessageThread ([] (Task t) { juce::MessageManager::callAsync (std::move (t)); }),
      aliveToken (std::make_shared<int> (0))
{
}

CapturedBlock::~CapturedBlock()
{
    aliveToken.reset();
}

void CapturedBlock::prepare (const dsp::ChainSpec& spec)
{
    rig.prepare (spec);
    enableFitting();
    // The next chain sync pushes the knobs and the gain again.
    for (auto& k : sync.knobs)
        k = -1.0f;
    sync.gain = -1.0f;
}

void CapturedBlock::clearSelection (bool muteOutput)
{
    unmuteOnInstall = false;
    selectedName.clear();
    selectedPack.reset();
    ++fitGen;
    fits.queue.clear();
    rig.reset();
    ++loadGen;
    stageModels[0].clear();
    stageModels[1].clear();
    trims[0].store (1.0f);
    trims[1].store (1.0f);
    measuredTone = hasMeasuredTone();
    mute.store (muteOutput);
}

void CapturedBlock::select (int index)
{
    selectedIndex = index;
    if (missingName.isNotEmpty())
    {
        clearSelection (true);
        return;
    }
    unmuteOnInstall = mute.load();
    if (deviceList.isEmpty())
    {
        clearSelection (false);
        return;
    }
    const Pack& device = deviceList.getReference (index >= 0 && index < deviceList.size() ? index : 0);
    selectedName = device.name.isNotEmpty() ? device.name : device.alias;
    auto shared = std::make_shared<const Pack> (device);
    auto fileLoader = device::makeFileLoader (shared);

    const RigSpec::ChainEntry* nam = nullptr;
    for (const auto& e : shared->rig.chain)
        if (e.kind == RigSpec::Kind::nam)
        {
            nam = &e;
            break;
        }
    rig.reset();
    if (nam != nullptr && ! nam->capture.files.empty())
        rig.start (*nam, std::move (fileLoader));

    ++loadGen;
    stageModels[0].clear();
    stageModels[1].clear();
    trims[0].store (1.0f);
    trims[1].store (1.0f);

    rig.setCrossfade (0.5, sync.smooth ? 1.0 : 0.0);

    selectedPack = std::move (shared);
    ++fitGen;
    refreshRig();
    if (sync.toneAtReference)
        applyToneReferences();
    sync.gain = -1.0f;
    for (auto& k : sync.knobs)
        k = -1.0f;
    sync.selectors[0] = sync.selectors[1] = -1;
    measuredTone = hasMeasuredTone();
}

void CapturedBlock::markMissing (const juce::String& missing, int index)
{
    if (missingName == missing && selectedIndex == index)
        return;
    missingName = missing;
    select (index);
}

void CapturedBlock::clearMissing()
{
    if (missingName.isEmpty())
        return;
    missingName.clear();
    selectedIndex = -1;
}

juce::Array<CapturedBlock::Selector> CapturedBlock::selectorList() const
{
    juce::Array<Selector> list;
    if (! rig.active())
        return list;
    for (const auto& c : rig.entry().capture.controls)
    {
        if (c.role == RigSpec::Role::gain || c.values.size() < 2)
            continue;
        Selector s;
        s.name = juce::String::fromUTF8 (c.name.c_str());
        for (const auto& v : c.values)
            s.options.add (juce::String::fromUTF8 (v.c_str()));
        s.defaultIndex = std::max (0, s.options.indexOf (juce::String::fromUTF8 (brightloom::rigplayer::defaultOption (c).c_str())));
        list.add (s);
    }
    return list;
}

juce::String CapturedBlock::selectorParamId (const char* prefix, int index)
{
    return juce::String (prefix) + "_sel" + juce::String (index + 1);
}

void CapturedBlock::applyToneReferences()
{
    const auto curves = rig.controls();
    for (const auto& c : curves)
        rig.chooseOption (c.name, c.reference);
}

bool CapturedBlock::hasMeasuredTone() const
{
    for (const auto& c : rig.controls())
    {
        if (c.sweep <= 0)
        {
            for (const auto& p : c.positions)
                if (! p.sections.empty())
                    return true;
            continue;
        }
        if (! c.bands.empty())
            return true;
        const auto& t = c.trusted;
        const bool bound = t.loHz > 0.0 || t.hiHz > 0.0 || t.loIndex != 0 || t.hiIndex != 0;
        const bool inverted = t.loIndex > t.hiIndex || (t.hiHz > 0.0 && t.loHz >= t.hiHz);
        if (! (t.levels >= 2 && bound && inverted))
            return true;
    }
    return false;
}

void CapturedBlock::applyStageTrims()
{
    if (! rig.active())
        return;
    const auto& files = rig.entry().capture.files;
    for (int s = 0; s < 2; ++s)
    {
        const int f = rig.stageFile (s);
        if (f >= 0 && f < static_cast<int> (files.size()) && files[static_cast<size_t> (f)].file == stageModels[s])
            trims[s].store (static_cast<float> (std::pow (10.0, files[static_cast<size_t> (f)].outputDb / 20.0)));
    }
}

void CapturedBlock::pump (juce::ThreadPool* pool)
{
    if (pool == nullptr)
        return;
    pump ([pool] (Task t) {
        std::function<juce::ThreadPoolJob::JobStatus()> job = [task = std::move (t)] {
            task();
            return juce::ThreadPoolJob::jobHasFinished;
        };
        pool->addJob (std::move (job));
    });
}

void CapturedBlock::reclaimLostJobs()
{
    if (rig.loadInFlight() && loadOut.ticket.expired())
    {
        RigPlayer::Loaded lost;
        lost.job.slot = loadOut.slot;
        lost.job.model = loadOut.model;
        lost.job.epoch = loadOut.epoch;
        finishLoad (std::move (lost), loadOut.generation);
    }
    if (fits.inFlight && fitOut.ticket.expired())
        finishFit (fitOut.generation, {});
}

void CapturedBlock::finishLoad (RigPlayer::Loaded loaded, int generation)
{
    install (std::move (loaded), generation);
    if (unmuteOnInstall)
    {
        unmuteOnInstall = false;
        mute.store (false);
    }
    if (onModelsInstalled)
        onModelsInstalled();
}

void CapturedBlock::pump (const JobRunner& runJob)
{
    rig.service();
    applyStageTrims();
    reclaimLostJobs();
    if (! runJob)
        return;

    auto job = rig.takeLoadJob();
    if (! job)
        return;
    std::weak_ptr<int> alive = aliveToken;
    auto shared = std::make_shared<RigPlayer::LoadJob> (std::move (*job));
    const int generation = loadGen;
    auto ticket = std::make_shared<const int> (0);
    loadOut = { ticket, generation, shared->slot, shared->model, shared->epoch };
    Poster post = postToMessageThread;
    runJob ([this, alive, shared, generation, post, ticket] {
        // Never lets an exception out: a failure comes back as a result without a model.
        std::shared_ptr<RigPlayer::Loaded> loaded;
        try
        {
            loaded = std::make_shared<RigPlayer::Loaded> (RigPlayer::prepareLoad (std::move (*shared)));
        }
        catch (...)
        {
            try
            {
                loaded = std::make_shared<RigPlayer::Loaded>();
                loaded->job.slot = shared->slot;
                loaded->job.model = shared->model;
                loaded->job.epoch = shared->epoch;
            }
            catch (...)
            {
                return;
            }
        }
        try
        {
            post ([this, alive, loaded, generation, ticket] {
                if (alive.lock() != nullptr)
                    finishLoad (std::move (*loaded), generation);
            });
        }
        catch (...)
        {
        }
    });
}

void CapturedBlock::install (RigPlayer::Loaded loaded, int generation)
{
    std::string name;
    const bool remember = generation == loadGen && loaded.prepared != nullptr;
    if (remember)
        name = loaded.job.file;
    const int slot = loaded.job.slot & 1;
    rig.installLoaded (std::move (loaded));
    if (remember)
    {
        stageModels[slot] = name;
        ++installCount;
        applyStageTrims();
    }
}
} // namespace zephyramp::core
