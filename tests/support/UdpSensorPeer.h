#pragma once

// The simulated sensor on a loopback UDP socket: every datagram from the program goes to the
// SimulatedSensor (the stream-stop request 12 34 00 00 00 00 00 00 stops its stream), every
// reply goes back as one datagram, and while the sensor streams, each sample goes out as a
// datagram of its own: the 36-byte big-endian record (counter in milliseconds, six counts in
// micronewtons) with the base protocol off, the sensor's 36-byte frame (in its force unit)
// with it on. Sample n's values are SimulatedSensor::SampleValues(n) read as newtons, or the
// fixed values of SetForces; with the profile's indexInLastValue channel 5 carries n, and with
// its framesPerStart a stream ends by itself after that many samples. A second socket, bound to
// 127.0.0.2 (or to another port of 127.0.0.1), plays a foreign sender.

#include "PeerDevice.h"
#include "SimulatedSensor.h"

#include <QList>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

struct UdpFaceFaults
{
    int foreignEvery = 0;          // > 0: after every so many records the foreign sender sends one
    bool foreignFromSameAddress = false;  // the foreign sender is 127.0.0.1 on another port
    int shortEvery = 0;            // > 0: after every so many records a 20-byte datagram
    int longEvery = 0;             // > 0: every so many records go out with 4 more bytes behind them
    int framesPerDatagram = 1;     // base protocol: frames sent together in one datagram
    bool streamFromOtherPort = false;  // samples leave from another port of 127.0.0.1 than replies
};

class UdpSensorPeer
{
public:
    explicit UdpSensorPeer(SimulatedSensor& sensor);
    ~UdpSensorPeer();
    UdpSensorPeer(const UdpSensorPeer&) = delete;
    UdpSensorPeer& operator=(const UdpSensorPeer&) = delete;

    bool IsOpen() const { return Socket >= 0; }
    uint16_t Port() const { return PortNumber; }
    uint16_t ForeignPort() const { return ForeignPortNumber; }
    void SetFaults(const UdpFaceFaults& faults);
    void SetForces(const std::array<double, 6>& values);

    QList<QByteArray> Datagrams() const;  // every datagram from the program, in order
    uint64_t SamplesSent() const { return Samples.load(); }
    uint64_t ForeignSent() const { return Foreign.load(); }
    uint64_t OddSizedSent() const { return OddSized.load(); }
    void Stop();

    // One record: counter, six counts (the first and third words carry other device data).
    static QByteArray EncodeRecord(uint32_t counter, const std::array<int32_t, 6>& counts, uint32_t otherWord = 0);

private:
    void Loop();
    void SendSample(uint64_t n, bool baseProto);
    void SendTo(int socket, const QByteArray& datagram);

    SimulatedSensor& Sensor;
    PeerThread Worker;
    std::atomic<uint64_t> Samples{0};
    std::atomic<uint64_t> Foreign{0};
    std::atomic<uint64_t> OddSized{0};
    mutable std::mutex Mutex;
    UdpFaceFaults Fault;
    bool Fixed = false;
    std::array<double, 6> FixedValues{};
    QList<QByteArray> Seen;
    int Socket = -1;
    int ForeignSocket = -1;
    int StreamSocket = -1;          // the other port samples may leave from
    QByteArray Batch;               // frames waiting to fill a datagram
    int Batched = 0;
    uint16_t PortNumber = 0;
    uint16_t ForeignPortNumber = 0;
    uint32_t ProgramAddress = 0;   // network order; 0 until the program has sent something
    uint16_t ProgramPort = 0;      // network order
    int64_t Origin;
};
