#pragma once

// A byte link over UDP to one peer, so that a sensor that talks in datagrams runs the same
// command exchange (and byte-stream session) as one on a serial port or a TCP connection:
// every Send is one datagram to the peer, and the input is the payloads of the peer's
// datagrams in arrival order. A datagram from any other sender never becomes input; it is
// counted. UDP has no connection, so the link never reports its peer lost.

#include "ByteLink.h"

#include <QHostAddress>

class QUdpSocket;

class CORE_EXPORT DatagramLink : public ByteLink
{
public:
    explicit DatagramLink(QUdpSocket* socket = nullptr);

    // The socket, bound by the caller; the link does not own it.
    void SetSocket(QUdpSocket* socket);
    QUdpSocket* GetSocket() const { return Socket; }
    void SetPeer(const QHostAddress& address, quint16 port);
    // Datagrams from other senders, dropped so far.
    qint64 ForeignDatagrams() const { return Foreign; }

    // Input not taken is bounded: beyond this the oldest bytes go.
    static constexpr int kMaxInput = 1 << 20;

    void DiscardInput() override;
    void Send(const QByteArray& bytes) override;
    bool WaitSent(int ms) override;
    bool WaitInput(int ms) override;
    qint64 PendingInput() override;
    QByteArray TakeInput() override;
    void Sleep(int ms) override;
    qint64 ElapsedMs() override;
    QString PeerName() const override;

private:
    // Moves the datagrams the system holds for the socket into Input.
    void Gather();

    QUdpSocket* Socket = nullptr;
    QHostAddress PeerAddress;
    quint16 PeerPort = 0;
    QByteArray Input;
    qint64 Received = 0;  // payload bytes from the peer, ever
    qint64 Foreign = 0;
    bool LastSendOk = true;
    QElapsedTimer Clock;
};
