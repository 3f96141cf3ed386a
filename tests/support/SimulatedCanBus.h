#pragma once

// An in-process CAN bus on a virtual clock. The program opens its simulated adapters through
// the CAN adapter layer (by index, any device type); simulated devices on the bus hear every
// frame an adapter sends, and adapters receive every frame a device sends. Time moves only
// when the program waits or sleeps on the bus's clock, and then straight to the next thing
// that happens, so the links' second-long waits cost no real time. A pace bounds how far the
// virtual clock may run ahead of real time, for whole-road tests whose consumers run on real
// time.
//
// Install() makes the bus the program's CAN back-end and clock; the destructor removes it.
// Every frame on the bus is kept (up to a bound) with its time and sender, for the tests.

#include "can/CanBackend.h"
#include "can/CanBusFrame.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class SimulatedCanNode
{
public:
    virtual ~SimulatedCanNode();
    // A frame another node sent, at nowUs on the bus clock.
    virtual void OnFrame(const CanBusFrame& frame, int64_t nowUs) = 0;
    // The frames this node sends by nowUs.
    virtual void Pump(int64_t nowUs, std::vector<CanBusFrame>& out) = 0;
    // When the node next has something to send (at or after nowUs), or -1 when idle.
    virtual int64_t NextEventUs(int64_t nowUs) = 0;
};

struct SimAdapterFaults
{
    bool failInit = false;        // the channel cannot be initialised
    bool failStart = false;       // the channel cannot be started
    int refuseTransmitAfter = -1; // frames accepted before every further one is refused; -1 never
};

struct BusFrameRecord
{
    int64_t timeUs = 0;
    int sender = 0;  // the adapter's index (0, 1, ...), or -1 for a device
    CanBusFrame frame;
};

class SimulatedCanBus : public CanClock
{
public:
    SimulatedCanBus();
    ~SimulatedCanBus() override;
    SimulatedCanBus(const SimulatedCanBus&) = delete;
    SimulatedCanBus& operator=(const SimulatedCanBus&) = delete;

    void Install();
    // An adapter the program can open under this index.
    void AddAdapter(int index);
    void SetAdapterFaults(int index, const SimAdapterFaults& faults);
    // Devices stay the caller's; detach them before they go.
    void Attach(SimulatedCanNode* node);
    void Detach(SimulatedCanNode* node);
    // Virtual time runs at most factor times as fast as real time; 0: unbounded.
    void SetPace(double factor);
    void SetRecording(bool on);

    // CanClock
    std::chrono::steady_clock::time_point Now() override;
    void Sleep(int ms) override;
    int64_t NowUs() const;

    // What travelled on the bus, and what the program asked of each adapter.
    QList<BusFrameRecord> Frames() const;
    // The frames one adapter sent, and the frames the devices sent.
    QList<CanBusFrame> SentBy(int adapterIndex) const;
    QList<CanBusFrame> DeviceFrames() const;
    void ClearFrames();
    QStringList AdapterCalls(int index) const;
    bool AdapterOpen(int index) const;
    bool AdapterStarted(int index) const;
    CanChannelSettings AdapterSettings(int index) const;
    uint64_t AdapterDropped(int index) const;
    // CPU time spent inside the bus and its devices (the stand-in for the adapter's driver and
    // the sensor), in whichever thread called it: benchmarks subtract it from the program's.
    double CpuSeconds() const { return double(CpuNs.load()) * 1e-9; }

    // Used by the simulated adapters.
    std::unique_ptr<CanAdapter> Open(int deviceType, int deviceIndex);
    void Call(int index, const QString& call);
    bool InitChannel(int index, int channel, const CanChannelSettings& settings);
    bool Start(int index, int channel);
    bool Reset(int index, int channel);
    int Transmit(int index, int channel, const CanBusFrame* frames, int count);
    int Receive(int index, int channel, CanFrameKind kind, CanBusFrame* out, int max, int waitMs);
    int Pending(int index, int channel, CanFrameKind kind);
    void ClearReceived(int index);
    void Close(int index);

private:
    struct Adapter
    {
        bool open = false;
        bool initialised = false;
        bool started = false;
        CanChannelSettings settings;
        SimAdapterFaults faults;
        int transmitted = 0;
        QStringList calls;
        CanRxQueues rx;
    };

    bool ChannelOk(Adapter& adapter, int index, int channel);
    // Runs the devices up to limitUs, stopping early once the adapter (if any) has a frame of
    // the kind waiting.
    void AdvanceLocked(int64_t limitUs, const Adapter* watch, CanFrameKind kind);
    void PumpLocked();
    void DeliverLocked(const CanBusFrame& frame, int sender);
    void Record(const CanBusFrame& frame, int sender);
    void PaceTo(int64_t virtualUs);
    friend class BusCpuMeter;

    mutable std::mutex Mutex;
    std::map<int, Adapter> Adapters;
    std::vector<SimulatedCanNode*> Nodes;
    std::atomic<int64_t> NowUs_{0};
    std::atomic<int64_t> CpuNs{0};
    QList<BusFrameRecord> Log;
    bool Recording = true;
    bool Installed = false;
    double Pace = 0.0;
    std::chrono::steady_clock::time_point PaceOrigin;
    int64_t PaceVirtualOrigin = 0;
};
