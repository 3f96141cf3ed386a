/*
 * Simulates a CAN bus in virtual time, with adapters handed to the program through an installed
 * factory and simulated nodes as the other stations. A frame from either side goes through
 * DeliverLocked, which logs it and puts it in the queues of the listening adapters; frames from
 * adapters also reach the nodes, whose answers are collected by PumpLocked. Time moves in
 * AdvanceLocked, when Sleep or Receive waits, and jumps from one node event to the next. One mutex
 * guards the bus, and methods ending in Locked expect it to be held. PaceTo takes it itself, so it
 * is called after the lock is released.
 */
#include "SimulatedCanBus.h"

#include <QThread>

#include <algorithm>

#include <time.h>

namespace {

constexpr int kLogLimit = 200000;
// Virtual time begins well past zero so that no time point of the links is the clock's epoch.
constexpr int64_t kStartUs = 1000000000;

// A thin handle that passes each call to the bus under its adapter index. It holds a bare pointer,
// so the bus must outlive it.
class SimulatedCanAdapter : public CanAdapter
{
public:
    SimulatedCanAdapter(SimulatedCanBus* bus, int index) : Bus(bus), Index(index) {}
    // Marks the index as closed, which lets it be opened again.
    ~SimulatedCanAdapter() override { Bus->Close(Index); }

