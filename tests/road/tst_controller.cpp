// The measurement controller with scripted transports. Every function starts the controller's
// threads and runs in a process of its own.

#include "CoreMetaTypes.h"
#include "ControllerRig.h"
#include "LinkRegistry.h"
#include "SensorTestData.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

QList<int> Ints(const QSignalSpy& spy)
{
    QList<int> out;
    for (const QList<QVariant>& args : spy)
        out.append(args.at(0).toInt());
    return out;
}

// StartMeasure, then the event loop until the replacement has finished; its outcome.
bool Replace(MeasureController* controller, int waitMs = 8000)
{
    QSignalSpy started(controller, &MeasureController::MeasureStarted);
    if (!controller->StartMeasure() && started.isEmpty())
        return false;
    if (started.isEmpty() && !started.wait(waitMs))
        return false;
    return started.constLast().at(0).toBool();
}

// A rig whose first transport connects and then hangs in its disconnect until released, so
// that a replacement (the second transport) waits for it.
struct HangingFirstRig : ControllerRig
{
    std::shared_ptr<StubScript> first = AddScript();
    std::shared_ptr<StubScript> second = AddScript();

    explicit HangingFirstRig(ConnectType type = kConnectTcp) : ControllerRig(type) { first->blockDisconnect = true; }
    bool Connect()
    {
        return controller->StartMeasure() && QTest::qWaitFor([this] { return controller->IsConnect(); }, 5000);
    }
};

}  // namespace

class TestController : public QObject
{
    Q_OBJECT
private slots:
    void replaceConfirming();
    void replaceHanging();
    void replaceConnecting();
    void replaceFailingConnect();
    void noTransportForType();
    void requestsWhileConnecting();
    void relaysRequestsAndResults();
    void identityDrivesForceUnit();
    void identityFollowsLaterReports();
    void replacementTakesNoInputMeanwhile();
    void stopCallsOffWaitingReplacement();
    void readResultsNeverLeak();
    void settingOkTwiceDeliversOnce();
    void newConnectionClearsCharts();
    void startTakesTheAskedConnection_data();
    void startTakesTheAskedConnection();
    void unconfirmedFramesToldAcrossSeries();
};

void TestController::replaceConfirming()
{
    ControllerRig rig;
    auto first = rig.AddScript();
    auto second = rig.AddScript();
    QSignalSpy results(rig.controller, &MeasureController::ConnectResult);
    QSignalSpy started(rig.controller, &MeasureController::MeasureStarted);
    QVERIFY(!rig.controller->IsConnect());
    QVERIFY(rig.controller->StartMeasure());
    QTRY_VERIFY(rig.controller->IsConnect());
    QTRY_COMPARE(Ints(results), (QList<int>{kConnecting, kConnected}));

    QVERIFY(rig.controller->StartMeasure());
    QTRY_COMPARE(started.count(), 2);
    // The old loop performed the disconnect and nothing else, and went from its own thread.
    QCOMPARE(first->Log(), (QStringList{"connect", "disconnect"}));
    QTRY_COMPARE(first->alive.load(), 0);
    QVERIFY(first->destroyedInOwnThread.load());
    QTRY_VERIFY(rig.controller->IsConnect());
    QCOMPARE(first->connects.load(), 1);
    QCOMPARE(second->connects.load(), 1);
    QCOMPARE(Ints(started), (QList<int>{1, 1}));
}

void TestController::replaceHanging()
{
    HangingFirstRig rig;
    const auto first = rig.first;
    const auto second = rig.second;
    QVERIFY(rig.Connect());

    QSignalSpy started(rig.controller, &MeasureController::MeasureStarted);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(rig.controller->StartMeasure());
    QVERIFY(rig.controller->IsStartingMeasure());
    QVERIFY(started.wait(MeasureController::kReplaceWaitMs + 3000));  // gives up waiting after 5 s
    QVERIFY(timer.elapsed() >= 4000);
    QCOMPARE(Ints(started), QList<int>{1});
    // Still inside its disconnect: not freed, and the new loop waits behind it.
    QCOMPARE(first->alive.load(), 1);
    QCOMPARE(second->connects.load(), 0);
    QVERIFY(!rig.controller->IsConnect());

    first->disconnectGate.release();
    QTRY_COMPARE(first->alive.load(), 0);
    QVERIFY(first->destroyedInOwnThread.load());
    QTRY_VERIFY(rig.controller->IsConnect());
    QCOMPARE(first->connects.load(), 1);
    QCOMPARE(second->connects.load(), 1);
}

