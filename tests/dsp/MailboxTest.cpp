#include "dsp/Mailbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using zephyramp::dsp::Mailbox;

struct Load
{
    std::uint64_t id = 0, check = 0;
    static Load of (std::uint64_t k) { return { k, ~k }; }
    bool whole() const { return check == ~id; }
};
struct Failed
{
    std::uint64_t id = 0;
};
struct Switched
{
    std::uint64_t id = 0;
    double warm = 0.0;
    std::int32_t delay = 0;
    static Switched of (std::uint64_t k) { return { k, 0.25 * static_cast<double> (k), -static_cast<std::int32_t> (k) }; }
    bool whole() const { return warm == 0.25 * static_cast<double> (id) && delay == -static_cast<std::int32_t> (id); }
};
using LoadBox = Mailbox<Load, Failed, Switched>;

TEST (Mailbox, OneRequestAtATimeAndAnswersTakenApart)
{
    LoadBox box;
    EXPECT_FALSE (box.pending().has_value());
    EXPECT_TRUE (box.post (Load::of (1)));
    EXPECT_FALSE (box.post (Load::of (2))) << "a second request while the first waits";
    ASSERT_TRUE (box.pending().has_value());
    EXPECT_EQ (box.pending()->id, 1u);
    box.clear();
    EXPECT_FALSE (box.pending().has_value());
    EXPECT_TRUE (box.post (Load::of (2)));
    EXPECT_EQ (box.pending()->id, 2u);

    // Each kind has its own slot; a kind answered twice before the take is taken once, newest.
    box.answer (Failed { 3 });
    box.answer (Switched::of (4));
    box.answer (Switched::of (5));
    Switched s;
    Failed f;
    ASSERT_TRUE (box.take (s));
    EXPECT_EQ (s.id, 5u);
    EXPECT_FALSE (box.take (s));
    EXPECT_EQ (s.id, 5u) << "a failed take leaves the record as it was";
    ASSERT_TRUE (box.take (f));
    EXPECT_EQ (f.id, 3u);

    box.answer (Failed { 6 });
    box.answer (Switched::of (7));
    box.withdraw();
    EXPECT_FALSE (box.take (f));
    EXPECT_FALSE (box.take (s));
    EXPECT_EQ (box.pending()->id, 2u) << "withdrawing answers leaves the request";
}

// The audio side posts numbered requests as fast as the slot frees; the message side sees every one
// of them once, whole and in order, and answers each with one of two kinds. The audio side takes only
// whole answers, each kind in increasing order, and the last answer of each kind arrives.
TEST (MailboxConcurrency, EveryRequestIsSeenOnceAndEveryAnswerArrivesWhole)
{
    LoadBox box;
    constexpr std::uint64_t requests = 20000;
    std::atomic<bool> done { false };
    std::uint64_t lastTaken[2] {};
    int tornAnswers = 0, answersBackwards = 0;
    auto takeAnswers = [&] {
        Failed f;
        if (box.take (f))
        {
            answersBackwards += f.id <= lastTaken[0] ? 1 : 0;
            lastTaken[0] = f.id;
        }
        Switched s;
        if (box.take (s))
        {
            tornAnswers += s.whole() ? 0 : 1;
            answersBackwards += s.id <= lastTaken[1] ? 1 : 0;
            lastTaken[1] = s.id;
        }
    };
    std::thread audio ([&] {
        std::uint64_t next = 1;
        while (! done.load())
        {
            takeAnswers();
            if (next <= requests && box.post (Load::of (next)))
                ++next;
        }
    });

    std::uint64_t seen = 0, lastAnswered[2] {};
    int tornRequests = 0, skipped = 0;
    while (seen < requests)
    {
        const auto r = box.pending();
        if (! r)
        {
            std::this_thread::yield();
            continue;
        }
        tornRequests += r->whole() ? 0 : 1;
        skipped += r->id == seen + 1 ? 0 : 1;
        seen = r->id;
        if (seen % 3 == 0)
            box.answer (Failed { seen });
        else
            box.answer (Switched::of (seen));
        lastAnswered[seen % 3 == 0 ? 0 : 1] = seen;
        box.clear();
    }
    done.store (true);
    audio.join();
    takeAnswers(); // the audio side's next block

    EXPECT_EQ (tornRequests, 0);
    EXPECT_EQ (skipped, 0);
    EXPECT_EQ (tornAnswers, 0);
    EXPECT_EQ (answersBackwards, 0);
    EXPECT_EQ (lastTaken[0], lastAnswered[0]);
    EXPECT_EQ (lastTaken[1], lastAnswered[1]);
}
} // namespace
