#include "rig/CapturedBlock.h"

#include "stage/PackFiles.h"

#include <algorithm>
#include <cmath>

namespace zephyramp::core
{
using brightloom::rigplayer::RigPlayer;
using brightloom::rigplayer::RigSpec;

namespace
{
// Runs inside the constructor's initializer list, so the decks must stay declared before the mixer
// in the class. The mixer keeps these pointers, which hold because the decks live in a fixed array
// and the block cannot be copied.
template <typename Decks>
DeckMix::Decks audioOf (Decks& decks)
{
    DeckMix::Decks out {};
    for (size_t d = 0; d < out.size(); ++d)
        out[d] = &decks[d].player.audio();
    return out;
}

// An index alone does not identify a device, since the list can be replaced under a built deck;
// file, name and alias must match too. An empty deck matches nothing.
bool samePack (const std::shared_ptr<const device::DeviceLibrary::Pack>& held, const device::DeviceLibrary::Pack& wanted)
{
    return held != nullptr && held->file == wanted.file && held->name == wanted.name && held->alias == wanted.alias;
}
} // namespace

GainPosition gainPosition (double t, const std::vector<double>& measured, bool snap, bool boost)
{
    return brightloom::rigplayer::gainPosition (t, measured.data(), static_cast<int> (measured.size()), snap, boost);
}

CapturedBlock::CapturedBlock()
    : postToMessageThread ([] (Task t) { juce::MessageManager::callAsync (std::move (t)); }),
      mix (audioOf (decks)),
      aliveToken (std::make_shared<int> (0))
{
}

CapturedBlock::~CapturedBlock()
{
    // A posted hand-back locks its weak copy of this token before it touches the block, so one
    // that arrives later does nothing.
    aliveToken.reset();
}

void CapturedBlock::useControls()
{
    for (auto& d : decks)
        d.player.setControlSource (&controlSource);
}

void CapturedBlock::prepare (const dsp::ChainSpec& spec)
{
    for (auto& d : decks)
        d.player.prepare (spec);
    mix.prepare (spec);
    enableFitting();
    // The next chain sync pushes the knobs and the gain again.
    for (auto& k : sync.knobs)
        k = -1.0f;
    // No knob or gain value is negative, so -1 differs from whatever comes next and the value is
    // handed over again.
    sync.gain = -1.0f;
}

// Only picks a deck; the caller compares its device and builds when needed. An index outside the
// list skips the first search and asks for a spare deck. The answer can be -1 only when it is not
// for a selection.
int CapturedBlock::deckFor (int index, bool forSelection)
{
    if (index >= 0 && index < deviceList.size())
        for (int d = 0; d < maxDecks; ++d)
            if (decks[static_cast<size_t> (d)].device == index && samePack (decks[static_cast<size_t> (d)].pack, deviceList.getReference (index)))
                return d;
    // A free deck: not heard, not selected, keeping nothing; the least recently used first.
    const int heard = mix.heardDeck();
    int best = -1;
    // Pass 0 takes only decks that are neither heard, kept nor current; pass 1, for a selection,
    // spares the heard one alone. Say deck 0 is heard and current, deck 1 is kept with lastUse 4
    // and deck 2 is unkept with lastUse 2: pass 0 gives deck 2. If deck 2 were kept as well,
    // keeping a further device would get -1, while a selection would still take deck 2 for its
    // lower lastUse. Ties go to the lower deck number.
    for (int pass = 0; pass < 2 && best < 0; ++pass)
        for (int d = 0; d < maxDecks; ++d)
        {
            const auto& k = decks[static_cast<size_t> (d)];
            if (d == heard || (pass == 0 && (k.kept || d == currentDeck())))
                continue;
            if (pass == 1 && ! forSelection)
                continue;
            if (best < 0 || k.lastUse < decks[static_cast<size_t> (best)].lastUse)
                best = d;
        }
    if (best < 0 && forSelection)
        best = currentDeck();
    return best;
}

// Clears the kept mark along with the old player state, so a caller that wants the deck kept must
// set the mark after this call.
void CapturedBlock::build (int d, int index)
{
    auto& k = decks[static_cast<size_t> (d)];
    auto& p = k.player;
    p.reset();
    k.installs = 0;
    k.kept = false;
    if (index < 0 || index >= deviceList.size())
    {
        k.device = -1;
        k.pack.reset();
        return;
    }
    k.device = index;
    // The deck and its file loader share this copy, so jobs go on reading the same device when the
    // list changes.
    k.pack = std::make_shared<const Pack> (deviceList.getReference (index));
    const RigSpec::ChainEntry* nam = nullptr;
    for (const auto& e : k.pack->rig.chain)
        if (e.kind == RigSpec::Kind::nam)
        {
            nam = &e;
            break;
        }
    // Without a capture the player stays reset, but the deck still records the device, so later
    // calls find it here and do not build it again.
    if (nam != nullptr && ! nam->capture.files.empty())
        p.start (*nam, device::makeFileLoader (k.pack));
    p.setCrossfade (0.5, sync.smooth ? 1.0 : 0.0);
    p.setDryAmount (dryAmount);
    p.setCrossoverHz (crossoverHz);
}

void CapturedBlock::keepBuilt (const std::vector<int>& indices)
{
    // Marks are cleared first so that devices no longer asked for free their decks. Within the
    // loop a deck marked for one index cannot be taken for the next, and an index given twice
    // finds the same deck.
    for (auto& k : decks)
        k.kept = false;
    for (const int index : indices)
    {
        if (index < 0 || index >= deviceList.size())
            continue;
        const int d = deckFor (index, false);
        if (d < 0)
            continue;
        if (decks[static_cast<size_t> (d)].device != index || ! samePack (decks[static_cast<size_t> (d)].pack, deviceList.getReference (index)))
            build (d, index);
        decks[static_cast<size_t> (d)].kept = true;
    }
}

void CapturedBlock::clearSelection (bool muteOutput)
{
    unmuteOnInstall = false;
    selectedName.clear();
    // A deck of its own plays nothing; the kept ones stay built.
    const int d = deckFor (-1, true);
    if (decks[static_cast<size_t> (d)].device >= 0 || decks[static_cast<size_t> (d)].player.active())
        build (d, -1);
    current.store (d);
    // A fit still out carries the old generation number, so raising it here makes that result
    // stale.
    ++fitGen;
    fits.queue.clear();
    measuredTone = hasMeasuredTone();
    mute.store (muteOutput);
    mix.setTarget (-1);
}

void CapturedBlock::select (int index)
{
    selectedIndex = index;
    ++loadGen;
    // A missing device overrides the list. The index is stored before this exit because
    // markMissing compares against it on the next call.
    if (missingName.isNotEmpty())
    {
        clearSelection (true);
        return;
    }
    // A mute left by a missing device is not lifted here but by the first load handed back, or at
    // the end of this method if the deck already has models.
    unmuteOnInstall = mute.load();
    if (deviceList.isEmpty())
    {
        clearSelection (false);
        return;
    }
    // An index past the end plays the last device, a negative one the first.
    const int device = std::clamp (index, 0, deviceList.size() - 1);
    const int d = deckFor (device, true);
    auto& k = decks[static_cast<size_t> (d)];
    if (k.device != device || ! samePack (k.pack, deviceList.getReference (device)))
    {
        // The build clears the mark, which keepBuilt may have set on this deck.
        const bool kept = k.kept;
        build (d, device);
        k.kept = kept;
    }
    current.store (d);
    k.lastUse = ++uses;
    // Every selection tries the captures that could not be read or built again.
    k.player.retryRefused();
    k.player.setResident (true);
    const Pack& chosen = deviceList.getReference (device);
    selectedName = chosen.name.isNotEmpty() ? chosen.name : chosen.alias;

    k.player.setCrossfade (0.5, sync.smooth ? 1.0 : 0.0);
    ++fitGen;
    fits.queue.clear();
    refreshRig();
    k.player.holdTones (sync.toneAtReference);
    if (sync.toneAtReference)
        applyToneReferences();
    sync.gain = -1.0f;
    for (auto& knob : sync.knobs)
        knob = -1.0f;
    sync.selectors[0] = sync.selectors[1] = -1;
    measuredTone = hasMeasuredTone();
    // The mixer is aimed at the deck only after its rig, crossfade and tone settings are in place.
    mix.setTarget (d);
    // A deck that is built already brings its models: nothing left to wait for.
    if (unmuteOnInstall && k.player.installedModels() > 0)
    {
        unmuteOnInstall = false;
        mute.store (false);
    }
}

void CapturedBlock::markMissing (const juce::String& missing, int index)
{
    // Repeated calls with the same name and index must not start the selection over. Below, the
    // name is set before selecting, because select branches on it.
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
    const auto& rig = player();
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
        // A default that is not among the options gives -1, which becomes 0, the first option.
        s.defaultIndex = std::max (0, s.options.indexOf (juce::String::fromUTF8 (brightloom::rigplayer::defaultOption (c).c_str())));
        list.add (s);
    }
    return list;
}

