#pragma once

// A simulated six-axis sensor: bytes in, bytes out, on a clock the caller supplies. It
// answers the system-information, start/stop, bias, zero-value, matrix, register,
// running-log and firmware-upgrade commands, streams in the format its profile and base
// protocol select, and can be told to misbehave. Thread-safe: an adapter drives it from its
// own thread while a test inspects it.

#include "SimulatedRegisterFile.h"
#include "SimulatedRunningLog.h"

#include <QByteArray>
#include <QList>
#include <QVector>

#include <cstdint>
#include <mutex>

enum class SimStreamFormat {
    BaseFrame36,
    CrcFrame12,
    Int16Frame,
    FloatFrame28,
    SumFrame30,
    XmodemFrame31,
    HiFrame28,
    TextRecord,
};

struct SimProfile
{
    int platformId = 17;                // a rate-command family with 16-bit native frames
    int baseProto = 1;
    uint32_t version = 0x01020304;
    int channelCount = 6;
    SimStreamFormat nativeFormat = SimStreamFormat::Int16Frame;  // streamed while the base protocol is off
    int outputRateHz = 1000;
    bool netPose = false;               // 16-bit frames of 28 instead of 16 bytes
    uint32_t startCounterMs = 0;        // device clock at power-up (24-bit millisecond counters)
    int loaderAfterAttempts = 1;        // loader requests needed before a bank-A device restarts into it
    int framesPerStart = 0;             // > 0: a stream ends by itself after this many frames ...
    QByteArray streamTail;              // ... and these bytes follow its last frame
    bool indexInLastValue = false;      // the last channel carries the frame's index (loss counting)
};

struct SimFaults
{
    bool silent = false;                // answers nothing and never streams
    int replyChunk = 0;                 // > 0: every reply goes out in pieces of this many bytes
    int chunkGapMs = 30;                // between the pieces
    int replyDelayMs = 0;               // every reply goes out this late
    QByteArray garbageBeforeReply;      // stray bytes in front of every reply
    QByteArray trailingAfterSysInfo;    // bytes that follow the system-information reply
    int ignoreStops = 0;                // stop commands and FF bursts ignored before one is obeyed; -1: never
    bool ignoreBursts = false;          // FF bursts never stop the stream (stop commands still do)
    bool wrongStatus = false;           // finish, register write and protocol change report failure
    int dropPacketAck = -1;             // upgrade packet with this index (0 = header) gets no echo
    int goneAfterMatrixColumns = 0;     // > 0: the device goes away once it has stored this many columns
    int goneAfterUpgradePackets = 0;    // > 0: the device goes away once it has taken this many upgrade packets
    bool goneAfterStream = false;       // the device goes away once a stream of framesPerStart has ended
    int cutFramesAfter = 0;             // > 0: every stream frame is cut after this many bytes
    int paddingAfterFrame = 0;          // bytes (0x00) the device leaves after every stream frame
    int noiseEvery = 0;                 // > 0: after every this many stream frames (and their padding) ...
    int noiseBytes = 0;                 // ... a burst of this many bytes of line noise:
    bool noiseFrameBytes = true;        // header bytes, end marks and random bytes a third each; or random bytes
    int silentRegister = -1;            // reads of this register address get no reply ...
    int silentReads = -1;               // ... this many times (-1: every time)
    int lateRegister = -1;              // reads of this register address are answered later still ...
    int lateRegisterMs = 0;             // ... by this much (the replies after it queue behind it) ...
    int lateReads = -1;                 // ... this many times (-1: every time)
};

class SimulatedSensor
{
public:
    explicit SimulatedSensor(const SimProfile& profile = SimProfile());

    void SetFaults(const SimFaults& faults);
    SimFaults Faults() const;
    SimProfile Profile() const;

    // Bytes from the host at time nowMs.
    void Receive(const QByteArray& bytes, int64_t nowMs);
    // Replies due by nowMs, then the stream frames due by nowMs (at most maxFrames).
    QByteArray TakeOutput(int64_t nowMs, int maxFrames = 4096);
    // When TakeOutput next has something, or -1 when idle.
    int64_t NextEventMs(int64_t nowMs) const;

