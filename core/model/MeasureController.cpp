#include "MeasureController.h"

#include "Communicate.h"
#include "CoreMetaTypes.h"
#include "CycleBuffer.h"
#include "LinkRegistry.h"
#include "Sensor.h"
#include "SensorTestData.h"
#include "SystemConfig.h"

#include <QAction>
#include <QCoreApplication>
#include <QMetaMethod>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

std::atomic<MeasureController*> MeasureController::measure_controller_{nullptr};

void MeasureController::RegisterTransport(int connectType, TransportFactory factory)
{
    LinkRegistry::SetFactory(connectType, std::move(factory));
}

bool MeasureController::HasTransport(int connectType)
{
    return LinkRegistry::HasTransport(connectType);
}

MeasureController::MeasureController(QObject* parent)
    : QObject(parent),
      TransportThread(new QThread),
      BufferThread(new QThread),
      OperateThread(new QThread),
      Config(SystemConfig::GetInstance())
{
    RegisterCoreMetaTypes();
    TestData = SensorTestData::GetInstance();

    CycleBuffer = new CCycleBuffer(360000);
    CycleBuffer->moveToThread(BufferThread);
    DataOperator = new BufferDataOperate(CycleBuffer, nullptr);
    DataOperator->SetMaxBlocksInFlight(kMaxBlocksInFlight);
    DataOperator->moveToThread(OperateThread);
    if (TestData->thread() == thread())
        TestData->moveToThread(OperateThread);

    BufferThread->setObjectName(QStringLiteral("BufferThread"));
    OperateThread->setObjectName(QStringLiteral("OperateThread"));
    TransportThread->setObjectName(QStringLiteral("TransportThread"));
    BufferThread->start(QThread::InheritPriority);
    OperateThread->start(QThread::InheritPriority);
    TransportThread->start(QThread::InheritPriority);

    ReplaceTimer.setSingleShot(true);
    connect(&ReplaceTimer, &QTimer::timeout, this, [this] {
        if (Replacing)
            ContinueStart();  // the old transport did not confirm in time
    });
    connect(this, &MeasureController::StartMeasureSignal, DataOperator, &BufferDataOperate::StartOperate);
    DropWatch.setInterval(kDropCheckMs);
    connect(&DropWatch, &QTimer::timeout, this, &MeasureController::TellDrops);
    connect(&DropWatch, &QTimer::timeout, this, &MeasureController::TellUnconfirmedFrames);
    DrainWait.setSingleShot(true);
    connect(&DrainWait, &QTimer::timeout, this, [this] { TellLosses(0); });
    // A drain is done once its blocks are parsed and stored: the parse thread takes the word
    // after them, in order, and hands it here.
    connect(DataOperator, &BufferDataOperate::Drained, CycleBuffer,
            [this](int ticket) {
                QMetaObject::invokeMethod(this,
                                          [this, ticket] {
                                              TellLosses(ticket);
                                              TellRoadDrained(ticket);
                                          },
                                          Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
}

MeasureController::~MeasureController()
{
    ShuttingDown = true;
    Replacing = false;
    ++ReplaceWait;
    ReplaceTimer.stop();

    // The consumer first, so that it takes no more bytes: final even when its start is still
    // queued behind this.
    DataOperator->StopOperate();
    // The transport is asked to disconnect and goes from its own thread once its loop has
    // returned; a loop that never got to run is deleted below.
    QPointer<Communicate> transport = ActiveCommunicate.load();
    RetireActiveTransport();
    delete AcceptedSocket;
    AcceptedSocket = nullptr;

    const unsigned long bound = static_cast<unsigned long>(qMax(0, ShutdownWaitMs));
    TransportThread->quit();
    OperateThread->quit();
    const bool transportDone = TransportThread->wait(bound);
    const bool operateDone = OperateThread->wait(bound);
    // Blocks queued for the parser before the consumer stopped are parsed, and so freed, before
    // the parse thread quits: its quit is queued behind them.
    QThread* parseThread = BufferThread;
    QMetaObject::invokeMethod(CycleBuffer, [parseThread] { parseThread->quit(); }, Qt::QueuedConnection);
    const bool bufferDone = BufferThread->wait(bound);

    if (transportDone && transport)
        delete transport.data();  // its thread ended before its queued loop could run
    if (operateDone && bufferDone)
        delete DataOperator;  // the parse thread acknowledges blocks to it
    if (transportDone && operateDone && bufferDone)
        delete CycleBuffer;  // written by the transport, read by the consumer
    const std::pair<QThread*, bool> threads[] = {
        {TransportThread, transportDone}, {OperateThread, operateDone}, {BufferThread, bufferDone}};
    for (const auto& [worker, done] : threads) {
        if (done)
            delete worker;
        else
            qWarning("MeasureController: %s did not stop within %d ms and is left running",
                     qPrintable(worker->objectName()), ShutdownWaitMs);
    }

    // Read results still queued for relaying are freed, and nothing is emitted any more.
    blockSignals(true);
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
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

QString MeasureController::GetErrorMessage()
{
    Communicate* transport = ActiveCommunicate.load();
    return transport ? transport->GetErrorMessage() : QString();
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

void MeasureController::TellDrops()
{
    TellGrowth(GetDroppedBytes(), &DropsTold,
               QT_TR_NOOP("%1 bytes of the sensor's data were lost (%2 since the program started): they arrived "
                          "faster than they could be processed"));
}

void MeasureController::TellUnconfirmedFrames()
{
    const quint64 count = CurrentSensor ? CurrentSensor->UnconfirmedFrames() : UnconfirmedSeen;
    // A count below the one seen last has started again.
    UnconfirmedTotal += count >= UnconfirmedSeen ? count - UnconfirmedSeen : count;
    UnconfirmedSeen = count;
    TellGrowth(UnconfirmedTotal, &UnconfirmedTold,
               QT_TR_NOOP("%1 frames in the sensor's data were dropped because the stream did not confirm them (%2 "
                          "since the program started): noise on the line, or frames out of step with the stream"));
}

void MeasureController::TellGrowth(quint64 count, quint64* told, const char* text)
{
    if (count <= *told)
        return;
    const quint64 since = count - *told;
    *told = count;
    emit LinkNotice(tr(text).arg(since).arg(count));
}

void MeasureController::LinkLost(const QString& reason)
{
    if (ShuttingDown)
        return;  // the road is gone: a loss still queued at shutdown goes nowhere
    if (!ConsumerStarted || !CurrentSensor) {
        emit ConnectionLost(reason);  // no road to drain
        return;
    }
    // The transport wrote everything it read into the ring before it told of the loss.
    LossesWaiting.append({DataOperator->Drain(), reason});
    if (!DrainWait.isActive())
        DrainWait.start(kDrainWaitMs);
}

void MeasureController::TellLosses(int drained)
{
    if (ShuttingDown)
        return;
    QStringList told;
    for (int i = 0; i < LossesWaiting.size();) {
        if (drained == 0 || LossesWaiting[i].first <= drained)
            told << LossesWaiting.takeAt(i).second;
        else
            ++i;
    }
    if (LossesWaiting.isEmpty())
        DrainWait.stop();
    for (const QString& reason : told)
        emit ConnectionLost(reason);
}

int MeasureController::DrainRoad(bool endStream)
{
    if (ShuttingDown || !ConsumerStarted || !CurrentSensor)
        return 0;
    if (endStream)
        CycleBuffer->MarkStreamEndIfQuiet();  // the device may go on streaming
    const int ticket = DataOperator->Drain();
    // A parser that takes nothing for long holds up no caller for good.
    QTimer::singleShot(kDrainWaitMs, this, [this, ticket] { TellRoadDrained(ticket); });
    return ticket;
}

void MeasureController::TellRoadDrained(int drained)
{
    if (ShuttingDown || drained <= RoadDrainedTold)
        return;
    RoadDrainedTold = drained;
    emit RoadDrained(drained);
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

void MeasureController::ClearCharts()
{
    for (ChannelChartData* channel : TestData->GetChannelChartDatas())
        channel->Clear();
}

void MeasureController::RetireActiveTransport()
{
    Communicate* old = ActiveCommunicate.load();
    if (!old)
        return;
    for (const QMetaObject::Connection& link : TransportLinks)
        disconnect(link);
    TransportLinks.clear();
    disconnect(this, nullptr, old, nullptr);
    disconnect(old, nullptr, CycleBuffer, nullptr);
    disconnect(old, nullptr, TestData, nullptr);
    // Its stream ends here (its loop marks that itself when it returns, so this is for a loop
    // that has not): nothing it does later reaches the ring.
    old->SetStreamRing(nullptr);
    if (!old->IsLoopFinished())
        CycleBuffer->MarkStreamEnd();
    ActiveSerial = 0;  // its read results are freed from now on, no longer relayed
    {
        // Without a transport the identity reads 0 (kilogram-force) until the next one reports.
        QMutexLocker locker(&IdentityLock);
        ActiveCommunicate.store(nullptr);
        CachedPlatformId.store(0, std::memory_order_release);
        CachedSensorVersion.store(0, std::memory_order_release);
    }
    // Asks a loop that runs, connects or is just starting to disconnect; the object is deleted
    // from the transport thread once its loop has returned, never before.
    old->Retire();
}

void MeasureController::WireTransport(Communicate* transport, const LinkEntry& entry)
{
    connect(this, &MeasureController::StartMeasureSignal, transport, &Communicate::StartTest);
    // Stay connected after the retirement: a result on its way is then freed, not lost.
    const quint64 serial = ActiveSerial;
    connect(transport, &Communicate::ZeroDataRead, this,
            [this, serial](QList<float>* zeros) { RelayZeros(serial, zeros); });
    connect(transport, &Communicate::CalculateMatrixRead, this,
            [this, serial](arma::Mat<float>* matrix) { RelayMatrix(serial, matrix); });
    // Transports that build samples themselves hand them straight to the store.
    if (entry.emitsSamples) {
        connect(transport, &Communicate::AddSensorLineData, TestData, &SensorTestData::AddSensorLineData,
                Qt::DirectConnection);
    }
    if (entry.feedsRingBuffer) {
        // Written straight from the transport thread (the buffer has its own lock): bytes never
        // queue up in an event queue behind the parser. A link with flow control reads only as
        // much as the buffer can take; for others a full buffer drops and counts the bytes.
        transport->SetStreamRing(CycleBuffer);
        CycleBuffer->MarkStreamStart();  // nothing of the last connection joins this one's bytes
        if (!DropWatch.isActive())
            DropWatch.start();
        connect(transport, &Communicate::SensorDataRead, CycleBuffer, &CCycleBuffer::WriteQbyteArray,
                Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
    }
    if (entry.announcesPlatformChoice)
        TransportLinks << connect(transport, &Communicate::PlatformSelected, this, &MeasureController::PlatformSelected);
    // The identity is taken in the transport thread whenever the transport stores it: while
    // connecting, before any sample, and when an exchange asks the device again later.
    TransportLinks << connect(transport, &Communicate::IdentityStored, this,
                              [this, transport] { RefreshIdentity(transport); }, Qt::DirectConnection);
    // A new connection starts with empty charts, not the curves of the one before.
    TransportLinks << connect(transport, &Communicate::ConnectResult, this,
                              [this, transport](int result) {
                                  RefreshIdentity(transport);
                                  if (result == kConnected)
                                      ClearCharts();
                              },
                              Qt::DirectConnection);
    TransportLinks << connect(transport, &Communicate::SensorError, this, &MeasureController::SensorError);
    TransportLinks << connect(transport, &Communicate::SensorNotice, this, &MeasureController::LinkNotice);
    TransportLinks << connect(transport, &Communicate::ConnectionLost, this, &MeasureController::LinkLost);
    TransportLinks << connect(transport, &Communicate::AcquireStartRefused, this,
                              &MeasureController::AcquireStartRefused);
    // The number goes first: the window tells a new connection's report from a late one of the
    // connection it records, before the pages act on the report.
    TransportLinks << connect(transport, &Communicate::ConnectResult, this, [this, serial](int result) {
        if (result == kConnected)
            emit LinkConnected(serial);
        emit ConnectResult(result);
    });
    TransportLinks << connect(transport, &Communicate::CalculateMatrixWritten, this,
                              &MeasureController::CalculateMatrixWritten);
    TransportLinks << connect(transport, &Communicate::ZeroDataWritten, this, &MeasureController::ZeroValueWritten);
}

void MeasureController::RelayZeros(quint64 serial, QList<float>* zeros)
{
    static const QMetaMethod signal = QMetaMethod::fromSignal(&MeasureController::ZeroValueBeRead);
    if (!ShuttingDown && serial == ActiveSerial && isSignalConnected(signal))
        emit ZeroValueBeRead(zeros);
    else
        delete zeros;
}

void MeasureController::RelayMatrix(quint64 serial, arma::Mat<float>* matrix)
{
    static const QMetaMethod signal = QMetaMethod::fromSignal(&MeasureController::CalculateMatrixBeRead);
    if (!ShuttingDown && serial == ActiveSerial && isSignalConnected(signal))
        emit CalculateMatrixBeRead(matrix);
    else
        delete matrix;
}

bool MeasureController::FinishStart(bool started)
{
    Replacing = false;
    emit MeasureStarted(started);
    return started;
}

bool MeasureController::StartMeasure()
{
    // Taken now: the page may choose another type while the old transport goes, and the
    // transport is made for the connect that was asked. A call refused while the replacement
    // waits renews them, so that it takes the newest settings after its wait.
    ConnectionAsked = CurrentSensor != nullptr;
    AskedConnection = CurrentSensor ? CurrentSensor->GetConnectionRecord() : ConnectionRecord();
    if (Replacing)
        return false;
    Replacing = true;

    Communicate* old = ActiveCommunicate.load();
    if (old && old->IsLoopStarted() && !old->IsLoopFinished()) {
        // Connecting or running: queue the disconnect (a loop still connecting performs it
        // first) and go on when its loop has returned. The wait continues from the event loop,
        // so no user input is taken in the middle of a replacement.
        old->StopTest();
        const quint64 wait = ++ReplaceWait;
        const auto proceed = [this, wait] {
            if (Replacing && wait == ReplaceWait)
                ContinueStart();
        };
        TransportLinks << connect(old, &Communicate::SensorDisconnected, this, proceed, Qt::QueuedConnection);
        TransportLinks << connect(old, &Communicate::LoopFinished, this, proceed, Qt::QueuedConnection);
        ReplaceTimer.start(kReplaceWaitMs);
        if (!old->IsLoopFinished())
            return true;
        // Its loop returned before the connections were made: nothing more will come.
    }
    return ContinueStart();
}

bool MeasureController::ContinueStart()
{
    ++ReplaceWait;
    ReplaceTimer.stop();
    // A loss still waiting for the road is told before the new connection reports.
    TellLosses(0);
    RetireActiveTransport();

    // The type asked for, with the socket read after the wait: a connection accepted meanwhile
    // is the one to use.
    const int connectType = ConnectionAsked ? int(AskedConnection.type) : -1;
    const LinkEntry entry = LinkRegistry::Find(connectType);
    QTcpSocket* socket = AcceptedSocket;
    AcceptedSocket = nullptr;
    if (socket && !entry.takesAcceptedSocket) {
        delete socket;
        socket = nullptr;
    }

    const TransportFactory factory = connectType >= 0 ? entry.factory : TransportFactory();
    if (!factory) {
        delete socket;
        emit ConnectResult(kConnectFailed);
        return FinishStart(false);
    }

    // Ownership of the socket passes to the factory; it may delete it on failure.
    QPointer<QTcpSocket> handed(socket);
    Communicate* transport = nullptr;
    {
        const ConnectionRecordScope asked(AskedConnection);
        transport = factory(socket);
    }
    if (!transport) {
        emit ConnectResult(kConnectFailed);
        return FinishStart(false);
    }
    if (handed && !handed->parent() && handed->thread() == thread())
        handed->moveToThread(TransportThread);
    if (!transport->parent())
        transport->moveToThread(TransportThread);
    ActiveSerial = ++TransportSerial;
    {
        QMutexLocker locker(&IdentityLock);
        ActiveCommunicate.store(transport);
        CachedPlatformId.store(transport->GetPlatformId());
        CachedSensorVersion.store(transport->GetSensorVersion());
    }
    ActiveType = connectType;
    WireTransport(transport, entry);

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
    if (Replacing) {
        // The link is closed while a replacement waits for the old one: none follows, and a
        // connection accepted for it is closed.
        ++ReplaceWait;
        ReplaceTimer.stop();
        delete AcceptedSocket;
        AcceptedSocket = nullptr;
        FinishStart(false);
    }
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

bool MeasureController::CanChangeBaseProto()
{
    return ActiveCommunicate.load() && LinkRegistry::Find(ActiveType).changesBaseProtocol;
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
    // Only a link whose entry has the operation takes it (the CAN link).
    Communicate* transport = ActiveCommunicate.load();
    if (!transport)
        return;
    const LinkEntry entry = LinkRegistry::Find(ActiveType);
    if (entry.setCanIds)
        entry.setCanIds(transport, hostId, deviceId);
}

void MeasureController::SetCanExtraResponseId(unsigned int id)
{
    Communicate* transport = ActiveCommunicate.load();
    if (!transport)
        return;
    const LinkEntry entry = LinkRegistry::Find(ActiveType);
    if (entry.setExtraResponseId)
        entry.setExtraResponseId(transport, id);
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
        // What the old series dropped is told now; the new series' count is followed from
        // where it stands.
        TellUnconfirmedFrames();
        UnconfirmedSeen = sensor->UnconfirmedFrames();
    }
    CurrentSensor = sensor;
    if (sensor->thread() == thread())
        sensor->moveToThread(BufferThread);
    connect(DataOperator, &BufferDataOperate::DataOperating, sensor, &Sensor::OperateReadData,
            Qt::UniqueConnection);
    // Queued like the blocks, so the parser hears of a gap right before the block after it.
    connect(DataOperator, &BufferDataOperate::StreamGap, sensor, &Sensor::StreamInterrupted, Qt::UniqueConnection);
    connect(DataOperator, &BufferDataOperate::StreamStart, sensor, &Sensor::StreamStarted, Qt::UniqueConnection);
    connect(DataOperator, &BufferDataOperate::StreamEnd, sensor, &Sensor::StreamEnded, Qt::UniqueConnection);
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