    QString Name() const override { return QStringLiteral("simulated adapter %1").arg(Index); }
    bool InitChannel(int channel, const CanChannelSettings& settings) override
    {
        return Bus->InitChannel(Index, channel, settings);
    }
    bool SetValue(const QString& path, const QString& value) override
    {
        // Settings of this kind are only written to the call log, where tests can check them, and
        // are reported as accepted; they do not change how frames travel.
        Bus->Call(Index, QStringLiteral("value %1=%2").arg(path, value));
        return true;
    }
    bool SetBitRate(int channel, CanBitPhase phase, uint32_t bitsPerSecond) override
    {
        // Logged as, for example, "abit 500000 ch0", with "dbit" for the data phase.
        Bus->Call(Index, QStringLiteral("%1 %2 ch%3")
                             .arg(phase == CanBitPhase::Data ? QStringLiteral("dbit") : QStringLiteral("abit"))
                             .arg(bitsPerSecond)
                             .arg(channel));
        return true;
    }
    bool SetTermination(int channel, bool on) override
    {
        Bus->Call(Index, QStringLiteral("termination %1 ch%2").arg(on ? 1 : 0).arg(channel));
        return true;
    }
    bool ClearFilter(int channel) override
    {
        Bus->Call(Index, QStringLiteral("clear filter ch%1").arg(channel));
        return true;
    }
    bool AckFilter(int channel) override
    {
        Bus->Call(Index, QStringLiteral("ack filter ch%1").arg(channel));
        return true;
    }
    bool Start(int channel) override { return Bus->Start(Index, channel); }
    bool Reset(int channel) override { return Bus->Reset(Index, channel); }
    int Transmit(int channel, const CanBusFrame* frames, int count) override
    {
        return Bus->Transmit(Index, channel, frames, count);
    }
    int Receive(int channel, CanFrameKind kind, CanBusFrame* out, int max, int waitMs) override
    {
        return Bus->Receive(Index, channel, kind, out, max, waitMs);
    }
    int PendingFrames(int channel, CanFrameKind kind) override { return Bus->Pending(Index, channel, kind); }
    void ClearReceived() override { Bus->ClearReceived(Index); }

private:
    SimulatedCanBus* Bus;
    int Index;
};

int64_t ThreadCpuNs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

// Adds the calling thread's CPU time between its construction and destruction to the bus.
class BusCpuMeter
{
public:
    explicit BusCpuMeter(SimulatedCanBus* bus) : Bus(bus), Start(ThreadCpuNs()) {}
    // The meter is declared ahead of the lock in each method that uses it, so this runs after the
    // mutex is released; the sum therefore has to be added atomically.
    ~BusCpuMeter() { Bus->CpuNs.fetch_add(ThreadCpuNs() - Start); }

private:
    SimulatedCanBus* Bus;
    int64_t Start;
};

SimulatedCanNode::~SimulatedCanNode() = default;

SimulatedCanBus::SimulatedCanBus() : NowUs_(kStartUs) {}

SimulatedCanBus::~SimulatedCanBus()
{
    // The installed factory captures this bus, so it is replaced by an empty one before the bus
    // goes away.
    if (Installed)
        InstallCanBackend(CanAdapterFactory(), nullptr);
}

void SimulatedCanBus::Install()
{
    Installed = true;
    InstallCanBackend([this](int type, int index) { return Open(type, index); }, this);
}

void SimulatedCanBus::AddAdapter(int index)
{
    std::lock_guard<std::mutex> lock(Mutex);
    // Indexing creates the entry with default values; an adapter that exists already keeps its
    // state.
    Adapters[index];
}

void SimulatedCanBus::SetAdapterFaults(int index, const SimAdapterFaults& faults)
{
    std::lock_guard<std::mutex> lock(Mutex);
    // Also creates the adapter if it is new, so setting faults is enough to make an index open.
    Adapters[index].faults = faults;
}

void SimulatedCanBus::Attach(SimulatedCanNode* node)
{
    std::lock_guard<std::mutex> lock(Mutex);
    // The bus does not own the node. It has to be detached before it is destroyed, because the
    // next pump would call it.
    Nodes.push_back(node);
}

void SimulatedCanBus::Detach(SimulatedCanNode* node)
{
    std::lock_guard<std::mutex> lock(Mutex);
    // Pumping happens under the same mutex, so once this returns the bus no longer calls the node.
    // A node that was never attached is ignored.
    Nodes.erase(std::remove(Nodes.begin(), Nodes.end(), node), Nodes.end());
}

void SimulatedCanBus::SetPace(double factor)
{
    std::lock_guard<std::mutex> lock(Mutex);
    // Virtual time per real time: with 2, one virtual second takes half a real one, and 0 or less
    // turns pacing off. Both origins are taken together so that time already passed does not
    // count.
    Pace = factor;
    PaceOrigin = std::chrono::steady_clock::now();
    PaceVirtualOrigin = NowUs_.load();
}

void SimulatedCanBus::SetRecording(bool on)
{
    std::lock_guard<std::mutex> lock(Mutex);
    Recording = on;
}

std::chrono::steady_clock::time_point SimulatedCanBus::Now()
{
    return std::chrono::steady_clock::time_point(std::chrono::microseconds(NowUs_.load()));
}

int64_t SimulatedCanBus::NowUs() const
{
    return NowUs_.load();
}

void SimulatedCanBus::Sleep(int ms)
{
    if (ms <= 0)
        return;
    int64_t target;
    {
        BusCpuMeter meter(this);
        std::lock_guard<std::mutex> lock(Mutex);
        // The target is fixed under the lock, so another thread cannot move the clock between
        // reading it and advancing.
        target = NowUs_.load() + int64_t(ms) * 1000;
        AdvanceLocked(target, nullptr, CanFrameKind::Classic);
    }
    // Outside the lock and the meter: PaceTo locks the mutex itself, and its real sleep must not
    // hold up other threads.
    PaceTo(target);
}

void SimulatedCanBus::PaceTo(int64_t virtualUs)
{
    double pace;
    std::chrono::steady_clock::time_point origin;
    int64_t virtualOrigin;
    {
        // The values are copied so that the mutex is free during the sleep.
        std::lock_guard<std::mutex> lock(Mutex);
        pace = Pace;
        origin = PaceOrigin;
        virtualOrigin = PaceVirtualOrigin;
    }
    if (pace <= 0)
        return;
    // Measured from the origin, not from the previous call, so waits too short to sleep are not
    // lost. At pace 2, a point 10000 virtual microseconds past the origin is due after 5000 real
    // ones.
    const auto due = origin + std::chrono::microseconds(int64_t(double(virtualUs - virtualOrigin) / pace));
    const auto now = std::chrono::steady_clock::now();
    if (now - due > std::chrono::milliseconds(20)) {
        // The clock stood still (nobody waited on it): start again from here rather than let
        // the time it lagged run at full speed.
        std::lock_guard<std::mutex> lock(Mutex);
        PaceOrigin = now;
        PaceVirtualOrigin = virtualUs;
        return;
    }
    // Sleeps below a couple of milliseconds are left to accumulate.
    if (due - now > std::chrono::milliseconds(2))
        QThread::usleep(static_cast<unsigned long>(std::chrono::duration_cast<std::chrono::microseconds>(due - now).count()));
}

// Asks each node for the frames it has ready at the current time. Sender -1 marks them as coming
// from a node, so DeliverLocked does not pass them on to other nodes. The nodes run with the mutex
// held and must not call bus methods that lock it.
void SimulatedCanBus::PumpLocked()
{
    std::vector<CanBusFrame> out;
    for (SimulatedCanNode* node : Nodes) {
        out.clear();
        node->Pump(NowUs_.load(), out);
        for (const CanBusFrame& frame : out)
            DeliverLocked(frame, -1);
    }
}

// Moves the clock towards limitUs, pumping at each stop. With a watched adapter it returns as soon
// as a frame of that kind is queued, leaving the clock at that moment. Pumping comes before the
// limit check, so frames due exactly at the limit are delivered, and a limit of now still pumps
// once.
void SimulatedCanBus::AdvanceLocked(int64_t limitUs, const Adapter* watch, CanFrameKind kind)
{
    for (;;) {
        PumpLocked();
        if (watch && watch->rx.Count(kind) > 0)
            return;
        const int64_t now = NowUs_.load();
        if (now >= limitUs)
            return;
        int64_t next = limitUs;
        for (SimulatedCanNode* node : Nodes) {
            const int64_t at = node->NextEventUs(now);
            // A negative time means the node has nothing planned. The step is at least 1
            // microsecond, or a node whose event is already due would keep the loop at the same
            // time for ever: with now at 1000 and an event at 900 the clock goes to 1001.
            if (at >= 0)
                next = std::min(next, std::max(at, now + 1));
        }
        NowUs_.store(next);
    }
}

void SimulatedCanBus::Record(const CanBusFrame& frame, int sender)
{
    // A full log keeps its oldest frames and ignores new ones until ClearFrames.
    if (!Recording || Log.size() >= kLogLimit)
        return;
    BusFrameRecord record;
    record.timeUs = NowUs_.load();
    record.sender = sender;
    record.frame = frame;
    Log.append(record);
}

void SimulatedCanBus::DeliverLocked(const CanBusFrame& frame, int sender)
{
    Record(frame, sender);
    for (auto& entry : Adapters) {
        Adapter& adapter = entry.second;
        // The sender does not hear its own frame, and an adapter that is closed or not started
        // misses it for good.
        if (entry.first != sender && adapter.open && adapter.started)
            adapter.rx.Push(frame);
    }
    // Nodes only take the frame in here. Their answers come out at a later pump, so a delivery
    // never sets off another one inside itself.
    if (sender >= 0) {
        for (SimulatedCanNode* node : Nodes)
            node->OnFrame(frame, NowUs_.load());
    }
}

// Gives out one handle per index at a time; an unknown or already open index yields null and a
// failure text. The device type is logged but does not affect the choice.
std::unique_ptr<CanAdapter> SimulatedCanBus::Open(int deviceType, int deviceIndex)
{
    std::lock_guard<std::mutex> lock(Mutex);
    const auto it = Adapters.find(deviceIndex);
    if (it == Adapters.end()) {
        SetCanLastFailure(QStringLiteral("no simulated CAN adapter with index %1").arg(deviceIndex));
        return nullptr;
    }
    Adapter& adapter = it->second;
    if (adapter.open) {
        SetCanLastFailure(QStringLiteral("simulated CAN adapter %1 is already open").arg(deviceIndex));
        return nullptr;
    }
    adapter.open = true;
    adapter.initialised = false;
    adapter.started = false;
    // Counted per opening, so refuseTransmitAfter starts afresh here. The call log, faults and
    // last settings carry over from earlier openings.
    adapter.transmitted = 0;
    adapter.rx.Clear();
    adapter.calls << QStringLiteral("open type %1").arg(deviceType);
    return std::make_unique<SimulatedCanAdapter>(this, deviceIndex);
}

void SimulatedCanBus::Call(int index, const QString& call)
{
    std::lock_guard<std::mutex> lock(Mutex);
    Adapters[index].calls << call;
}

// Each simulated adapter has channel 0 only. Another number is logged and sets the failure text,
// and the caller then returns its own failure value.
bool SimulatedCanBus::ChannelOk(Adapter& adapter, int index, int channel)
{
    if (channel == 0)
        return true;
    SetCanLastFailure(QStringLiteral("simulated CAN adapter %1 has no channel %2").arg(index).arg(channel));
    adapter.calls << QStringLiteral("bad channel %1").arg(channel);
    return false;
}

bool SimulatedCanBus::InitChannel(int index, int channel, const CanChannelSettings& settings)
{
    std::lock_guard<std::mutex> lock(Mutex);
    Adapter& adapter = Adapters[index];
    if (!ChannelOk(adapter, index, channel))
        return false;
    // Logged before the fault is checked, so a refused attempt can be seen as well. Timings appear
    // as two hex digits: 20 becomes "14".
    adapter.calls << QStringLiteral("init ch%1 %2 filter %3 mode %4 timing %5 %6")
                         .arg(channel)
                         .arg(settings.fd ? QStringLiteral("fd") : QStringLiteral("can"))
                         .arg(settings.filter)
                         .arg(settings.mode)
                         .arg(settings.timing0, 2, 16, QLatin1Char('0'))
                         .arg(settings.timing1, 2, 16, QLatin1Char('0'));
    if (adapter.faults.failInit) {
        SetCanLastFailure(QStringLiteral("simulated CAN adapter %1 refuses its channel settings").arg(index));
        return false;
    }
    adapter.settings = settings;
    adapter.initialised = true;
    return true;
}

bool SimulatedCanBus::Start(int index, int channel)
{
    std::lock_guard<std::mutex> lock(Mutex);
    Adapter& adapter = Adapters[index];
    if (!ChannelOk(adapter, index, channel))
        return false;
    adapter.calls << QStringLiteral("start ch%1").arg(channel);
    // Starting needs a successful InitChannel since the adapter was opened.
    if (adapter.faults.failStart || !adapter.initialised) {
        SetCanLastFailure(QStringLiteral("simulated CAN adapter %1 does not start").arg(index));
        return false;
    }
    adapter.started = true;
    return true;
}

bool SimulatedCanBus::Reset(int index, int channel)
{
    std::lock_guard<std::mutex> lock(Mutex);
    Adapter& adapter = Adapters[index];
    if (!ChannelOk(adapter, index, channel))
        return false;
    adapter.calls << QStringLiteral("reset ch%1").arg(channel);
    // Initialised stays set, so Start may follow without another InitChannel. Frames still queued
    // are lost.
    adapter.started = false;
    adapter.rx.Clear();
    return true;
}

// Delivers the frames one by one at the current virtual time and returns how many were accepted.
int SimulatedCanBus::Transmit(int index, int channel, const CanBusFrame* frames, int count)
{
    BusCpuMeter meter(this);
    std::lock_guard<std::mutex> lock(Mutex);
    Adapter& adapter = Adapters[index];
    if (!ChannelOk(adapter, index, channel))
        return 0;
    if (!adapter.started) {
        SetCanLastFailure(QStringLiteral("simulated CAN adapter %1 is not started").arg(index));
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        const int limit = adapter.faults.refuseTransmitAfter;
        // With a limit of 3, a first call with 5 frames delivers 3 and returns 3; later calls
        // return 0 until the adapter is opened again.
        if (limit >= 0 && adapter.transmitted >= limit) {
            SetCanLastFailure(QStringLiteral("simulated CAN adapter %1 refuses the frame").arg(index));
            return i;
        }
        ++adapter.transmitted;
        DeliverLocked(frames[i], index);
    }
    return count;
}

int SimulatedCanBus::Receive(int index, int channel, CanFrameKind kind, CanBusFrame* out, int max, int waitMs)
{
    int n = 0;
    int64_t reached;
    {
        BusCpuMeter meter(this);
        std::lock_guard<std::mutex> lock(Mutex);
        Adapter& adapter = Adapters[index];
        if (!ChannelOk(adapter, index, channel))
            return 0;
        // Waits in virtual time with the mutex held, so other threads cannot send until the wait
        // is over. A negative wait counts as 0, which still collects what is due now.
        AdvanceLocked(NowUs_.load() + int64_t(std::max(0, waitMs)) * 1000, &adapter, kind);
        n = adapter.rx.Take(kind, out, max);
        // Read under the lock, as another thread may move the clock before PaceTo runs. The time
        // can be short of the full wait if a frame came early.
        reached = NowUs_.load();
    }
    PaceTo(reached);
    return n;
}

int SimulatedCanBus::Pending(int index, int channel, CanFrameKind kind)
{
    BusCpuMeter meter(this);
    std::lock_guard<std::mutex> lock(Mutex);
    Adapter& adapter = Adapters[index];
    if (!ChannelOk(adapter, index, channel))
        return 0;
    // Brings in frames due at this moment without moving the clock, so a caller that only polls
    // still sees them.
    PumpLocked();
    return adapter.rx.Count(kind);
}

void SimulatedCanBus::ClearReceived(int index)
{
    BusCpuMeter meter(this);
    std::lock_guard<std::mutex> lock(Mutex);
    Adapter& adapter = Adapters[index];
    // Pumps first so that frames already due are thrown away too, instead of turning up right
    // after the clear.
    PumpLocked();
    adapter.rx.Clear();
    adapter.calls << QStringLiteral("clear");
}

void SimulatedCanBus::Close(int index)
{
    std::lock_guard<std::mutex> lock(Mutex);
    // The entry itself stays, so tests can still read its calls and settings after the program has
    // let go of the adapter.
    Adapter& adapter = Adapters[index];
    adapter.open = false;
    adapter.started = false;
    adapter.rx.Clear();
    adapter.calls << QStringLiteral("close");
}

QList<BusFrameRecord> SimulatedCanBus::Frames() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Log;
}

