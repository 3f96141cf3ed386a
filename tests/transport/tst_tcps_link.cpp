// The TCP server connection's link on an accepted loopback socket, against the simulated
// sensor dialling in: the start command sent from the link's own connect step, identity, zero
// values and matrix, raw commands and the firmware upgrade.

#include "LinkRig.h"
#include "SimPeer.h"
#include "TextRecordScanner.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <QSignalSpy>

#include <cstring>
#include <limits>

namespace {

QByteArray Hex(const char* text)
{
    return QByteArray::fromHex(text);
}

SimProfile Peer(int channels = 6, int proto = 1)
{
    SimProfile p;
    p.platformId = 0x59;  // type 25, bank A
    p.baseProto = proto;
    p.version = 0x0A0B0C0D;
    p.channelCount = channels;
    p.nativeFormat = SimStreamFormat::TextRecord;
    return p;
}

// The program's server accepting the simulated sensor's connection.
struct Accepted
{
    QTcpServer server;
    std::unique_ptr<TcpClientPeer> peer;
    QTcpSocket* socket = nullptr;

    bool Open(SimulatedSensor& sensor)
    {
        if (!server.listen(QHostAddress::LocalHost, 0))
            return false;
        peer = std::make_unique<TcpClientPeer>(sensor, server.serverPort());
        if (!peer->IsConnected() || !server.waitForNewConnection(3000))
            return false;
        socket = server.nextPendingConnection();
        socket->setParent(nullptr);
        return true;
    }
};

// The link on an accepted connection, running its worker loop.
struct LiveLink
{
    SimulatedSensor sensor;
    Accepted accepted;
    QString peer;  // the sensor's address and port as the link names it
    TcpsCommunicate* link = nullptr;
    std::unique_ptr<LoopRig> rig;

    explicit LiveLink(const SimProfile& profile = Peer()) : sensor(profile) {}
    bool Start()
    {
        if (!accepted.Open(sensor))
            return false;
        peer = QStringLiteral("127.0.0.1:%1").arg(accepted.socket->peerPort());
        UseSensor(6);
        link = new TcpsCommunicate(accepted.socket);
        rig = std::make_unique<LoopRig>(link);
        return rig->Start();
    }
};

}  // namespace

class TestTcpsLink : public QObject
{
    Q_OBJECT

private slots:
    void startSentFromConnectStep();
    void zeroAndMatrixRoundTrip();
    void eightChannelMatrix();
    void rawCommands();
    void upgradeFiveBlocks();
    void chosenModeIsReported_data();
    void chosenModeIsReported();
    void textRecordsShowNewtons_data();
    void textRecordsShowNewtons();
    void refusedValuesSendNothing_data();
    void refusedValuesSendNothing();
    void matrixColumnsLeaveOneByOne();
    void streamThatDoesNotStopFailsReads();
    void peerClosingEndsTheLoop_data();
    void peerClosingEndsTheLoop();
};

void TestTcpsLink::startSentFromConnectStep()
{
    SimulatedSensor sensor(Peer());
    Accepted accepted;
    QVERIFY(accepted.Open(sensor));
    UseSensor(6);
    TcpsProbe link(accepted.socket);
    QCOMPARE(accepted.socket->parent(), &link);  // owned, and moved along with the link
    // The constructor runs in the GUI thread and sends nothing: a request written after it
    // reaches the device first.
    accepted.socket->write(Hex("c0fafac0"));
    accepted.socket->flush();
    QTRY_VERIFY(!sensor.Commands().isEmpty());
    QCOMPARE(sensor.Commands(), QList<QByteArray>{Hex("fafa")});
    QVERIFY(link.SensorConnect());
    QCOMPARE(link.GetPlatformId(), 0x59);
    QCOMPARE(link.GetBaseProto(), 1);
    QCOMPARE(link.GetSensorVersion(), 0x0A0B0C0Du);
    // Start once (from the connect step), stopped again, then asked.
    const QList<QByteArray> commands = sensor.Commands().mid(1);
    QCOMPARE(commands.first(), Hex("f7f7"));
    QCOMPARE(commands.count(Hex("f7f7")), 1);
    QVERIFY(commands.count(Hex("f8f8")) >= 1);
    QCOMPARE(commands.last(), Hex("fafa"));
    QVERIFY(link.SensorDisconnect());
}

