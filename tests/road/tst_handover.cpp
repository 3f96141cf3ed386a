// Hand-overs between threads, repeated thousands of times and timed against the other thread:
// transport replacement against the loop's start, back-to-back accepted connections, a
// controller destroyed right after its threads were started, blocks still queued for the
// parser at shutdown, and a firmware upgrade cancelled between packets while the poster frees
// its buffers as soon as the mailbox lets it. Each function runs in a process of its own; the
// stress loops are bounded in cycles and in time.

#include "BusyWait.h"
#include "ControllerRig.h"
#include "ScriptedLink.h"
#include "SensorExchange.h"
#include "SensorTestData.h"
#include "SerialPortCommunicate.h"
#include "SimPeer.h"
#include "SimulatedSensor.h"
#include "SystemConfig.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// A stress loop runs its least number of cycles whatever they take, then goes on until its
// cycle count or this much time: a loaded machine does fewer cycles, each of them checked.
constexpr qint64 kBudgetMs = 12000;

bool MoreCycles(int cycles, int least, int most, const QElapsedTimer& budget)
{
    return cycles < least || (cycles < most && budget.elapsed() < kBudgetMs);
}

// Runs this thread's events until pred holds or ms have passed. A short heartbeat keeps the
// wait from sleeping past a condition that changed in another thread without an event here.
template <typename Pred>
bool Await(Pred pred, int ms)
{
    QElapsedTimer clock;
    clock.start();
    QTimer heartbeat;
    heartbeat.start(2);
    QEventLoop loop;
    while (!pred()) {
        if (clock.elapsed() > ms)
            return false;
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

std::atomic<int> shutdownWarnings{0};

void CountShutdownWarnings(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtWarningMsg && text.contains(QLatin1String("did not stop")))
        shutdownWarnings.fetch_add(1);
    fprintf(stderr, "%s\n", qPrintable(text));
}

// Destroys the rig's controller; true when every thread stopped within a generous bound.
bool DestroyWithoutLeftovers(ControllerRig& rig)
{
    rig.controller->SetShutdownWaitMs(3000);
    shutdownWarnings.store(0);
    const QtMessageHandler previous = qInstallMessageHandler(CountShutdownWarnings);
    delete rig.controller;
    rig.controller = nullptr;
    qInstallMessageHandler(previous);
    return shutdownWarnings.load() == 0;
}

int OpenPeers(const std::vector<std::unique_ptr<QTcpSocket>>& peers)
{
    int open = 0;
    for (const auto& peer : peers)
        open += peer->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    return open;
}

// A transport running its loop in a thread of its own; retired on the way out, the way the
// controller disposes of it.
struct LoopThread
{
    QThread thread;
    Communicate* transport;

    explicit LoopThread(Communicate* made) : transport(made)
    {
        transport->moveToThread(&thread);
        thread.start();
    }
    void Start() { QMetaObject::invokeMethod(transport, "StartTest", Qt::QueuedConnection); }
    ~LoopThread()
    {
        transport->Retire();
        thread.quit();
        thread.wait();
    }
};

// A transport whose upgrade is the real exchange over a simulated sensor on a virtual clock:
// the transfer runs at full speed and touches the header and image exactly as a link does.
struct UpgradeRig
{
    SimulatedSensor device;
    ScriptedLink link{device};
    SensorExchange exchange{&link, ExchangeHost()};
    std::shared_ptr<StubScript> script = std::make_shared<StubScript>();
    LoopThread loop{new StubTransport(script)};

    UpgradeRig()
    {
        SystemConfig* config = SystemConfig::GetInstance();
        script->upgrade = [this, config](ImgHdr_t* header, char* image) {
            return exchange.ReqUpgrade(header, image, config->UpgradeState, config->UpgradeProgress);
        };
        loop.Start();
    }
    Communicate* Transport() { return loop.transport; }
};

// A firmware image as the configuration page holds it: its own heap blocks, freed by the test
// the moment the mailbox allows, so that any later read is a use after free.
struct PostedImage
{
    ImgHdr_t* header;
    char* image;

    explicit PostedImage(int blocks) : header(new ImgHdr_t), image(new char[size_t(blocks) * 16])
    {
        std::memset(header, 0, sizeof *header);
        header->board_word = 0x12345678;
        header->block_count = uint16_t(blocks);
        header->platform_type = 17;
        header->header_crc = 0x5555;  // unmarked
        for (int i = 0; i < blocks * 16; ++i)
            image[i] = char((i * 7 + 3) & 0xFF);
    }
    void Free()
    {
        delete header;
        delete[] image;
        header = nullptr;
        image = nullptr;
    }
};

// A sensor that keeps what the road told it, in order: "b" a block, "e" the stream's end,
// "s" a new stream's start, "g" a gap.
class StreamLogSensor : public FakeSensor
{
public:
    StreamLogSensor() : FakeSensor(6, 5000, kConnectTcp) {}
    QString Log() const
    {
        QMutexLocker locker(&LogLock);
        return Events;
    }
    QList<SensorLineData>* OperateReadData(QByteArray* block) override
    {
        Add(QLatin1Char('b'));
        return FakeSensor::OperateReadData(block);
    }
    void StreamEnded() override { Add(QLatin1Char('e')); }
    void StreamStarted() override { Add(QLatin1Char('s')); }
    void StreamInterrupted() override { Add(QLatin1Char('g')); }

private:
    void Add(QChar event)
    {
        QMutexLocker locker(&LogLock);
        Events += event;
    }
    mutable QMutex LogLock;
    QString Events;
};

}  // namespace

