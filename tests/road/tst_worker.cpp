// The task queue and the worker loop of the transport base, driven through a scripted
// transport in a thread of its own.

#include "ControllerRig.h"
#include "SystemConfig.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

namespace {

// One transport running its loop in its own thread; torn down the way the controller does.
struct LoopRig
{
    // Shared with the transport, so the log and counters can still be read after the transport has
    // been deleted.
    std::shared_ptr<StubScript> script = std::make_shared<StubScript>();
    QThread thread;
    // A test that retires the transport itself sets this to null, so that the destructor does not
    // touch a deleted object.
    StubTransport* transport = nullptr;

    LoopRig() { thread.start(); }
    StubTransport* Make()
    {
        // Created without a parent, because Qt refuses to move an object that has one to another
        // thread.
        transport = new StubTransport(script);
        transport->moveToThread(&thread);
        return transport;
    }
    // Queued, so the loop runs in the rig's thread and the caller gets control back at once. Tests
    // then poll for the state they need.
    void Start() { QMetaObject::invokeMethod(transport, "StartTest", Qt::QueuedConnection); }
    ~LoopRig()
    {
        // Also runs when a failed check leaves a test early, possibly with the loop held at a
        // gate. The stop request comes first, so a loop that gets through its gate finds it
        // waiting; the surplus permits cover whichever gates are in use.
        if (transport) {
            transport->StopTest();
            script->connectGate.release(100);
            script->disconnectGate.release(100);
            script->readGate.release(100);
            transport->Retire();
        }
        // The thread must have ended before its member is destroyed, since destroying a running
        // QThread aborts the program.
        thread.quit();
        thread.wait();
    }
};

}  // namespace

// One object serves all tests. Signals from the transport thread are collected in its lists, which
// fill only while this thread handles events, so tests read them through the QTRY macros.
class TestWorkerLoop : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void queuedTasksRunBeforeReads();
    void idleLoopCallsNothing();
    void refusesTasksUntilRunning();
    void stopQueuedBeforeLoopRuns();
    void failedConnectionEndsLoop();
    void mailbox_data();
    void mailbox();
    void pendingZeroListChangesHands();
    void pendingMatrixChangesHands();
    void readResultWithoutReceiverIsFreed();
    void retiredTransportIsDeletedAfterItsLoop_data();
    void retiredTransportIsDeletedAfterItsLoop();
    void baseProtoChangeIsConfirmed();
    void platformFiveAsksForSelection();

private:
    QList<bool> ZeroWrites;
    QList<bool> MatrixWrites;
    QList<bool> Disconnects;
    QList<int> Results;
    QList<QByteArray> Reads;
    int Finished = 0;
    // Called between Make and Start: connected any later, it could miss the first results of the
    // connection attempt.
    void Watch(StubTransport* t)
    {
        // Queued into this thread, so the lists are only touched here: a QSignalSpy on these
        // signals would be appended to by the transport thread while the test reads it.
        connect(t, &Communicate::ZeroDataWritten, this, [this](bool ok) { ZeroWrites.append(ok); });
        connect(t, &Communicate::CalculateMatrixWritten, this, [this](bool ok) { MatrixWrites.append(ok); });
        connect(t, &Communicate::SensorDisconnected, this, [this](bool ok) { Disconnects.append(ok); });
        connect(t, &Communicate::ConnectResult, this, [this](int r) { Results.append(r); });
        connect(t, &Communicate::SensorDataRead, this, [this](const QByteArray& d) { Reads.append(d); });
        connect(t, &Communicate::LoopFinished, this, [this] { ++Finished; });
        // The receiver owns the list, so it is deleted right in the emitting thread. No test looks
        // at its contents.
        connect(t, &Communicate::ZeroDataRead, t, [](QList<float>* z) { delete z; }, Qt::DirectConnection);
        connect(t, &Communicate::CalculateMatrixRead, t, [](arma::Mat<float>* m) { delete m; }, Qt::DirectConnection);
    }
};

void TestWorkerLoop::init()
{
    // Runs before every test function and every data row; without it, results of the previous one
    // would still be in the lists.
    ZeroWrites.clear();
    MatrixWrites.clear();
    Disconnects.clear();
    Results.clear();
    Reads.clear();
    Finished = 0;
}

