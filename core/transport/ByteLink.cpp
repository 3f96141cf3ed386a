#include "ByteLink.h"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QSerialPort>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <poll.h>
#endif

namespace {

// Whether the descriptor reports a hang-up: the peer closed its end (also while unread bytes
// are still queued before the close) or the device went away. Reads nothing.
bool HungUp(qintptr fd)
{
#ifdef Q_OS_UNIX
    if (fd < 0)
        return false;
    short events = POLLIN;
#ifdef POLLRDHUP
    events |= POLLRDHUP;
#endif
    pollfd p{static_cast<int>(fd), events, 0};
    if (::poll(&p, 1, 0) <= 0)
        return false;
    short hangup = POLLHUP | POLLERR | POLLNVAL;
#ifdef POLLRDHUP
    hangup |= POLLRDHUP;
#endif
    return (p.revents & hangup) != 0;
#else
    Q_UNUSED(fd)
    return false;
#endif
}

// Callers mark their texts with QT_TRANSLATE_NOOP, so that lupdate finds them.
QString Text(const char* text)
{
    return QCoreApplication::translate("ByteLink", text);
}

}  // namespace

ByteLink::~ByteLink() = default;

IoDeviceLink::IoDeviceLink(QIODevice* device) : Device(device)
{
    Clock.start();
}

void IoDeviceLink::DiscardInput()
{
    if (!Device)
        return;
    if (auto* port = qobject_cast<QSerialPort*>(Device)) {
        port->clear(QSerialPort::Input);  // the driver's queue as well as Qt's buffer
        Device->readAll();
        return;
    }
    // Without an event loop a socket's received bytes stay in the system until a wait moves
    // them into Qt's buffer: move them, then drop everything.
    Device->readAll();
    if (Device->waitForReadyRead(0))
        Device->readAll();
}

void IoDeviceLink::Send(const QByteArray& bytes)
{
    if (!Device || bytes.isEmpty())
        return;
    Device->write(bytes);
    if (auto* port = qobject_cast<QSerialPort*>(Device))
        port->flush();
    else if (auto* socket = qobject_cast<QAbstractSocket*>(Device))
        socket->flush();
}

bool IoDeviceLink::WaitSent(int ms)
{
    if (!Device)
        return false;
    if (Device->bytesToWrite() == 0)
        return true;
    return Device->waitForBytesWritten(ms);
}

bool IoDeviceLink::WaitInput(int ms)
{
    if (!Device)
        return false;
    return Device->waitForReadyRead(ms);
}

qint64 IoDeviceLink::PendingInput()
{
    return Device ? Device->bytesAvailable() : 0;
}

QByteArray IoDeviceLink::TakeInput()
{
    return Device ? Device->readAll() : QByteArray();
}

void IoDeviceLink::Sleep(int ms)
{
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

qint64 IoDeviceLink::ElapsedMs()
{
    return Clock.elapsed();
}

bool IoDeviceLink::AwaitInput(int ms)
{
    if (PendingInput() > 0)
        return true;
    const auto* socket = qobject_cast<QAbstractSocket*>(Device);
    const qint64 deadline = ElapsedMs() + ms;
    while (PendingInput() == 0) {
        const qint64 left = deadline - ElapsedMs();
        if (left <= 0 || !Device || (socket && socket->state() != QAbstractSocket::ConnectedState))
            return false;
        WaitInput(static_cast<int>(left));
    }
    return true;
}

void IoDeviceLink::AwaitBatch(int waitMs, int batchMs, qint64 enough)
{
    if (!Device)
        return;
    if (PendingInput() == 0 && !SlowStream) {
        Device->waitForReadyRead(waitMs);
        if (PendingInput() == 0)
            return;
    }
    if (PendingInput() >= enough) {
        SlowStream = false;
        return;
    }
    Sleep(batchMs);
    // Moves what arrived meanwhile into the device's buffer; a pseudo-terminal hands over a
    // few kilobytes a read.
    qint64 bound = 0;
    if (auto* socket = qobject_cast<QAbstractSocket*>(Device))
        bound = socket->readBufferSize();
    else if (auto* port = qobject_cast<QSerialPort*>(Device))
        bound = port->readBufferSize();
    if (bound <= 0)
        bound = qint64(1) << 20;
    while (PendingInput() < bound && Device->waitForReadyRead(0)) {
    }
    // A stream that brought little in a batch time stays slow: the next wait is the sleep.
    // "Little" is a rate, so that a longer batch does not turn a slow stream into a fast one
    // (woken by its first frame, then sleeping the batch: two wake-ups a batch).
    const qint64 batch = PendingInput();
    SlowStream = batch > 0 && batch * 10 < 4 * enough * std::max(batchMs, 10);
}

QString IoDeviceLink::LostReason()
{
    if (!Device)
        return QString();
    if (auto* socket = qobject_cast<QAbstractSocket*>(Device)) {
        const bool connected = socket->state() == QAbstractSocket::ConnectedState;
        if (connected && !HungUp(socket->socketDescriptor()))
            return QString();
        if (!connected && socket->error() != QAbstractSocket::RemoteHostClosedError &&
            socket->error() != QAbstractSocket::UnknownSocketError)
            return Text(QT_TRANSLATE_NOOP("ByteLink", "connection to %1 lost: %2")).arg(Peer, socket->errorString());
        return Text(QT_TRANSLATE_NOOP("ByteLink", "connection closed by %1")).arg(Peer);
    }
    if (auto* port = qobject_cast<QSerialPort*>(Device)) {
        const bool gone = !port->isOpen() || port->error() == QSerialPort::ResourceError || HungUp(port->handle());
        if (gone)
            return Text(QT_TRANSLATE_NOOP("ByteLink", "serial device %1 went away")).arg(Peer);
    }
    return QString();
}

QString ConnectTcpSocket(QTcpSocket& socket, const QString& host, quint16 port, int waitMs)
{
    const QString peer = QStringLiteral("%1:%2").arg(host).arg(port);
    socket.connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    if (socket.waitForConnected(waitMs))
        return QString();
    switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return Text(QT_TRANSLATE_NOOP("ByteLink", "connection refused by %1")).arg(peer);
    case QAbstractSocket::SocketTimeoutError:
        return Text(QT_TRANSLATE_NOOP("ByteLink", "no answer from %1 within %2 s"))
            .arg(peer).arg(waitMs / 1000.0, 0, 'g', 3);
    case QAbstractSocket::HostNotFoundError:
        return Text(QT_TRANSLATE_NOOP("ByteLink", "host %1 not found")).arg(host);
    default:
        return Text(QT_TRANSLATE_NOOP("ByteLink", "cannot connect to %1: %2")).arg(peer, socket.errorString());
    }
}