class TestHandOver : public QObject
{
    Q_OBJECT
private slots:
    void replaceRacesLoopStart();
    void doubleAcceptsLeaveOneLoop();
    void createStartDestroy();
    void shutdownWaitIsBounded();
    void blocksQueuedAtShutdownAreParsed();
    void lossQueuedAtShutdown();
    void upgradeCancelAtEveryPacket();
    void upgradeCancelRacesTransfer();
    void serialSettingsAreTakenWhenTheLinkIsMade();
    void typeSwapsDuringStart();
    void streamEndsStayWithTheirLink();
};

void TestHandOver::replaceRacesLoopStart()
{
    ControllerRig rig;
    rig.everyTransport = std::make_shared<StubScript>();
    const std::shared_ptr<StubScript> script = rig.everyTransport;
    QSignalSpy started(rig.controller, &MeasureController::MeasureStarted);
    QElapsedTimer budget;
    budget.start();
    int cycles = 0;
    for (; MoreCycles(cycles, 100, 3000, budget); ++cycles) {
        // The previous transport's loop was queued just now: replace it before, while and
        // after that loop starts in the transport thread.
        Spin(cycles % 48);
        const int before = started.count();
        QVERIFY(rig.controller->StartMeasure());
        QVERIFY2(Await([&] { return started.count() > before; }, 8000), qPrintable(QString::number(cycles)));
        QVERIFY(started.constLast().at(0).toBool());
    }
    qInfo("%d replacements in %lld ms", cycles, budget.elapsed());
    // One loop is left, connected; every replaced transport went, each loop that connected
    // was disconnected.
    QVERIFY(Await([&] { return rig.controller->IsConnect() && script->alive.load() == 1; }, 8000));
    QCOMPARE(script->Count(QStringLiteral("connect")) - script->Count(QStringLiteral("disconnect")), 1);
    QVERIFY(DestroyWithoutLeftovers(rig));
    QCOMPARE(script->alive.load(), 0);
}

void TestHandOver::doubleAcceptsLeaveOneLoop()
{
    ControllerRig rig(kConnectTcps);
    rig.everyTransport = std::make_shared<StubScript>();
    const std::shared_ptr<StubScript> script = rig.everyTransport;
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    int accepted = 0;
    int round = 0;
    // Shifts the second accept of a round against the first one's loop start, by up to a
    // millisecond.
    connect(&server, &QTcpServer::newConnection, this, [&accepted, &round] {
        if (accepted++ % 2 == 1)
            Spin((round * 7) % 700);
    });
    connect(&server, &QTcpServer::newConnection, rig.controller, &MeasureController::onServerNewConnection);

    std::vector<std::unique_ptr<QTcpSocket>> peers;
    for (round = 0; round < 100; ++round) {
        // The link was closed and the page listens again; two sensors connect back to back:
        // the second replaces the first at any point of its start.
        rig.controller->StopMeasure();
        QVERIFY(Await([&] { return !rig.controller->IsConnect(); }, 10000));
        // Both connections wait in the backlog, so the server accepts them in one go.
        server.pauseAccepting();
        for (int k = 0; k < 2; ++k) {
            peers.push_back(std::make_unique<QTcpSocket>());
            peers.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
        }
        QVERIFY(Await([&] { return OpenPeers(peers) == 3 || (round == 0 && OpenPeers(peers) == 2); }, 10000));
        server.resumeAccepting();
        const bool settled = Await(
            [&] {
                return accepted == 2 * (round + 1) && !rig.controller->IsStartingMeasure()
                       && rig.controller->IsConnect() && script->alive.load() == 1 && OpenPeers(peers) == 1;
            },
            10000);
        QVERIFY2(settled, qPrintable(QStringLiteral("round %1: accepted %2, transports %3, open peers %4, connected %5")
                                         .arg(round)
                                         .arg(accepted)
                                         .arg(script->alive.load())
                                         .arg(OpenPeers(peers))
                                         .arg(rig.controller->IsConnect())));
    }
    // Closing the program closes the last link as well.
    QVERIFY(DestroyWithoutLeftovers(rig));
    QCOMPARE(script->alive.load(), 0);
    QVERIFY(Await([&] { return OpenPeers(peers) == 0; }, 5000));
}