juce::String CapturedBlock::selectorParamId (const char* prefix, int index)
{
    // Ids count from one: prefix "amp" with index 0 gives "amp_sel1".
    return juce::String (prefix) + "_sel" + juce::String (index + 1);
}

void CapturedBlock::applyToneReferences()
{
    auto& rig = player();
    // A copy, so the loop does not walk the player's own list while chooseOption works on that
    // player.
    const auto curves = rig.controls();
    for (const auto& c : curves)
        rig.chooseOption (c.name, c.reference);
}

// True as soon as one control has something measured. A stepped control needs a position with
// sections; a swept one needs bands or a trusted range that is not ruled out below.
bool CapturedBlock::hasMeasuredTone() const
{
    for (const auto& c : player().controls())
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
        // A range is ruled out only if it has at least two levels, has some limit set and runs
        // backwards. Three levels with loHz 200 and hiHz 100 are ruled out; the same limits with
        // one level count as measured, and so does loHz 200 with hiHz 0, as a zero upper limit is
        // not compared.
        if (! (t.levels >= 2 && bound && inverted))
            return true;
    }
    return false;
}

std::string CapturedBlock::stageModel (int slot) const
{
    const auto& rig = player();
    if (! rig.active())
        return {};
    const int f = rig.stageFile (slot);
    const auto& fileVoice = rig.fileVoice();
    if (f < 0 || f >= static_cast<int> (fileVoice.size()) || fileVoice[static_cast<size_t> (f)] < 0)
        return {};
    // The table counts voices from zero and uses negatives for none, while the player's calls take
    // the number plus one: an entry of 4 asks for voice 5.
    const auto voice = static_cast<std::uint64_t> (fileVoice[static_cast<size_t> (f)]) + 1;
    const int model = rig.modelOfVoice (voice);
    return rig.voiceBuilt (voice) && model >= 0 ? rig.models()[static_cast<size_t> (model)].file : std::string();
}

