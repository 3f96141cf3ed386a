#pragma once

// The simulated sensor's Modbus TCP face: one socket carries both the sensor's own
// 0xC0-delimited commands, which go to the SimulatedSensor unchanged, and Modbus TCP requests
// for input registers (function 4). What the face sends depends on the sensor's platform type
// and base protocol, as a device of that family does:
// - type 19: the CrcFrame12 stream, unasked, while the sensor streams;
// - types 7 and 20 (poll mode): each poll answered with the next sample's CrcFrame12 in the
//   even registers 0, 2, ..., 10, low byte first;
// - other types, base protocol off (six-register mode): each poll answered with the next
//   sample in registers 0, 2, ..., 10 as 32768 + value * 32768/100 (forces) or * 32768/10
//   (moments), in the device's force unit (kilogram-force unless the type is 56);
// - other types, base protocol on: the sensor's 36-byte frames, unasked, while it streams.
// Sample n's values are SimulatedSensor::SampleValues(n) read as newtons, or the fixed values
// set with SetForces. With the profile's indexInLastValue the six-register face carries
// n mod 65536 in register 10 as it stands. Serve it with DeviceTcpServer.

#include "PeerDevice.h"
#include "SimulatedSensor.h"

#include <QList>

#include <array>
#include <mutex>

struct ModbusFaceFaults
{
    bool silent = false;     // Modbus requests get no answer (sensor commands still do)
    int exceptionCode = 0;   // > 0: polls are answered with exception 0x84 and this code
    int pokeOffset = -1;     // >= 0: this byte of every Modbus reply is replaced ...
    int pokeValue = 0;       // ... by this one (a wrong transaction id, unit, function, count)
    int replyChunk = 0;      // > 0: Modbus replies go out in pieces of this many bytes ...
    int chunkGapMs = 10;     // ... this far apart
    int lateEvery = 0;       // > 0: the reply to every so many polls goes out ...
    int lateMs = 0;          // ... this late; the replies after it wait behind it, in order, ...
    bool lateOutOfOrder = false;  // ... or do not wait (a gateway answering polls side by side)
    bool garbage = false;    // Modbus replies are random bytes of their length (never the id asked for)
    int closeAfterSamples = -1;  // >= 0: after this many samples the device closes the connection
    int fixedTransaction = -1;   // >= 0: every Modbus reply carries this transaction id, whatever the poll's
    int repeatEvery = 0;     // > 0: to every so many polls the device first sends its last reply again ...
    int repeatGapMs = 0;     // ... and the poll's own this much later
    int replyDelayMs = 0;    // every reply that is not late goes out this late (a slow device)
    bool clockCounter = false;  // poll mode: the counter is the device's clock (ms since it was
                                // connected, when the reply goes out), not one step a sample
    // One letter a poll, from the first after the faults are set: 'A' answered at once, 'L'
    // answered lateMs late, 'N' not answered, 'R' answered only by the last reply again, 'F'
    // answered with scriptId instead of the poll's id. The polls after it are answered at once.
    QByteArray script;
    int scriptId = 0x55AA;
    bool previousPollsId = false;  // every reply carries the id of the poll before its own
    // The sensor's own replies wait for the first Modbus poll: they come after the exchange that
    // asked for them gave up, whatever the load.
    bool sensorRepliesAfterPoll = false;
};

class ModbusSensorFace : public PeerDevice
{
public:
    enum class Mode { SixRegister, Poll, Stream19, PassThrough };

    ModbusSensorFace(SimulatedSensor& sensor, int unitId = 1);

    void SetFaults(const ModbusFaceFaults& faults);
    // Every sample from now on carries these forces and moments (N, N m).
    void SetForces(const std::array<double, 6>& values);

    void Receive(const QByteArray& bytes, int64_t nowMs) override;
    QByteArray TakeOutput(int64_t nowMs) override;
    int64_t NextEventMs(int64_t nowMs) const override;
    void Connected(int64_t nowMs) override;
    bool Closing() const override;

    Mode CurrentMode() const;
    int PollCount() const;            // function-4 requests received
    QList<QByteArray> Requests() const;  // every Modbus request, in order
    QByteArray ReceivedBytes() const; // every byte the program sent (the first 64 KiB)
    uint64_t SamplesSent() const;     // polls answered with a sample plus stream frames
    uint64_t RepeatsSent() const;     // replies sent again (repeatEvery)

    // The 12-byte CrcFrame12 of a time and a channel-0 force in newtons (status 0).
    static QByteArray EncodeCrcFrame12(uint32_t deviceMs, double forceN);

private:
    void HandleRequest(const QByteArray& request, int64_t nowMs);
    // When the reply to the poll now handled goes out (behind those before it, in order).
    int64_t ReplyDueMs(int64_t nowMs) const;
    bool RepeatsFirst() const;  // the last reply goes out again before this one
    bool ReplyLate() const;     // this one goes out lateMs late
    void Send(QByteArray reply, int64_t nowMs);
    void Values(uint64_t n, double values[6]) const;
    QByteArray StreamBytes(int64_t nowMs, Mode mode);
    Mode ModeLocked() const;
    uint32_t DeviceMs(uint64_t n) const;

    SimulatedSensor& Sensor;
    int Unit;
    mutable std::mutex Mutex;
    ModbusFaceFaults Fault;
    bool Fixed = false;
    std::array<double, 6> FixedValues{};
    QByteArray In;
    QByteArray Seen;
    QList<QByteArray> Polls;
    ReplyOutbox Outbox;
    ReplyOutbox LateOutbox;  // late replies that the others overtake
    int64_t InOrderDueMs = 0;  // when the last reply in Outbox goes out
    int ScriptBase = 0;        // the polls before the faults were set
    int64_t ConnectedMs = 0;
    uint64_t Next = 0;          // index of the next sample
    uint64_t Sent = 0;
    QByteArray LastReply;       // as sent, for a repeat
    uint64_t Repeats = 0;
    uint64_t Garbage = 0x9E3779B97F4A7C15ull;  // the random bytes' state
    bool Streaming = false;
    int64_t StreamStartMs = 0;
    uint64_t StreamFrames = 0;
};
