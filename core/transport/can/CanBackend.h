#pragma once

// What the CAN adapter layer (ZlgCan.h) runs on: a back-end that opens adapters by the
// connection record's device type and index, and the clock the CAN links wait on. The program
// uses the kernel's CAN sockets and the steady clock; test equipment installs a simulated bus,
// whose clock lets the links' long waits pass without costing real time.

#include "CanBusFrame.h"
#include "CoreExport.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

// The time base of the CAN links: every sleep and every time the links take goes through it.
class CORE_EXPORT CanClock
{
public:
    virtual ~CanClock();
    virtual std::chrono::steady_clock::time_point Now() = 0;
    virtual void Sleep(int ms) = 0;
};

// The clock installed with the back-end, or the steady clock.
CORE_EXPORT CanClock& CanLinkClock();

// What the channel-initialisation record asks of a channel.
struct CanChannelSettings
{
    bool fd = false;            // CAN FD channel (classic frames still pass)
    uint32_t accCode = 0;
    uint32_t accMask = 0xFFFFFFFFu;
    uint8_t filter = 0;
    uint8_t mode = 0;           // 0 normal, 1 listen only
    uint8_t timing0 = 0;        // bus timing of a classic channel (SJA1000 style BTR0/BTR1)
    uint8_t timing1 = 0;
    uint32_t abitTiming = 0;    // CAN FD: timing words, 0 when the bit rates are set later
    uint32_t dbitTiming = 0;
};

enum class CanBitPhase { Arbitration, Data };

// One open adapter. Channel numbers start at 0. Every call runs in the thread that drives the
// link; a failing call states its reason through SetCanLastFailure.
class CORE_EXPORT CanAdapter
{
public:
    virtual ~CanAdapter();

    // How messages name the adapter ("can0", "simulated adapter 0").
    virtual QString Name() const = 0;
    virtual bool InitChannel(int channel, const CanChannelSettings& settings) = 0;
    virtual bool SetValue(const QString& path, const QString& value);
    virtual bool SetBitRate(int channel, CanBitPhase phase, uint32_t bitsPerSecond) = 0;
    virtual bool SetTermination(int channel, bool on);
    virtual bool ClearFilter(int channel);
    virtual bool AckFilter(int channel);
    virtual bool Start(int channel) = 0;
    virtual bool Reset(int channel) = 0;
    // Frames queued for sending; stops at the first one refused.
    virtual int Transmit(int channel, const CanBusFrame* frames, int count) = 0;
    // Up to max received frames of the kind; waits up to waitMs while none is there.
    virtual int Receive(int channel, CanFrameKind kind, CanBusFrame* out, int max, int waitMs) = 0;
    virtual int PendingFrames(int channel, CanFrameKind kind) = 0;
    // Throws away every frame received so far.
    virtual void ClearReceived() = 0;
};

// Opens the adapter of that device type and index, or gives null with the reason set.
using CanAdapterFactory = std::function<std::unique_ptr<CanAdapter>(int deviceType, int deviceIndex)>;

// Installs the back-end and its clock; an empty factory returns to the kernel's CAN sockets,
// a null clock to the steady clock. Install before a link opens an adapter: open adapters
// stay with the back-end that opened them.
CORE_EXPORT void InstallCanBackend(CanAdapterFactory factory, CanClock* clock);
CORE_EXPORT std::unique_ptr<CanAdapter> OpenCanAdapter(int deviceType, int deviceIndex);

// The reason of the last failed call of the adapter layer in this thread (as errno is kept).
CORE_EXPORT QString CanLastFailure();
CORE_EXPORT void SetCanLastFailure(const QString& reason);

// Frames an adapter has received and not yet handed out, classic and CAN FD apart (the layer
// hands them out through separate calls). Bounded: when full, the oldest frame goes and is
// counted. Not locked: the adapter that owns it does that.
class CORE_EXPORT CanRxQueues
{
public:
    explicit CanRxQueues(int capacity = 65536);
    void Push(const CanBusFrame& frame);
    int Take(CanFrameKind kind, CanBusFrame* out, int max);
    int Count(CanFrameKind kind) const;
    void Clear();
    uint64_t Dropped() const { return DroppedFrames; }

private:
    std::deque<CanBusFrame>& Queue(CanFrameKind kind) { return kind == CanFrameKind::Fd ? Fd : Classic; }

    int Capacity;
    std::deque<CanBusFrame> Classic;
    std::deque<CanBusFrame> Fd;
    uint64_t DroppedFrames = 0;
};