void TestTcpsLink::zeroAndMatrixRoundTrip()
{
    SimProfile profile = Peer();
    profile.outputRateHz = 1000;
    SimulatedSensor sensor(profile);
    SimFaults faults;  // replies in pieces
    faults.replyChunk = 10;
    faults.chunkGapMs = 10;
    sensor.SetFaults(faults);
    Accepted accepted;
    QVERIFY(accepted.Open(sensor));
    UseSensor(6);
    auto* link = new TcpsCommunicate(accepted.socket);
    LoopRig rig(link);
    QVERIFY(rig.Start());
    link->SetIsAcquireData(true);
    QVERIFY(rig.Wait([&] { return rig.Data.size() > 36 * 100; }, 10000));

    const QList<float> zeros{0.5f, -1.25f, 2.0f, -0.0625f, 3.5f, -4.75f};
    link->SetZeroData(new QList<float>(zeros));
    QVERIFY(link->AddSensorWorkMode(kTaskWriteZeroData));
    QVERIFY(link->AddSensorWorkMode(kTaskReadZeroData));
    QVERIFY(rig.Wait([&] { return rig.ZeroReads.size() == 1; }, 10000));
    QCOMPARE(rig.ZeroWrites, QList<bool>{true});
    QCOMPARE(rig.ZeroReads.first(), zeros);

    const arma::Mat<float> matrix = TestMatrix();
    link->SetCalculateMatrixData(new arma::Mat<float>(matrix));
    QVERIFY(link->AddSensorWorkMode(kTaskWriteCalculateMatrix));
    QVERIFY(link->AddSensorWorkMode(kTaskReadCalculateMatrix));
    QVERIFY(rig.Wait([&] { return rig.MatrixReads.size() == 1; }, 30000));
    QCOMPARE(rig.MatrixWrites, QList<bool>{true});
    QVERIFY(arma::approx_equal(rig.MatrixReads.first(), matrix, "absdiff", 1e-6f));
    const int before = rig.Data.size();
    QVERIFY(rig.Wait([&] { return rig.Data.size() > before + 36 * 100; }, 10000));
}

void TestTcpsLink::eightChannelMatrix()
{
    SimulatedSensor sensor(Peer(8));
    Accepted accepted;
    QVERIFY(accepted.Open(sensor));
    QCOMPARE(UseSensor(8)->ChannelCount(), 8);
    TcpsProbe link(accepted.socket);
    QVERIFY(link.SensorConnect());
    std::unique_ptr<arma::Mat<float>> matrix(link.ReadCalculateMatrix());
    QVERIFY(matrix);
    QCOMPARE(int(matrix->n_rows), 12);
    QCOMPARE(int(matrix->n_cols), 6);
    const QVector<QVector<float>> rows = sensor.MatrixRows();
    for (int c = 0; c < 6; ++c)
        for (int r = 0; r < 12; ++r)
            QCOMPARE((*matrix)(r, c), rows[c][r]);
    QCOMPARE(sensor.CommandCount(0xA7), 6);
    QVERIFY(!link.WriteZeroData());  // nothing handed over: nothing to write
}

