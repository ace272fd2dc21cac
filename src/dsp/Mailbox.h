#pragma once

// A request from the audio thread to the message thread and the answers that come back: the audio
// side asks for work it may not do itself (load this model into that slot), the message side runs
// the work through its job pools and answers; the audio side picks the answer up at its next block.
//
// Threads:
//   post, take            - the audio thread; never wait, never allocate.
//   pending, clear,
//   answer, withdraw      - the message thread.
//
// One request at a time: post fills only an empty slot and returns false when one is still posted
// (the audio side asks again later); the request stays posted until the message side clears it, so
// the audio side can ask for nothing new while work for it runs. A clear that meets a post still being
// written withdraws it (that post returns false).
//
// Each answer kind in Results... has its own slot (types must differ), so the audio side takes them
// apart and in its own order. An answer is handed over whole: the audio side never sees fields of two
// answers mixed; an answer given twice before it was taken is taken once, in its newer form; withdraw
// forgets answers not yet taken (a take racing with it returns false). Requests and answers are small
// plain records.

#include "dsp/LatestValue.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <tuple>
#include <type_traits>

namespace zephyramp::dsp
{
template <typename Request, typename... Results>
class Mailbox
{
    static_assert (std::is_trivially_copyable_v<Request>, "a request is copied whole");

public:
    Mailbox() = default;
    Mailbox (const Mailbox&) = delete;
    Mailbox& operator= (const Mailbox&) = delete;

    //==========================================================================
    // Audio thread.

    /** Posts a request into the empty slot; false (nothing posted) while one is still there. */
    bool post (const Request& r) noexcept
    {
        std::uint32_t expected = empty;
        if (! slot.compare_exchange_strong (expected, writing, std::memory_order_acquire, std::memory_order_relaxed))
            return false;
        request = r;
        expected = writing;
        return slot.compare_exchange_strong (expected, posted, std::memory_order_release, std::memory_order_relaxed);
    }

    /** Takes the answer of this kind when one came since the last take; out stays as it was otherwise. */
    template <typename Result>
    bool take (Result& out) noexcept
    {
        return std::get<LatestValue<Result>> (answers).take (out);
    }

    //==========================================================================
    // Message thread.

    /** The request posted and not yet cleared. */
    std::optional<Request> pending() const noexcept
    {
        if (slot.load (std::memory_order_acquire) != posted)
            return std::nullopt;
        return request;
    }

    /** Empties the request slot (the work is done or dropped); the audio side may post again. */
    void clear() noexcept { slot.store (empty, std::memory_order_release); }

    /** Hands an answer to the audio side; it replaces an answer of the same kind not yet taken. */
    template <typename Result>
    void answer (const Result& a) noexcept
    {
        std::get<LatestValue<Result>> (answers).write (a);
    }

    /** Forgets every answer not yet taken. */
    void withdraw() noexcept
    {
        std::apply ([] (auto&... box) { (box.clear(), ...); }, answers);
    }

private:
    static constexpr std::uint32_t empty = 0, writing = 1, posted = 2;

    std::atomic<std::uint32_t> slot { empty };
    Request request {};
    std::tuple<LatestValue<Results>...> answers;
};
} // namespace zephyramp::dsp
