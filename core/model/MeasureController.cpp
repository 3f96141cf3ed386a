#include "MeasureController.h"

#include "Communicate.h"
#include "CoreMetaTypes.h"
#include "CycleBuffer.h"
#include "Sensor.h"
#include "SensorTestData.h"
#include "SystemConfig.h"

#include <QAction>
#include <QEventLoop>
#include <QHash>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#if __has_include("CanCommunicate.h")
#include "CanCommunicate.h"
#define TORVANE_HAVE_CAN_TRANSPORT 1
#endif

namespace {

struct TransportRegistry
{
    QMutex lock;
    QHash<int, MeasureController::TransportFactory> factories;
};

// Function-local so transports may register from static initialisers in any order.
TransportRegistry& Registry()
{
    static TransportRegistry registry;
    return registry;
}

MeasureController::TransportFactory FindFactory(int connectType)
{
    TransportRegistry& registry = Registry();
    QMutexLocker locker(&registry.lock);
    return registry.factories.value(connectType);
}

}  // namespace

std::atomic<MeasureController*> MeasureController::measure_controller_{nullptr};

void MeasureController::RegisterTransport(int connectType, TransportFactory factory)
{
    TransportRegistry& registry = Registry();
    QMutexLocker locker(&registry.lock);
    if (factory)
        registry.factories.insert(connectType, std::move(factory));
    else
        registry.factories.remove(connectType);
}

bool MeasureController::HasTransport(int connectType)
{
    return bool(FindFactory(connectType));
}

MeasureController::MeasureController(QObject* parent)
    : QObject(parent), Config(SystemConfig::GetInstance())
{
    RegisterCoreMetaTypes();
    TestData = SensorTestData::GetInstance();

    CycleBuffer = new CCycleBuffer(360000);
    CycleBuffer->moveToThread(&BufferThread);
    DataOperator = new BufferDataOperate(CycleBuffer, nullptr);
    DataOperator->SetMaxBlocksInFlight(kMaxBlocksInFlight);
    DataOperator->moveToThread(&OperateThread);
    if (TestData->thread() == thread())
        TestData->moveToThread(&OperateThread);

    BufferThread.setObjectName(QStringLiteral("BufferThread"));
    OperateThread.setObjectName(QStringLiteral("OperateThread"));
    TransportThread.setObjectName(QStringLiteral("TransportThread"));
    BufferThread.start(QThread::InheritPriority);
    OperateThread.start(QThread::InheritPriority);
    TransportThread.start(QThread::InheritPriority);

    connect(this, &MeasureController::StartMeasureSignal, DataOperator, &BufferDataOperate::StartOperate);
}

MeasureController::~MeasureController()
{
    DataOperator->StopOperate();
    if (Communicate* transport = ActiveCommunicate.exchange(nullptr)) {
        disconnect(transport, nullptr, this, nullptr);
        transport->StopTest();
        transport->Retire();
    }
    delete AcceptedSocket;
    OperateThread.quit();
    BufferThread.quit();
    TransportThread.quit();
    OperateThread.wait();
    BufferThread.wait();
    TransportThread.wait();
    delete DataOperator;
    delete CycleBuffer;
    MeasureController* self = this;
    measure_controller_.compare_exchange_strong(self, nullptr);
}

MeasureController* MeasureController::GetInstance()
{
    return measure_controller_.load(std::memory_order_acquire);
}

void MeasureController::SetMCInstance(MeasureController* instance)
{
    measure_controller_.store(instance, std::memory_order_release);
}

bool MeasureController::IsConnect()
{
    Communicate* transport = ActiveCommunicate.load();
    return transport && transport->IsRunning();
}

int MeasureController::GetPlatformId()
{
    return CachedPlatformId.load(std::memory_order_acquire);
}

unsigned int MeasureController::GetSensorVersion()
{
    return CachedSensorVersion.load(std::memory_order_acquire);
}