void TestController::replaceConnecting()
{
    ControllerRig rig;
    auto first = rig.AddScript();
    auto second = rig.AddScript();
    first->blockConnect = true;
    QSignalSpy started(rig.controller, &MeasureController::MeasureStarted);
    QVERIFY(rig.controller->StartMeasure());
    QTRY_COMPARE(first->connects.load(), 1);
    QVERIFY(!rig.controller->IsConnect());

    // While the replacement waits, a second request is refused and the old connection ends.
    QVERIFY(rig.controller->StartMeasure());
    QVERIFY(rig.controller->IsStartingMeasure());
    QVERIFY(!rig.controller->StartMeasure());
    first->connectGate.release();
    QTRY_COMPARE(Ints(started), (QList<int>{1, 1}));
    QVERIFY(!rig.controller->IsStartingMeasure());
    // The disconnect queued while it was connecting was its first task.
    QCOMPARE(first->Log(), (QStringList{"connect", "disconnect"}));
    QTRY_COMPARE(first->alive.load(), 0);
    QVERIFY(first->destroyedInOwnThread.load());
    QTRY_VERIFY(rig.controller->IsConnect());
    QCOMPARE(second->connects.load(), 1);
}

void TestController::replaceFailingConnect()
{
    ControllerRig rig;
    auto first = rig.AddScript();
    auto second = rig.AddScript();
    first->blockConnect = true;
    first->connectOk = false;
    QVERIFY(rig.controller->StartMeasure());
    QTRY_COMPARE(first->connects.load(), 1);
    QTimer::singleShot(50, [&] { first->connectGate.release(); });
    QElapsedTimer timer;
    timer.start();
    QVERIFY(Replace(rig.controller));
    QVERIFY(timer.elapsed() < 4000);  // the loop's end ends the wait, no disconnect comes
    QCOMPARE(first->Log(), QStringList{"connect"});
    QTRY_COMPARE(first->alive.load(), 0);
    QTRY_VERIFY(rig.controller->IsConnect());
    QCOMPARE(second->connects.load(), 1);
}

void TestController::noTransportForType()
{
    QVERIFY(MeasureController::GetInstance() == nullptr);
    ControllerRig rig(kConnectJyusb);
    QCOMPARE(MeasureController::GetInstance(), rig.controller);
    MeasureController::RegisterTransport(kConnectJyusb, nullptr);
    QVERIFY(!MeasureController::HasTransport(kConnectJyusb));

    // Nothing to ask before a transport exists.
    QVERIFY(!rig.controller->AddSensorWorkTask(kTaskSetBias));
    QVERIFY(!rig.controller->StartAcquireRealData());
    QCOMPARE(rig.controller->BaseProto(), -1);
    QCOMPARE(rig.controller->GetBaseProtoSync(), -1);
    QVERIFY(!rig.controller->IsConnect());
    QCOMPARE(rig.controller->GetPlatformId(), 0);
    QCOMPARE(rig.controller->GetSensorVersion(), 0u);
    QCOMPARE(rig.controller->GetSensorProto(), 0);
    // Lists and matrices handed over with no transport to take them are freed.
    QList<float> probe{1, 2, 3};
    rig.controller->ZeroValueWrite(new QList<float>(probe));
    QVERIFY(probe.isDetached());
    rig.controller->CalculateMatrixWrite(new arma::Mat<float>(12, 6, arma::fill::ones));

    QSignalSpy results(rig.controller, &MeasureController::ConnectResult);
    QSignalSpy started(rig.controller, &MeasureController::MeasureStarted);
    QVERIFY(!rig.controller->StartMeasure());
    QCOMPARE(Ints(results), QList<int>{kConnectFailed});
    QCOMPARE(Ints(started), QList<int>{0});
    QVERIFY(!rig.controller->IsConnect());
    QVERIFY(!rig.controller->IsStartingMeasure());
}