void TestHandOver::createStartDestroy()
{
    auto script = std::make_shared<StubScript>();
    MeasureController::RegisterTransport(kConnectTcp,
                                         [script](QTcpSocket*) { return new StubTransport(script); });
    const QtMessageHandler previous = qInstallMessageHandler(CountShutdownWarnings);
    QElapsedTimer budget;
    budget.start();
    int cycles = 0;
    for (; MoreCycles(cycles, 50, 1000, budget); ++cycles) {
        auto* sensor = new FakeSensor(6, 100, kConnectTcp);
        SystemConfig::GetInstance()->SetSensor(sensor);
        auto* controller = new MeasureController();
        // Generous against the milliseconds a destruction takes; a hang shows as a warning.
        controller->SetShutdownWaitMs(3000);
        controller->SettingOk();
        QVERIFY(controller->StartMeasure());
        // The consumer's and the transport's starts are queued: destroy before, while and
        // after they run.
        Spin(cycles % 40);
        delete controller;
        SystemConfig::GetInstance()->SetSensor(nullptr);
        delete sensor;
        QVERIFY2(shutdownWarnings.load() == 0, qPrintable(QString::number(cycles)));
        QCOMPARE(script->alive.load(), 0);
    }
    qInstallMessageHandler(previous);
    qInfo("%d controllers in %lld ms", cycles, budget.elapsed());
}

void TestHandOver::shutdownWaitIsBounded()
{
    // A transport stuck inside its connect keeps its thread: the destructor gives up on it
    // after its bound instead of hanging, and the transport still goes once the connect ends.
    ControllerRig rig;
    auto script = rig.AddScript();
    script->blockConnect = true;
    QVERIFY(rig.controller->StartMeasure());
    QTRY_COMPARE(script->connects.load(), 1);
    rig.controller->SetShutdownWaitMs(300);
    const QtMessageHandler previous = qInstallMessageHandler(CountShutdownWarnings);
    QElapsedTimer timer;
    timer.start();
    delete rig.controller;
    rig.controller = nullptr;
    qInstallMessageHandler(previous);
    QVERIFY(timer.elapsed() < 5000);
    QCOMPARE(shutdownWarnings.load(), 1);
    QCOMPARE(script->alive.load(), 1);
    script->connectGate.release();
    QTRY_COMPARE(script->alive.load(), 0);
}

void TestHandOver::blocksQueuedAtShutdownAreParsed()
{
    // Blocks handed to the parser belong to it: those still queued when the controller goes
    // are parsed, and freed, before the parse thread ends.
    ControllerRig rig(kConnectTcp);
    QSemaphore parseGate;
    rig.sensor->ParseGate = &parseGate;
    auto script = rig.AddScript();
    // At a pace the consumer follows, so that the ring buffer fills only once the consumer
    // has stopped at its bound: flat out, the ring could overflow before the consumer has
    // taken its blocks, and fewer than the bound would be in flight.
    auto delivered = std::make_shared<std::atomic<int>>(0);
    script->readSource = [delivered]() -> QByteArray {
        const int n = delivered->load();
        if (n >= 60)
            return {};
        QThread::msleep(2);
        delivered->fetch_add(1);
        return QByteArray(15000, char(n));
    };
    // The parser is let go only once the controller is being destroyed.
    script->onDisconnect = [&parseGate] { parseGate.release(1000); };
    QVERIFY(rig.controller->StartMeasure());
    QTRY_VERIFY(rig.controller->IsConnect());
    QVERIFY(rig.controller->StartAcquireRealData());
    // The parser sits on its first block; the consumer stops at its bound of blocks in flight
    // and the ring buffer fills until it drops.
    QTRY_VERIFY(rig.controller->GetDroppedBytes() > 0);
    QTRY_COMPARE(rig.sensor->BlocksEntered.load(), 1);

    delete rig.controller;
    rig.controller = nullptr;
    QCOMPARE(rig.sensor->BlocksSeen.load(), MeasureController::kMaxBlocksInFlight);
    QCOMPARE(rig.sensor->BytesSeen.load(), qint64(MeasureController::kMaxBlocksInFlight) * 15000);
    rig.sensor->ParseGate = nullptr;
}