QList<CanBusFrame> SimulatedCanBus::SentBy(int adapterIndex) const
{
    std::lock_guard<std::mutex> lock(Mutex);
    QList<CanBusFrame> frames;
    for (const BusFrameRecord& record : Log)
        if (record.sender == adapterIndex)
            frames << record.frame;
    return frames;
}

QList<CanBusFrame> SimulatedCanBus::DeviceFrames() const
{
    // Takes no lock here: SentBy does, and the mutex cannot be locked twice by one thread.
    return SentBy(-1);
}

void SimulatedCanBus::ClearFrames()
{
    std::lock_guard<std::mutex> lock(Mutex);
    Log.clear();
}

QStringList SimulatedCanBus::AdapterCalls(int index) const
{
    std::lock_guard<std::mutex> lock(Mutex);
    // Looks up with find, since indexing would create an adapter merely by asking. The queries
    // below do the same and answer an unknown index with false, default settings or 0.
    const auto it = Adapters.find(index);
    return it == Adapters.end() ? QStringList() : it->second.calls;
}

bool SimulatedCanBus::AdapterOpen(int index) const
{
    std::lock_guard<std::mutex> lock(Mutex);
    const auto it = Adapters.find(index);
    return it != Adapters.end() && it->second.open;
}

bool SimulatedCanBus::AdapterStarted(int index) const
{
    std::lock_guard<std::mutex> lock(Mutex);
    const auto it = Adapters.find(index);
    return it != Adapters.end() && it->second.started;
}

CanChannelSettings SimulatedCanBus::AdapterSettings(int index) const
{
    std::lock_guard<std::mutex> lock(Mutex);
    const auto it = Adapters.find(index);
    // The settings last accepted by InitChannel; a refused attempt does not replace them.
    return it == Adapters.end() ? CanChannelSettings() : it->second.settings;
}

uint64_t SimulatedCanBus::AdapterDropped(int index) const
{
    std::lock_guard<std::mutex> lock(Mutex);
    const auto it = Adapters.find(index);
    return it == Adapters.end() ? 0 : it->second.rx.Dropped();
}
