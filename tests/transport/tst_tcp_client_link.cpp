// The TCP client link against the simulated sensor listening on loopback: the start command
// first, zero values and matrix while the device streams, refused connections, stop repeats,
// and the exchanges this link cannot perform.

#include "LinkRig.h"
#include "SimPeer.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

namespace {

QByteArray Hex(const char* text)
{
    return QByteArray::fromHex(text);
}

void UseTcp(Sensor* sensor, quint16 port)
{
    TcpConnectPara* para = sensor->GetTcpConnectPara();
    para->ip = QStringLiteral("127.0.0.1");
    para->port = port;
    sensor->SetConnectType(kConnectTcp);
}

SimProfile Streaming36(int channels = 6)
{
    SimProfile p;
    p.platformId = 17;
    p.baseProto = 1;
    p.channelCount = channels;
    p.outputRateHz = 1000;
    return p;
}

}  // namespace

class TestTcpClientLink : public QObject
{
    Q_OBJECT

private slots:
    void firstBytesAreStart();
    void refusedPortFails();
    void stopRepeats_data();
    void stopRepeats();
    void unsupportedExchangesFail();
    void zeroAndMatrixWhileStreaming();
    void eightChannelsSplitReplies();
    void peerClosingEndsTheLoop();
    void streamThatDoesNotStopFailsReads();
    void streamThroughStopReachesStore();
};

void TestTcpClientLink::firstBytesAreStart()
{
    SimulatedSensor sensor(Streaming36());
    TcpServerPeer peer(sensor);
    UseTcp(UseSensor(6), peer.Port());
    TcpProbe link;
    QVERIFY(link.SensorConnect());
    QTRY_COMPARE(sensor.FirstBytes(4), Hex("c0f7f7c0"));
    QTRY_VERIFY(sensor.IsStreaming());
    // This link learns no identity.
    QCOMPARE(link.GetPlatformId(), 0);
    QCOMPARE(link.GetBaseProto(), 0);
    // Once streaming is asked for, the device's bytes come through unchanged.
    QByteArray data;
    QTRY_VERIFY((data += link.ReadSensorData()).size() >= 36 * 20);
    QCOMPARE(uchar(data.at(0)), uchar(0xA5));
    QVERIFY(link.SensorDisconnect());
}

void TestTcpClientLink::refusedPortFails()
{
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    UseTcp(UseSensor(6), port);
    TcpProbe link;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!link.SensorConnect());
    QVERIFY(timer.elapsed() < 3500);
}

void TestTcpClientLink::stopRepeats_data()
{
    QTest::addColumn<int>("ignoreStops");
    QTest::addColumn<int>("minStops");
    QTest::addColumn<int>("maxStops");
    QTest::addColumn<bool>("stopped");

    QTest::newRow("falls silent") << 0 << 1 << 2 << true;
    QTest::newRow("keeps streaming") << -1 << 3 << 3 << false;
}

void TestTcpClientLink::stopRepeats()
{
    QFETCH(int, ignoreStops);
    QFETCH(int, minStops);
    QFETCH(int, maxStops);
    QFETCH(bool, stopped);

    SimulatedSensor sensor(Streaming36());
    SimFaults faults;
    faults.ignoreStops = ignoreStops;
    sensor.SetFaults(faults);
    TcpServerPeer peer(sensor);
    UseTcp(UseSensor(6), peer.Port());
    TcpProbe link;
    QVERIFY(link.SensorConnect());
    QTRY_VERIFY(peer.BytesWritten() > 36 * 50);
    QVERIFY(link.StopAcquireData());
    QTRY_VERIFY(sensor.CommandCount(0xF8) >= minStops);
    QCOMPARE(sensor.CommandCount(0xF8) <= maxStops, true);
    QCOMPARE(sensor.IsStreaming(), !stopped);
}

void TestTcpClientLink::unsupportedExchangesFail()
{
    SimulatedSensor sensor(Streaming36());
    TcpServerPeer peer(sensor);
    UseTcp(UseSensor(6), peer.Port());
    TcpProbe link;
    QVERIFY(link.SensorConnect());
    char command[] = "\xc0\xfc\xfc\xc0";
    char answer[128] = {};
    QVERIFY(!link.ReqCmd(command, 4, answer));
    ImgHdr_t header = {};
    char image[16] = {};
    QVERIFY(!link.ReqUpgrade(&header, image));
    QVERIFY(!link.SetBias());
    QVERIFY(!link.ChangeBaseProto());
    QTRY_COMPARE(sensor.CommandCount(0xF7), 1);
    QCOMPARE(sensor.Commands().size(), 1);  // nothing but the start command reached the device
}

