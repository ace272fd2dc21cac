#pragma once

// The audio side of the captured block's decks: the deck the message side selected is heard; when
// it changes, the deck heard so far keeps playing while the new one runs on a copy of the input
// until its captures are warm and its filters have settled, and then the two cross-fade over
// crossfadeSeconds. Decks nobody hears idle (their counters move on, their models go cold). The
// decks of a chunk share one budget of model work (RigAudio::workFor): the heard deck spends
// first, and while another takes over it runs only what it plays (it primes nothing new and keeps
// no neighbour warm, unless it is still fading in itself); the incoming deck primes with what is
// left, never less than RigAudio::primeFloorFor.
//
// Threads: setTarget from the message thread; prepare with audio stopped; process on the audio
// thread (no lock, no allocation, no waiting); the readers from any thread.

#include "dsp/ChainSpec.h"
#include "rig/RigAudio.h"

#include <array>
#include <atomic>
#include <vector>

namespace zephyramp::core
{
class DeckMix
{
public:
    static constexpr int maxDecks = 4;
    static constexpr double crossfadeSeconds = 0.02;
    using Decks = std::array<brightloom::rigplayer::RigAudio*, maxDecks>;

    explicit DeckMix (Decks decks) : decks (decks) {}
    DeckMix (const DeckMix&) = delete;
    DeckMix& operator= (const DeckMix&) = delete;

    /** Message thread: the deck to hear (-1: none new; the one heard keeps playing). */
    void setTarget (int deck) noexcept { target.store (deck, std::memory_order_release); }
    int targetDeck() const noexcept { return target.load (std::memory_order_relaxed); }
    /** Any thread: the deck heard after the last block, and the one warming to take over (-1 none). */
    int heardDeck() const noexcept { return heardNow.load (std::memory_order_relaxed); }
    int incomingDeck() const noexcept { return incomingNow.load (std::memory_order_relaxed); }

    /** Audio stopped: sizes the copy for the largest block and starts on the target deck. */
    void prepare (const dsp::ChainSpec& spec);

    /** Audio thread: plays the decks in place on 1 or 2 channels; null channels or no samples only
        move the decks' counters on. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

private:
    Decks decks;
    std::atomic<int> target { -1 };
    std::atomic<int> heardNow { -1 }, incomingNow { -1 };
    int heard = -1, incoming = -1;
    bool crossing = false;
    double x = 0.0, step = 1.0;
    int block = 1;
    std::vector<float> copy[2];
};
} // namespace zephyramp::core
