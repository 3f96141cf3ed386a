/*
 * Acts out a device link from a StubScript that the transport shares with the test. Install puts a
 * factory into LinkRegistry, and the factory asks for a script whenever a transport is wanted. The
 * operations can log a word, run a hook or wait at a gate before they return what the script says.
 * Test and transport may run in different threads, so switches and counters are atomic, the log
 * and other lists are guarded by the script's mutex, and hooks run with that mutex free so that
 * they can use the script themselves.
 */
#include "StubTransport.h"

#include "LinkRegistry.h"
#include "SystemConfig.h"

#include <QMutexLocker>
#include <QTcpSocket>
#include <QThread>

void StubScript::Log(const QString& entry)
{
    QMutexLocker locker(&lock);
    log.append(entry);
}

void StubScript::LogCollapsed(const QString& entry)
{
    QMutexLocker locker(&lock);
    // Only the last entry is compared, so read, read, stop, read is logged as read, stop, read.
    if (log.isEmpty() || log.constLast() != entry)
        log.append(entry);
}

QStringList StubScript::Log() const
{
    QMutexLocker locker(&lock);
    return log;
}

int StubScript::Count(const QString& entry) const
{
    QMutexLocker locker(&lock);
    return log.count(entry);
}

void StubScript::ReleaseAll()
{
    // Permits nobody waits for stay in the semaphore, so later waits at these gates pass at once
    // too, up to 100 each.
    connectGate.release(100);
    disconnectGate.release(100);
    readGate.release(100);
    baseProtoGate.release(100);
    blockConnect.store(false);
    holdBaseProto.store(false);
}

StubTransport::StubTransport(std::shared_ptr<StubScript> script, QTcpSocket* socket)
    : Script(std::move(script)), Socket(socket)
{
    Script->alive.fetch_add(1);
    // Counted as gone only once the whole object is: QObject's destructor says so after
    // Communicate's has freed what it held (pending zero lists and matrices), so a test that
    // saw the count drop may check that those are gone.
    connect(this, &QObject::destroyed, [script = Script] { script->alive.fetch_sub(1); });
    Script->created.fetch_add(1);
    Script->recordType.store(int(Connection.type));
    Script->latest.store(this);
    // The destructor clears latest but not made, which keeps the address after the stub is gone.
    Script->made.store(this);
    if (Socket) {
        Script->withSocket.fetch_add(1);
        // As a child the socket is deleted with the stub and follows it when it moves to another
        // thread.
        Socket->setParent(this);
    }
    SetBaseProto(Script->baseProto.load());
}

StubTransport::~StubTransport()
{
    StubTransport* self = this;
    // Clears latest only while it still names this stub. If a newer one was made before this one
    // died, the exchange fails and the newer pointer stays.
    Script->latest.compare_exchange_strong(self, nullptr);
    Script->destroyedInOwnThread.store(QThread::currentThread() == thread());
}

void StubTransport::Install(int connectType, std::function<std::shared_ptr<StubScript>()> next)
{
    LinkRegistry::SetFactory(connectType, [next](QTcpSocket* socket) -> Communicate* {
        std::shared_ptr<StubScript> script = next();
        if (!script) {
            // The socket was handed over with the call, so without a stub to own it, it has to be
            // deleted here.
            delete socket;
            return nullptr;
        }
        return new StubTransport(std::move(script), socket);
    });
}

void StubTransport::Install(int connectType, std::shared_ptr<StubScript> script)
{
    // Transports made this way share one script, so their counts and log entries add up across
    // reconnects.
    Install(connectType, [script] { return script; });
}

bool StubTransport::SensorConnect()
{
    Script->connects.fetch_add(1);
    Script->Log(QStringLiteral("connect"));
    if (Script->blockConnect.load())
        Script->connectGate.tryAcquire(1, StubScript::kGateMs);
    // Identity is stored before the outcome is decided, so a refused connect leaves it set as
    // well.
    SetPlatformId(Script->platformId.load(), 1);
    SetSensorVersion(Script->version.load());
    if (Script->connectOk.load())
        return true;
    if (!Script->connectFailure.isEmpty())
        ReportError(Script->connectFailure);
    return false;
}

bool StubTransport::SensorDisconnect()
{
    Script->disconnects.fetch_add(1);
    Script->Log(QStringLiteral("disconnect"));
    if (Script->onDisconnect)
        Script->onDisconnect();
    if (Script->blockDisconnect.load())
        Script->disconnectGate.tryAcquire(1, StubScript::kGateMs);
    return true;
}

bool StubTransport::Lose()
{
    // The exchange takes the request back as it reads it, so one request ends one connection,
    // whether a read or WatchLink gets there first.
    if (!Script->lose.exchange(false))
        return false;
    EndConnection(Script->lostReason);
    return true;
}

void StubTransport::WatchLink()
{
    Lose();
}

QByteArray StubTransport::ReadSensorData()
{
    Script->LogCollapsed(QStringLiteral("read"));
    if (Lose())
        return QByteArray();
    // FirstReadDone belongs to the stub, not the script, so after a reconnect the new stub waits
    // once again.
    if (Script->blockFirstRead.load() && !FirstReadDone) {
        FirstReadDone = true;
        Script->readGate.tryAcquire(1, StubScript::kGateMs);
    }
    if (Socket) {
        // Waits at most 20 ms for data; when none comes, readAll gives an empty array.
        if (Socket->bytesAvailable() == 0)
            Socket->waitForReadyRead(20);
        const QByteArray bytes = Socket->readAll();
        QMutexLocker locker(&Script->lock);
        Script->socketBytes += bytes;
        return bytes;
    }
    {
        // The inner scope frees the mutex before readSource is called. QMutex is not recursive, so
        // a source that logs to the script would otherwise deadlock.
        QMutexLocker locker(&Script->lock);
        if (!Script->reads.isEmpty())
            return Script->reads.takeFirst();
    }
    if (Script->readSource)
        return Script->readSource();
    return QByteArray();
}