void TestTcpClientLink::zeroAndMatrixWhileStreaming()
{
    SimulatedSensor sensor(Streaming36());
    SimFaults faults;  // a device that takes a moment to answer: stream bytes come first
    faults.replyDelayMs = 30;
    sensor.SetFaults(faults);
    TcpServerPeer peer(sensor);
    UseTcp(UseSensor(6), peer.Port());
    auto* link = new TcpCommunicate();
    LoopRig rig(link);
    QVERIFY(rig.Start());
    link->SetIsAcquireData(true);
    QVERIFY(rig.Wait([&] { return rig.Data.size() > 36 * 200; }, 10000));

    // Reads run against a live stream: stream bytes must never be taken for the reply.
    const QList<float> zeros{0.5f, -1.25f, 2.0f, -0.0625f, 3.5f, -4.75f};
    link->SetZeroData(new QList<float>(zeros));
    QVERIFY(link->AddSensorWorkMode(kTaskWriteZeroData));
    QVERIFY(rig.Wait([&] { return rig.ZeroWrites.size() == 1; }, 10000));
    QCOMPARE(rig.ZeroWrites, QList<bool>{true});
    QTRY_COMPARE(sensor.ZeroValues(), zeros);
    for (int i = 0; i < 3; ++i)
        QVERIFY(link->AddSensorWorkMode(kTaskReadZeroData));
    QVERIFY(rig.Wait([&] { return rig.ZeroReads.size() == 3; }, 10000));
    for (const QList<float>& read : rig.ZeroReads)
        QCOMPARE(read, zeros);

    const arma::Mat<float> matrix = TestMatrix();
    link->SetCalculateMatrixData(new arma::Mat<float>(matrix));
    QVERIFY(link->AddSensorWorkMode(kTaskWriteCalculateMatrix));
    QVERIFY(link->AddSensorWorkMode(kTaskReadCalculateMatrix));
    QVERIFY(rig.Wait([&] { return rig.MatrixReads.size() == 1; }, 30000));
    QCOMPARE(rig.MatrixWrites, QList<bool>{true});
    QVERIFY(arma::approx_equal(rig.MatrixReads.first(), matrix, "absdiff", 1e-6f));

    // Acquiring: the stream runs again after each exchange.
    const int before = rig.Data.size();
    QVERIFY(rig.Wait([&] { return rig.Data.size() > before + 36 * 100; }, 10000));
    QVERIFY(sensor.IsStreaming());
}

void TestTcpClientLink::eightChannelsSplitReplies()
{
    SimulatedSensor sensor(Streaming36(8));
    SimFaults faults;  // replies arrive in pieces
    faults.replyChunk = 9;
    faults.chunkGapMs = 20;
    sensor.SetFaults(faults);
    TcpServerPeer peer(sensor);
    UseTcp(UseSensor(8), peer.Port());
    TcpProbe link;
    QVERIFY(link.SensorConnect());

    std::unique_ptr<QList<float>> zeros(link.ReadZeroData());
    QVERIFY(zeros);
    QCOMPARE(*zeros, sensor.ZeroValues().mid(0, 6));
    std::unique_ptr<arma::Mat<float>> matrix(link.ReadCalculateMatrix());
    QVERIFY(matrix);
    QCOMPARE(int(matrix->n_cols), 6);  // eight channels, six columns: nothing written past them
    const QVector<QVector<float>> rows = sensor.MatrixRows();
    for (int c = 0; c < 6; ++c)
        for (int r = 0; r < 12; ++r)
            QCOMPARE((*matrix)(r, c), rows[c][r]);
    QCOMPARE(sensor.CommandCount(0xA7), 6);
    QVERIFY(!sensor.IsStreaming());  // not acquiring: left stopped
}

void TestTcpClientLink::peerClosingEndsTheLoop()
{
    SimulatedSensor sensor(Streaming36());
    auto peer = std::make_unique<TcpServerPeer>(sensor);
    UseTcp(UseSensor(6), peer->Port());
    auto* link = new TcpCommunicate();
    LoopRig rig(link);
    QVERIFY(rig.Start());
    link->SetIsAcquireData(true);
    QVERIFY(rig.Wait([&] { return rig.Data.size() > 36 * 20; }, 10000));
    const quint16 port = peer->Port();
    peer.reset();  // the sensor closes its end
    QVERIFY(rig.Wait([&] { return rig.Finished; }, 10000));
    QCOMPARE(rig.Lost, QStringList{QStringLiteral("connection closed by 127.0.0.1:%1").arg(port)});
}

void TestTcpClientLink::streamThatDoesNotStopFailsReads()
{
    // The device streams from the moment it is connected and ignores every stop: no zero
    // value or matrix column is read from its stream.
    SimulatedSensor sensor(Streaming36());
    SimFaults faults;
    faults.ignoreStops = -1;
    sensor.SetFaults(faults);
    TcpServerPeer peer(sensor);
    UseTcp(UseSensor(6), peer.Port());
    TcpProbe link;
    QSignalSpy errors(&link, &Communicate::SensorError);
    QVERIFY(link.SensorConnect());
    QTRY_VERIFY(peer.BytesWritten() > 36 * 50);
    QVERIFY(!std::unique_ptr<QList<float>>(link.ReadZeroData()));
    QVERIFY(!std::unique_ptr<arma::Mat<float>>(link.ReadCalculateMatrix()));
    QCOMPARE(errors.count(), 2);
    for (const QList<QVariant>& error : errors)
        QVERIFY2(error.first().toString().contains("did not stop streaming"), qPrintable(error.first().toString()));
    QCOMPARE(sensor.CommandCount(0xA9), 0);
    QCOMPARE(sensor.CommandCount(0xA7), 0);
}

// A device that keeps streaming through the stop command, into the real-time file: every frame
// from acquisition on is stored (tst_tcps_link's test of the same name, over the TCP server link).
void TestTcpClientLink::streamThroughStopReachesStore()
{
    SimProfile profile = Streaming36();
    profile.platformId = 0x59;
    SimulatedSensor device(profile);
    SimFaults faults;
    faults.ignoreStops = -1;
    device.SetFaults(faults);
    TcpServerPeer peer(device);
    Road road(kConnectTcp);
    UseTcp(road.sensor, peer.Port());
    CheckStreamThroughStop(road, device, "TCP client link", [&]() -> QString {
        const bool connected =
            road.controller->StartMeasure() && LoopRig::Wait([&] { return road.controller->IsConnect(); }, 15000);
        return connected ? QString() : QStringLiteral("not connected: ") + road.errors.join(QStringLiteral("; "));
    });
}

QTEST_GUILESS_MAIN(TestTcpClientLink)
#include "tst_tcp_client_link.moc"
