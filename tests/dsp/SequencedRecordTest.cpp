#include "dsp/SequencedRecord.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using zephyramp::dsp::SequencedRecord;

// Sixteen words, each derived from the write's number, so a record mixing two writes shows.
struct Record
{
    std::int64_t n = 0;
    double half = 0.0;
    std::int32_t negated = 0, tripled = 0;
    std::int64_t multiples[13] {};

    static Record of (std::int64_t k)
    {
        Record r { k, 0.5 * static_cast<double> (k), static_cast<std::int32_t> (-k), static_cast<std::int32_t> (3 * k) };
        for (int i = 0; i < 13; ++i)
            r.multiples[i] = k * (i + 2);
        return r;
    }
    bool whole() const { return *this == of (n); }
    bool operator== (const Record&) const = default;
};

TEST (SequencedRecord, ReadsTheInitialAndTheLastWrittenRecord)
{
    SequencedRecord<Record> record (Record::of (5));
    Record out;
    ASSERT_TRUE (record.tryRead (out));
    EXPECT_EQ (out, Record::of (5));

    record.write (Record::of (6));
    record.write (Record::of (7));
    ASSERT_TRUE (record.tryRead (out));
    EXPECT_EQ (out, Record::of (7));
}

// The reader never waits: it either gets one whole record, newer than or equal to the last one it
// got, or fails and keeps the record it had.
TEST (SequencedRecordConcurrency, TheReaderSeesOnlyWholeRecordsInOrder)
{
    SequencedRecord<Record> record;
    std::atomic<bool> done { false };
    std::int64_t written = 0;
    std::thread writer ([&] {
        while (! done.load (std::memory_order_relaxed))
            record.write (Record::of (++written));
    });

    Record held;
    int reads = 0, torn = 0, backwards = 0, failedAndChanged = 0;
    for (int attempt = 0; attempt < 400000; ++attempt)
    {
        const Record before = held;
        if (record.tryRead (held))
        {
            ++reads;
            torn += held.whole() ? 0 : 1;
            backwards += held.n < before.n ? 1 : 0;
        }
        else
        {
            failedAndChanged += held == before ? 0 : 1;
        }
    }
    done.store (true);
    writer.join();

    EXPECT_EQ (torn, 0);
    EXPECT_EQ (backwards, 0);
    EXPECT_EQ (failedAndChanged, 0);
    EXPECT_GT (reads, 0);
    ASSERT_TRUE (record.tryRead (held));
    EXPECT_EQ (held, Record::of (written));
}
} // namespace
