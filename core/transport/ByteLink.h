#pragma once

// The byte link under a command exchange: the six operations an exchange needs of a serial
// port or socket, plus a pause, a monotonic clock and the peer's name and state. Keeping the
// exchanges on this interface lets them run against a scripted peer as well as a real port.
//
// A link that carries the sensor's bytes in packets implements the same interface and so gets
// the whole byte-stream session (ByteStreamCommunicate) with it:
// - datagrams (DatagramLink): Send hands the bytes over as one datagram; TakeInput returns the
//   payloads received from the peer so far, concatenated in arrival order; PendingInput counts
//   their bytes; WaitInput waits for the peer's next datagram; DiscardInput drops the queued ones.
// - CAN frames: Send cuts the bytes into frames of the link's payload size (8, or up to 64 for
//   CAN FD) with the link's ids; TakeInput returns the payload bytes of the frames received
//   from the device's id, in order; the rest as for datagrams.
// Such an adapter is not a Qt device, so it owns its clock (ElapsedMs) and answers PeerName
// and LostReason itself.

#include "CoreExport.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

class QIODevice;
class QTcpSocket;

class CORE_EXPORT ByteLink
{
public:
    virtual ~ByteLink();

    // Throws away everything received so far.
    virtual void DiscardInput() = 0;
    // Hands the bytes to the link and pushes them out at once: the worker thread runs no event
    // loop, so nothing would move them later.
    virtual void Send(const QByteArray& bytes) = 0;
    // Waits until the bytes handed over are out; false on time-out.
    virtual bool WaitSent(int ms) = 0;
    // Waits for new input; true when some arrived within ms.
    virtual bool WaitInput(int ms) = 0;
    virtual qint64 PendingInput() = 0;
    virtual QByteArray TakeInput() = 0;
    virtual void Sleep(int ms) = 0;
    virtual qint64 ElapsedMs() = 0;
    // Who is at the other end, for messages: "127.0.0.1:4001", "/dev/ttyUSB0".
    virtual QString PeerName() const { return QString(); }
    // Empty while the peer can be reached; otherwise why it cannot (it closed the connection,
    // the device went away). Costs no more than a poll: called between reads and when idle.
    virtual QString LostReason() { return QString(); }
};

// A byte link over a Qt serial port or socket, driven by its blocking wait calls.
class CORE_EXPORT IoDeviceLink : public ByteLink
{
public:
    explicit IoDeviceLink(QIODevice* device = nullptr);

    void SetDevice(QIODevice* device) { Device = device; }
    QIODevice* GetDevice() const { return Device; }
    // The name messages give the peer; kept, since a socket forgets its peer once closed.
    void SetPeerName(const QString& name) { Peer = name; }

    void DiscardInput() override;
    void Send(const QByteArray& bytes) override;
    bool WaitSent(int ms) override;
    bool WaitInput(int ms) override;
    qint64 PendingInput() override;
    QByteArray TakeInput() override;
    void Sleep(int ms) override;
    qint64 ElapsedMs() override;
    QString PeerName() const override { return Peer; }
    QString LostReason() override;

    // Waits up to ms until some input is pending; a socket that is no longer connected ends
    // the wait at once.
    bool AwaitInput(int ms);
    // Waits up to waitMs for stream input, batching a slow stream: it would wake the reader for
    // every frame or two (one read, one hand-over down the road and one parse per frame). When
    // less than `enough` is pending, lets batchMs' worth collect first; while a batch brings
    // less than 4 * enough per 10 ms of batch time, the next wait is that sleep alone, so the
    // reader wakes once per batch. A fast stream is taken at once.
    void AwaitBatch(int waitMs, int batchMs, qint64 enough);

private:
    QIODevice* Device;
    QElapsedTimer Clock;
    QString Peer;
    bool SlowStream = false;  // the last batch came in small pieces
};

// Connects a TCP socket to host:port within waitMs. Empty once connected; otherwise why not,
// naming the peer: "connection refused by 127.0.0.1:4001", "no answer from ... within 3 s".
CORE_EXPORT QString ConnectTcpSocket(QTcpSocket& socket, const QString& host, quint16 port, int waitMs);