void TestController::requestsWhileConnecting()
{
    ControllerRig rig;
    auto first = rig.AddScript();
    rig.AddScript();
    first->blockConnect = true;
    first->connectOk = false;
    QSignalSpy results(rig.controller, &MeasureController::ConnectResult);
    QVERIFY(rig.controller->StartMeasure());
    QTRY_COMPARE(first->connects.load(), 1);
    QVERIFY(!rig.controller->AddSensorWorkTask(kTaskSetBias));  // nothing queued yet
    QList<float> probe{4, 5, 6};
    rig.controller->ZeroValueWrite(new QList<float>(probe));
    QVERIFY(!probe.isDetached());  // pending in the transport

    first->connectGate.release();
    QTRY_COMPARE(Ints(results), (QList<int>{kConnecting, kConnectFailed}));
    QVERIFY(!rig.controller->IsConnect());
    QVERIFY(!probe.isDetached());

    // A failed transport is replaced at once, and its pending list goes with it.
    QElapsedTimer timer;
    timer.start();
    QVERIFY(rig.controller->StartMeasure());
    QVERIFY(timer.elapsed() < 4000);
    QTRY_COMPARE(first->alive.load(), 0);
    QVERIFY(probe.isDetached());
    QCOMPARE(first->Log(), QStringList{"connect"});
}

void TestController::relaysRequestsAndResults()
{
    ControllerRig rig;
    auto script = rig.AddScript();
    QVERIFY(rig.controller->StartMeasure());
    QTRY_VERIFY(rig.controller->IsConnect());

    QSignalSpy zeros(rig.controller, &MeasureController::ZeroValueBeRead);
    QSignalSpy matrices(rig.controller, &MeasureController::CalculateMatrixBeRead);
    QSignalSpy written(rig.controller, &MeasureController::CalculateMatrixWritten);
    rig.controller->ZeroValueRead();
    rig.controller->CalculateMatrixRead();
    rig.controller->ZeroValueWrite(new QList<float>{7, 8});
    rig.controller->CalculateMatrixWrite(new arma::Mat<float>(12, 6, arma::fill::zeros));
    rig.controller->SetBias();
    QVERIFY(rig.controller->AddSensorWorkTask(kTaskPauseSensorData));
    QCOMPARE(rig.controller->BaseProto(), 0);
    QCOMPARE(rig.controller->GetBaseProtoSync(), int(kBaseProtoOn));

    // Pointers cross into this thread through the registered meta types; the receiver owns them.
    QTRY_COMPARE(zeros.count(), 1);
    std::unique_ptr<QList<float>> zeroList(zeros.at(0).at(0).value<QList<float>*>());
    QVERIFY(zeroList);
    QCOMPARE(*zeroList, (QList<float>{1, 2, 3}));
    QTRY_COMPARE(matrices.count(), 1);
    std::unique_ptr<arma::Mat<float>> matrix(matrices.at(0).at(0).value<arma::Mat<float>*>());
    QVERIFY(matrix);
    QCOMPARE(int(matrix->n_rows), 6);
    QTRY_COMPARE(written.count(), 1);
    QCOMPARE(written.at(0).at(0).toBool(), true);
    QCOMPARE(script->Log(), (QStringList{"connect", "readzero", "readmatrix", "writezero", "writematrix", "bias",
                                         "pause", "baseproto"}));
    QCOMPARE(script->zerosWritten, (QList<float>{7, 8}));

    rig.controller->StopMeasure();
    QTRY_VERIFY(!rig.controller->IsConnect());
    QVERIFY(!rig.controller->AddSensorWorkTask(kTaskSetBias));
}

