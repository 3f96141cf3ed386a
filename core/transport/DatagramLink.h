#pragma once

// A byte link over UDP to one peer, so that a sensor that talks in datagrams runs the same
// command exchange (and byte-stream session) as one on a serial port or a TCP connection:
// every Send is one datagram to the peer's port, and the input is the payloads of the datagrams
// from the peer's address (from whichever of its ports: a device may stream from another one)
// in arrival order. A datagram from any other address never becomes input; it is counted. The
// system's receive buffer is made large enough for bursts, and the datagrams the system still
// had to drop are counted. UDP has no connection: the peer counts as lost only while a silence
// watch runs and nothing came from it for the watch's time.

#include "ByteLink.h"

#include <QHostAddress>
#include <QNetworkDatagram>

class QUdpSocket;

class CORE_EXPORT DatagramLink : public ByteLink
{
public:
    explicit DatagramLink(QUdpSocket* socket = nullptr);

    // The socket, bound by the caller; the link does not own it. Its receive buffer is enlarged
    // to kReceiveBuffer where the system allows it.
    void SetSocket(QUdpSocket* socket);
    QUdpSocket* GetSocket() const { return Socket; }
    void SetPeer(const QHostAddress& address, quint16 port);
    // Datagrams from other addresses, dropped so far.
    qint64 ForeignDatagrams() const { return Foreign; }
    // Datagrams the system dropped for the socket since SetSocket because its receive buffer
    // was full (they came faster than they were read); -1 where the system does not tell.
    qint64 SystemDrops() const;
    // The receive buffer the system granted, in bytes (0: unknown).
    int ReceiveBuffer() const { return ReceiveBufferBytes; }
    // The next datagram the socket holds, whoever sent it (invalid when none is pending), for a
    // stream read that takes datagrams one by one; it is not counted here.
    QNetworkDatagram NextDatagram();
    bool IsFromPeer(const QNetworkDatagram& datagram) const;
    // While ms > 0: the peer is lost once nothing came from it for ms (a stream that should be
    // running); 0 ends the watch.
    void WatchSilence(int ms);

    // Input not taken is bounded: beyond this the oldest bytes go.
    static constexpr int kMaxInput = 1 << 20;
    // The receive buffer asked for: a burst of 100,000 records at 40,000 a second must not
    // overflow it while the reader catches up.
    static constexpr int kReceiveBuffer = 32 << 20;

    void DiscardInput() override;
    void Send(const QByteArray& bytes) override;
    bool WaitSent(int ms) override;
    bool WaitInput(int ms) override;
    qint64 PendingInput() override;
    QByteArray TakeInput() override;
    void Sleep(int ms) override;
    qint64 ElapsedMs() override;
    QString PeerName() const override;
    QString LostReason() override;

private:
    // Moves the datagrams the system holds for the socket into Input.
    void Gather();

    QUdpSocket* Socket = nullptr;
    QHostAddress PeerAddress;
    quint16 PeerPort = 0;
    QByteArray Input;
    qint64 Received = 0;  // payload bytes from the peer, ever
    qint64 Foreign = 0;
    qint64 DropsAtStart = 0;  // the system's count when the socket was set
    int ReceiveBufferBytes = 0;
    bool LastSendOk = true;
    int SilenceMs = 0;
    qint64 LastHeardMs = 0;
    QElapsedTimer Clock;
};
