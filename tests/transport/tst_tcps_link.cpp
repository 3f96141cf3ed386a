// The TCP server connection's link on an accepted loopback socket, against the simulated
// sensor dialling in: the start command sent from the link's own connect step, identity, zero
// values and matrix, raw commands and the firmware upgrade.

#include "LinkRig.h"
#include "SimPeer.h"
#include "TextRecordScanner.h"

#include <QRegularExpression>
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
    void replyAmidFrames_data();
    void replyAmidFrames();
    void framesSightedAcrossReads_data();
    void framesSightedAcrossReads();
    void streamThroughStopReachesStore();
    void streamWithoutSampleIsTold_data();
    void streamWithoutSampleIsTold();
    void quietSpellIsToldAndReadOn();
    void samplingStreamIsNotTold_data();
    void samplingStreamIsNotTold();
    void unansweredReadHoldsTheLinkNoLonger();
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
    QTest::addColumn<bool>("streaming");       // the device keeps streaming through the stop
    QTest::addColumn<int>("replyDelayMs");
    QTest::addColumn<int>("platform");  // as stored
    QTest::addColumn<int>("storedProto");
    QTest::addColumn<QString>("notice");

    QTest::newRow("frames") << 1 << QByteArray() << false << 0 << 0x59 << 1 << "sends 36-byte frames";
    QTest::newRow("text records") << 0 << QByteArray() << false << 0 << 0x59 << 0 << "sends text records";
    QTest::newRow("reply spoilt") << 1 << Hex("00") << false << 0 << 0 << 0
                                  << "the reply to the system-information request is not valid (10 bytes: c0 fa 59 01 "
                                     "0a 0b 0c 0d c0 00); reading its data as text records";
    // A device that keeps streaming through the stop: its system information is picked out from
    // between its frames, or its frames are read as they come.
    QTest::newRow("streaming, its reply between its frames")
        << 1 << QByteArray() << true << 0 << 0x59 << 1
        << "sends 36-byte frames (base protocol) and keeps streaming through the stop command";
    QTest::newRow("streaming, no reply, frames")
        << 1 << QByteArray() << true << 5000 << 0 << 1
        << "sends 36-byte frames (base protocol) and keeps streaming through the stop command; it gave no system "
           "information (platform 0)";
    QTest::newRow("streaming, no reply, no frames")
        << 0 << QByteArray() << true << 5000 << 0 << 0 << "reading its data as text records";
}

void TestTcpsLink::chosenModeIsReported()
{
    QFETCH(int, proto);
    QFETCH(QByteArray, trailing);
    QFETCH(bool, streaming);
    QFETCH(int, replyDelayMs);
    QFETCH(int, platform);
    QFETCH(int, storedProto);
    QFETCH(QString, notice);

    SimulatedSensor sensor(Peer(6, proto));
    SimFaults faults;
    faults.trailingAfterSysInfo = trailing;
    faults.ignoreStops = streaming ? -1 : 0;
    faults.replyDelayMs = replyDelayMs;
    sensor.SetFaults(faults);
    Accepted accepted;
    QVERIFY(accepted.Open(sensor));
    UseSensor(6);
    TcpsProbe link(accepted.socket);
    QSignalSpy notices(&link, &Communicate::SensorNotice);
    QVERIFY(link.SensorConnect());
    QCOMPARE(link.GetPlatformId(), platform);
    QCOMPARE(link.GetBaseProto(), storedProto);
    if (platform)
        QCOMPARE(link.GetSensorVersion(), 0x0A0B0C0Du);
    QCOMPARE(notices.count(), 1);
    const QString text = notices.first().first().toString();
    QVERIFY2(text.contains(notice), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("127.0.0.1:")), qPrintable(text));
    link.SensorDisconnect();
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

namespace {

QByteArray Frames(int from, int count, int padding = 0)
{
    SimulatedSensor sensor;
    QByteArray bytes;
    for (int n = from; n < from + count; ++n)
        bytes += sensor.EncodeFrame(SimStreamFormat::BaseFrame36, quint64(n), quint32(n)) + QByteArray(padding, '\0');
    return bytes;
}

const QByteArray kReply = QByteArray::fromHex("c0fa5901 0a0b0c0d c0");

}  // namespace

