#include "DatagramLink.h"

#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QThread>
#include <QUdpSocket>

#include <utility>

#ifdef Q_OS_LINUX
#include <linux/sock_diag.h>
#include <sys/socket.h>
#endif

namespace {

// The system's count of datagrams dropped for the socket (full receive buffer), or -1.
qint64 SocketDropCount(QUdpSocket* socket)
{
#if defined(Q_OS_LINUX) && defined(SO_MEMINFO)
    // Read at any time, also after the last datagram of a burst: the count that SO_RXQ_OVFL
    // would attach to the next datagram received, which after a burst may never come.
    const qintptr fd = socket ? socket->socketDescriptor() : -1;
    quint32 info[SK_MEMINFO_VARS] = {};
    socklen_t len = sizeof info;
    if (fd >= 0 && ::getsockopt(int(fd), SOL_SOCKET, SO_MEMINFO, info, &len) == 0 && len > SK_MEMINFO_DROPS * 4)
        return info[SK_MEMINFO_DROPS];
#else
    Q_UNUSED(socket)
#endif
    return -1;
}

// Asks for a receive buffer of `bytes`; returns what the system granted (0: unknown).
int EnlargeReceiveBuffer(QUdpSocket* socket, int bytes)
{
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, bytes);
#ifdef Q_OS_LINUX
    // The ordinary request is capped by the system's limit; a privileged process may go beyond.
    const qintptr fd = socket->socketDescriptor();
    if (fd >= 0 && socket->socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt() < bytes)
        ::setsockopt(int(fd), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
#endif
    return socket->socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt();
}

}  // namespace

DatagramLink::DatagramLink(QUdpSocket* socket) : Socket(socket)
{
    Clock.start();
}

void DatagramLink::SetSocket(QUdpSocket* socket)
{
    Socket = socket;
    Input.clear();
    ReceiveBufferBytes = socket ? EnlargeReceiveBuffer(socket, kReceiveBuffer) : 0;
    DropsAtStart = SocketDropCount(socket);
}

qint64 DatagramLink::SystemDrops() const
{
    const qint64 now = SocketDropCount(Socket);
    return now < 0 || DropsAtStart < 0 ? -1 : now - DropsAtStart;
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
        if (!IsFromPeer(datagram)) {
            ++Foreign;
            continue;
        }
        LastHeardMs = ElapsedMs();
        Input += datagram.data();
        Received += datagram.data().size();
    }
    if (Input.size() > kMaxInput)
        Input.remove(0, Input.size() - kMaxInput);
}

bool DatagramLink::IsFromPeer(const QNetworkDatagram& datagram) const
{
    // By address alone: a device may answer or stream from another port than it listens on.
    return datagram.senderAddress().isEqual(PeerAddress, QHostAddress::ConvertV4MappedToIPv4);
}

QNetworkDatagram DatagramLink::NextDatagram()
{
    if (!Socket || !Socket->hasPendingDatagrams())
        return QNetworkDatagram();
    QNetworkDatagram datagram = Socket->receiveDatagram();
    if (datagram.isValid() && IsFromPeer(datagram))
        LastHeardMs = ElapsedMs();
    return datagram;
}

void DatagramLink::WatchSilence(int ms)
{
    SilenceMs = ms;
    LastHeardMs = ElapsedMs();
}

QString DatagramLink::LostReason()
{
    // Only the time since the peer's last datagram: gathering here would take stream datagrams.
    if (SilenceMs <= 0 || ElapsedMs() - LastHeardMs <= SilenceMs)
        return QString();
    return QCoreApplication::translate("ByteLink", "no datagram from %1 for %2 s").arg(PeerName()).arg(SilenceMs / 1000.0, 0, 'g', 3);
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