bool CapturedBlock::built() const
{
    for (int d = 0; d < maxDecks; ++d)
    {
        const auto& k = decks[static_cast<size_t> (d)];
        // Inactive players have nothing to load and count as done; decks neither kept nor current
        // are ignored.
        if ((k.kept || d == currentDeck()) && k.player.active() && ! k.player.allLoaded())
            return false;
    }
    return true;
}

void CapturedBlock::setDryAmount (float amount)
{
    // Stored as well as passed on, because build gives it to a deck again after resetting the
    // player.
    dryAmount = amount;
    for (auto& d : decks)
        d.player.setDryAmount (amount);
}

void CapturedBlock::setCrossoverHz (float hz)
{
    crossoverHz = hz;
    for (auto& d : decks)
        d.player.setCrossoverHz (hz);
}

void CapturedBlock::pump (juce::ThreadPool* pool)
{
    if (pool == nullptr)
        return;
    pump ([pool] (Task t) {
        // The explicit type picks the addJob overload that takes a job status, and the finished
        // status makes the pool run the task once.
        std::function<juce::ThreadPoolJob::JobStatus()> job = [task = std::move (t)] {
            task();
            return juce::ThreadPoolJob::jobHasFinished;
        };
        pool->addJob (std::move (job));
    });
}

void CapturedBlock::reclaimLostJobs()
{
    if (loadInFlight && loadOut.ticket.expired())
    {
        // The job itself is gone, so its identity comes from the record made when it started. The
        // result has no model and takes the normal hand-back, which clears the in-flight flag.
        RigPlayer::Loaded lost;
        lost.job.model = loadOut.model;
        lost.job.voice = loadOut.voice;
        lost.job.entry = loadOut.entry;
        lost.job.fetchOnly = loadOut.fetchOnly;
        lost.job.epoch = loadOut.epoch;
        finishLoad (loadOut.deck, std::move (lost));
    }
    if (fits.inFlight && fitOut.ticket.expired())
        finishFit (fitOut.generation, {});
}

bool CapturedBlock::jobsOut() const noexcept
{
    return (loadInFlight && ! loadOut.ticket.expired()) || (fits.inFlight && ! fitOut.ticket.expired());
}

