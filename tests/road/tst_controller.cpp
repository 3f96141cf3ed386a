// The measurement controller with scripted transports. Every function starts the controller's
// threads and runs in a process of its own.

#include "CoreMetaTypes.h"
#include "ControllerRig.h"
#include "SensorTestData.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

namespace {

QList<int> Ints(const QSignalSpy& spy)
{
    QList<int> out;
    for (const QList<QVariant>& args : spy)
        out.append(args.at(0).toInt());
    return out;
}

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
    void settingOkTwiceDeliversOnce();
    void newConnectionClearsCharts();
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
    ControllerRig rig;
    auto first = rig.AddScript();
    auto second = rig.AddScript();
    first->blockDisconnect = true;
    QVERIFY(rig.controller->StartMeasure());
    QTRY_VERIFY(rig.controller->IsConnect());

    QElapsedTimer timer;
    timer.start();
    QVERIFY(rig.controller->StartMeasure());  // gives up waiting after 5 s
    QVERIFY(timer.elapsed() >= 4000);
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
    bool sawStarting = false;
    bool reentered = true;
    QTimer::singleShot(50, [&] {
        sawStarting = rig.controller->IsStartingMeasure();
        reentered = rig.controller->StartMeasure();
        first->connectGate.release();
    });
    QVERIFY(rig.controller->StartMeasure());
    QVERIFY(sawStarting);
    QVERIFY(!reentered);
    QVERIFY(!rig.controller->IsStartingMeasure());
    // The disconnect queued while it was connecting was its first task.
    QCOMPARE(first->Log(), (QStringList{"connect", "disconnect"}));
    QTRY_COMPARE(first->alive.load(), 0);
    QVERIFY(first->destroyedInOwnThread.load());
    QTRY_VERIFY(rig.controller->IsConnect());
    QCOMPARE(second->connects.load(), 1);
    QCOMPARE(Ints(started), (QList<int>{1, 1}));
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
    QVERIFY(rig.controller->StartMeasure());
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

    feed(1.0);  // connected to nothing: kilogram-force
    QCOMPARE(channel->GetValues().last(), double(2.0f * 9.81f));

    QVERIFY(rig.controller->StartMeasure());
    QTRY_VERIFY(rig.controller->IsConnect());
    QCOMPARE(rig.controller->GetPlatformId(), 0x45);
    QCOMPARE(rig.controller->GetSensorVersion(), 0x03060508u);
    QCOMPARE(CurrentForceUnitScale(), 1.0f);
    feed(1.1);
    QCOMPARE(channel->GetValues().last(), 2.0);

    QVERIFY(rig.controller->StartMeasure());
    QTRY_VERIFY(rig.controller->IsConnect());
    QCOMPARE(rig.controller->GetPlatformId(), 6);
    feed(1.2);
    QCOMPARE(channel->GetValues().last(), double(2.0f * 9.81f));

    // Back to the newton device, then a replacement that makes no transport: the old identity
    // goes with the old transport.
    auto newtonAgain = rig.AddScript();
    newtonAgain->platformId = 56;
    QVERIFY(rig.controller->StartMeasure());
    QTRY_VERIFY(rig.controller->IsConnect());
    QCOMPARE(CurrentForceUnitScale(), 1.0f);
    QVERIFY(!rig.controller->StartMeasure());  // no script left: the factory gives nothing
    QCOMPARE(rig.controller->GetPlatformId(), 0);
    QCOMPARE(rig.controller->GetSensorVersion(), 0u);
    QCOMPARE(CurrentForceUnitScale(), 9.81f);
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

QTEST_MAIN(TestController)
#include "tst_controller.moc"