void TestTcpsLink::rawCommands()
{
    SimProfile profile = Peer();
    profile.framesPerStart = 5;  // a burst that ends by itself
    SimulatedSensor sensor(profile);
    SimFaults faults;
    faults.replyChunk = 3;
    sensor.SetFaults(faults);
    Accepted accepted;
    QVERIFY(accepted.Open(sensor));
    UseSensor(6);
    TcpsProbe link(accepted.socket);
    QVERIFY(link.SensorConnect());

    // Bytes that came in before the command, still unread by the link (nothing here runs the
    // socket's events), are discarded, not taken for the reply.
    const quint64 before = accepted.peer->BytesWritten();
    sensor.SetStreaming(true, accepted.peer->NowMs());
    QElapsedTimer timer;
    timer.start();
    while (accepted.peer->BytesWritten() < before + 5 * 36 && timer.elapsed() < 5000)
        QThread::yieldCurrentThread();
    QVERIFY(accepted.peer->BytesWritten() >= before + 5 * 36);

    // Register write, then read back; replies come in pieces of three bytes.
    QByteArray write = Hex("fe400002800102");
    char x = 0;
    for (char c : write)
        x ^= c;
    write = SimSlipEncode(write + QByteArray(1, x));
    char answer[128] = {};
    QVERIFY(link.ReqCmd(write.data(), write.size(), answer));
    QCOMPARE(QByteArray(answer, 2), Hex("fe00"));
    QCOMPARE(sensor.Registers(0x40, 2), Hex("0102"));

    QByteArray read = Hex("fe40000400");
    x = 0;
    for (char c : read)
        x ^= c;
    read = SimSlipEncode(read + QByteArray(1, x));
    QVERIFY(link.ReqCmd(read.data(), read.size(), answer));
    QCOMPARE(QByteArray(answer, 5), Hex("fe01024243"));

    faults.wrongStatus = true;
    sensor.SetFaults(faults);
    QVERIFY(!link.ReqCmd(write.data(), write.size(), answer));
}

void TestTcpsLink::upgradeFiveBlocks()
{
    SimulatedSensor sensor(Peer());
    Accepted accepted;
    QVERIFY(accepted.Open(sensor));
    UseSensor(6);
    TcpsProbe link(accepted.socket);
    QVERIFY(link.SensorConnect());

    ImgHdr_t header;
    std::memset(&header, 0, sizeof header);
    header.block_count = 5;
    QByteArray image(5 * 16, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(0xC0 + i);
    SystemConfig* config = SystemConfig::GetInstance();
    config->UpgradeState.store(2);
    QVERIFY(link.ReqUpgrade(&header, image.data()));
    // Header, blocks 0-1, blocks 2-3, then block 4 alone.
    QCOMPARE(sensor.UpgradePackets(), 4);
    QCOMPARE(sensor.UpgradeImage(), image);
    QCOMPARE(config->UpgradeProgress.load(), 80);
}

void TestTcpsLink::chosenModeIsReported_data()
{
    QTest::addColumn<int>("proto");
    QTest::addColumn<QByteArray>("trailing");  // after the system-information reply
    QTest::addColumn<QString>("notice");

    QTest::newRow("frames") << 1 << QByteArray() << "sends 36-byte frames";
    QTest::newRow("text records") << 0 << QByteArray() << "sends text records";
    QTest::newRow("reply spoilt") << 1 << Hex("00")
                                  << "the reply to the system-information request is not valid (10 bytes: c0 fa 59 01 "
                                     "0a 0b 0c 0d c0 00); reading its data as text records";
}

void TestTcpsLink::chosenModeIsReported()
{
    QFETCH(int, proto);
    QFETCH(QByteArray, trailing);
    QFETCH(QString, notice);

    SimulatedSensor sensor(Peer(6, proto));
    SimFaults faults;
    faults.trailingAfterSysInfo = trailing;
    sensor.SetFaults(faults);
    Accepted accepted;
    QVERIFY(accepted.Open(sensor));
    UseSensor(6);
    TcpsProbe link(accepted.socket);
    QSignalSpy notices(&link, &Communicate::SensorNotice);
    QVERIFY(link.SensorConnect());
    QCOMPARE(notices.count(), 1);
    const QString text = notices.first().first().toString();
    QVERIFY2(text.contains(notice), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("127.0.0.1:")), qPrintable(text));
}

void TestTcpsLink::textRecordsShowNewtons_data()
{
    QTest::addColumn<int>("platform");
    QTest::newRow("kilogram-force device") << 0x59;
    QTest::newRow("newton device") << 56;
}

