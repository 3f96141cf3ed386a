#include "SensorRecords.h"

#include <algorithm>
#include <cstring>
#include <new>

// ---------------------------------------------------------------------------------------
// SampleValues

SampleValues::SampleValues(std::initializer_list<float> values)
{
    assign(values.begin(), int(values.size()));
}

SampleValues::SampleValues(const QList<float>& values)
{
    reserve(values.size());
    float* out = data();
    for (int i = 0; i < values.size(); ++i)
        out[i] = values.at(i);
    Size = values.size();
}

SampleValues::SampleValues(SampleValues&& other) noexcept
{
    if (other.Heap) {
        Heap = other.Heap;
        Capacity = other.Capacity;
        other.Heap = nullptr;
        other.Capacity = kInline;
    } else {
        std::memcpy(Inline, other.Inline, sizeof Inline);
    }
    Size = other.Size;
    other.Size = 0;
}

SampleValues& SampleValues::operator=(const SampleValues& other)
{
    if (this != &other)
        assign(other.data(), other.Size);
    return *this;
}

SampleValues& SampleValues::operator=(SampleValues&& other) noexcept
{
    if (this == &other)
        return *this;
    if (other.Heap) {
        delete[] Heap;
        Heap = other.Heap;
        Capacity = other.Capacity;
        other.Heap = nullptr;
        other.Capacity = kInline;
        Size = other.Size;
    } else {
        assign(other.Inline, other.Size);
    }
    other.Size = 0;
    return *this;
}

void SampleValues::assign(const float* values, int n)
{
    n = std::max(0, n);
    if (n > Capacity)
        Grow(n);
    if (n > 0)
        std::memmove(data(), values, size_t(n) * sizeof(float));
    Size = n;
}

void SampleValues::Grow(int capacity)
{
    auto* heap = new float[size_t(capacity)];
    std::memcpy(heap, data(), size_t(Size) * sizeof(float));
    delete[] Heap;
    Heap = heap;
    Capacity = capacity;
}

QList<float> SampleValues::toList() const
{
    QList<float> list;
    list.reserve(Size);
    for (int i = 0; i < Size; ++i)
        list.append(data()[i]);
    return list;
}

bool SampleValues::operator==(const SampleValues& other) const
{
    return Size == other.Size && std::equal(begin(), end(), other.begin());
}

bool SampleValues::operator==(const QList<float>& other) const
{
    return Size == other.size() && std::equal(begin(), end(), other.begin());
}

// ---------------------------------------------------------------------------------------
// SensorLineData

namespace {

// Free sample nodes of one thread. Trivially destructible, so a node freed while the thread
// ends (after the guard below ran) still finds it; the guard then returns nodes to the heap.
struct NodePool
{
    struct Node
    {
        Node* next;
    };
    Node* head;
    int count;
    bool closed;
};

// Enough for the largest block's samples (about 420) many times over; beyond it nodes go back
// to the heap, so a thread that only frees never hoards.
constexpr int kPoolLimit = 4096;

// The library is loaded with the program, never opened later, so its thread-local values can
// sit in the threads' static blocks, reached without a call.
#if defined(__GNUC__) && !defined(_WIN32)
#define TORVANE_FAST_TLS __attribute__((tls_model("initial-exec")))
#else
#define TORVANE_FAST_TLS
#endif

thread_local NodePool pool TORVANE_FAST_TLS = {nullptr, 0, false};

struct NodePoolGuard
{
    ~NodePoolGuard()
    {
        pool.closed = true;
        while (pool.head) {
            NodePool::Node* node = pool.head;
            pool.head = node->next;
            ::operator delete(node);
        }
        pool.count = 0;
    }
};

thread_local NodePoolGuard poolGuard;

} // namespace

void* SensorLineData::operator new(size_t size)
{
    if (size == sizeof(SensorLineData) && pool.head) {
        NodePool::Node* node = pool.head;
        pool.head = node->next;
        --pool.count;
        return node;
    }
    return ::operator new(size);
}

void SensorLineData::operator delete(void* p, size_t size)
{
    if (!p)
        return;
    if (size != sizeof(SensorLineData) || pool.closed || pool.count >= kPoolLimit) {
        ::operator delete(p);
        return;
    }
    if (pool.count == 0)
        (void)&poolGuard;  // set up with the thread's first kept node, to free them at its end
    auto* node = static_cast<NodePool::Node*>(p);
    node->next = pool.head;
    pool.head = node;
    ++pool.count;
}

QString SensorLineData::ToString() const
{
    QString text = QString::number(time, 'f', 3);
    for (float v : values) {
        text += QLatin1Char(',');
        text += QString::number(double(v), 'f', 5);
    }
    text += QLatin1Char(',');
    text += QString::number(double(temperature), 'f', 5);
    text += QLatin1Char(',');
    return text;
}
