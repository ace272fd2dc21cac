#pragma once

// A small plain record written by one thread and read whole by another (a sequence lock).
//
// Threads:
//   write    - the one writer thread (writes from several threads must be serialised); never waits.
//   tryRead  - any reader thread; never waits, allocates nothing (audio and render threads may read).
//
// The sequence is odd while a write runs. A read that overlaps a write (the sequence was odd, or moved
// while the record was copied) fails and leaves the caller's record as it was, so a reader keeps its
// last whole record and looks again next time; it never sees fields of two writes mixed. The payload
// lives in atomic 64-bit words, so a read that overlaps a write loads only whole words and then
// discards them, and a thread sanitizer sees no race on the payload. The words are stored with release
// and loaded with acquire instead of standalone fences (which the thread sanitizer cannot follow): a
// read that loads any word of a later write also sees that write's odd sequence and fails. On x86
// these are plain moves.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace zephyramp::dsp
{
template <typename T>
class SequencedRecord
{
    static_assert (std::is_trivially_copyable_v<T>, "records are copied as raw words");
    static_assert (std::is_default_constructible_v<T>, "a read builds the record it copies into");

public:
    SequencedRecord() noexcept { storeWords (T {}); }
    explicit SequencedRecord (const T& initial) noexcept { storeWords (initial); }
    SequencedRecord (const SequencedRecord&) = delete;
    SequencedRecord& operator= (const SequencedRecord&) = delete;

    /** Writer thread. */
    void write (const T& value) noexcept
    {
        const std::uint32_t s = sequence.load (std::memory_order_relaxed);
        sequence.store (s + 1, std::memory_order_relaxed); // odd: writing
        storeWords (value);
        sequence.store (s + 2, std::memory_order_release);
    }

    /** Reader thread: copies the record into out and returns true, or returns false and leaves out
        untouched when a write overlapped the read. */
    bool tryRead (T& out) const noexcept
    {
        const std::uint32_t s = sequence.load (std::memory_order_acquire);
        if ((s & 1u) != 0)
            return false;
        std::uint64_t raw[wordCount];
        for (std::size_t i = 0; i < wordCount; ++i)
            raw[i] = words[i].load (std::memory_order_acquire);
        if (sequence.load (std::memory_order_relaxed) != s)
            return false;
        std::memcpy (&out, raw, sizeof (T));
        return true;
    }

private:
    static constexpr std::size_t wordCount = (sizeof (T) + sizeof (std::uint64_t) - 1) / sizeof (std::uint64_t);

    void storeWords (const T& value) noexcept
    {
        std::uint64_t raw[wordCount] {};
        std::memcpy (raw, &value, sizeof (T));
        for (std::size_t i = 0; i < wordCount; ++i)
            words[i].store (raw[i], std::memory_order_release);
    }

    std::atomic<std::uint32_t> sequence { 0 };
    std::atomic<std::uint64_t> words[wordCount];
};
} // namespace zephyramp::dsp