void TestHandOver::lossQueuedAtShutdown()
{
    // A lost link whose word has not reached the controller when it is destroyed: the word is
    // delivered in the destructor, after the road it would drain has gone, and goes nowhere.
    ControllerRig rig(kConnectTcp);
    auto script = rig.AddScript();
    QVERIFY(rig.controller->StartMeasure());
    QTRY_VERIFY(rig.controller->IsConnect());
    script->lostReason = QStringLiteral("connection closed by 127.0.0.1:4001");
    script->lose = true;
    // Waited for without taking events, so the loss stays queued for the controller.
    Communicate* link = script->made.load();
    QElapsedTimer clock;
    clock.start();
    while (!link->IsLoopFinished() && clock.elapsed() < 10000)
        QThread::yieldCurrentThread();
    QVERIFY(link->IsLoopFinished());
    QSignalSpy lost(rig.controller, &MeasureController::ConnectionLost);
    delete rig.controller;
    rig.controller = nullptr;
    QCOMPARE(lost.count(), 0);
}

void TestHandOver::upgradeCancelAtEveryPacket()
{
    // The page cancels right after each thing the transfer sends, and frees the header and
    // image the moment the mailbox says they are no longer in use. Any later read by the
    // transfer is a use after free; a new posting must wait as well.
    SystemConfig* config = SystemConfig::GetInstance();
    UpgradeRig rig;
    QTRY_VERIFY(rig.Transport()->IsRunning());
    const int blocks = 8;  // sends: loader, header, four image packets, finish
    const QList<int> endStates{-1, -1, -1, -1, -1, 0, 0};
    // No image packet goes out after a cancel; the finish command always does.
    const QList<int> sendCounts{3, 3, 4, 5, 6, 7, 7};
    ImgHdr_t otherHeader{};
    char otherImage[16] = {};
    for (int cancelAt = 0; cancelAt < endStates.size(); ++cancelAt) {
        PostedImage posted(blocks);
        int sends = 0;
        bool freedEarly = false;
        bool repostTaken = false;
        rig.link.OnSend = [&](const QByteArray&) {
            if (sends++ != cancelAt)
                return;
            config->WithdrawUpgrade();
            if (config->UpgradeBuffersReleased()) {
                posted.Free();
                freedEarly = true;
            }
            repostTaken = config->PostUpgrade(&otherHeader, otherImage);
        };
        QVERIFY(config->PostUpgrade(posted.header, posted.image));
        QVERIFY(rig.Transport()->AddSensorWorkMode(kTaskReqUpgrade));
        QTRY_VERIFY(config->UpgradeBuffersReleased());
        const QString where = QStringLiteral("cancelled after send %1").arg(cancelAt);
        QVERIFY2(!freedEarly, qPrintable(where));
        QVERIFY2(!repostTaken, qPrintable(where));
        QCOMPARE(sends, sendCounts.at(cancelAt));
        // Done only when the device confirmed a complete image; a cut one fails.
        QCOMPARE(config->UpgradeState.load(), endStates.at(cancelAt));
        QCOMPARE(config->UpgradeHeader, posted.header);
        posted.Free();
    }
}