int MeasureController::GetSensorProto()
{
    Communicate* transport = ActiveCommunicate.load();
    return transport ? transport->GetSensorProto() : 0;
}

quint64 MeasureController::GetDroppedBytes() const
{
    return CycleBuffer->GetDroppedBytes();
}

void MeasureController::RefreshIdentity(Communicate* transport)
{
    // Runs in the transport thread; a transport already replaced must not overwrite the
    // identity of its successor.
    QMutexLocker locker(&IdentityLock);
    if (ActiveCommunicate.load() != transport)
        return;
    CachedPlatformId.store(transport->GetPlatformId(), std::memory_order_release);
    CachedSensorVersion.store(transport->GetSensorVersion(), std::memory_order_release);
}

void MeasureController::RetireActiveTransport()
{
    Communicate* old = ActiveCommunicate.load();
    if (!old)
        return;
    if (old->IsLoopStarted() && !old->IsLoopFinished()) {
        // Connecting or running: queue the disconnect (a loop still connecting performs it
        // first) and wait, processing GUI events, for it to end.
        old->StopTest();
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        const auto disconnected = connect(old, &Communicate::SensorDisconnected, &loop, &QEventLoop::quit,
                                          Qt::QueuedConnection);
        const auto finished = connect(old, &Communicate::LoopFinished, &loop, &QEventLoop::quit,
                                      Qt::QueuedConnection);
        if (!old->IsLoopFinished()) {
            timer.start(kReplaceWaitMs);
            loop.exec();
        }
        disconnect(disconnected);
        disconnect(finished);
    }
    disconnect(old, nullptr, this, nullptr);
    disconnect(this, nullptr, old, nullptr);
    disconnect(old, nullptr, CycleBuffer, nullptr);
    disconnect(old, nullptr, TestData, nullptr);
    {
        // Without a transport the identity reads 0 (kilogram-force) until the next one reports.
        QMutexLocker locker(&IdentityLock);
        ActiveCommunicate.store(nullptr);
        CachedPlatformId.store(0, std::memory_order_release);
        CachedSensorVersion.store(0, std::memory_order_release);
    }
    // Deleted from the transport thread once its loop has returned, never before.
    old->Retire();
}