// Text records carry newtons: the store shows each record's numbers as they stand, whether the
// device otherwise counts in kilogram-force (the frame holds a ninth and more, 1/9.81) or in
// newtons (the frame holds them unchanged).
void TestTcpsLink::textRecordsShowNewtons()
{
    QFETCH(int, platform);
    ResetTextRecordScanner();  // the record the last row's stream left pending
    SimProfile profile = Peer(6, 0);
    profile.platformId = platform;
    SimulatedSensor sensor(profile);
    Accepted accepted;
    QVERIFY(accepted.Open(sensor));
    UseSensor(6);
    TcpsProbe link(accepted.socket);
    QVERIFY(link.SensorConnect());
    QCOMPARE(link.GetPlatformId(), platform);
    QVERIFY(link.StartAcquireData());
    const QByteArray frames = ReadFrames(link, 20);
    QVERIFY(frames.size() >= 20 * 36);
    // The first number of a record is its index: shown, it runs on one by one.
    QList<double> shown;
    for (int at = 0; at + 36 <= frames.size(); at += 36) {
        const float value = qFromLittleEndian<float>(reinterpret_cast<const uchar*>(frames.constData()) + at + 5);
        shown << double(ApplyForceUnit(value, link.GetPlatformId(), link.GetSensorVersion()));
    }
    for (int i = 1; i < shown.size(); ++i)
        QVERIFY2(std::fabs(shown[i] - shown[i - 1] - 1.0) < 1e-3,
                 qPrintable(QStringLiteral("record %1 shows %2 after %3").arg(i).arg(shown[i]).arg(shown[i - 1])));
    link.StopAcquireData();
    link.SensorDisconnect();
}

void TestTcpsLink::refusedValuesSendNothing_data()
{
    QTest::addColumn<bool>("matrix");
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("why");

    QTest::newRow("zero value NaN") << false << std::numeric_limits<float>::quiet_NaN() << "channel 1 holds nan";
    QTest::newRow("zero value out of range") << false << 500.0f << "channel 1 holds 500";
    QTest::newRow("matrix value NaN") << true << std::numeric_limits<float>::quiet_NaN() << "matrix column 4 cannot be written: row 8";
    QTest::newRow("matrix value infinite") << true << std::numeric_limits<float>::infinity() << "matrix column 4 cannot be written: row 8";
}

void TestTcpsLink::refusedValuesSendNothing()
{
    QFETCH(bool, matrix);
    QFETCH(float, value);
    QFETCH(QString, why);

    LiveLink live;
    QVERIFY(live.Start());
    SimulatedSensor& sensor = live.sensor;
    TcpsCommunicate* link = live.link;
    LoopRig& rig = *live.rig;
    const QList<float> zerosBefore = sensor.ZeroValues();
    const QVector<QVector<float>> rowsBefore = sensor.MatrixRows();
    const int commandsBefore = sensor.Commands().size();
    if (matrix) {
        arma::Mat<float> m = TestMatrix();
        m(7, 3) = value;
        link->SetCalculateMatrixData(new arma::Mat<float>(m));
        QVERIFY(link->AddSensorWorkMode(kTaskWriteCalculateMatrix));
        QVERIFY(rig.Wait([&] { return !rig.MatrixWrites.isEmpty(); }, 10000));
        QCOMPARE(rig.MatrixWrites, QList<bool>{false});
    } else {
        QList<float> zeros{0.5f, value, 2.0f, -0.0625f, 3.5f, -4.75f};
        link->SetZeroData(new QList<float>(zeros));
        QVERIFY(link->AddSensorWorkMode(kTaskWriteZeroData));
        QVERIFY(rig.Wait([&] { return !rig.ZeroWrites.isEmpty(); }, 10000));
        QCOMPARE(rig.ZeroWrites, QList<bool>{false});
    }
    // The reason names the value, and the device was not touched at all.
    QCOMPARE(rig.Errors.size(), 1);
    QVERIFY2(rig.Errors.first().contains(why), qPrintable(rig.Errors.first()));
    QCOMPARE(sensor.Commands().size(), commandsBefore);
    QCOMPARE(sensor.ZeroValues(), zerosBefore);
    QCOMPARE(sensor.MatrixRows(), rowsBefore);
}

