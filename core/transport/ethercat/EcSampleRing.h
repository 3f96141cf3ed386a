#pragma once

// What the real-time cycle thread hands to another thread without a lock, so that it never
// waits for one: its samples (SampleRing: one thread puts, one takes, nothing allocated after
// construction; the cycle then never waits for the store's locks or file writes) and its
// latest log line (LatestLine: the other thread formats and logs it).

#include <atomic>
#include <cstdint>
#include <memory>

namespace ec {

struct RingSample
{
    static constexpr int kValues = 8;
    double time = 0.0;
    float temperature = 0.0f;
    int count = 0;               // values in the sample; those beyond kValues are 0
    float values[kValues] = {};
};

class SampleRing
{
public:
    // capacity: a power of two.
    explicit SampleRing(uint32_t capacity) : Items(new RingSample[capacity]), Mask(capacity - 1) {}

    // The putting thread: false when the ring is full (the sample is not taken).
    bool Put(const RingSample& sample)
    {
        const uint32_t head = Head.load(std::memory_order_relaxed);
        if (head - Tail.load(std::memory_order_acquire) > Mask)
            return false;
        Items[head & Mask] = sample;
        Head.store(head + 1, std::memory_order_release);
        return true;
    }

    // The taking thread: the oldest sample into *sample; false when the ring is empty.
    bool Take(RingSample* sample)
    {
        const uint32_t tail = Tail.load(std::memory_order_relaxed);
        if (tail == Head.load(std::memory_order_acquire))
            return false;
        *sample = Items[tail & Mask];
        Tail.store(tail + 1, std::memory_order_release);
        return true;
    }

private:
    std::unique_ptr<RingSample[]> Items;
    const uint32_t Mask;
    std::atomic<uint32_t> Head{0};
    std::atomic<uint32_t> Tail{0};
};

// The newest of a series of lines of numbers: one thread writes, another takes each line once,
// whole. A sequence lock: odd while a line is written; the reader keeps what it read only when
// the sequence was even and the same before and after. A line overwritten before it was taken
// is not taken.
class LatestLine
{
public:
    static constexpr int kFields = 16;

    void Write(const int64_t* fields, int count)
    {
        const uint32_t sequence = Sequence.load(std::memory_order_relaxed);
        Sequence.store(sequence + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        for (int i = 0; i < kFields; ++i)
            Fields[i].store(i < count ? fields[i] : 0, std::memory_order_relaxed);
        Sequence.store(sequence + 2, std::memory_order_release);
    }

    // The line into fields (kFields), when a new one was written since the last take.
    bool TakeNew(int64_t* fields)
    {
        const uint32_t before = Sequence.load(std::memory_order_acquire);
        if ((before & 1) || before == Taken)
            return false;
        for (int i = 0; i < kFields; ++i)
            fields[i] = Fields[i].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (Sequence.load(std::memory_order_relaxed) != before)
            return false;  // written meanwhile: the next look takes the newer line
        Taken = before;
        return true;
    }

private:
    std::atomic<uint32_t> Sequence{0};
    std::atomic<int64_t> Fields[kFields]{};
    uint32_t Taken = 0;  // the reader's
};

}  // namespace ec
