#include "Communicate.h"

#include "CycleBuffer.h"
#include "Sensor.h"
#include "SystemConfig.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QMutexLocker>
#include <QThread>

SensorWorkTaskManager::SensorWorkTaskManager(QObject* parent) : QObject(parent) {}

SensorWorkTaskManager::~SensorWorkTaskManager() = default;

bool SensorWorkTaskManager::AddSensorWorkTask(SensorWorkTask task)
{
    std::unique_lock<std::shared_mutex> locker(QueueLock);
    Tasks.append(task);
    TaskQueued.notify_all();
    return true;
}

SensorWorkTask SensorWorkTaskManager::GetFirstTask()
{
    std::unique_lock<std::shared_mutex> locker(QueueLock);
    if (Tasks.isEmpty())
        return Acquiring.load() ? kTaskReadSensorData : kTaskIdle;
    return Tasks.takeFirst();
}

void SensorWorkTaskManager::SetIsAcquireData(bool on)
{
    Acquiring.store(on);
}

bool SensorWorkTaskManager::isEmpty()
{
    std::shared_lock<std::shared_mutex> locker(QueueLock);
    return Tasks.isEmpty();
}

void SensorWorkTaskManager::WaitForTask(int ms)
{
    std::unique_lock<std::shared_mutex> locker(QueueLock);
    if (Tasks.isEmpty())
        TaskQueued.wait_for(locker, std::chrono::milliseconds(ms > 0 ? ms : 0));
}

namespace {

thread_local const ConnectionRecord* ScopedRecord = nullptr;

ConnectionRecord RecordOf(const SystemConfig* config)
{
    if (ScopedRecord)
        return *ScopedRecord;
    const Sensor* sensor = config->GetSensor();
    return sensor ? sensor->GetConnectionRecord() : ConnectionRecord();
}

}  // namespace

ConnectionRecordScope::ConnectionRecordScope(const ConnectionRecord& record) : Previous(ScopedRecord)
{
    ScopedRecord = &record;
}

ConnectionRecordScope::~ConnectionRecordScope()
{
    ScopedRecord = Previous;
}

Communicate::Communicate(QObject* parent)
    : QObject(parent), TaskManager(nullptr), Config(SystemConfig::GetInstance()), Connection(RecordOf(Config))
{
}

Communicate::~Communicate()
{
    delete PendingZeroData.exchange(nullptr);
    delete PendingMatrix.exchange(nullptr);
    delete ZeroDataInWrite;
    delete MatrixInWrite;
}

void Communicate::StopTest()
{
    TaskManager.AddSensorWorkTask(kTaskSensorDisconnect);
}

void Communicate::SetIsAcquireData(bool on)
{
    TaskManager.AddSensorWorkTask(on ? kTaskStartAcquireData : kTaskStopAcquireData);
    Acquiring.store(on);
    TaskManager.SetIsAcquireData(on);
}

bool Communicate::IsAcquireData() const
{
    return Acquiring.load();
}

bool Communicate::IsRunning() const
{
    return Running.load();
}

void Communicate::BaseProto()
{
    BaseProtoPending.store(true);
    TaskManager.AddSensorWorkTask(kTaskChangeBaseProto);
}

int Communicate::GetBaseProtoSync()
{
    for (int wait = 0; wait < 300; ++wait) {
        if (!BaseProtoPending.load())
            return BaseProto_.load();
        QThread::msleep(10);
    }
    return BaseProtoPending.load() ? -1 : BaseProto_.load();
}

int Communicate::GetBaseProto() const
{
    return BaseProto_.load();
}

int Communicate::GetSensorProto() const
{
    return BaseProto_.load();
}

void Communicate::SetBaseProto(int proto)
{
    BaseProto_.store(proto);
    BaseProtoPending.store(false);
}

int Communicate::GetPlatformId() const
{
    return PlatformId.load();
}