void TestController::identityDrivesForceUnit()
{
    ControllerRig rig;
    auto newton = rig.AddScript();
    newton->platformId = 0x45;  // type 5 in bank A
    newton->version = 0x03060508;
    auto kgf = rig.AddScript();
    kgf->platformId = 6;
    kgf->version = 0x03060508;
    SensorTestData* store = SensorTestData::GetInstance();
    ChannelChartData* channel = store->GetChannelChartDatas().first();
    const auto feed = [store](double t) {
        store->AddSensorLineData(new QList<SensorLineData>{SensorLineData(t, 0.0f, QList<float>{2, 2, 2, 2, 2, 2})});
    };

    // A connection clears the charts when it reports itself made, on the link's thread: a
    // point is fed once that report has come, or the clear may wipe it.
    QSignalSpy reports(rig.controller, &MeasureController::ConnectResult);
    const auto madeSince = [&reports](int from) {
        for (int i = from; i < reports.count(); ++i)
            if (reports.at(i).at(0).toInt() == kConnected)
                return true;
        return false;
    };

    feed(1.0);  // connected to nothing: kilogram-force
    QCOMPARE(channel->GetValues().last(), double(2.0f * 9.81f));

    QVERIFY(rig.controller->StartMeasure());
    QTRY_VERIFY(rig.controller->IsConnect());
    QTRY_VERIFY(madeSince(0));
    QCOMPARE(rig.controller->GetPlatformId(), 0x45);
    QCOMPARE(rig.controller->GetSensorVersion(), 0x03060508u);
    QCOMPARE(CurrentForceUnitScale(), 1.0f);
    feed(1.1);
    QCOMPARE(channel->GetValues().last(), 2.0);

    const int before = reports.count();
    QVERIFY(Replace(rig.controller));
    QTRY_VERIFY(rig.controller->IsConnect());
    QTRY_VERIFY(madeSince(before));
    QCOMPARE(rig.controller->GetPlatformId(), 6);
    feed(1.2);
    QCOMPARE(channel->GetValues().last(), double(2.0f * 9.81f));

    // Back to the newton device, then a replacement that makes no transport: the old identity
    // goes with the old transport.
    auto newtonAgain = rig.AddScript();
    newtonAgain->platformId = 56;
    QVERIFY(Replace(rig.controller));
    QTRY_VERIFY(rig.controller->IsConnect());
    QCOMPARE(CurrentForceUnitScale(), 1.0f);
    QVERIFY(!Replace(rig.controller));  // no script left: the factory gives nothing
    QCOMPARE(rig.controller->GetPlatformId(), 0);
    QCOMPARE(rig.controller->GetSensorVersion(), 0u);
    QCOMPARE(CurrentForceUnitScale(), 9.81f);
}

void TestController::identityFollowsLaterReports()
{
    // An exchange that asks the device again while connected (an upgrade's system-information
    // requests) stores a new identity; the force-unit rule follows it.
    ControllerRig rig;
    auto script = rig.AddScript();
    script->platformId = 6;
    script->version = 1;
    script->platformAfterUpgrade = 0x45;
    script->versionAfterUpgrade = 0x03060508;
    QVERIFY(rig.controller->StartMeasure());
    QTRY_VERIFY(rig.controller->IsConnect());
    QCOMPARE(rig.controller->GetPlatformId(), 6);
    QCOMPARE(CurrentForceUnitScale(), 9.81f);

    SystemConfig* config = SystemConfig::GetInstance();
    ImgHdr_t header{};
    char image[16] = {};
    QVERIFY(config->PostUpgrade(&header, image));
    QVERIFY(rig.controller->AddSensorWorkTask(kTaskReqUpgrade));
    QTRY_VERIFY(config->UpgradeBuffersReleased());
    QCOMPARE(rig.controller->GetPlatformId(), 0x45);
    QCOMPARE(rig.controller->GetSensorVersion(), 0x03060508u);
    QCOMPARE(CurrentForceUnitScale(), 1.0f);
}

void TestController::replacementTakesNoInputMeanwhile()
{
    // While the old transport closes, StartMeasure runs no event loop of its own: nothing the
    // user does can act in the middle of a replacement. It goes on from the event loop.
    HangingFirstRig rig;
    const auto first = rig.first;
    const auto second = rig.second;
    QVERIFY(rig.Connect());

    bool inside = false;
    bool handledInside = false;
    QTimer::singleShot(0, this, [&] { handledInside = inside; });
    QSignalSpy started(rig.controller, &MeasureController::MeasureStarted);
    inside = true;
    QVERIFY(rig.controller->StartMeasure());
    inside = false;
    QVERIFY(!handledInside);
    QVERIFY(started.isEmpty());
    QVERIFY(rig.controller->IsStartingMeasure());
    // The old link stays the active one until it has closed.
    QVERIFY(rig.controller->IsConnect());
    QCOMPARE(second->connects.load(), 0);

    first->disconnectGate.release();
    QVERIFY(started.wait(8000));
    QCOMPARE(Ints(started), QList<int>{1});
    QTRY_VERIFY(rig.controller->IsConnect());
    QCOMPARE(second->connects.load(), 1);
    QTRY_COMPARE(first->alive.load(), 0);
}

