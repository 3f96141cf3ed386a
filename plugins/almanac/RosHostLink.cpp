/*
 * Drives a TCP exchange with a host as a chain of socket and timer events and turns its outcome
 * into one RosResult. The base class connects, collects incoming bytes in Received and hands each
 * event to the subclass, which moves its Stage on and restarts the single Deadline timer. The
 * download goes from reply head to body and streams into a QSaveFile; the upgrade sends chunks,
 * then judges the reply. Success, failure and cancel all end in Finish, whose Done flag is never
 * reset, so an object serves one run.
 */
#include "RosHostLink.h"

#include "RosHostProtocol.h"
#include "SystemConfig.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTcpSocket>

namespace {

QString Text(const char* text)
{
    return QCoreApplication::translate("ConfigTab", text);
}

// Four significant digits without trailing zeros: 2500 ms reads "2.5" and 3000000 ms reads "3000".
QString Seconds(int ms)
{
    return QString::number(ms / 1000.0, 'g', 4);
}

}  // namespace

RosHostOperation::RosHostOperation(const QString& host, quint16 port, const RosHostTimings& timings, QObject* parent)
    : QObject(parent), Socket(new QTcpSocket(this)), Timings(timings), Host(host), Port(port)
{
    // Bounds the work of one turn of the event loop when a host sends a lot at once.
    Socket->setReadBufferSize(kReadChunk);
    Deadline.setSingleShot(true);
    // One timer serves all the waits: until IsOpen is set its expiry means a failed connect,
    // afterwards the subclass gives it a meaning by its Stage.
    connect(&Deadline, &QTimer::timeout, this, [this] {
        if (Done)
            return;
        if (!IsOpen)
            ConnectFailed(Text(QT_TRANSLATE_NOOP("ConfigTab", "no connection to %1 within %2 s"))
                              .arg(Peer(), Seconds(Timings.connectMs)));
        else
            OnDeadline();
    });
    connect(Socket, &QTcpSocket::connected, this, [this] {
        if (Done)
            return;
        IsOpen = true;
        Deadline.stop();
        emit Connected();
        OnConnected();
    });
    connect(Socket, &QTcpSocket::readyRead, this, [this] {
        if (Done)
            return;
        ReadAll();
        OnReceived();
    });
    connect(Socket, &QTcpSocket::bytesWritten, this, [this] {
        if (!Done)
            OnWritten();
    });
    // Handles a socket error as well as a disconnect. A closing host raises both signals, and the
    // abort in Finish can raise disconnected again; the Done check lets only the first one
    // through.
    auto gone = [this] {
        if (Done)
            return;
        if (!IsOpen) {
            ConnectFailed(QStringLiteral("%1: %2").arg(Peer(), Socket->errorString()));
            return;
        }
        HostGone = true;
        ReadAll();
        OnHostClosed();
    };
    connect(Socket, &QTcpSocket::errorOccurred, this, gone);
    connect(Socket, &QTcpSocket::disconnected, this, gone);
}

RosHostOperation::~RosHostOperation()
{
    Socket->abort();
}

QString RosHostOperation::Peer() const
{
    return QStringLiteral("%1:%2").arg(Host).arg(Port);
}