void TestHandOver::upgradeCancelRacesTransfer()
{
    // The page in its own thread cancels at any moment of the transfer and frees the buffers
    // as soon as it may.
    SystemConfig* config = SystemConfig::GetInstance();
    // Before the rig, so they outlive its worker.
    std::atomic<int> sends{0};
    std::atomic<int> holdAfter{-1};
    std::atomic<bool> held{false};
    std::atomic<bool> goOn{false};
    UpgradeRig rig;
    QTRY_VERIFY(rig.Transport()->IsRunning());
    const int blocks = 256;
    const int sendsPerTransfer = 3 + blocks / 2;  // loader, header, image packets, finish
    // Every other cycle times its cancel from a packet of the transfer rather than from the
    // posting: the worker waits after that packet until the cancel is under way, then both
    // run on. Timed from the posting alone, a cancel may never meet a running transfer when
    // the worker gets no processor between the posting and the cancel (one loaded core).
    rig.link.OnSend = [&](const QByteArray&) {
        if (sends.fetch_add(1) + 1 != holdAfter.load())
            return;
        held.store(true);
        Spin([&goOn] { return goOn.load(); }, 10000);
    };
    QElapsedTimer budget;
    budget.start();
    int cycles = 0;
    int cut = 0;
    int cutFromPacket = 0;
    for (; MoreCycles(cycles, 40, 600, budget); ++cycles) {
        const bool fromPacket = cycles % 2 == 1;
        sends.store(0);
        held.store(false);
        goOn.store(false);
        holdAfter.store(fromPacket ? 1 + (cycles / 2) % (sendsPerTransfer - 1) : -1);
        PostedImage posted(blocks);
        QVERIFY(config->PostUpgrade(posted.header, posted.image));
        QVERIFY(rig.Transport()->AddSensorWorkMode(kTaskReqUpgrade));
        if (fromPacket) {
            const bool reached = Spin([&] { return held.load() || config->UpgradeBuffersReleased(); }, 10000);
            goOn.store(true);
            QVERIFY2(reached, qPrintable(QString::number(cycles)));
        }
        Spin((cycles * 7) % 400);
        if (!config->WithdrawUpgrade())
            QVERIFY(Spin([config] { return config->UpgradeBuffersReleased(); }, 10000));
        const bool wasCut = config->UpgradeState.load() == -1;
        cut += wasCut ? 1 : 0;
        cutFromPacket += wasCut && fromPacket ? 1 : 0;
        posted.Free();
    }
    rig.link.OnSend = nullptr;
    qInfo("%d cancels, %d of them cut the transfer (%d timed from a packet), in %lld ms", cycles, cut, cutFromPacket,
          budget.elapsed());
    QVERIFY(cut > 0);
}

void TestHandOver::serialSettingsAreTakenWhenTheLinkIsMade()
{
    // The page may edit the sensor's serial record again while a link made from it has yet to
    // connect, or runs: the link keeps what it was made with.
    SimulatedSensor device;
    PtyPeer peer(device);
    FakeSensor sensor(6, 100, kConnectSerialPort);
    SystemConfig::GetInstance()->SetSensor(&sensor);
    SerialPortConnectPara* para = sensor.GetSerialPortConnectPara();
    para->port_name = peer.SlavePath();
    para->baud_rate = 115200;
    para->data_bits = 8;
    para->parity = 0;
    para->stop_bits = 1;
    auto* link = new SerialPortCommunicate();
    para->port_name = QStringLiteral("/nonexistent/tty");
    para->baud_rate = 19200;

    QList<int> results;
    connect(link, &Communicate::ConnectResult, this, [&results](int r) { results.append(r); });
    LoopThread loop(link);
    loop.Start();
    QTRY_COMPARE_WITH_TIMEOUT(results, (QList<int>{kConnecting, kConnected}), 10000);
}

