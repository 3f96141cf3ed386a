#pragma once

// A simulated eight-channel measuring amplifier as it answers over TCP: gain and zero tables
// (196-byte replies), status replies of 5 bytes to the channel, channel set-up and filter
// commands, and, between start and stop, a stream of 44-byte data frames with eight signed
// 32-bit readings. Bytes in, bytes out, on the caller's clock; serve it with DeviceTcpServer.
// It can split every reply into pieces, cut replies short, report a failed status, damage a
// CRC and fall silent.

#include "PeerDevice.h"

#include <QList>

#include <array>
#include <mutex>

struct AmplifierFaults
{
    bool silent = false;        // answers nothing and never streams
    int replyChunk = 0;         // > 0: every reply goes out in pieces of this many bytes ...
    int chunkGapMs = 10;        // ... this far apart
    int truncateReplies = 0;    // every reply loses this many bytes at its end
    int failStatusOf = -1;      // status replies to this command byte report 1
    bool badReplyCrc = false;   // every reply carries a wrong CRC
    int silentAfterFrames = -1; // >= 0: the stream stops after this many frames, replies too ...
    bool closeWhenSilent = false;  // ... and the amplifier then closes the connection
};

class SimulatedAmplifier : public PeerDevice
{
public:
    explicit SimulatedAmplifier(int frameRateHz = 1000);

    void SetFaults(const AmplifierFaults& faults);
    // Fixed readings for every frame from now on (otherwise a pattern that changes per frame).
    void SetReadings(const std::array<int32_t, 8>& readings);
    // The device's microsecond counter at the first frame.
    void SetCounterStart(int32_t microseconds);

    void Receive(const QByteArray& bytes, int64_t nowMs) override;
    QByteArray TakeOutput(int64_t nowMs) override;
    int64_t NextEventMs(int64_t nowMs) const override;
    void Connected(int64_t nowMs) override;
    bool Closing() const override;

    // What the amplifier has seen and done.
    QByteArray ReceivedBytes() const;          // every byte, in order (the first 64 KiB)
    QList<QByteArray> Commands() const;        // every valid command, in order
    int InvalidCommands() const;               // command starts whose CRC or end failed
    bool IsStreaming() const;
    uint64_t FramesSent() const;

    // Fixtures: the readings of frame n when none are fixed; one data frame; the replies.
    static std::array<int32_t, 8> PatternReadings(uint64_t n);
    static QByteArray EncodeFrame(int32_t counterUs, const std::array<int32_t, 8>& readings, uint32_t spare = 0);
    static QByteArray TableReply(uint8_t command);
    static QByteArray StatusReply(uint8_t command, uint8_t status);

private:
    void Reply(QByteArray bytes, int64_t nowMs);
    QByteArray StreamBytes(int64_t nowMs);

    mutable std::mutex Mutex;
    int RateHz;
    AmplifierFaults Fault;
    bool Fixed = false;
    std::array<int32_t, 8> FixedReadings{};
    int32_t CounterStart = 0;
    QByteArray In;
    QByteArray Seen;
    QList<QByteArray> Valid;
    int Invalid = 0;
    ReplyOutbox Outbox;
    bool Streaming = false;
    bool Dead = false;
    int64_t StreamStartMs = 0;
    uint64_t StreamFrames = 0;
    uint64_t TotalFrames = 0;
};