void TestTcpsLink::replyAmidFrames_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("at");  // where the reply is found, -1: none

    QTest::newRow("between frames") << Frames(0, 2) + kReply + Frames(2, 2) << 72;
    QTest::newRow("ending the bytes") << Frames(0, 2) + kReply << 72;
    QTest::newRow("a frame not yet whole behind it") << Frames(0, 1) + kReply + Frames(1, 1).left(20) << -1;
    QTest::newRow("one frame behind it, the next not yet come") << Frames(0, 1) + kReply + Frames(1, 1) << -1;
    QTest::newRow("a stray byte behind it") << Frames(0, 1) + kReply + "\x01" + Frames(1, 2) << -1;
    // Frame values that spell a reply, a frame's start right behind them.
    QByteArray spelt = Frames(0, 3);
    spelt.replace(36 + 27 - 9, 9, kReply);
    spelt[36 + 27] = char(0xA5);
    spelt[36 + 27 + 35] = char(0x0D);
    QTest::newRow("spelt inside frames, no real one") << spelt << -1;
    QTest::newRow("spelt inside frames, the real one after") << spelt + kReply << spelt.size();
}

void TestTcpsLink::replyAmidFrames()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, at);
    SysInfoReply info;
    QCOMPARE(FindSysInfoAmidFrames(bytes, 0, &info), at);
    if (at >= 0) {
        QCOMPARE(info.platformId, 0x59);
        QCOMPARE(info.baseProto, 1);
        QCOMPARE(info.version, 0x0A0B0C0Du);
    }
}

void TestTcpsLink::framesSightedAcrossReads_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<bool>("seen");

    QTest::newRow("frames") << Frames(0, 3) << true;
    QTest::newRow("frames with a frame's length of padding") << Frames(0, 3, 36) << true;
    QTest::newRow("frames with more padding") << Frames(0, 3, 37) << false;
    QTest::newRow("one frame alone") << Frames(0, 1) + QByteArray(200, '\0') << false;
    QByteArray cut;
    for (int n = 0; n < 400; ++n)
        cut += Frames(n, 1).left(5);
    QTest::newRow("frames cut after 5 bytes") << cut << false;
}

// Every way of cutting the stream into reads sees the same.
void TestTcpsLink::framesSightedAcrossReads()
{
    QFETCH(QByteArray, stream);
    QFETCH(bool, seen);
    for (int piece = 1; piece <= 120; ++piece) {
        FrameSighting sighting;
        bool any = false;
        for (int at = 0; at < stream.size(); at += piece)
            any = sighting.Feed(stream.mid(at, piece)) || any;
        QVERIFY2(any == seen, qPrintable(QStringLiteral("reads of %1 bytes").arg(piece)));
        // A read that brings nothing shows no frame, whatever came before it.
        QVERIFY(!sighting.Feed(QByteArray()));
    }
}

// A device that keeps streaming through the stop command, through the program's accept path
// into the real-time file: every frame from acquisition on is stored, as over the TCP client
// link (tst_tcp_client_link's test of the same name).
void TestTcpsLink::streamThroughStopReachesStore()
{
    SimProfile profile = Peer();
    profile.outputRateHz = 1000;
    SimulatedSensor device(profile);
    SimFaults faults;
    faults.ignoreStops = -1;
    device.SetFaults(faults);
    Road road(kConnectTcps);
    QSignalSpy notices(road.controller, &MeasureController::LinkNotice);
    QTcpServer server;
    QObject::connect(&server, &QTcpServer::newConnection, road.controller, &MeasureController::onServerNewConnection);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    std::unique_ptr<TcpClientPeer> peer;
    CheckStreamThroughStop(road, device, "TCP server link", [&]() -> QString {
        peer = std::make_unique<TcpClientPeer>(device, server.serverPort());
        return LoopRig::Wait([&] { return road.controller->IsConnect(); }, 15000) ? QString()
                                                                                    : QStringLiteral("not connected");
    });
    QCOMPARE(road.controller->GetPlatformId(), 0x59);
    QCOMPARE(road.controller->GetSensorProto(), 1);
    bool told = false;
    for (const QList<QVariant>& notice : notices)
        told = told || notice.first().toString().contains(QStringLiteral("keeps streaming through the stop command"));
    QVERIFY(told);
}

void TestTcpsLink::streamWithoutSampleIsTold_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("cut");
    QTest::addColumn<QByteArray>("trailing");  // after the system-information reply
    QTest::addColumn<QString>("reason");       // %1: the peer

    QTest::newRow("frames cut after 5 bytes")
        << 1000 << 5 << QByteArray()
        << "sensor at %1 sent * bytes in 3 s, but no 36-byte frame (A5 ... 0D) among them; the last: * a5 *";
    QTest::newRow("frames read as text records")
        << 1000 << 0 << Hex("00")
        << "sensor at %1 sent * bytes in 3 s, but no text record (\"Torvane\" and six numbers) among them; the last: * 0d";
    QTest::newRow("nothing streamed") << 0 << 0 << QByteArray() << "no data from %1 for 3 s";
}

