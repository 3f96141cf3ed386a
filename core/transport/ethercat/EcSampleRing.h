#pragma once

// Samples from the real-time cycle thread to the thread that hands them to the store, without
// a lock: one thread puts, one thread takes, and nothing is allocated after construction. The
// cycle thread then never waits for the store's locks (charts, recording) or its file writes.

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

}  // namespace ec