void TestController::stopCallsOffWaitingReplacement()
{
    // A second sensor connects to the server link and, while the first link still closes, the
    // user disconnects: no link may come up behind the page's back.
    HangingFirstRig rig(kConnectTcps);
    const auto first = rig.first;
    const auto second = rig.second;
    QVERIFY(rig.Connect());
    QSignalSpy started(rig.controller, &MeasureController::MeasureStarted);
    QVERIFY(rig.controller->StartMeasure());
    QVERIFY(rig.controller->IsStartingMeasure());

    rig.controller->StopMeasure();
    QVERIFY(!rig.controller->IsStartingMeasure());
    QCOMPARE(Ints(started), QList<int>{0});
    // Queued after the controller's own reaction to the old loop's end.
    bool oldLoopEnded = false;
    connect(first->made.load(), &Communicate::LoopFinished, this, [&oldLoopEnded] { oldLoopEnded = true; });
    first->disconnectGate.release();
    QTRY_VERIFY(oldLoopEnded);
    QCOMPARE(first->Log(), (QStringList{"connect", "disconnect"}));
    QVERIFY(!rig.controller->IsConnect());
    // No transport was made for the called-off replacement.
    QCOMPARE(rig.made, 1);
    QCOMPARE(second->connects.load(), 0);
    QCOMPARE(Ints(started), QList<int>{0});
}

void TestController::readResultsNeverLeak()
{
    // A read's list belongs to whoever receives it; with no receiver, or still on its way when
    // the controller goes, it is freed.
    ControllerRig rig;
    auto script = rig.AddScript();
    const QList<float> probe{4, 5, 6};
    const auto hand = [&script](const QList<float>& values) {
        QMutexLocker locker(&script->lock);
        script->zeroReply = values;
    };
    hand(probe);
    QVERIFY(rig.controller->StartMeasure());
    QTRY_VERIFY(rig.controller->IsConnect());

    // Nobody listens to the relay.
    rig.controller->ZeroValueRead();
    QVERIFY(rig.controller->AddSensorWorkTask(kTaskSetBias));  // marks the end of the read
    QTRY_COMPARE(script->Count(QStringLiteral("bias")), 1);
    hand({});
    QTRY_VERIFY(probe.isDetached());

    // A page listens, but the result is still queued when the controller is destroyed.
    hand(probe);
    QList<float> received;
    connect(rig.controller, &MeasureController::ZeroValueBeRead, this, [&received](QList<float>* zeros) {
        received = *zeros;
        delete zeros;
    });
    rig.controller->ZeroValueRead();
    QVERIFY(rig.controller->AddSensorWorkTask(kTaskSetBias));
    QElapsedTimer clock;
    clock.start();
    while (script->Count(QStringLiteral("bias")) < 2 && clock.elapsed() < 5000)
        QThread::yieldCurrentThread();  // no events run here: the relay stays queued
    QCOMPARE(script->Count(QStringLiteral("bias")), 2);
    hand({});
    QVERIFY(!probe.isDetached());
    delete rig.controller;
    rig.controller = nullptr;
    QVERIFY(received.isEmpty());
    QVERIFY(probe.isDetached());
}

void TestController::settingOkTwiceDeliversOnce()
{
    ControllerRig rig;
    rig.controller->SettingOk();  // a second confirmation of the same sensor
    ChannelChartData* channel = SensorTestData::GetInstance()->GetChannelChartDatas().first();
    auto* batch = new QList<SensorLineData>();
    for (int k = 0; k < 10; ++k)
        batch->append(SensorLineData(0.001 * (k + 1), 0.0f, QList<float>{1, 2, 3, 4, 5, 6}));
    // Delivered twice, the list would be deleted twice.
    emit rig.sensor->DataOperated(batch);
    QCOMPARE(channel->GetFilledCount(), 10);
}

void TestController::newConnectionClearsCharts()
{
    // The curves of the connection before must not stand as if they were the new link's.
    ControllerRig rig;
    rig.AddScript();
    SensorTestData* store = SensorTestData::GetInstance();
    store->AddSensorLineData(new QList<SensorLineData>{SensorLineData(1.0, 0.0f, QList<float>{1, 2, 3, 4, 5, 6}),
                                                        SensorLineData(1.1, 0.0f, QList<float>{1, 2, 3, 4, 5, 6})});
    for (ChannelChartData* channel : store->GetChannelChartDatas())
        QCOMPARE(channel->GetFilledCount(), 2);
    QVERIFY(rig.controller->StartMeasure());
    QTRY_VERIFY(rig.controller->IsConnect());
    for (ChannelChartData* channel : store->GetChannelChartDatas())
        QTRY_COMPARE(channel->GetFilledCount(), 0);
}