void Communicate::SetPlatformId(int id, int select)
{
    if (PlatformType(id) == kPlatform5)
        emit PlatformSelected(select);
    PlatformId.store(id);
    emit IdentityStored();
}

unsigned int Communicate::GetSensorVersion() const
{
    return SensorVersion.load();
}

void Communicate::SetSensorVersion(unsigned int version)
{
    SensorVersion.store(version);
    emit IdentityStored();
}

void Communicate::SetBiasFlag(bool)
{
    TaskManager.AddSensorWorkTask(kTaskSetBias);
}

void Communicate::SetZeroData(QList<float>* zeros)
{
    delete PendingZeroData.exchange(zeros);
}

void Communicate::SetCalculateMatrixData(arma::Mat<float>* matrix)
{
    delete PendingMatrix.exchange(matrix);
}

QString Communicate::GetErrorMessage() const
{
    QMutexLocker locker(&ErrorLock);
    return ErrorMessage;
}

void Communicate::SetErrorMessage(const QString& message)
{
    QMutexLocker locker(&ErrorLock);
    ErrorMessage = message;
}

void Communicate::ReportError(const QString& reason)
{
    SetErrorMessage(reason);
    emit SensorError(reason);
}

void Communicate::EndConnection(const QString& reason)
{
    ReportError(reason);
    SensorDisconnect();
    Running.store(false);
    // Before the loss is told: the road drained on it then takes the stream's end too.
    MarkStreamEnd(true);
    emit ConnectionLost(reason);
}

void Communicate::MarkStreamEnd(bool restarts)
{
    CCycleBuffer* ring = StreamRing.load();
    if (!ring)
        return;
    ring->MarkStreamEnd();
    if (restarts)
        ring->MarkStreamStart();
}

QList<float>* Communicate::TakePendingZeroData()
{
    return ZeroDataInWrite;
}

arma::Mat<float>* Communicate::TakePendingMatrix()
{
    return MatrixInWrite;
}

bool Communicate::AddSensorWorkMode(SensorWorkTask sensor_work_mode)
{
    if (!Running.load())
        return false;
    return TaskManager.AddSensorWorkTask(sensor_work_mode);
}

bool Communicate::IsLoopStarted() const
{
    return (LoopFlags.load() & kLoopStarted) != 0;
}

bool Communicate::IsLoopFinished() const
{
    return (LoopFlags.load() & kLoopFinished) != 0;
}

void Communicate::Retire()
{
    // The loop may be entering StartTest right now, past its look at the flag: the queued
    // disconnect is what it then finds, as its first task once connected.
    TaskManager.AddSensorWorkTask(kTaskSensorDisconnect);
    // Whichever of Retire and the loop's end comes second schedules the deletion, so it
    // always happens after the loop has returned and exactly once.
    const int before = LoopFlags.fetch_or(kLoopRetired);
    if (before & kLoopFinished)
        deleteLater();
}

void Communicate::FinishLoop()
{
    Running.store(false);
    // Whatever ended the loop, the stream ends with it.
    MarkStreamEnd(true);
    const int before = LoopFlags.fetch_or(kLoopFinished);
    emit LoopFinished();
    if (before & kLoopRetired)
        deleteLater();  // posted to this thread: runs once StartTest has returned
}

void Communicate::StartTest()
{
    // A transport retired while its loop held this thread was handed to deleteLater; free it
    // now, since this loop keeps the thread's event loop from getting to it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const int before = LoopFlags.fetch_or(kLoopStarted);
    if (before & kLoopStarted)
        return;  // the loop runs once per object
    if (before & kLoopRetired) {
        FinishLoop();  // replaced before it ever ran: never connect
        return;
    }
    emit ConnectResult(kConnecting);
    if (!SensorConnect()) {
        if (GetErrorMessage().isEmpty())
            ReportError(tr("the connection could not be made"));
        emit ConnectResult(kConnectFailed);
        FinishLoop();
        return;
    }
    Running.store(true);
    emit ConnectResult(kConnected);
    while (Running.load())
        PerformTask(TaskManager.GetFirstTask());
    FinishLoop();
}

