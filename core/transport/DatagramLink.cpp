#include "DatagramLink.h"

#include <QNetworkDatagram>
#include <QThread>
#include <QUdpSocket>

#include <utility>

DatagramLink::DatagramLink(QUdpSocket* socket) : Socket(socket)
{
    Clock.start();
}

void DatagramLink::SetSocket(QUdpSocket* socket)
{
    Socket = socket;
    Input.clear();
}

void DatagramLink::SetPeer(const QHostAddress& address, quint16 port)
{
    PeerAddress = address;
    PeerPort = port;
}

void DatagramLink::Gather()
{
    if (!Socket)
        return;
    // The socket's engine is asked directly: no event loop runs in the worker thread.
    while (Socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = Socket->receiveDatagram();
        if (!datagram.isValid())
            break;
        const bool fromPeer = datagram.senderPort() == int(PeerPort) &&
                              datagram.senderAddress().isEqual(PeerAddress, QHostAddress::ConvertV4MappedToIPv4);
        if (!fromPeer) {
            ++Foreign;
            continue;
        }
        Input += datagram.data();
        Received += datagram.data().size();
    }
    if (Input.size() > kMaxInput)
        Input.remove(0, Input.size() - kMaxInput);
}

void DatagramLink::DiscardInput()
{
    Gather();
    Input.clear();
}

void DatagramLink::Send(const QByteArray& bytes)
{
    if (!Socket || bytes.isEmpty())
        return;
    LastSendOk = Socket->writeDatagram(bytes, PeerAddress, PeerPort) == bytes.size();
}

bool DatagramLink::WaitSent(int)
{
    // A datagram leaves in its write or not at all.
    return Socket && LastSendOk;
}

bool DatagramLink::WaitInput(int ms)
{
    if (!Socket)
        return false;
    Gather();
    const qint64 before = Received;
    const qint64 deadline = ElapsedMs() + ms;
    for (;;) {
        const qint64 left = deadline - ElapsedMs();
        if (left <= 0 || !Socket->waitForReadyRead(int(left)))
            return false;
        Gather();
        if (Received != before)
            return true;  // a foreign datagram alone is no input: wait on
    }
}

qint64 DatagramLink::PendingInput()
{
    Gather();
    return Input.size();
}

QByteArray DatagramLink::TakeInput()
{
    Gather();
    return std::exchange(Input, QByteArray());
}

void DatagramLink::Sleep(int ms)
{
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

qint64 DatagramLink::ElapsedMs()
{
    return Clock.elapsed();
}

QString DatagramLink::PeerName() const
{
    bool isV4 = false;
    const quint32 v4 = PeerAddress.toIPv4Address(&isV4);
    const QString address = isV4 ? QHostAddress(v4).toString() : PeerAddress.toString();
    return QStringLiteral("%1:%2").arg(address).arg(PeerPort);
}