void CapturedBlock::finishLoad (int deck, RigPlayer::Loaded loaded)
{
    install (deck, std::move (loaded));
    // Any hand-back lifts the mute, even one without a model, so a failed load does not leave the
    // output silent.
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
    // The selected device's deck and the one still heard build their captures; the other decks
    // build those their knob plays and keep the others' bytes, ready to build when chosen.
    const int selectedDeck = currentDeck();
    const int heard = mix.heardDeck(), incoming = mix.incomingDeck();
    for (int d = 0; d < maxDecks; ++d)
        decks[static_cast<size_t> (d)].player.setResident (d == selectedDeck || d == heard || d == incoming);
    for (auto& d : decks)
        d.player.service();
    // Comes before the in-flight check, or a lost job would block loading for good.
    reclaimLostJobs();
    if (loadInFlight || ! runJob)
        return;

    // The selected device's models first, then the kept devices'.
    std::optional<RigPlayer::LoadJob> job;
    int from = selectedDeck;
    job = decks[static_cast<size_t> (selectedDeck)].player.takeLoadJob();
    for (int d = 0; d < maxDecks && ! job; ++d)
        if (d != selectedDeck && decks[static_cast<size_t> (d)].kept)
        {
            job = decks[static_cast<size_t> (d)].player.takeLoadJob();
            from = d;
        }
    if (! job)
        return;
    // Flag and record are set before the job is run, since a runner may work inline and finish the
    // load before it returns; setting them afterwards would mark a finished job as still out.
    loadInFlight = true;
    std::weak_ptr<int> alive = aliveToken;
    // std::function needs a callable that can be copied, so the job travels behind a shared
    // pointer, which also lets the failure branch read its ids.
    auto shared = std::make_shared<RigPlayer::LoadJob> (std::move (*job));
    const int deck = from;
    auto ticket = std::make_shared<const int> (0);
    loadOut = { ticket, 0, deck, shared->model, shared->epoch, shared->voice, shared->entry, shared->fetchOnly };
    // Copied so that the job uses its own poster and reads no member of the block from the other
    // thread.
    Poster post = postToMessageThread;
    runJob ([this, alive, shared, deck, post, ticket] {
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
                loaded->job.model = shared->model;
                loaded->job.voice = shared->voice;
                loaded->job.entry = shared->entry;
                loaded->job.fetchOnly = shared->fetchOnly;
                loaded->job.epoch = shared->epoch;
            }
            catch (...)
            {
                // Nothing is posted here; the ticket dies with the job and a later pump hands it
                // back.
                return;
            }
        }
        try
        {
            // Holding the ticket keeps the job counted as out until this continuation has run or
            // been dropped.
            post ([this, alive, loaded, deck, ticket] {
                if (alive.lock() != nullptr)
                    finishLoad (deck, std::move (*loaded));
            });
        }
        catch (...)
        {
        }
    });
}

void CapturedBlock::install (int deck, RigPlayer::Loaded loaded)
{
    // Cleared before the deck check, so a result with a bad deck number still lets the next load
    // start.
    loadInFlight = false;
    if (deck < 0 || deck >= maxDecks)
        return;
    auto& k = decks[static_cast<size_t> (deck)];
    if (! loaded.tooHeavy.empty())
    {
        // Said once for each capture in a row, as a refused cabinet IR is.
        const auto device = k.pack != nullptr ? k.pack->displayName() : juce::String();
        const auto line = juce::String (juce::CharPointer_UTF8 ("Capture \xe2\x80\x9c")) + juce::String::fromUTF8 (loaded.job.file.c_str())
                          + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x9d of \xe2\x80\x9c")) + device
                          + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x9d cannot be played: "))
                          + juce::String::fromUTF8 (loaded.tooHeavy.c_str()) + "; the capture that played before keeps playing.";
        // Compared with the last line only: refusals A, A, B, A write A, B, A.
        if (line != refusal)
        {
            refusal = line;
            juce::Logger::writeToLog (line);
        }
    }
    // Read before the result is moved into the player.
    const auto voice = loaded.job.voice;
    const bool build = ! loaded.job.fetchOnly;
    // Order matters: the voice is asked about only after the install. Loads that only fetched
    // bytes are not counted.
    if (k.player.installLoaded (std::move (loaded)) && build && k.player.voiceBuilt (voice))
        ++k.installs;
}
} // namespace zephyramp::core