void RosHostOperation::Open()
{
    Deadline.start(Timings.connectMs);
    Socket->connectToHost(Host, Port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void RosHostOperation::ReadAll()
{
    Received += Socket->readAll();
}

void RosHostOperation::ConnectFailed(const QString& reason)
{
    const QString text = Text(QT_TRANSLATE_NOOP("ConfigTab", "Connect failed."));
    Finish(RosResult::Failure, text, reason, text);
}

void RosHostOperation::Cancel()
{
    if (Done)
        return;
    Finish(RosResult::Cancelled, CancelText, QString(), CancelText);
}

void RosHostOperation::Finish(RosResult::Kind kind, const QString& message, const QString& reason,
                              const QString& barText)
{
    if (Done)
        return;
    // Set before the abort below, which can emit disconnected synchronously and would otherwise
    // re-enter the host-closed path.
    Done = true;
    Deadline.stop();
    // Closed when the operation ends, whichever way; a host still sending is cut off.
    Socket->abort();
    Discard();
    RosResult result;
    result.kind = kind;
    result.message = message;
    result.reason = reason;
    result.barText = barText;
    // Queued, so Finished comes after the running Start, Cancel or socket slot has returned; even
    // a Start that fails at once reports this way. If the object is destroyed first, the signal is
    // dropped.
    QMetaObject::invokeMethod(this, [this, result] { emit Finished(result); }, Qt::QueuedConnection);
}

// The log download.

RosLogDownload::RosLogDownload(const QString& host, quint16 port, const RosHostTimings& timings, QObject* parent)
    : RosHostOperation(host, port, timings, parent)
{
    CancelText = Text(QT_TRANSLATE_NOOP("ConfigTab", "Get Log cancelled."));
}

void RosLogDownload::Start(quint32 dateNumber, const QString& filePath)
{
    DateNumber = dateNumber;
    // Written under a temporary name: an earlier log of the day stays until this one is whole.
    File.setFileName(filePath);
    // The result folder is made by the first file that goes into it, whichever that is.
    SystemConfig::MakeFolder(QFileInfo(filePath).path());
    if (!File.open(QIODevice::WriteOnly)) {
        Finish(RosResult::Failure, Text(QT_TRANSLATE_NOOP("ConfigTab", "Log file cannot be opened.")),
               QStringLiteral("%1: %2").arg(filePath, File.errorString()));
        return;
    }
    Open();
}

void RosLogDownload::OnConnected()
{
    Socket->write(RosHostRequest(kRosCmdGetLog, DateNumber));
    Stage = Phase::Head;
    StartWait(Timings.headMs);
}

void RosLogDownload::OnReceived()
{
    // A bare head of exactly 4 bytes is not taken here: it waits for more data, the close or the
    // head limit. Five bytes are enough to go on.
    if (Stage == Phase::Head) {
        if (Received.size() > kRosReplyHeadSize)
            TakeHead(false);
        return;
    }
    if (Stage != Phase::Body || !Store(Received))
        return;
    Received.clear();
    // Each batch of data restarts the idle limit, so it bounds a silence and not the whole
    // download.
    if (Got >= Expected)
        Complete();
    else
        StartWait(Timings.idleMs);
}

void RosLogDownload::OnHostClosed()
{
    if (Stage == Phase::Head) {
        TakeHead(true);
    } else if (Stage == Phase::Body && Store(Received)) {
        Received.clear();
        if (Got >= Expected)
            Complete();
    }
    // Still running means the log is short: with 700 of 1000 bytes received this fails, and Finish
    // drops the temporary file.
    if (!Done)
        Finish(RosResult::Failure, Text(QT_TRANSLATE_NOOP("ConfigTab", "Get Log error")),
               Text(QT_TRANSLATE_NOOP("ConfigTab", "the host at %1 closed the connection after %2 of %3 log bytes"))
                   .arg(Peer())
                   .arg(Got)
                   .arg(Expected));
}

void RosLogDownload::OnDeadline()
{
    // A reply of exactly 4 bytes is read here if the host keeps the connection open, for example
    // an empty log or a refusal with no further data.
    if (Stage == Phase::Head) {
        TakeHead(false);
        return;
    }
    Finish(RosResult::Failure, Text(QT_TRANSLATE_NOOP("ConfigTab", "Get Log error")),
           Text(QT_TRANSLATE_NOOP("ConfigTab", "no data from the host at %1 for %2 s (%3 of %4 log bytes)"))
               .arg(Peer(), Seconds(Timings.idleMs))
               .arg(Got)
               .arg(Expected));
}

void RosLogDownload::TakeHead(bool hostClosed)
{
    RosLogHead head;
    if (!ParseRosLogHead(Received, &head)) {
        const char* reason =
            hostClosed ? QT_TRANSLATE_NOOP("ConfigTab", "the host at %1 closed the connection after %2 bytes of its "
                                                        "4-byte reply head")
                       : QT_TRANSLATE_NOOP("ConfigTab", "the host at %1 sent %2 bytes instead of a 4-byte reply head");
        Finish(RosResult::Failure, Text(QT_TRANSLATE_NOOP("ConfigTab", "Get Log error")),
               Text(reason).arg(Peer()).arg(Received.size()));
        return;
    }
    if (head.status != 0) {
        Finish(RosResult::Failure, Text(QT_TRANSLATE_NOOP("ConfigTab", "Log file not found")),
               Text(QT_TRANSLATE_NOOP("ConfigTab", "the host at %1 has no log for %2 (status %3)"))
                   .arg(Peer())
                   .arg(DateNumber)
                   .arg(head.status));
        return;
    }
    // Expected has to be set before Store runs, since Store keeps no more than Expected - Got
    // bytes. A length of 0 completes below at once.
    Expected = head.length;
    Stage = Phase::Body;
    const QByteArray rest = Received.mid(kRosReplyHeadSize);
    Received.clear();
    if (!Store(rest))
        return;
    if (Got >= Expected)
        Complete();
    else
        StartWait(Timings.idleMs);
}

// Writes what still fits the announced length and tells whether the operation goes on. With
// Expected 1000 and Got 990, a batch of 25 gives 10 bytes to the file and adds 15 to Beyond.
bool RosLogDownload::Store(const QByteArray& received)
{
    // The log is the announced length: what follows it is counted and told, not kept.
    const QByteArray bytes = received.left(int(qBound<qint64>(0, Expected - Got, received.size())));
    Beyond += received.size() - bytes.size();
    if (bytes.isEmpty())
        return true;
    if (File.write(bytes) != bytes.size()) {
        Finish(RosResult::Failure, Text(QT_TRANSLATE_NOOP("ConfigTab", "Get Log error")),
               QStringLiteral("%1: %2").arg(File.fileName(), File.errorString()));
        return false;
    }
    Got += bytes.size();
    emit Progress(Got, Expected);
    return true;
}

// Commits the file, or leaves none for an empty log, and puts surplus bytes into the second line
// of the result. A surplus alone does not make it a failure.
void RosLogDownload::Complete()
{
    QStringList notes;
    if (Beyond > 0)
        notes << Text(QT_TRANSLATE_NOOP("ConfigTab", "the host at %1 sent %2 bytes more than the %3 it announced; "
                                                     "only those %3 bytes were kept"))
                     .arg(Peer())
                     .arg(Beyond)
                     .arg(Expected);
    if (Got == 0) {
        Discard();  // an empty log leaves no file (and an earlier one as it was)
        const QString path = File.fileName();
        notes << (QFile::exists(path)
                      ? Text(QT_TRANSLATE_NOOP("ConfigTab", "the host's log of %1 is empty: no file was written, and "
                                                            "the earlier file %2 is kept"))
                            .arg(DateNumber)
                            .arg(path)
                      : Text(QT_TRANSLATE_NOOP("ConfigTab", "the host's log of %1 is empty: no file was written"))
                            .arg(DateNumber));
    } else if (!File.commit()) {
        Finish(RosResult::Failure, Text(QT_TRANSLATE_NOOP("ConfigTab", "Get Log error")),
               QStringLiteral("%1: %2").arg(File.fileName(), File.errorString()));
        return;
    }
    // The host answered, but an empty log leaves nothing to keep: no success to report.
    const char* message = Got == 0 ? QT_TRANSLATE_NOOP("ConfigTab", "The log is empty.")
                                   : QT_TRANSLATE_NOOP("ConfigTab", "Get Log successfully.");
    Finish(Got == 0 ? RosResult::Failure : RosResult::Success, Text(message), notes.join(QLatin1Char('\n')));
}

void RosLogDownload::Discard()
{
    // A file that was committed or never opened is closed, and commit may only be called on an
    // open QSaveFile. cancelWriting only marks the file; the commit after it closes it without
    // touching the target.
    if (File.isOpen()) {
        File.cancelWriting();
        File.commit();  // removes the temporary file now
    }
}

// The host upgrade.

RosHostUpgrade::RosHostUpgrade(const QString& host, quint16 port, const RosHostTimings& timings, QObject* parent)
    : RosHostOperation(host, port, timings, parent)
{
    CancelText = Text(QT_TRANSLATE_NOOP("ConfigTab", "Upgrade cancelled."));
}

void RosHostUpgrade::Start(const QByteArray& file)
{
    Data = file;
    Open();
}

void RosHostUpgrade::OnConnected()
{
    Stage = Phase::Sending;
    SendNext();
}

// Queues one chunk or, with nothing more to send, turns to the reply; OnWritten and OnDeadline
// call it again. A file of 2500 bytes goes out as 16, 1024, 1024 and 436 bytes; an empty one goes
// straight to waiting.
void RosHostUpgrade::SendNext()
{
    // A host that answers while the file is still going out has had enough.
    if (!Received.isEmpty() || Socket->bytesAvailable() > 0 || Offset >= Data.size()) {
        AwaitReply();
        return;
    }
    const qint64 chunk = Offset == 0 ? kRosRequestSize : qMin<qint64>(kChunk, Data.size() - Offset);
    Socket->write(Data.constData() + Offset, chunk);
    Offset += chunk;
    StartWait(Timings.writeMs);
}

void RosHostUpgrade::OnWritten()
{
    // bytesWritten may report part of a chunk; the next one goes only when the socket's buffer is
    // empty.
    if (Stage != Phase::Sending || Socket->bytesToWrite() > 0)
        return;
    emit Progress(Offset, Data.size());
    SendNext();
}

void RosHostUpgrade::OnReceived()
{
    if (Stage == Phase::Sending)
        AwaitReply();
    else if (Stage == Phase::Reply && Received.size() >= 4)
        Judge();
}

void RosHostUpgrade::OnHostClosed()
{
    Judge();
}

void RosHostUpgrade::OnDeadline()
{
    if (Stage == Phase::Sending) {
        // A chunk still not written counts as sent.
        emit Progress(Offset, Data.size());
        // The late chunk stays queued in the socket, so the next one follows it in order and a
        // slow host does not end the upload by itself.
        SendNext();
    } else {
        Judge();
    }
}

void RosHostUpgrade::AwaitReply()
{
    Stage = Phase::Reply;
    if (Received.size() >= 4)
        Judge();
    else
        StartWait(Timings.replyMs);
}

// Ends the upgrade with whatever is in Received, on a full reply, the close or an expiry. A
// recognised reply decides by its status; otherwise the reason names the bytes received, the close
// or the silence, in that order.
void RosHostUpgrade::Judge()
{
    const QString failed = Text(QT_TRANSLATE_NOOP("ConfigTab", "Upgrade failed."));
    int status = 0;
    if (ParseRosUpgradeReply(Received, &status)) {
        const QString text = RosUpgradeStatusText(status);
        // Only status 0 is a success. A status from 1 to 7 shows its own text, and one without a
        // text, say 9, is reported by number; the bar shows the general failure for both.
        if (status == 0)
            Finish(RosResult::Success, text, QString(), text);
        else if (!text.isEmpty())
            Finish(RosResult::Failure, text, QString(), failed);
        else
            Finish(RosResult::Failure, failed,
                   Text(QT_TRANSLATE_NOOP("ConfigTab", "the host at %1 answered status %2")).arg(Peer()).arg(status),
                   failed);
        return;
    }
    QString reason;
    if (!Received.isEmpty())
        reason = Text(QT_TRANSLATE_NOOP("ConfigTab", "the host at %1 answered %2, which is not an upgrade reply"))
                     .arg(Peer(), QString::fromLatin1(Received.left(16).toHex(' ')));
    else if (HostGone)
        reason = Text(QT_TRANSLATE_NOOP("ConfigTab", "the host at %1 closed the connection without a reply; %2 "
                                                     "of the file's %3 bytes had been sent"))
                     .arg(Peer())
                     .arg(Offset)
                     .arg(Data.size());
    else
        reason = Text(QT_TRANSLATE_NOOP("ConfigTab", "no reply from the host at %1 within %2 s"))
                     .arg(Peer(), Seconds(Timings.replyMs));
    Finish(RosResult::Failure, failed, reason, failed);
}