void TestWorkerLoop::queuedTasksRunBeforeReads()
{
    LoopRig rig;
    // Holds the loop inside its first read until readGate is released, so the three tasks are
    // certain to be queued during a read.
    rig.script->blockFirstRead = true;
    StubTransport* t = rig.Make();
    Watch(t);
    rig.Start();
    QTRY_VERIFY(t->IsRunning());
    t->SetIsAcquireData(true);
    QTRY_COMPARE(rig.script->Log(), (QStringList{"connect", "start", "read"}));
    // Queued while a read is under way: performed in order before the next read.
    QVERIFY(t->AddSensorWorkMode(kTaskReadZeroData));
    QVERIFY(t->AddSensorWorkMode(kTaskReadCalculateMatrix));
    QVERIFY(t->AddSensorWorkMode(kTaskSetBias));
    rig.script->readGate.release();
    // Reads go on being logged after the tasks, so the log is compared by its first six entries
    // and not as a whole.
    QTRY_VERIFY(rig.script->Log().size() >= 6);
    QCOMPARE(rig.script->Log().mid(0, 6),
             (QStringList{"connect", "start", "read", "readzero", "readmatrix", "bias"}));
    QTRY_COMPARE(rig.script->Log().value(6), QStringLiteral("read"));
    QTRY_COMPARE(Results, (QList<int>{kConnecting, kConnected}));
}

void TestWorkerLoop::idleLoopCallsNothing()
{
    LoopRig rig;
    StubTransport* t = rig.Make();
    Watch(t);
    rig.Start();
    QTRY_VERIFY(t->IsRunning());
    QVERIFY(t->AddSensorWorkMode(kTaskPauseSensorData));
    QVERIFY(t->AddSensorWorkMode(kTaskRecoverSensorData));
    // The exact match also shows that no read happens while acquisition is off.
    QTRY_COMPARE(rig.script->Log(), (QStringList{"connect", "pause", "recover"}));
    // Streaming with nothing to read: reads happen, nothing is emitted.
    t->SetIsAcquireData(true);
    // Entries 0 to 2 are connect, pause and recover. Switching acquisition on adds start as entry
    // 3, so the first read is entry 4.
    QTRY_COMPARE(rig.script->Log().value(4), QStringLiteral("read"));
    QVERIFY(t->IsAcquireData());
    {
        // The loop is already reading from the script in its own thread, so the replies are
        // replaced under the lock.
        QMutexLocker locker(&rig.script->lock);
        rig.script->reads = {QByteArray("abc"), QByteArray(), QByteArray("de")};
    }
    // Three replies give two signals: the empty one in the middle is passed over and does not end
    // the stream.
    QTRY_COMPARE(Reads, (QList<QByteArray>{"abc", "de"}));
}

void TestWorkerLoop::refusesTasksUntilRunning()
{
    LoopRig rig;
    rig.script->blockConnect = true;
    StubTransport* t = rig.Make();
    QVERIFY(!t->AddSensorWorkMode(kTaskSetBias));
    rig.Start();
    // The counter reaches 1 while the connection is still held at connectGate, which pins down the
    // moment for the next refusal.
    QTRY_COMPARE(rig.script->connects.load(), 1);
    QVERIFY(!t->AddSensorWorkMode(kTaskSetBias));  // still connecting
    rig.script->connectGate.release();
    QTRY_VERIFY(t->IsRunning());
    QVERIFY(t->AddSensorWorkMode(kTaskSetBias));
    // A refused task is dropped, not kept for later: three attempts were made but a single bias is
    // logged.
    QTRY_COMPARE(rig.script->Log(), (QStringList{"connect", "bias"}));
}

void TestWorkerLoop::stopQueuedBeforeLoopRuns()
{
    LoopRig rig;
    StubTransport* t = rig.Make();
    Watch(t);
    // The stop request comes before StartTest and must survive it. The loop still connects, then
    // goes straight to the disconnect.
    t->StopTest();
    rig.Start();
    QTRY_VERIFY(t->IsLoopFinished());
    QCOMPARE(rig.script->Log(), (QStringList{"connect", "disconnect"}));
    QTRY_COMPARE(Disconnects, QList<bool>{true});
    QVERIFY(!t->IsRunning());
    QVERIFY(!t->AddSensorWorkMode(kTaskSetBias));
    // Queued after the loop ended: stays unperformed.
    t->SetBiasFlag(true);
    QCOMPARE(rig.script->Log().size(), 2);
}

