#pragma once

// The simulated sensor on a CAN bus: the SimulatedSensor behind a CAN interface. It takes the
// frames sent to its host identifier as one byte stream (plus the three-byte rate command
// 8A hi lo, which starts the stream at an interval or, with 0, stops it), and sends its replies
// and its stream in CAN frames:
//  - platform type 19: CrcFrame12 frames, each in two CAN frames of 8 and 4 bytes;
//  - base protocol on: 36-byte frames in CAN frames of 8, 8, 8, 8 and 4 bytes;
//  - base protocol off: three frames of identifiers 21, 22 and 23 with two floats each (the
//    values divided by the link's factor, as in the 32-byte CAN FD form);
//  - CAN FD framing: one frame per sample or reply piece, padded to a CAN FD length; a sample
//    is the 36-byte frame, or six floats and a millisecond count (32 bytes, the floats in
//    device units divided by the link's factor), or six floats alone (24 bytes); the rate
//    command is 8A lo hi.
// Replies go out on replyId in pieces of 8 (or 64) bytes; the model's bias command is
// confirmed with 04 01 00 on platforms other than 19.

#include "SimulatedCanBus.h"
#include "SimulatedSensor.h"

#include <QList>

#include <cstdint>
#include <deque>
#include <mutex>

struct SimCanProfile
{
    SimProfile device;           // its base-protocol-off stream is always the three-frame form
    uint32_t hostId = 0x010;     // the frames it listens to
    uint32_t deviceId = 0x015;   // its stream
    uint32_t replyId = 0x015;    // its replies
    bool fd = false;             // CAN FD framing
    bool extendedIds = false;    // 29-bit identifiers with the extended-frame flag
    int fdSampleBytes = 36;      // CAN FD samples: 36, 32 or 24 bytes
};

// A CAN FD sensor as the links' defaults expect it: 29-bit identifiers 0x18000010 (host) and
// 0x18000015 (stream and replies).
SimCanProfile CanFdSensorProfile(int platformId, int baseProto, int rateHz = 1000, int sampleBytes = 36);

class SimulatedCanSensor : public SimulatedCanNode
{
public:
    explicit SimulatedCanSensor(const SimCanProfile& profile = SimCanProfile());

    // The sensor behind the interface: faults, stored values, commands seen.
    SimulatedSensor& Device() { return Sensor; }
    // Intervals of the rate commands received, in order (0: stop).
    QList<int> RateCommands() const;
    // Frames of other identifiers sent with the stream, every `every` stream frames (garbage
    // on the bus that the links must skip); 0: none.
    void SetForeignFrames(int every, uint32_t id);

    void OnFrame(const CanBusFrame& frame, int64_t nowUs) override;
    void Pump(int64_t nowUs, std::vector<CanBusFrame>& out) override;
    int64_t NextEventUs(int64_t nowUs) override;

private:
    uint32_t WireId(uint32_t id) const;
    void Cut(const QByteArray& bytes, uint32_t id, int piece, std::vector<CanBusFrame>& out) const;
    void StreamFrames(const QByteArray& stream, std::vector<CanBusFrame>& out);

    const SimCanProfile Prof;
    SimulatedSensor Sensor;
    mutable std::mutex Mutex;
    QList<int> Rates;
    std::deque<std::pair<int64_t, QByteArray>> OwnReplies;
    int BiasSeen = 0;
    bool InsideFrame = false;
    int64_t PumpedMs = -1;
    int ForeignEvery = 0;
    uint32_t ForeignId = 0;
    uint64_t StreamCount = 0;
};
