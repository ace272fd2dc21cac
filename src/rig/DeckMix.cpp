/*
 * Plays one deck and moves to another by a cross-fade. setTarget only stores an index; process
 * reads it once per block, wakes the new deck, runs both decks chunk by chunk and starts the fade
 * once the new one has settled. The working state belongs to the audio thread, and two atomics
 * publish it for other threads. prepare must come first, because it sizes the copy and sets the
 * fade step.
 */
#include "rig/DeckMix.h"

#include <algorithm>

namespace zephyramp::core
{
void DeckMix::prepare (const dsp::ChainSpec& spec)
{
    block = std::max (1, spec.maxBlock);
    // At 48000 Hz the fade takes 960 samples, so each adds 1/960. The outer limit keeps the step
    // at 1 or less.
    step = 1.0 / std::max (1.0, crossfadeSeconds * (spec.sampleRate > 0.0 ? spec.sampleRate : 48000.0));
    for (auto& c : copy)
        c.assign (static_cast<size_t> (block), 0.0f);
    const int t = target.load (std::memory_order_acquire);
    heard = t >= 0 && t < maxDecks ? t : -1;
    incoming = -1;
    crossing = false;
    x = 0.0;
    heardNow.store (heard);
    incomingNow.store (incoming);
}

void DeckMix::process (float* const* ch, int numChannels, int numSamples) noexcept
{
    if (ch == nullptr || numChannels <= 0 || numSamples <= 0)
    {
        for (auto* d : decks)
            d->process (nullptr, 0, 0);
        return;
    }

    int t = target.load (std::memory_order_acquire);
    if (t < 0 || t >= maxDecks)
        t = -1;
    // Going back to the heard deck, or to none, drops the takeover. x may stay as it is because
    // the next takeover clears it.
    if (t == heard || t < 0)
    {
        incoming = -1;
        crossing = false;
    }
    else if (t != incoming)
    {
        incoming = t;
        crossing = false;
        x = 0.0;
        decks[static_cast<size_t> (t)]->resume();
    }
    if (heard < 0 && incoming >= 0)
    {
        // Nothing to hand over from: the deck fades in by itself.
        heard = incoming;
        incoming = -1;
    }
    for (int d = 0; d < maxDecks; ++d)
        if (d != heard && d != incoming)
            decks[static_cast<size_t> (d)]->idle();

    const int chans = std::min (numChannels, 2);
    // A host block larger than the prepared one is cut up to fit the copy: 1200 samples with a
    // block of 512 run as 512, 512 and 176.
    for (int offset = 0; offset < numSamples;)
    {
        const int n = std::min (block, numSamples - offset);
        float* here[2] {};
        float* next[2] {};
        for (int c = 0; c < chans; ++c)
        {
            here[c] = ch[c] + offset;
            next[c] = copy[c].data();
            // The input must be saved before the heard deck overwrites it in place.
            if (incoming >= 0)
                std::copy (here[c], here[c] + n, next[c]);
        }
        // One budget of model work for the chunk. The heard deck spends first; while another
        // takes over it runs only what it plays (it primes nothing new and keeps no neighbours warm
        // unless it is itself still fading in), and the incoming one primes with what is left.
        const auto chunk = static_cast<std::int64_t> (n);
        std::int64_t work = brightloom::rigplayer::RigAudio::workFor (chunk);
        const std::int64_t floor = brightloom::rigplayer::RigAudio::primeFloorFor (chunk);
        if (heard >= 0)
        {
            auto* deck = decks[static_cast<size_t> (heard)];
            const auto ran = deck->ranSamples();
            if (incoming >= 0)
                deck->setWorkBudget (0, deck->settled() ? 0 : floor);
            else
                deck->setWorkBudget (work, floor);
            deck->process (here, chans, n);
            // The change in the deck's counter is the work it really did, which may exceed its
            // budget; hence the clamp at zero below.
            work -= static_cast<std::int64_t> (deck->ranSamples() - ran);
        }
        else
            for (int c = 0; c < chans; ++c)
                std::fill (here[c], here[c] + n, 0.0f);

        if (incoming >= 0)
        {
            auto* deck = decks[static_cast<size_t> (incoming)];
            deck->setWorkBudget (std::max<std::int64_t> (0, work), floor);
            deck->process (next, chans, n);
            // Once begun, the fade runs on even if the deck stops reporting settled.
            if (! crossing && deck->settled())
                crossing = true;
            if (crossing)
            {
                double xs = x;
                for (int k = 0; k < n; ++k)
                {
                    xs = std::min (1.0, xs + step);
                    const auto w = static_cast<float> (xs);
                    for (int c = 0; c < chans; ++c)
                        here[c][k] += w * (next[c][k] - here[c][k]);
                }
                x = xs;
                // At x = 1 the output is already the new deck alone, so swapping the roles is not
                // heard.
                if (x >= 1.0)
                {
                    heard = incoming;
                    incoming = -1;
                    crossing = false;
                    x = 0.0;
                }
            }
        }
        offset += n;
    }
    heardNow.store (heard, std::memory_order_relaxed);
    incomingNow.store (incoming, std::memory_order_relaxed);
}
} // namespace zephyramp::core