    // Starts or stops the stream as the device's own commands would.
    void SetStreaming(bool on, int64_t nowMs);
    // Bytes the host did not ask for (the tail of an earlier stream, line noise), sent at
    // nowMs after any reply still queued.
    void SendUnasked(const QByteArray& bytes, int64_t nowMs);
    bool IsStreaming() const;
    int PlatformId() const;
    int BaseProto() const;

    // What the device has seen and holds.
    int CommandCount(uint8_t command) const;   // commands by their first byte; 0xFF counts bursts
    QList<QByteArray> Commands() const;        // every decoded command, in order
    QByteArray FirstBytes(int n) const;        // the first n raw bytes received
    uint64_t FramesSent() const;
    int BiasCount() const;
    QList<float> ZeroValues() const;
    void SetZeroValues(const QList<float>& zeros);
    QVector<QVector<float>> MatrixRows() const;  // channelCount rows of 12 coefficients
    void SetMatrixRows(const QVector<QVector<float>>& rows);
    QByteArray Registers(int address, int count) const;
    SimulatedRegisterFile& RegisterFile() { return Regs; }
    SimulatedRunningLog& RunningLog() { return Log; }
    int NetPose() const;
    int OutIntervalMs() const;
    bool Switched() const;
    QByteArray UpgradeHeader() const;
    QByteArray UpgradeImage() const;
    int UpgradePackets() const;
    int FinishCount() const;
    bool InLoader() const;
    // The device has gone away (goneAfter...): it takes no more input, and its
    // adapter closes the line.
    bool Gone() const;

    // The values of stream frame n (device units before any scaling of the native formats).
    static void SampleValues(uint64_t n, float values[6]);
    // One frame of the format for frame index n at device time deviceMs (a test fixture).
    QByteArray EncodeFrame(SimStreamFormat format, uint64_t n, uint32_t deviceMs) const;
    SimStreamFormat CurrentFormat() const;

private:
    struct Pending
    {
        int64_t due;
        QByteArray bytes;
    };

    void ParseInput(int64_t nowMs);
    void Handle(const QByteArray& content, int64_t nowMs);
    void HandlePacket(const QByteArray& payload, int64_t nowMs);
    void Reply(const QByteArray& bytes, int64_t nowMs, int extraDelayMs = 0);
    void Stop(int64_t nowMs, bool burst);
    QByteArray StreamBytes(int64_t nowMs, int maxFrames);
    SimStreamFormat FormatLocked() const;
    QByteArray EncodeLocked(SimStreamFormat format, uint64_t n, uint32_t deviceMs) const;

    mutable std::mutex Mutex;
    SimProfile Prof;
    SimFaults Fault;
    int Platform;
    int Proto;
    QByteArray In;
    QList<Pending> Outbox;
    QList<QByteArray> Seen;
    QByteArray RawHead;
    int FfRun = 0;
    int64_t LastDue = 0;

    bool Streaming = false;
    int64_t StreamStartMs = 0;
    uint64_t StreamFrames = 0;   // frames of the current stream
    uint64_t TotalFrames = 0;    // frames since power-up (sample values and device clock)
    uint8_t SumCounter = 0;
    uint64_t NoiseState = 0x2545F4914F6CDD1Dull;

    int Bias = 0;
    QList<float> Zeros;
    QVector<QVector<float>> Matrix;
    SimulatedRegisterFile Regs;
    SimulatedRunningLog Log;
    int NetPoseValue = 0;
    int OutMs = 10;
    bool SwitchedFlag = false;

    int StoredColumns = 0;
    bool GoneAway = false;

    bool Loader = false;
    int LoaderRequests = 0;
    QByteArray Header;
    QByteArray Image;
    int Packets = 0;
    int Finishes = 0;
};

// SLIP framing of a payload (C0, escaped payload, C0) and its undoing, for fixtures.
QByteArray SimSlipEncode(const QByteArray& payload);
QByteArray SimSlipDecode(const QByteArray& framed);
// A register read as the configuration page sends it, before SLIP framing: FE, address and
// count (little-endian), the XOR of the five.
QByteArray SimRegisterRead(int address, int count);

// A reply as the device frames it: marker, the int32 values (little-endian), a row byte when
// row >= 0, the XOR of them all, escaped and between two C0.
QByteArray SimFramedReply(int marker, const QList<qint32>& values, int row = -1);