void TestTcpsLink::matrixColumnsLeaveOneByOne()
{
    // The worker loop runs no event loop: each column must be on its way before the pause
    // that lets the device store it, not all of them at the end.
    LiveLink live;
    QVERIFY(live.Start());
    SimulatedSensor& sensor = live.sensor;
    TcpsCommunicate* link = live.link;
    LoopRig& rig = *live.rig;
    const arma::Mat<float> matrix = TestMatrix();
    link->SetCalculateMatrixData(new arma::Mat<float>(matrix));
    QVERIFY(link->AddSensorWorkMode(kTaskWriteCalculateMatrix));
    auto stored = [&](int column) {
        const QVector<QVector<float>> rows = sensor.MatrixRows();
        for (int r = 0; r < 12; ++r) {
            if (qAbs(rows[column][r] - matrix(r, column)) > 1e-6f)
                return false;
        }
        return true;
    };
    QVERIFY(rig.Wait([&] { return stored(0); }, 10000));
    QVERIFY(!stored(5));
    QVERIFY(rig.Wait([&] { return rig.MatrixWrites.size() == 1; }, 15000));
    QCOMPARE(rig.MatrixWrites, QList<bool>{true});
    QVERIFY(stored(5));
}

void TestTcpsLink::streamThatDoesNotStopFailsReads()
{
    // A peer that keeps streaming frames whose bytes hold the reply markers: what is read
    // after the stop attempts would be stream bytes, so nothing is taken for a reply.
    SimProfile profile = Peer();
    profile.outputRateHz = 2000;
    LiveLink live(profile);
    QVERIFY(live.Start());
    SimulatedSensor& sensor = live.sensor;
    TcpsCommunicate* link = live.link;
    LoopRig& rig = *live.rig;
    SimFaults faults;
    faults.ignoreStops = -1;
    sensor.SetFaults(faults);
    link->SetIsAcquireData(true);
    QVERIFY(rig.Wait([&] { return rig.Data.size() > 36 * 100; }, 10000));
    for (int i = 0; i < 3; ++i)
        QVERIFY(link->AddSensorWorkMode(kTaskReadZeroData));
    QVERIFY(link->AddSensorWorkMode(kTaskReadCalculateMatrix));
    QVERIFY(rig.Wait([&] { return rig.ZeroReads.size() == 3 && rig.MatrixReads.size() == 1; }, 30000));
    QCOMPARE(rig.ZeroReadNull, (QList<bool>{true, true, true}));
    QVERIFY(rig.MatrixReads.first().is_empty());
    QCOMPARE(rig.Errors.size(), 4);
    for (const QString& error : rig.Errors)
        QVERIFY2(error.contains("did not stop streaming"), qPrintable(error));
    QCOMPARE(sensor.CommandCount(0xA9), 0);  // nothing was asked over a running stream
}

void TestTcpsLink::peerClosingEndsTheLoop_data()
{
    QTest::addColumn<bool>("acquiring");
    QTest::newRow("while reading") << true;
    QTest::newRow("while idle") << false;
}

void TestTcpsLink::peerClosingEndsTheLoop()
{
    QFETCH(bool, acquiring);
    LiveLink live;
    QVERIFY(live.Start());
    LoopRig& rig = *live.rig;
    if (acquiring) {
        live.link->SetIsAcquireData(true);
        QVERIFY(rig.Wait([&] { return rig.Data.size() > 36 * 20; }, 10000));
    }
    live.accepted.peer.reset();  // the sensor closes its connection
    QVERIFY(rig.Wait([&] { return rig.Finished; }, 10000));
    QCOMPARE(rig.Lost, QStringList{QStringLiteral("connection closed by %1").arg(live.peer)});
    QCOMPARE(rig.Errors, rig.Lost);
    QVERIFY(!live.link->IsRunning());
}

QTEST_GUILESS_MAIN(TestTcpsLink)
#include "tst_tcps_link.moc"