// A stream that gives no sample is told within the link's silence time, once, with the peer
// and what came back named; the device keeps its connection.
void TestTcpsLink::streamWithoutSampleIsTold()
{
    QFETCH(int, rate);
    QFETCH(int, cut);
    QFETCH(QByteArray, trailing);
    QFETCH(QString, reason);

    SimProfile profile = Peer();
    profile.outputRateHz = rate;
    LiveLink live(profile);
    SimFaults faults;
    faults.cutFramesAfter = cut;
    faults.trailingAfterSysInfo = trailing;
    live.sensor.SetFaults(faults);
    QVERIFY(live.Start());
    LoopRig& rig = *live.rig;
    live.link->SetIsAcquireData(true);
    const int silenceMs = TcpsCommunicate::TcpsProfile().silenceMs;
    QVERIFY2(rig.Wait([&] { return !rig.Errors.isEmpty(); }, silenceMs + 7000),
             qPrintable(QStringLiteral("%1 bytes read, not told").arg(rig.Data.size())));
    qInfo("told: %s", qPrintable(rig.Errors.first()));
    const QRegularExpression expected(QRegularExpression::wildcardToRegularExpression(reason.arg(live.peer)));
    QVERIFY2(expected.match(rig.Errors.first()).hasMatch(), qPrintable(rig.Errors.first()));
    // Told once for the spell, and the device still holds its connection.
    QVERIFY(!rig.Wait([&] { return rig.Errors.size() > 1 || rig.Finished; }, silenceMs + 1000));
    QVERIFY(rig.Lost.isEmpty());
}

// A device that falls quiet for longer than the silence time and then streams again is told
// about once and read on: its frames after the quiet spell reach the road.
void TestTcpsLink::quietSpellIsToldAndReadOn()
{
    SimProfile profile = Peer();
    profile.outputRateHz = 1000;
    LiveLink live(profile);
    QVERIFY(live.Start());
    LoopRig& rig = *live.rig;
    live.link->SetIsAcquireData(true);
    QVERIFY(rig.Wait([&] { return rig.Data.size() > 36 * 100; }, 10000));
    SimFaults quiet;
    quiet.silent = true;
    live.sensor.SetFaults(quiet);
    const int silenceMs = TcpsCommunicate::TcpsProfile().silenceMs;
    QVERIFY(rig.Wait([&] { return !rig.Errors.isEmpty(); }, silenceMs + 7000));
    QCOMPARE(rig.Errors, QStringList{QStringLiteral("no data from %1 for 3 s").arg(live.peer)});
    live.sensor.SetFaults(SimFaults());
    const int before = rig.Data.size();
    QVERIFY(rig.Wait([&] { return rig.Data.size() > before + 36 * 100; }, 10000));
    QCOMPARE(rig.Errors.size(), 1);
    QVERIFY(rig.Lost.isEmpty());
    QVERIFY(!rig.Finished);
}

void TestTcpsLink::samplingStreamIsNotTold_data()
{
    QTest::addColumn<int>("proto");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("padding");

    QTest::newRow("frames") << 1 << 1000 << 0;
    QTest::newRow("frames with padding") << 1 << 1000 << 36;
    QTest::newRow("a frame every 200 ms") << 1 << 5 << 0;
    QTest::newRow("text records") << 0 << 1000 << 0;
}

// Streams that give samples are never told, though read for longer than the silence time.
void TestTcpsLink::samplingStreamIsNotTold()
{
    QFETCH(int, proto);
    QFETCH(int, rate);
    QFETCH(int, padding);

    ResetTextRecordScanner();
    SimProfile profile = Peer(6, proto);
    profile.outputRateHz = rate;
    LiveLink live(profile);
    SimFaults faults;
    faults.paddingAfterFrame = padding;
    live.sensor.SetFaults(faults);
    QVERIFY(live.Start());
    LoopRig& rig = *live.rig;
    const quint64 first = live.sensor.FramesSent();
    live.link->SetIsAcquireData(true);
    const int silenceMs = TcpsCommunicate::TcpsProfile().silenceMs;
    QVERIFY(silenceMs > 0);  // the link watches its stream
    // The device has streamed for one and a half times the silence time.
    const quint64 frames = quint64(rate) * quint64(silenceMs) * 3 / 2000;
    QVERIFY(rig.Wait([&] { return live.sensor.FramesSent() >= first + frames || !rig.Lost.isEmpty(); }, 30000));
    QVERIFY(rig.Wait([&] { return rig.Data.size() >= 36 * int(frames) - 36 * 10 || !rig.Lost.isEmpty(); }, 10000));
    QCOMPARE(rig.Lost, QStringList());
    QCOMPARE(rig.Errors, QStringList());
}

void TestTcpsLink::unansweredReadHoldsTheLinkNoLonger()
{
    LiveLink live(Peer(6, 1));
    QVERIFY(live.Start());
    UnansweredReadHoldsTheLinkNoLonger(*live.rig, live.sensor, "TCP server");
}

QTEST_GUILESS_MAIN(TestTcpsLink)
#include "tst_tcps_link.moc"