void Communicate::PerformTask(SensorWorkTask task)
{
    switch (task) {
    case kTaskIdle:
        WatchLink();
        TaskManager.WaitForTask(10);
        break;
    case kTaskStartAcquireData:
        if (!StartAcquireData())
            emit AcquireStartRefused(GetErrorMessage());
        break;
    case kTaskStopAcquireData:
        StopAcquireData();
        // No more is read: the stream ends after what was read, and the device's next one is
        // a stream of its own (the link dropped what came between).
        MarkStreamEnd(true);
        break;
    case kTaskPauseSensorData:
        PauseSensorData();
        break;
    case kTaskRecoverSensorData:
        RecoverSensorData();
        break;
    case kTaskChangeBaseProto:
        ChangeBaseProto();
        break;
    case kTaskSetBias:
        SetBias();
        break;
    case kTaskReadSensorData: {
        const QByteArray data = ReadSensorData();
        if (!data.isEmpty())
            emit SensorDataRead(data);
        else
            TaskManager.WaitForTask(10);
        break;
    }
    case kTaskSwitchSensorData:
        emit SensorDataSwitched(SwitchSensorData());
        break;
    case kTaskReadZeroData: {
        QList<float>* zeros = ReadZeroData();
        // The receiver owns the list; with nobody listening it would be lost.
        static const QMetaMethod signal = QMetaMethod::fromSignal(&Communicate::ZeroDataRead);
        if (isSignalConnected(signal))
            emit ZeroDataRead(zeros);
        else
            delete zeros;
        break;
    }
    case kTaskWriteZeroData: {
        ZeroDataInWrite = PendingZeroData.exchange(nullptr);
        const bool ok = ZeroDataInWrite != nullptr && WriteZeroData();
        delete ZeroDataInWrite;
        ZeroDataInWrite = nullptr;
        emit ZeroDataWritten(ok);
        break;
    }
    case kTaskReadCalculateMatrix: {
        arma::Mat<float>* matrix = ReadCalculateMatrix();
        static const QMetaMethod signal = QMetaMethod::fromSignal(&Communicate::CalculateMatrixRead);
        if (isSignalConnected(signal))
            emit CalculateMatrixRead(matrix);
        else
            delete matrix;
        break;
    }
    case kTaskWriteCalculateMatrix: {
        MatrixInWrite = PendingMatrix.exchange(nullptr);
        const bool ok = MatrixInWrite != nullptr && WriteCalculateMatrix();
        delete MatrixInWrite;
        MatrixInWrite = nullptr;
        emit CalculateMatrixWritten(ok);
        break;
    }
    case kTaskSensorDisconnect: {
        const bool ok = SensorDisconnect();
        Running.store(false);
        emit SensorDisconnected(ok);
        break;
    }
    case kTaskReqCmd:
        // Only a request still posted is served; one the poster withdrew is never sent late.
        if (Config && Config->TakeCmd()) {
            const int len = Config->CmdLength;
            bool ok = false;
            AnswerLength = -1;
            if (len >= 0 && len <= int(sizeof(Config->CmdBuffer)))
                ok = ReqCmd(Config->CmdBuffer, len, Config->CmdAnswer);
            Config->FinishCmd(ok, AnswerLength);
        }
        break;
    case kTaskReqUpgrade:
        if (Config && Config->TakeUpgrade()) {
            // A reason the page reads after this transfer failed is this transfer's.
            SetErrorMessage(QString());
            bool ok = false;
            if (Config->UpgradeHeader && Config->UpgradeImage)
                ok = ReqUpgrade(Config->UpgradeHeader, Config->UpgradeImage);
            // After the transfer's last touch of the header and image: hands them back, with
            // this transfer's own reason (the link's close, told next, would replace it).
            Config->FinishUpgrade(ok, ok ? QString() : GetErrorMessage());
        }
        break;
    default:
        break;
    }
}