void TestWorkerLoop::failedConnectionEndsLoop()
{
    LoopRig rig;
    rig.script->connectOk = false;
    StubTransport* t = rig.Make();
    Watch(t);
    rig.Start();
    QTRY_COMPARE(Finished, 1);
    QTRY_COMPARE(Results, (QList<int>{kConnecting, kConnectFailed}));
    QVERIFY(!t->IsRunning());
    QVERIFY(!t->AddSensorWorkMode(kTaskReadZeroData));
    // A second StartTest does not connect again.
    QMetaObject::invokeMethod(t, "StartTest", Qt::BlockingQueuedConnection);
    QCOMPARE(rig.script->connects.load(), 1);
}

// kind: "cmd" or "upgrade". setup: what the poster did before the task ran.
void TestWorkerLoop::mailbox_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("setup");
    // The answer the script gives to the request. The next two columns are expectations: how often
    // the transport is called, and the mailbox state afterwards.
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("performed");
    QTest::addColumn<int>("state");

    QTest::newRow("cmd served") << "cmd" << "post" << true << 1 << 0;
    QTest::newRow("cmd fails") << "cmd" << "post" << false << 1 << -1;
    QTest::newRow("cmd not posted") << "cmd" << "none" << true << 0 << 0;
    // The state is already -1 when the task runs. Nothing is posted, so the transport is not
    // called and the old failure stays visible.
    QTest::newRow("cmd earlier failure") << "cmd" << "failed" << true << 0 << -1;
    QTest::newRow("cmd withdrawn") << "cmd" << "withdraw" << true << 0 << 0;
    // The first task serves the post and sets the state to 0; the second then finds nothing
    // posted, so one call is made.
    QTest::newRow("cmd queued twice") << "cmd" << "twice" << true << 1 << 0;
    QTest::newRow("upgrade served") << "upgrade" << "post" << true << 1 << 0;
    QTest::newRow("upgrade fails") << "upgrade" << "post" << false << 1 << -1;
    QTest::newRow("upgrade withdrawn") << "upgrade" << "withdraw" << true << 0 << 0;
    // A cancelled transfer ends like any other: -1 unless its finish step was confirmed.
    QTest::newRow("upgrade cancelled, finish refused") << "upgrade" << "cancel" << false << 1 << -1;
    QTest::newRow("upgrade cancelled, finish confirmed") << "upgrade" << "cancel" << true << 1 << 0;
    QTest::newRow("upgrade queued twice") << "upgrade" << "twice" << true << 1 << 0;
}

void TestWorkerLoop::mailbox()
{
    QFETCH(QString, kind);
    QFETCH(QString, setup);
    QFETCH(bool, result);
    QFETCH(int, performed);
    QFETCH(int, state);

    SystemConfig* config = SystemConfig::GetInstance();
    // The configuration is a singleton that outlives each row, so a -1 left by a failing row would
    // leak into the next.
    config->CmdState.store(0);
    config->UpgradeState.store(0);
    // Static storage keeps the posted pointers valid even if a failed check leaves this function
    // early.
    static ImgHdr_t header{};
    static char image[16] = {};
    const QByteArray command("\xC0\x01\x02\x03\xC0", 5);

    LoopRig rig;
    rig.script->reqResult = result;
    rig.script->cancelDuringUpgrade = setup == QLatin1String("cancel");
    StubTransport* t = rig.Make();
    rig.Start();
    QTRY_VERIFY(t->IsRunning());

    const bool isCmd = kind == QLatin1String("cmd");
    const SensorWorkTask task = isCmd ? kTaskReqCmd : kTaskReqUpgrade;
    std::atomic<int>& mailboxState = isCmd ? config->CmdState : config->UpgradeState;
    if (setup == QLatin1String("failed")) {
        mailboxState.store(-1);
    } else if (setup != QLatin1String("none")) {
        QVERIFY(isCmd ? config->PostCmd(command.constData(), command.size()) : config->PostUpgrade(&header, image));
        // 1 means posted and not yet served. The task is queued only afterwards, so the loop
        // cannot have changed it yet.
        QCOMPARE(mailboxState.load(), 1);
        if (setup == QLatin1String("withdraw"))
            QVERIFY(isCmd ? config->WithdrawCmd() : config->WithdrawUpgrade());
    }
    QVERIFY(t->AddSensorWorkMode(task));
    if (setup == QLatin1String("twice"))
        QVERIFY(t->AddSensorWorkMode(task));
    QVERIFY(t->AddSensorWorkMode(kTaskSetBias));  // marks the end of the tasks above
    // Tasks run in queue order, so once bias is logged the earlier ones are done and plain
    // comparisons are enough.
    QTRY_COMPARE(rig.script->Count(QStringLiteral("bias")), 1);

    QCOMPARE(rig.script->Count(isCmd ? QStringLiteral("reqcmd") : QStringLiteral("upgrade")), performed);
    QCOMPARE(mailboxState.load(), state);
    if (isCmd && performed) {
        QMutexLocker locker(&rig.script->lock);
        QCOMPARE(rig.script->cmdSeen, command);
        // Expected in the failing row too: the answer is filled in whatever result the script
        // returns.
        QCOMPARE(QByteArray(config->CmdAnswer, 2), QByteArray("OK"));
    }
}