bool StubTransport::SwitchSensorData()
{
    Script->Log(QStringLiteral("switch"));
    return true;
}

bool StubTransport::Fail(const QString& reason)
{
    // An empty reason means no failure is scripted, and the caller carries on.
    if (reason.isEmpty())
        return false;
    emit SensorError(reason);
    return true;
}

QList<float>* StubTransport::ReadZeroData()
{
    Script->Log(QStringLiteral("readzero"));
    if (Fail(Script->readZeroFailure))
        return nullptr;
    QMutexLocker locker(&Script->lock);
    return new QList<float>(Script->zeroReply);
}

bool StubTransport::WriteZeroData()
{
    Script->Log(QStringLiteral("writezero"));
    // Called before the failure check, so the pending list is asked for even when the write is
    // scripted to fail; zerosWritten then keeps its earlier value.
    QList<float>* zeros = TakePendingZeroData();
    if (Fail(Script->writeZeroFailure))
        return false;
    QMutexLocker locker(&Script->lock);
    // A copy of its own: sharing the list's data would keep it alive in the test's eyes.
    Script->zerosWritten = zeros ? QList<float>(zeros->begin(), zeros->end()) : QList<float>();
    return zeros != nullptr;
}

arma::Mat<float>* StubTransport::ReadCalculateMatrix()
{
    Script->Log(QStringLiteral("readmatrix"));
    if (Fail(Script->readMatrixFailure))
        return nullptr;
    return new arma::Mat<float>(6, 6, arma::fill::eye);
}

bool StubTransport::WriteCalculateMatrix()
{
    Script->Log(QStringLiteral("writematrix"));
    // Without a pending matrix the result is false and no SensorError is emitted, because the
    // second test is not reached.
    return TakePendingMatrix() != nullptr && !Fail(Script->writeMatrixFailure);
}

bool StubTransport::PauseSensorData()
{
    Script->Log(QStringLiteral("pause"));
    return true;
}

bool StubTransport::RecoverSensorData()
{
    Script->Log(QStringLiteral("recover"));
    return true;
}

bool StubTransport::StartAcquireData()
{
    Script->Log(QStringLiteral("start"));
    QString refusal;
    {
        QMutexLocker locker(&Script->lock);
        // Copied under the lock so that ReportError runs after it is released.
        refusal = Script->refuseStart;
    }
    if (refusal.isEmpty())
        return true;
    ReportError(refusal);
    return false;
}

bool StubTransport::StopAcquireData()
{
    Script->Log(QStringLiteral("stop"));
    return true;
}

bool StubTransport::ChangeBaseProto()
{
    Script->Log(QStringLiteral("baseproto"));
    // Read before the gate: changing baseProtoAnswer while the change is held has no effect on
    // this call, and kNoAnswer returns without waiting at all.
    const int answer = Script->baseProtoAnswer.load();
    if (answer == StubScript::kNoAnswer)
        return false;  // like a device that never answers: the change stays pending
    if (Script->holdBaseProto.load())
        Script->baseProtoGate.tryAcquire(1, StubScript::kGateMs);  // the device takes its time
    SetBaseProto(answer);
    return true;
}

bool StubTransport::SetBias()
{
    Script->Log(QStringLiteral("bias"));
    if (Script->onBias)
        Script->onBias();
    return true;
}

bool StubTransport::ReqCmd(char* cmd, int len, char* answer)
{
    Script->Log(QStringLiteral("reqcmd"));
    {
        QMutexLocker locker(&Script->lock);
        Script->cmdSeen = QByteArray(cmd, len);
    }
    if (Script->rawCommand) {
        // Starts at -1 so that a told length of 0 can be distinguished from none and is still
        // passed on.
        int told = -1;
        const bool ok = Script->rawCommand(QByteArray(cmd, len), answer, &told);
        if (told >= 0)
            SetCmdAnswerLength(told);
        if (Script->platformAfterCommand.load() >= 0)
            SetPlatformId(Script->platformAfterCommand.load(), 1);
        return ok;
    }
    // Without a rawCommand the answer is these two bytes, with no terminator, even when reqResult
    // is false.
    answer[0] = 'O';
    answer[1] = 'K';
    return Script->reqResult.load();
}

bool StubTransport::ReqUpgrade(ImgHdr_t* header, char* image)
{
    // The hook replaces the whole step: no upgrade entry is logged, and the scripted cancel and
    // identity change are skipped.
    if (Script->upgrade)
        return Script->upgrade(header, image);
    Script->Log(QStringLiteral("upgrade"));
    // Withdrawing does not end the call; the identity change and reqResult still apply.
    if (Script->cancelDuringUpgrade.load())
        Config->WithdrawUpgrade();
    if (Script->platformAfterUpgrade.load() >= 0) {
        SetPlatformId(Script->platformAfterUpgrade.load(), 1);
        SetSensorVersion(Script->versionAfterUpgrade.load());
    }
    return Script->reqResult.load();
}
