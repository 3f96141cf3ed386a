/*
 * Decides which adapters and which clock the CAN links get, and supplies the receive queues an
 * adapter can use. InstallCanBackend stores a factory and a clock; OpenCanAdapter and CanLinkClock
 * use them, or fall back to SocketCAN and the steady clock. The failure text is kept per thread,
 * so it must be read in the thread whose call failed.
 */
#include "CanBackend.h"

#include "SocketCanAdapter.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <atomic>

namespace {

class SteadyCanClock : public CanClock
{
public:
    std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
    void Sleep(int ms) override
    {
        if (ms > 0)
            QThread::msleep(static_cast<unsigned long>(ms));
    }
};

struct BackendSlot
{
    QMutex lock;
    CanAdapterFactory factory;
};

BackendSlot& Slot()
{
    static BackendSlot slot;
    return slot;
}

SteadyCanClock& SteadyClock()
{
    static SteadyCanClock clock;
    return clock;
}

std::atomic<CanClock*> InstalledClock{nullptr};

thread_local QString LastFailure;

}  // namespace

CanClock::~CanClock() = default;

CanClock& CanLinkClock()
{
    CanClock* clock = InstalledClock.load(std::memory_order_acquire);
    return clock ? *clock : static_cast<CanClock&>(SteadyClock());
}

CanAdapter::~CanAdapter() = default;

// This and the next three defaults report success, so an adapter without such a setting does not
// make the caller's setup fail.
bool CanAdapter::SetValue(const QString&, const QString&)
{
    return true;
}

bool CanAdapter::SetTermination(int, bool)
{
    return true;
}

bool CanAdapter::ClearFilter(int)
{
    return true;
}

bool CanAdapter::AckFilter(int)
{
    return true;
}

void InstallCanBackend(CanAdapterFactory factory, CanClock* clock)
{
    BackendSlot& slot = Slot();
    QMutexLocker locker(&slot.lock);
    slot.factory = std::move(factory);
    // Only the pointer is kept, so the clock must outlive its installation. The release store
    // pairs with the acquire load in CanLinkClock, which takes no lock.
    InstalledClock.store(clock, std::memory_order_release);
}

std::unique_ptr<CanAdapter> OpenCanAdapter(int deviceType, int deviceIndex)
{
    CanAdapterFactory factory;
    {
        BackendSlot& slot = Slot();
        QMutexLocker locker(&slot.lock);
        // Copied so that the factory runs outside the lock: a slow opening blocks nobody, and a
        // factory that installs a back-end does not deadlock.
        factory = slot.factory;
    }
    if (factory)
        return factory(deviceType, deviceIndex);
    return OpenSocketCanAdapter(deviceType, deviceIndex);
}

QString CanLastFailure()
{
    return LastFailure;
}

void SetCanLastFailure(const QString& reason)
{
    LastFailure = reason;
}

// At least 1, because with 0 Push would pop from an empty queue.
CanRxQueues::CanRxQueues(int capacity) : Capacity(std::max(1, capacity)) {}

void CanRxQueues::Push(const CanBusFrame& frame)
{
    std::deque<CanBusFrame>& queue = Queue(frame.Kind());
    // Each kind has the full capacity to itself, but both add to one drop count, which Clear
    // leaves as it is.
    if (static_cast<int>(queue.size()) >= Capacity) {
        queue.pop_front();
        ++DroppedFrames;
    }
    queue.push_back(frame);
}

int CanRxQueues::Take(CanFrameKind kind, CanBusFrame* out, int max)
{
    std::deque<CanBusFrame>& queue = Queue(kind);
    const int n = std::min<int>(max, static_cast<int>(queue.size()));
    if (n <= 0 || !out)
        return 0;
    std::copy(queue.begin(), queue.begin() + n, out);
    queue.erase(queue.begin(), queue.begin() + n);
    return n;
}

int CanRxQueues::Count(CanFrameKind kind) const
{
    return static_cast<int>(kind == CanFrameKind::Fd ? Fd.size() : Classic.size());
}

void CanRxQueues::Clear()
{
    Classic.clear();
    Fd.clear();
}