void TestWorkerLoop::pendingZeroListChangesHands()
{
    // A QList shares its data with its copies: once the handed list is deleted, the probe
    // that shares with it is detached again.
    QList<float> first{1, 2, 3};
    QList<float> second{4, 5, 6};
    QList<float> third{7, 8, 9};

    LoopRig rig;
    StubTransport* t = rig.Make();
    Watch(t);
    rig.Start();
    QTRY_VERIFY(t->IsRunning());

    t->SetZeroData(new QList<float>(first));
    // The heap copy shares its data with the probe, so the probe counts as detached again only
    // when that copy is gone.
    QVERIFY(!first.isDetached());
    t->SetZeroData(new QList<float>(second));  // replaces the first, which is freed
    QVERIFY(first.isDetached());
    QVERIFY(!second.isDetached());

    QVERIFY(t->AddSensorWorkMode(kTaskWriteZeroData));
    QTRY_COMPARE(ZeroWrites, QList<bool>{true});
    // The script's record must not share data with the probe, or the check below would fail
    // although the loop had freed its list.
    QCOMPARE(rig.script->zerosWritten, second);
    QVERIFY(second.isDetached());  // released by the loop after the write

    // A second write finds nothing pending: it fails without reaching the transport.
    QVERIFY(t->AddSensorWorkMode(kTaskWriteZeroData));
    QTRY_COMPARE(ZeroWrites, (QList<bool>{true, false}));
    QCOMPARE(rig.script->Count(QStringLiteral("writezero")), 1);

    // A list still pending when the transport goes is freed with it.
    t->SetZeroData(new QList<float>(third));
    QVERIFY(!third.isDetached());
    t->StopTest();
    t->Retire();
    // The transport is retired here, so the rig must not stop or retire it again.
    rig.transport = nullptr;
    QTRY_COMPARE(rig.script->alive.load(), 0);
    QVERIFY(third.isDetached());
}

void TestWorkerLoop::pendingMatrixChangesHands()
{
    LoopRig rig;
    StubTransport* t = rig.Make();
    Watch(t);
    rig.Start();
    QTRY_VERIFY(t->IsRunning());
    // The transport takes ownership of each matrix, and the second replaces the first. Armadillo
    // matrices do not share data, so this test checks the number of writes and not the release.
    t->SetCalculateMatrixData(new arma::Mat<float>(12, 6, arma::fill::ones));
    t->SetCalculateMatrixData(new arma::Mat<float>(12, 6, arma::fill::zeros));
    QVERIFY(t->AddSensorWorkMode(kTaskWriteCalculateMatrix));
    QVERIFY(t->AddSensorWorkMode(kTaskWriteCalculateMatrix));
    // Two tasks for one pending matrix: the first write takes it and succeeds, the second finds
    // none and reports false without a call to the transport.
    QTRY_COMPARE(MatrixWrites, (QList<bool>{true, false}));
    QCOMPARE(rig.script->Count(QStringLiteral("writematrix")), 1);
}

void TestWorkerLoop::readResultWithoutReceiverIsFreed()
{
    // The receiver owns a read's list; with none connected the loop must not drop it.
    QList<float> probe{9, 8, 7};
    LoopRig rig;
    {
        QMutexLocker locker(&rig.script->lock);
        rig.script->zeroReply = probe;
    }
    StubTransport* t = rig.Make();
    // Watch is left out on purpose: it would connect a receiver that deletes the list.
    rig.Start();
    QTRY_VERIFY(t->IsRunning());
    QVERIFY(t->AddSensorWorkMode(kTaskReadZeroData));
    QVERIFY(t->AddSensorWorkMode(kTaskSetBias));  // marks the end of the read
    QTRY_COMPARE(rig.script->Count(QStringLiteral("bias")), 1);
    {
        QMutexLocker locker(&rig.script->lock);
        // The script's reply shares the probe's data as well. It is cleared first, so that a list
        // leaked by the loop is the one thing that could keep the probe shared.
        rig.script->zeroReply.clear();
    }
    QVERIFY(probe.isDetached());  // the list made for the read shared the probe's values
}

