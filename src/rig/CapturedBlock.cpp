#include "rig/CapturedBlock.h"

#include "stage/PackFiles.h"

#include <cmath>
#include <limits>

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

void CapturedBlock::prepare (double rate, int block, int channels)
{
    player.prepare (rate, block, channels);
    enableFitting();
    // The next chain sync pushes the knobs and the gain again.
    for (auto& k : knobCache)
        k = -1.0f;
    sweepCache = -1.0f;
}

void CapturedBlock::clearSelection (bool mute)
{
    unmuteOnInstall = false;
    deviceName.clear();
    pack.reset();
    ++fitGeneration;
    fitting.queue.clear();
    player.reset();
    ++loadGeneration;
    stageModel[0].clear();
    stageModel[1].clear();
    stageTrim[0].store (1.0f);
    stageTrim[1].store (1.0f);
    hasTone = hasMeasuredTone();
    muted.store (mute);
}

void CapturedBlock::select (int index)
{
    selected = index;
    if (missingDevice.isNotEmpty())
    {
        clearSelection (true);
        return;
    }
    unmuteOnInstall = muted.load();
    if (devices.isEmpty())
    {
        clearSelection (false);
        return;
    }
    const Pack& device = devices.getReference (index >= 0 && index < devices.size() ? index : 0);
    deviceName = device.name.isNotEmpty() ? device.name : device.alias;
    auto shared = std::make_shared<const Pack> (device);
    auto fileLoader = device::makeFileLoader (shared);

    const RigSpec::ChainEntry* nam = nullptr;
    for (const auto& e : shared->rig.chain)
        if (e.kind == RigSpec::Kind::nam)
        {
            nam = &e;
            break;
        }
    player.reset();
    if (nam != nullptr && ! nam->capture.files.empty())
        player.start (*nam, std::move (fileLoader));

    ++loadGeneration;
    stageModel[0].clear();
    stageModel[1].clear();
    stageTrim[0].store (1.0f);
    stageTrim[1].store (1.0f);

    player.setCrossfade (0.5, smoothCache ? 1.0 : 0.0);

    pack = std::move (shared);
    ++fitGeneration;
    refreshRig();
    if (toneAtReference)
        applyToneReferences();
    sweepCache = -1.0f;
    for (auto& k : knobCache)
        k = -1.0f;
    selectorCache[0] = selectorCache[1] = -1;
    hasTone = hasMeasuredTone();
}

juce::Array<CapturedBlock::Selector> CapturedBlock::selectorList() const
{
    juce::Array<Selector> list;
    if (! player.active())
        return list;
    for (const auto& c : player.entry().capture.controls)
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
    const auto curves = player.controls();
    for (const auto& c : curves)
        player.chooseOption (c.name, c.reference);
}

bool CapturedBlock::hasMeasuredTone() const
{
    for (const auto& c : player.controls())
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
    if (! player.active())
        return;
    const auto& files = player.entry().capture.files;
    for (int s = 0; s < 2; ++s)
    {
        const int f = player.stageFile (s);
        if (f >= 0 && f < static_cast<int> (files.size()) && files[static_cast<size_t> (f)].file == stageModel[s])
            stageTrim[s].store (static_cast<float> (std::pow (10.0, files[static_cast<size_t> (f)].outputDb / 20.0)));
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

void CapturedBlock::pump (const JobRunner& runJob)
{
    player.service();
    applyStageTrims();

    auto job = player.takeLoadJob();
    if (! job || ! runJob)
        return;
    std::weak_ptr<int> alive = aliveToken;
    auto shared = std::make_shared<RigPlayer::LoadJob> (std::move (*job));
    const int generation = loadGeneration;
    Poster post = postToMessageThread;
    runJob ([this, alive, shared, generation, post] {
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
            post ([this, alive, loaded, generation] {
                if (alive.lock() == nullptr)
                    return;
                install (std::move (*loaded), generation);
                if (unmuteOnInstall)
                {
                    unmuteOnInstall = false;
                    muted.store (false);
                }
                if (onModelsInstalled)
                    onModelsInstalled();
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
    const bool remember = generation == loadGeneration && loaded.prepared != nullptr;
    if (remember)
        name = loaded.job.file;
    const int slot = loaded.job.slot & 1;
    player.installLoaded (std::move (loaded));
    if (remember)
    {
        stageModel[slot] = name;
        applyStageTrims();
    }
}
} // namespace zephyramp::core