void TestController::startTakesTheAskedConnection_data()
{
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<bool>("askedAgain");
    // Each row runs in a process of its own.
    QTest::newRow("client-then-server") << int(kConnectTcp) << int(kConnectTcps) << false;
    QTest::newRow("server-then-client") << int(kConnectTcps) << int(kConnectTcp) << false;
    QTest::newRow("asked-again") << int(kConnectTcp) << int(kConnectUdp) << true;
}

void TestController::startTakesTheAskedConnection()
{
    // The page may choose another type while the old link still closes: the link made is the
    // one that was asked for, with the settings it was asked with (an accepted connection goes
    // to the server link); only a new request brings the newest settings.
    QFETCH(int, asked);
    QFETCH(int, chosen);
    QFETCH(bool, askedAgain);
    HangingFirstRig rig{ConnectType(asked)};
    auto other = std::make_shared<StubScript>();
    StubTransport::Install(chosen, other);
    QVERIFY(rig.Connect());
    QSignalSpy started(rig.controller, &MeasureController::MeasureStarted);

    QTcpServer server;
    QTcpSocket peer;
    const bool accepts = LinkRegistry::Find(asked).takesAcceptedSocket;
    if (accepts) {
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        connect(&server, &QTcpServer::newConnection, rig.controller, &MeasureController::onServerNewConnection);
        peer.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QTRY_VERIFY(rig.controller->IsStartingMeasure());
    } else {
        QVERIFY(rig.controller->StartMeasure());
        QVERIFY(rig.controller->IsStartingMeasure());
    }
    rig.sensor->SetConnectType(ConnectType(chosen));
    if (askedAgain)
        QVERIFY(!rig.controller->StartMeasure());  // refused while it waits; its settings hold
    rig.first->disconnectGate.release();
    QTRY_COMPARE(Ints(started), QList<int>{1});

    const std::shared_ptr<StubScript> made = askedAgain ? other : rig.second;
    const std::shared_ptr<StubScript> notMade = askedAgain ? rig.second : other;
    QTRY_COMPARE(made->connects.load(), 1);
    QCOMPARE(made->recordType.load(), askedAgain ? chosen : asked);
    QCOMPARE(made->withSocket.load(), accepts ? 1 : 0);
    QCOMPARE(notMade->created.load(), 0);
    if (accepts)
        QCOMPARE(peer.state(), QAbstractSocket::ConnectedState);
}

void TestController::unconfirmedFramesToldAcrossSeries()
{
    // The parser keeps its count of dropped frames per sensor series. After a change of series
    // the new series' drops are told from its own count, and back on the first series, from
    // where that count stood; the total runs on.
    ControllerRig rig;
    rig.AddScript();
    rig.AddScript();
    QVERIFY(rig.controller->StartMeasure());  // the counts are watched while a link is made
    QTRY_VERIFY(rig.controller->IsConnect());
    QStringList notices;
    connect(rig.controller, &MeasureController::LinkNotice, this, [&notices](const QString& n) { notices << n; });
    const auto told = [&notices](int frames, int total) {
        const QString growth = QStringLiteral("%1 frames in the sensor's data were dropped").arg(frames);
        const QString since = QStringLiteral("(%1 since the program started)").arg(total);
        return !notices.isEmpty() && notices.constLast().startsWith(growth) && notices.constLast().contains(since);
    };
    FakeSensor* first = rig.sensor;
    auto* second = new FakeSensor(6, 5000, kConnectTcp);  // lives as long as the process, as the rig's
    const auto choose = [&rig](FakeSensor* sensor) {
        SystemConfig::GetInstance()->SetSensor(sensor);
        rig.controller->SettingOk();
    };

    first->Unconfirmed.store(5);
    QTRY_VERIFY2(told(5, 5), qPrintable(notices.join('\n')));
    // Dropped right before the change: told at the change.
    first->Unconfirmed.store(7);
    choose(second);
    QVERIFY2(told(2, 7), qPrintable(notices.join('\n')));
    second->Unconfirmed.store(3);
    QTRY_VERIFY2(told(3, 10), qPrintable(notices.join('\n')));
    choose(first);
    const int before = notices.size();
    first->Unconfirmed.store(8);
    QTRY_VERIFY2(told(1, 11), qPrintable(notices.join('\n')));
    QCOMPARE(notices.size(), before + 1);
}

QTEST_MAIN(TestController)
#include "tst_controller.moc"