void TestHandOver::typeSwapsDuringStart()
{
    // The page chooses the TCP server type right after a TCP client connect was asked for, while
    // the old link may still be closing in the transport thread: the link made is the client
    // that was asked for, with its settings, never a server link without an accepted
    // connection.
    ControllerRig rig(kConnectTcp);
    rig.everyTransport = std::make_shared<StubScript>();
    const std::shared_ptr<StubScript> script = rig.everyTransport;
    QStringList errors;
    connect(rig.controller, &MeasureController::SensorError, this, [&errors](const QString& e) { errors << e; });
    QSignalSpy started(rig.controller, &MeasureController::MeasureStarted);
    QElapsedTimer budget;
    budget.start();
    int cycles = 0;
    int waited = 0;
    for (; MoreCycles(cycles, 500, 3000, budget); ++cycles) {
        rig.sensor->SetConnectType(kConnectTcp);
        // The previous link's loop was queued just now: ask before, while and after it starts.
        Spin(cycles % 48);
        const int before = started.count();
        const int made = script->created.load();
        QVERIFY(rig.controller->StartMeasure());
        waited += rig.controller->IsStartingMeasure() ? 1 : 0;
        rig.sensor->SetConnectType(kConnectTcps);
        QVERIFY2(Await([&] { return started.count() > before; }, 8000), qPrintable(QString::number(cycles)));
        QVERIFY(started.constLast().at(0).toBool());
        QVERIFY2(script->created.load() == made + 1 && script->recordType.load() == kConnectTcp,
                 qPrintable(QStringLiteral("cycle %1: %2 links made, the last for type %3")
                                .arg(cycles)
                                .arg(script->created.load() - made)
                                .arg(script->recordType.load())));
        QVERIFY2(errors.isEmpty(), qPrintable(QStringLiteral("cycle %1: %2").arg(cycles).arg(errors.join(", "))));
    }
    qInfo("%d type swaps in %lld ms, %d of them while the old link closed", cycles, budget.elapsed(), waited);
    QVERIFY(waited > 0);
    QVERIFY(Await([&] { return rig.controller->IsConnect() && script->alive.load() == 1; }, 8000));
    QVERIFY(errors.isEmpty());
    QVERIFY(DestroyWithoutLeftovers(rig));
    QCOMPARE(script->alive.load(), 0);
}

void TestHandOver::streamEndsStayWithTheirLink()
{
    // Streaming links are replaced, and their streams stopped and started again, thousands of
    // times, timed against the links' loops: the parser hears of each stream's end before the
    // next stream's start, and of no end inside a stream.
    ControllerRig rig;
    auto* sensor = new StreamLogSensor;
    SystemConfig::GetInstance()->SetSensor(sensor);
    rig.controller->SettingOk();
    rig.everyTransport = std::make_shared<StubScript>();
    const std::shared_ptr<StubScript> script = rig.everyTransport;
    script->readSource = [] {
        QThread::usleep(300);  // a device sending about 100 kB/s
        return QByteArray(36, char(0x5A));
    };
    QSignalSpy started(rig.controller, &MeasureController::MeasureStarted);
    QElapsedTimer budget;
    budget.start();
    int cycles = 0;
    for (; MoreCycles(cycles, 300, 3000, budget); ++cycles) {
        const int before = started.count();
        QVERIFY(rig.controller->StartMeasure());
        QVERIFY2(Await([&] { return started.count() > before; }, 8000), qPrintable(QString::number(cycles)));
        QVERIFY(rig.controller->StartAcquireRealData());
        Spin(cycles % 300);
        if (cycles % 3 == 0) {
            rig.controller->StopAcquireRealData();
            Spin(cycles % 100);
            QVERIFY(rig.controller->StartAcquireRealData());
        }
        Spin(cycles % 200);
    }
    QVERIFY(Await([&] { return rig.controller->IsConnect() && script->alive.load() == 1; }, 8000));
    QVERIFY(DestroyWithoutLeftovers(rig));
    const QString log = sensor->Log();
    qInfo("%d replacements in %lld ms: %lld blocks, %lld stream ends, %lld starts", cycles, budget.elapsed(),
          qlonglong(log.count(QLatin1Char('b'))), qlonglong(log.count(QLatin1Char('e'))),
          qlonglong(log.count(QLatin1Char('s'))));
    // A new stream begins only after the last one ended; after an end come only more ends or
    // a new stream.
    QString squeezed = log;
    squeezed.replace(QRegularExpression(QStringLiteral("b+")), QStringLiteral("b"));
    const int unended = squeezed.indexOf(QStringLiteral("bs"));
    const int endInside = squeezed.indexOf(QRegularExpression(QStringLiteral("e+[bg]")));
    QVERIFY2(unended < 0, qPrintable(squeezed.mid(std::max(0, unended - 20), 40)));
    QVERIFY2(endInside < 0, qPrintable(squeezed.mid(std::max(0, endInside - 20), 40)));
    // Every stream that brought bytes ended (the last one perhaps after the road stopped);
    // links replaced before they sent anything share their end with the stream before.
    QVERIFY(log.count(QLatin1Char('s')) > 100);
    QVERIFY(log.count(QLatin1Char('e')) >= log.count(QLatin1Char('s')) - 1);
}

QTEST_MAIN(TestHandOver)
#include "tst_handover.moc"