void MeasureController::WireTransport(Communicate* transport, int connectType)
{
    connect(this, &MeasureController::StartMeasureSignal, transport, &Communicate::StartTest);
    connect(transport, &Communicate::ZeroDataRead, this, &MeasureController::ZeroValueBeRead,
            Qt::UniqueConnection);
    connect(transport, &Communicate::CalculateMatrixRead, this, &MeasureController::CalculateMatrixBeRead,
            Qt::UniqueConnection);
    // Transports that build samples themselves hand them straight to the store.
    if (transport->metaObject()->indexOfSignal("AddSensorLineData(QList<SensorLineData>*)") >= 0) {
        connect(transport, SIGNAL(AddSensorLineData(QList<SensorLineData>*)), TestData,
                SLOT(AddSensorLineData(QList<SensorLineData>*)), Qt::DirectConnection);
    }
    if (connectType != kConnectEtherCat) {
        // Written straight from the transport thread (the buffer has its own lock): bytes never
        // queue up in an event queue behind the parser; a full buffer drops and counts them.
        connect(transport, &Communicate::SensorDataRead, CycleBuffer, &CCycleBuffer::WriteQbyteArray,
                Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
    }
    if (connectType == kConnectSerialPort)
        connect(transport, &Communicate::PlatformSelected, this, &MeasureController::PlatformSelected);
    // The identity is taken in the transport thread as the loop reports, before any sample.
    connect(transport, &Communicate::ConnectResult, this,
            [this, transport](int) { RefreshIdentity(transport); }, Qt::DirectConnection);
    connect(transport, &Communicate::ConnectResult, this, &MeasureController::ConnectResult);
    connect(transport, &Communicate::CalculateMatrixWritten, this, &MeasureController::CalculateMatrixWritten,
            Qt::UniqueConnection);
}

bool MeasureController::FinishStart(bool started)
{
    Replacing = false;
    emit MeasureStarted(started);
    return started;
}

bool MeasureController::StartMeasure()
{
    if (Replacing)
        return false;  // re-entered from the wait for the old transport
    Replacing = true;

    RetireActiveTransport();

    // Read after the wait: a connection accepted meanwhile is the one to use.
    const int connectType = CurrentSensor ? int(CurrentSensor->GetConnectType()) : -1;
    QTcpSocket* socket = AcceptedSocket;
    AcceptedSocket = nullptr;
    if (socket && connectType != kConnectTcps) {
        delete socket;
        socket = nullptr;
    }

    const TransportFactory factory = connectType >= 0 ? FindFactory(connectType) : TransportFactory();
    if (!factory) {
        delete socket;
        emit ConnectResult(kConnectFailed);
        return FinishStart(false);
    }

    // Ownership of the socket passes to the factory; it may delete it on failure.
    QPointer<QTcpSocket> handed(socket);
    Communicate* transport = factory(socket);
    if (!transport) {
        emit ConnectResult(kConnectFailed);
        return FinishStart(false);
    }
    if (handed && !handed->parent() && handed->thread() == thread())
        handed->moveToThread(&TransportThread);
    if (!transport->parent())
        transport->moveToThread(&TransportThread);
    {
        QMutexLocker locker(&IdentityLock);
        ActiveCommunicate.store(transport);
        CachedPlatformId.store(transport->GetPlatformId());
        CachedSensorVersion.store(transport->GetSensorVersion());
    }
    WireTransport(transport, connectType);

    emit StartMeasureSignal();
    if (!ConsumerStarted) {
        // The consumer loop occupies its thread for good: start it once.
        ConsumerStarted = true;
        disconnect(this, &MeasureController::StartMeasureSignal, DataOperator, &BufferDataOperate::StartOperate);
    }
    return FinishStart(true);
}

void MeasureController::StopMeasure()
{
    if (Communicate* transport = ActiveCommunicate.load())
        transport->StopTest();
}

bool MeasureController::AddSensorWorkTask(SensorWorkTask task)
{
    Communicate* transport = ActiveCommunicate.load();
    return transport && transport->AddSensorWorkMode(task);
}

bool MeasureController::StartAcquireRealData()
{
    Communicate* transport = ActiveCommunicate.load();
    if (!transport)
        return false;
    transport->SetIsAcquireData(true);
    return true;
}

void MeasureController::StopAcquireRealData()
{
    if (Communicate* transport = ActiveCommunicate.load())
        transport->SetIsAcquireData(false);
}

void MeasureController::SetBias()
{
    Communicate* transport = ActiveCommunicate.load();
    if (transport && CurrentSensor)
        transport->SetBiasFlag(true);
}

int MeasureController::BaseProto()
{
    Communicate* transport = ActiveCommunicate.load();
    if (!transport || !CurrentSensor || !transport->IsRunning() || transport->GetPlatformId() < 0)
        return -1;
    transport->BaseProto();
    return 0;
}

int MeasureController::GetBaseProtoSync()
{
    Communicate* transport = ActiveCommunicate.load();
    if (!transport || !CurrentSensor || !transport->IsRunning())
        return -1;
    return transport->GetBaseProtoSync();
}

bool MeasureController::IsBaseProtoPending()
{
    Communicate* transport = ActiveCommunicate.load();
    return transport && CurrentSensor && transport->IsRunning() && transport->IsBaseProtoPending();
}

void MeasureController::SetBaseProtoAction(QAction* action)
{
    BaseProtoAction = action;
}

void MeasureController::SetBaseProtoEnabled(bool enabled)
{
    if (BaseProtoAction)
        BaseProtoAction->setEnabled(enabled);
}

void MeasureController::SetCanHostDeviceId(unsigned int hostId, unsigned int deviceId)
{
#ifdef TORVANE_HAVE_CAN_TRANSPORT
    if (auto* can = qobject_cast<CanCommunicate*>(ActiveCommunicate.load())) {
        can->SetHostId(hostId);
        can->SetDeviceId(deviceId);
    }
#else
    Q_UNUSED(hostId)
    Q_UNUSED(deviceId)
#endif
}

void MeasureController::SetCanExtraResponseId(unsigned int id)
{
#ifdef TORVANE_HAVE_CAN_TRANSPORT
    if (auto* can = qobject_cast<CanCommunicate*>(ActiveCommunicate.load()))
        can->SetP56ExtraResponseId(id);
#else
    Q_UNUSED(id)
#endif
}

void MeasureController::ClearCanExtraResponseId()
{
    SetCanExtraResponseId(0);
}

void MeasureController::ZeroValueRead()
{
    if (Communicate* transport = ActiveCommunicate.load())
        transport->AddSensorWorkMode(kTaskReadZeroData);
}

void MeasureController::ZeroValueWrite(QList<float>* zeros)
{
    Communicate* transport = ActiveCommunicate.load();
    if (!transport) {
        delete zeros;
        return;
    }
    // A transport whose loop does not run keeps the list pending and frees it with itself.
    transport->SetZeroData(zeros);
    transport->AddSensorWorkMode(kTaskWriteZeroData);
}

void MeasureController::CalculateMatrixRead()
{
    if (Communicate* transport = ActiveCommunicate.load())
        transport->AddSensorWorkMode(kTaskReadCalculateMatrix);
}

void MeasureController::CalculateMatrixWrite(arma::Mat<float>* matrix)
{
    Communicate* transport = ActiveCommunicate.load();
    if (!transport) {
        delete matrix;
        return;
    }
    transport->SetCalculateMatrixData(matrix);
    transport->AddSensorWorkMode(kTaskWriteCalculateMatrix);
}

void MeasureController::SettingOk()
{
    Sensor* sensor = Config->GetSensor();
    if (!sensor)
        return;
    if (CurrentSensor && CurrentSensor != sensor) {
        disconnect(DataOperator, nullptr, CurrentSensor, nullptr);
        disconnect(CurrentSensor, nullptr, TestData, nullptr);
    }
    CurrentSensor = sensor;
    if (sensor->thread() == thread())
        sensor->moveToThread(&BufferThread);
    connect(DataOperator, &BufferDataOperate::DataOperating, sensor, &Sensor::OperateReadData,
            Qt::UniqueConnection);
    // Queued like the blocks, so the parser hears of a gap right before the block after it.
    connect(DataOperator, &BufferDataOperate::StreamGap, sensor, &Sensor::StreamInterrupted, Qt::UniqueConnection);
    connect(sensor, &Sensor::DataOperated, TestData, &SensorTestData::AddSensorLineData,
            Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
    if (!BlockGateConnected) {
        // Posted after the parse of each block, in the same thread: acknowledges it, so the
        // consumer never has more than kMaxBlocksInFlight blocks queued for the parser.
        BlockGateConnected = true;
        BufferDataOperate* consumer = DataOperator;
        connect(DataOperator, &BufferDataOperate::DataOperating, CycleBuffer,
                [consumer](QByteArray*) { consumer->BlockParsed(); });
    }
}

void MeasureController::onServerNewConnection()
{
    auto* server = qobject_cast<QTcpServer*>(sender());
    if (!server || !server->hasPendingConnections())
        return;
    // The accepted socket itself goes to the transport: a second socket on the same
    // descriptor would compete with it for the incoming bytes.
    QTcpSocket* socket = server->nextPendingConnection();
    if (!socket)
        return;
    socket->setParent(nullptr);
    delete AcceptedSocket;  // an earlier one that no transport took yet
    AcceptedSocket = socket;
    if (Replacing)
        return;  // the replacement under way takes the newest connection after its wait
    StartMeasure();
}