void TestWorkerLoop::retiredTransportIsDeletedAfterItsLoop_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("before its loop starts") << "before";
    QTest::newRow("while it runs") << "running";
    QTest::newRow("after its loop returned") << "after";
}

void TestWorkerLoop::retiredTransportIsDeletedAfterItsLoop()
{
    QFETCH(QString, when);
    LoopRig rig;
    StubTransport* t = rig.Make();
    Watch(t);
    rig.transport = nullptr;  // the test disposes of it
    if (when == QLatin1String("before")) {
        // Retired ahead of the queued StartTest, which must then have no effect.
        t->Retire();
        QMetaObject::invokeMethod(t, "StartTest", Qt::QueuedConnection);
        QTRY_COMPARE(rig.script->alive.load(), 0);
        QCOMPARE(rig.script->connects.load(), 0);  // never connected
    } else if (when == QLatin1String("running")) {
        // Keeps the loop inside its disconnect, so that Retire is certain to arrive before the
        // loop has returned.
        rig.script->blockDisconnect = true;
        QMetaObject::invokeMethod(t, "StartTest", Qt::QueuedConnection);
        QTRY_VERIFY(t->IsRunning());
        t->StopTest();
        QTRY_COMPARE(rig.script->Log().value(1), QStringLiteral("disconnect"));
        t->Retire();  // its loop is still inside the disconnect
        // Retire must not delete a transport whose loop is still using it; deletion has to wait
        // until the gate opens.
        QCOMPARE(rig.script->alive.load(), 1);
        rig.script->disconnectGate.release();
        QTRY_COMPARE(rig.script->alive.load(), 0);
    } else {
        // Stopping in advance lets the loop run to its end by itself, without waiting for it to be
        // running.
        t->StopTest();
        QMetaObject::invokeMethod(t, "StartTest", Qt::QueuedConnection);
        QTRY_COMPARE(Finished, 1);
        // The end of the loop does not delete the transport; it lives on until Retire is called.
        QCOMPARE(rig.script->alive.load(), 1);
        t->Retire();
        QTRY_COMPARE(rig.script->alive.load(), 0);
    }
    // Checked for all three cases: wherever Retire is called from, the destructor has to run in
    // the transport's own thread.
    QVERIFY(rig.script->destroyedInOwnThread.load());
}

void TestWorkerLoop::baseProtoChangeIsConfirmed()
{
    LoopRig rig;
    StubTransport* t = rig.Make();
    rig.Start();
    QTRY_VERIFY(t->IsRunning());
    QCOMPARE(t->GetBaseProto(), int(kBaseProtoOff));
    t->BaseProto();
    // Compared without a retry, so this getter has to return the new value even though the change
    // was requested just before.
    QCOMPARE(t->GetBaseProtoSync(), int(kBaseProtoOn));
    QCOMPARE(t->GetSensorProto(), int(kBaseProtoOn));
}

void TestWorkerLoop::platformFiveAsksForSelection()
{
    auto script = std::make_shared<StubScript>();
    // Stays in the test thread and its loop is never started, so the spy is filled and read in one
    // thread and its count is current right after each call.
    StubTransport t(script);
    QSignalSpy selected(&t, &Communicate::PlatformSelected);
    t.SetPlatformId(0x45, 3);
    QCOMPARE(selected.count(), 1);
    QCOMPARE(selected.at(0).at(0).toInt(), 3);
    QCOMPARE(t.GetPlatformId(), 0x45);
    // The id is stored in both cases, but 0x06 asks for no selection, so the count stays at 1.
    t.SetPlatformId(0x06, 3);
    QCOMPARE(selected.count(), 1);
    QCOMPARE(t.GetPlatformId(), 0x06);
}

// No GUI is needed, but the queued signals and the QTRY macros need the application object this
// creates.
QTEST_GUILESS_MAIN(TestWorkerLoop)
#include "tst_worker.moc"
